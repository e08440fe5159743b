// The display on Windows: the desktop the program runs on.

#include "play/emulator/display.h"

namespace kalt {

std::optional<std::string> missingDisplayText(const std::optional<std::string>&, const std::optional<std::string>&,
                                              const std::optional<std::string>&) {
    return std::nullopt;
}

}  // namespace kalt
