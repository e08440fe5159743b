#pragma once
// Whether the emulator has a display to open its window on: on Unix other
// than macOS, X or Wayland, named by the environment (display_unix.cpp);
// macOS and Windows always have one (display_windows.cpp).

#include <optional>
#include <string>

namespace kalt {

// The one line (without the program's name) that refuses --play where the
// emulator has no display, from the values of DISPLAY, WAYLAND_DISPLAY and
// SDL_VIDEODRIVER (std::nullopt when not set; empty counts as not set):
// on Unix other than macOS, neither display set and no video driver chosen;
// std::nullopt where the emulator can start.
std::optional<std::string> missingDisplayText(const std::optional<std::string>& display,
                                              const std::optional<std::string>& waylandDisplay,
                                              const std::optional<std::string>& videoDriver);

}  // namespace kalt
