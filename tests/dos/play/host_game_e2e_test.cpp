// --play end to end, with the real DOSBox: a joiner learns at RETURN which
// game its host runs, and a pick that does not match is refused on row 24
// of the setup screen (nothing written, no emulator started), naming the
// host's game and what to change; once the player has changed it, RETURN
// plays. Each mismatch in both directions, on one machine and between two.

#include <string>
#include <vector>

#include "dos/play/play_support.h"

namespace kalt::e2e {
namespace {

// How each player is started: the host with --port, a joiner with --join
// and --port, a dialler with neither (it dials the phone book's first
// entry, the host).
enum class Role { host, join, dial };

struct Pick {
    Role role;
    const char* menuKey;
    const char* headline;
    std::string keys;
};

class HostGameE2e : public PlayAcrossE2e {
protected:
    // A player of `pick` at `site`, its game's host first() on `port`, on
    // its setup screen with the pick's keys typed.
    std::unique_ptr<Player> player(const Site& site, const Pick& pick, int port) {
        const std::string p = std::to_string(port);
        std::vector<std::string> arguments;
        if (pick.role == Role::host) arguments = {"--port", p};
        if (pick.role == Role::join) arguments = {"--join", first().address(), "--port", p};
        auto player = std::make_unique<Player>(site, arguments, book(port));
        EXPECT_TRUE(player->choose(pick.menuKey, pick.headline, pick.keys));
        return player;
    }

    std::string book(int port) const {
        return "The host         " + std::string("  ") + first().address() + ":" + std::to_string(port) + "\r\n";
    }

    // The host of `pick` started on `port`, up once its emulator (or the
    // modem's bridge) holds the port.
    std::unique_ptr<Player> startedHost(const Pick& pick, int port) {
        auto host = player(first(), pick, port);
        host->start();
        const bool udp = std::string(pick.menuKey) == "1";
        EXPECT_TRUE(waitUntilHeld(port, udp, hostUpMs, first())) << "the host never came up:\n" << host->terminal();
        return host;
    }

    // RETURN on the joiner's screen is refused with `refusal` on row 24:
    // white on red, ending by column 80, the joiner still on its screen,
    // no DSTART.BAT and no emulator.
    void expectRefused(Player& joiner, const std::string& refusal) {
        joiner.start();
        ASSERT_TRUE(joiner.session().waitForText(refusal, menuMs)) << joiner.session().screenDump();
        joiner.session().settle(150, menuMs);
        const std::string row = joiner.session().rowText(24);
        EXPECT_NE(row.find(refusal), std::string::npos) << joiner.session().screenDump();
        EXPECT_TRUE(joiner.session().running());
        EXPECT_FALSE(joiner.game().exists(joiner.in("DSTART.BAT")));
        EXPECT_EQ(joiner.record().rfind("(no TAILS.TXT", 0), 0u) << "the emulator ran:\n" << joiner.record();
    }
};

// What the players heard of each other: each stand-in heard a peer.
void expectPlayedTogether(Player& host, Player& joiner) {
    joiner.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_NE(host.record().find("PEER:"), std::string::npos) << host.record();
    EXPECT_NE(joiner.record().find("PEER:"), std::string::npos) << joiner.record();
}

// A network game's (1) Number of Players and (8) Port # that differ from
// the host's, each way round: the joiner changes the field on the same
// screen and RETURN plays.
TEST_P(HostGameE2e, ANetworkGameOfOtherPlayersOrAnotherPortIsRefusedUntilChanged) {
    const struct {
        const char* name;
        std::string hostKeys, joinKeys;
        std::string refusal;
        std::string fix;  // typed on the joiner's screen before RETURN again
    } cases[] = {
        {"3 players, the joiner 2", "1", "", "The host runs a Network Game for 3 players, Port # 0: set (1) to 3", "1"},
        {"2 players, the joiner 4", "", "11", "The host runs a Network Game for 2 players, Port # 0: set (1) to 2",
         "1"},
        {"port 1, the joiner 0", "8", "", "The host runs a Network Game for 2 players, Port # 1: set (8) to 1", "8"},
        {"port 0, the joiner 2 and 3 players", "", "188",
         "The host runs a Network Game for 2 players, Port # 0: set (1) to 2 and (8) to 0", "1188888888"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort(first());
        auto host = startedHost({Role::host, "1", "NETWORK SETUP:", c.hostKeys}, port);
        auto joiner = player(second(), {Role::join, "1", "NETWORK SETUP:", c.joinKeys}, port);
        expectRefused(*joiner, c.refusal);
        joiner->session().send(c.fix);
        ASSERT_TRUE(joiner->session().settle(150, menuMs));
        EXPECT_EQ(joiner->session().rowText(24), std::string(80, ' ')) << joiner->session().screenDump();
        joiner->start();
        expectPlayedTogether(*host, *joiner);
    }
}

// The other kind of game, each way round, a modem host named a modem host
// and a null-modem host a null-modem host: the refused player leaves with
// ESC, and the pick the refusal names plays.
TEST_P(HostGameE2e, AnotherKindOfGameIsRefusedNamingTheHostsGame) {
    const Pick network{Role::host, "1", "NETWORK SETUP:", ""};
    const Pick nullModem{Role::host, "3", "NULL-MODEM SETUP:", ""};
    const Pick answer{Role::host, "2", "MODEM SETUP:", "8"};
    const Pick joinNetwork{Role::join, "1", "NETWORK SETUP:", ""};
    const Pick joinNullModem{Role::join, "3", "NULL-MODEM SETUP:", ""};
    const Pick dial{Role::dial, "2", "MODEM SETUP:", ""};
    const std::string modemHost = "The host is a modem host: pick (2) Modem Game and dial ";
    const struct {
        const char* name;
        Pick host, wrong;
        std::string refusal;  // HOST:PORT follows for a modem host
        Pick right;
    } cases[] = {
        {"a network host, a null-modem joiner", network, joinNullModem,
         "The host runs a Network Game for 2 players, Port # 0: pick (1) Network Game", joinNetwork},
        {"a null-modem host, a network joiner", nullModem, joinNetwork,
         "The host is a null-modem host: pick (3) Null-Modem Game", joinNullModem},
        {"a modem host, a network joiner", answer, joinNetwork, modemHost, dial},
        {"a modem host, a null-modem joiner", answer, joinNullModem, modemHost, dial},
        {"a null-modem host, a dialler", nullModem, dial,
         "The host is a null-modem host: use --join and pick (3) Null-Modem Game", joinNullModem},
        {"a network host, a dialler", network, dial,
         "The host runs a Network Game for 2 players, Port # 0: use --join and pick (1)", joinNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort(first());
        auto host = startedHost(c.host, port);
        auto wrong = player(second(), c.wrong, port);
        const std::string refusal =
            c.refusal == modemHost ? modemHost + first().address() + ":" + std::to_string(port) : c.refusal;
        expectRefused(*wrong, refusal);
        wrong->session().send("\x1b");
        ASSERT_TRUE(wrong->session().waitForText("SELECT CONNECT TYPE:", menuMs)) << wrong->session().screenDump();
        wrong->session().send("\x1b");
        EXPECT_TRUE(wrong->session().waitExit(menuMs).exitedWith(0));

        auto right = player(second(), c.right, port);
        right->start();
        expectPlayedTogether(*host, *right);
    }
}

INSTANTIATE_TEST_SUITE_P(, HostGameE2e, ::testing::Values(Machines::one, Machines::two), machinesName);

}  // namespace
}  // namespace kalt::e2e
