// The options of the rooms' bounds: each sets its own bound, and takes a
// number from 1 to 86400.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/relay_options.h"

namespace kalt::test {
namespace {

TEST(RelayRoomBoundOptions, EachSetsItsBound) {
    struct Case {
        const char* option;
        int relay::RelayOptions::*field;
        int byDefault;
    };
    const Case cases[] = {
        {"--waiting-per-address", &relay::RelayOptions::waitingPerAddress, 8},
        {"--waiting-per-room", &relay::RelayOptions::waitingPerRoom, 32},
        {"--callers-per-address", &relay::RelayOptions::callersPerAddress, 4},
        {"--callers-per-room", &relay::RelayOptions::callersPerRoom, 16},
        {"--probe-seconds", &relay::RelayOptions::probeSeconds, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relay::parseRelayCommandLine({}).options.*c.field, c.byDefault) << c.option;
        const relay::RelayCommand set = relay::parseRelayCommandLine({c.option, "3"});
        ASSERT_EQ(set.action, relay::RelayCommand::Action::run) << c.option << ": " << set.error;
        EXPECT_EQ(set.options.*c.field, 3) << c.option;
        const std::string joined = std::string(c.option) + "=5";
        EXPECT_EQ(relay::parseRelayCommandLine({joined}).options.*c.field, 5) << c.option;
        for (const char* bad : {"0", "86401", "x", ""}) {
            const relay::RelayCommand refused = relay::parseRelayCommandLine({c.option, bad});
            EXPECT_EQ(refused.action, relay::RelayCommand::Action::refuse) << c.option << " " << bad;
            EXPECT_EQ(refused.error,
                      "kaltstartbord-relay: " + std::string(c.option) + " takes a number from 1 to 86400");
        }
    }
}

}  // namespace
}  // namespace kalt::test
