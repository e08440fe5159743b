// Whether --play refuses for want of a display: the environment's values
// in, the one line out.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "play/emulator/display.h"

using namespace kalt;

namespace {

TEST(Display, WithoutXOrWaylandOrAVideoDriverTheEmulatorHasNone) {
    using Value = std::optional<std::string>;
    const Value unset;
    struct Case {
        const char* name;
        Value display;
        Value wayland;
        Value driver;
        bool refused;
    } cases[] = {
        {"nothing set", unset, unset, unset, true},
        {"all three empty", "", "", "", true},
        {"X", ":0", unset, unset, false},
        {"Wayland", unset, "wayland-0", unset, false},
        {"X empty, Wayland", "", "wayland-0", "", false},
        {"SDL's dummy driver", unset, unset, "dummy", false},
        {"another SDL driver chosen", "", unset, "kmsdrm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> text = missingDisplayText(c.display, c.wayland, c.driver);
#if defined(__APPLE__)
        EXPECT_EQ(text, std::nullopt);  // the emulator's window needs neither there
#else
        EXPECT_EQ(text.has_value(), c.refused);
        if (text) {
            EXPECT_EQ(*text,
                      "the emulator needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set: start "
                      "kaltstartbord from a terminal of the desktop session, or set SDL_VIDEODRIVER=dummy to run the "
                      "emulator without a window");
        }
#endif
    }
}

}  // namespace
