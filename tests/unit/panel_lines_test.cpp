// The one path of every panel: what a host's friends reach, direct or
// through a relay, makes the panel of that form with every fact handed in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/panel.h"

using namespace kalt;

namespace {

using Lines = std::vector<std::string>;

TEST(PanelLines, EachReachMakesItsFormWithEveryFact) {
    RouterOutcome mapped;
    mapped.state = RouterOutcome::State::mapped;
    mapped.outsideAddress = "203.0.113.7";
    const std::vector<LocalAddress> lan{{"eth0", "192.0.2.20"}};
    struct Case {
        HostPanel panel;
        Lines lines;
    } cases[] = {
        {{LinkKind::ipx, 2, {4, 7}, DirectReach{lan, 19213, mapped}},
         hostPanelLines(lan, LinkKind::ipx, 19213, {4, 7}, mapped)},
        {{LinkKind::modemAnswer, 1, {}, DirectReach{lan, 2300, {}}},
         hostPanelLines(lan, LinkKind::modemAnswer, 2300)},
        {{LinkKind::ipx, 2, {3, 5}, RelayReach{"relay.example.net", 19342, "198.51.100.9", {}}},
         relayPanelLines("relay.example.net", LinkKind::ipx, 2, {3, 5}, 19342, "198.51.100.9")},
        {{LinkKind::nullModem, 4, {}, RelayReach{"203.0.113.10", 19301, "", {}}},
         relayPanelLines("203.0.113.10", LinkKind::nullModem, 4, {}, 19301, "")},
    };
    for (const Case& c : cases) EXPECT_EQ(panelLines(c.panel), c.lines) << c.lines.front();
    // The facts reach the lines: the relay's null-modem room on COM4.
    EXPECT_EQ(cases[3].lines.back(), "  serial4=nullmodem server:203.0.113.10 port:19301");
    EXPECT_EQ(cases[0].lines[4], "  then picks (1) Network Game, 4 players, and (8) Port # 7 as on this machine;");
}

}  // namespace
