#pragma once
// What the relay bed's tests share: the fixture that makes the bed and
// starts the real kaltstartbord-relay in it (needs root, iproute2,
// nftables, DOSBox and nasm: under CI=true a missing one is a failure,
// elsewhere the test skips saying why), the stand-ins' records, and the
// hook for the launcher's own tests through the relay: kaltstartbord
// --play in a namespace of the bed, on a pseudo-terminal.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "dos/play/play_support.h"
#include "e2e/launcher_support.h"
#include "relay_bed/bed_net.h"
#include "relay_bed/relay_bed.h"
#include "support/game_dir.h"

namespace kalt::test {

// Bounds for a loaded machine; a healthy game takes seconds. The stand-ins
// give up on the others after 30 seconds.
inline constexpr int gameMs = 90000;

class RelayBedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    RelayBed& bed() { return *bed_; }
    // The relay's times for the test.
    virtual RelayTimes relayTimes() const { return {}; }
    // A room the test cannot go on without.
    RoomHold room(Ns ns, const std::string& request);

    std::unique_ptr<RelayBed> bed_;
};

// What an IPXSETUP stand-in records: its tail, the driver found, and the
// tails of the others in the order heard (compared sorted: see peersOf).
std::string ipxHead(const std::string& tail);
using e2e::peersOf;

// The room's port on the host's panel (its line "Playing through the relay
// 203.0.113.10, in its room on port P"), waited for 20 s; 0 when it never
// showed one.
int roomOf(e2e::PtySession& host);

// kaltstartbord --play ARGUMENTS run in namespace `ns` of the bed, on a
// pseudo-terminal (the --play tests' Player): a game directory of the talking stand-ins, a throw-away
// HOME, XDG_CONFIG_HOME and TMPDIR, DOSBox on PATH, headless. This is how
// a player behind the bed's NAT runs the launcher (kaltstartbord --play
// --relay 203.0.113.10 on the host, --join 203.0.113.10 --port P on a
// joiner).
class LauncherPlayer : public e2e::Player {
public:
    // `book`: the game directory's PNUMBERS.DAT.
    LauncherPlayer(const RelayBed& bed, Ns ns, const std::vector<std::string>& arguments,
                   const std::string& book = std::string(e2e::phoneBook))
        : Player(bed.under(ns), arguments, book, "") {}
};

}  // namespace kalt::test
