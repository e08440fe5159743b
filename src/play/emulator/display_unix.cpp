// The display on Unix: X or Wayland, except on macOS, where the emulator
// opens its window without either.

#include "play/emulator/display.h"

namespace kalt {

namespace {

[[maybe_unused]] bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::optional<std::string> missingDisplayText(const std::optional<std::string>& display,
                                              const std::optional<std::string>& waylandDisplay,
                                              const std::optional<std::string>& videoDriver) {
#if !defined(__APPLE__)
    if (!isSet(display) && !isSet(waylandDisplay) && !isSet(videoDriver)) {
        return "the emulator needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set: start "
               "kaltstartbord from a terminal of the desktop session, or set SDL_VIDEODRIVER=dummy to run the "
               "emulator without a window";
    }
#else
    (void)display;
    (void)waylandDisplay;
    (void)videoDriver;
#endif
    return std::nullopt;
}

}  // namespace kalt
