// The host's panel: this machine's addresses in, the lines a friend needs
// out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/panel.h"

using namespace kalt;

namespace {

using Lines = std::vector<std::string>;

// Each row hands its addresses, kind, port and network choices to hostPanelLines and compares the
// whole vector, so the order of the lines, their indent and their punctuation count as much as the
// words. The kind decides the protocol and the instructions: ipx gives UDP and the lines on (1)
// Network Game, nullModem gives TCP and (3) Null-Modem Game, modemAnswer gives TCP and an
// address:port to dial instead of a command.
TEST(HostPanel, LinesForEachKindOfHostAndItsAddresses) {
    const LocalAddress loopback{"lo", "127.0.0.1"};
    const LocalAddress lan{"eth0", "192.168.1.20"};
    const LocalAddress wifi{"wlan0", "10.0.0.7"};
    struct Case {
        const char* name;
        std::vector<LocalAddress> addresses;
        LinkKind kind;
        int port;
        // Players come first, then the game's socket: {4, 9} prints 4 players and Port # 9. An
        // empty {} prints 2 players and Port # 0, so the expected lines also hold the defaults of
        // NetworkChoices in place.
        NetworkChoices network;
        Lines lines;
    } cases[] = {
        {"network game, one address",
         {loopback, lan},
         LinkKind::ipx,
         19213,
         {},
         {"Addresses of this machine: 192.168.1.20 (eth0)", "Port: 19213 (UDP)", "A friend joins with:",
          "  kaltstartbord --play --join 192.168.1.20 --port 19213",
          "  then picks (1) Network Game, 2 players, and (8) Port # 0 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port 19213.",
          "Outside this network: the router must forward UDP port 19213 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
        {"network game of four on socket 9, two addresses",
         {wifi, lan},
         LinkKind::ipx,
         65535,
         {4, 9},
         {"Addresses of this machine: 10.0.0.7 (wlan0), 192.168.1.20 (eth0)", "Port: 65535 (UDP)",
          "A friend joins with the line of the network you share:",
          "  kaltstartbord --play --join 10.0.0.7 --port 65535",
          "  kaltstartbord --play --join 192.168.1.20 --port 65535",
          "  then picks (1) Network Game, 4 players, and (8) Port # 9 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port 65535.",
          "Outside this network: the router must forward UDP port 65535 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
        {"null-modem game, two addresses, the same one twice",
         {lan, loopback, wifi, {"eth0:1", "192.168.1.20"}},
         LinkKind::nullModem,
         5000,
         {3, 5},  // no network game: no players, no socket
         {"Addresses of this machine: 192.168.1.20 (eth0), 10.0.0.7 (wlan0)", "Port: 5000 (TCP)",
          "A friend joins with the line of the network you share:",
          "  kaltstartbord --play --join 192.168.1.20 --port 5000",
          "  kaltstartbord --play --join 10.0.0.7 --port 5000", "  then picks (3) Null-Modem Game.",
          "Outside this network: the router must forward TCP port 5000 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
        {"answering modem",
         {lan},
         LinkKind::modemAnswer,
         19213,
         {},
         {"Addresses of this machine: 192.168.1.20 (eth0)", "Port: 19213 (TCP)",
          "A friend picks (2) Modem Game and types at (9) Dial:", "  192.168.1.20:19213",
          "Outside this network: the router must forward TCP port 19213 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
        {"answering modem, two addresses",
         {wifi, lan},
         LinkKind::modemAnswer,
         2323,
         {},
         {"Addresses of this machine: 10.0.0.7 (wlan0), 192.168.1.20 (eth0)", "Port: 2323 (TCP)",
          "A friend picks (2) Modem Game and types at (9) Dial the number of your network:", "  10.0.0.7:2323",
          "  192.168.1.20:2323", "Outside this network: the router must forward TCP port 2323 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
        {"loopback only, network game",
         {loopback, {"lo", "127.0.1.1"}},
         LinkKind::ipx,
         19213,
         {3, 0},
         {"No network address here but loopback: only this machine can join the game.", "Port: 19213 (UDP)",
          "A second player on this machine joins with:", "  kaltstartbord --play --join 127.0.0.1 --port 19213",
          "  then picks (1) Network Game, 3 players, and (8) Port # 0 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port 19213."}},
        {"loopback only, null-modem game",
         {loopback},
         LinkKind::nullModem,
         19213,
         {},
         {"No network address here but loopback: only this machine can join the game.", "Port: 19213 (TCP)",
          "A second player on this machine joins with:", "  kaltstartbord --play --join 127.0.0.1 --port 19213",
          "  then picks (3) Null-Modem Game."}},
        {"no address at all, modem",
         {},
         LinkKind::modemAnswer,
         19213,
         {},
         {"No network address here but loopback: only this machine can join the game.", "Port: 19213 (TCP)",
          "A second player on this machine picks (2) Modem Game and types at (9) Dial:", "  127.0.0.1:19213"}},
        {"interface names with control characters and other bytes",
         {{"e\x1b[2J\x9b"
           "1",
           "172.16.0.2"},
          {"Verbindung \xc3\xa4", "172.16.0.3"}},
         LinkKind::nullModem,
         1024,
         {},
         {"Addresses of this machine: 172.16.0.2 (e?[2J?1), 172.16.0.3 (Verbindung ?"
          "?)",
          "Port: 1024 (TCP)", "A friend joins with the line of the network you share:",
          "  kaltstartbord --play --join 172.16.0.2 --port 1024",
          "  kaltstartbord --play --join 172.16.0.3 --port 1024", "  then picks (3) Null-Modem Game.",
          "Outside this network: the router must forward TCP port 1024 to this machine;",
          "  --upnp asks the router to do it for the length of the game."}},
    };
    for (const Case& c : cases) {
        // The rows share the one comparison below, so a failure would not tell which of them it
        // belongs to without the name in the trace.
        SCOPED_TRACE(c.name);
        // The network choices are passed for every kind, also where they mean nothing. That is how
        // the null-modem row with {3, 5} shows that they leave no trace in the lines of such a
        // game.
        EXPECT_EQ(hostPanelLines(c.addresses, c.kind, c.port, c.network), c.lines);
    }
}

// Many interfaces: the addresses line wraps within 80 columns and names
// every address; the commands stop after four.
TEST(HostPanel, ManyAddressesWrapAndTheCommandsStopAtFour) {
    std::vector<LocalAddress> addresses;
    for (int i = 1; i <= 7; ++i)
        addresses.push_back({"br-" + std::to_string(i) + "abcdef", "172.18.0." + std::to_string(i)});
    // Port 65535 has the most digits a port can have, so the lines that name it are at their
    // longest when the width is checked.
    const Lines lines = hostPanelLines(addresses, LinkKind::ipx, 65535);
    // The lines are joined with newlines for two uses: searches that reach over the end of a line,
    // and the full panel as text in each failure message.
    std::string all;
    std::size_t commands = 0;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 80u) << line;
        all += line + "\n";
        // rfind with position 0 can match only at the start of the string, so this is a test for a
        // prefix. The two blanks of the indent belong to it; a command printed without them would
        // not be counted.
        if (line.rfind("  kaltstartbord --play --join ", 0) == 0) ++commands;
    }
    // Seven addresses go in, three more than the panel gives commands for. The count would also
    // fail if the panel dropped a command below the limit.
    EXPECT_EQ(commands, 4u) << all;
    // The search runs for all seven, including the three without a command, because the addresses
    // line must not be shortened along with the commands. Address and name are looked for with one
    // blank between them, so a line break inside a pair counts as missing.
    for (const LocalAddress& a : addresses)
        EXPECT_NE(all.find(a.address + " (" + a.interfaceName + ")"), std::string::npos) << a.address << "\n" << all;
    // The comma at the end of the prefix shows that the list goes on after the first entry and
    // that the first interface handed in is also the first one named.
    EXPECT_EQ(lines.front().rfind("Addresses of this machine: 172.18.0.1 (br-1abcdef),", 0), 0u) << all;
    // The second line is still part of the addresses line: a continuation starts with two blanks,
    // and the port line comes only after it.
    EXPECT_EQ(lines[1].rfind("  172.18.0.", 0), 0u) << all;
    // The search spans a line end on purpose. The command for the fourth address must be followed
    // directly by what the friend picks, which shows that the first four addresses were used, in
    // their order, and that nothing stands in for the other three.
    EXPECT_NE(all.find("  kaltstartbord --play --join 172.18.0.4 --port 65535\n  then picks (1) Network Game"),
              std::string::npos)
        << all;
}

// An interface name longer than a line: the addresses line goes on after
// its last blank, and the name, which has none, stays whole on a line of
// its own (never cut inside).
TEST(HostPanel, ANameLongerThanALineStaysWhole) {
    // 120 characters without a blank cannot fit into 80 columns at any indent, so the wrapping has
    // no allowed place to break inside the name.
    const std::string name(120, 'n');
    const Lines lines = hostPanelLines({{name, "172.16.0.9"}}, LinkKind::nullModem, 2000);
    // An assertion that ends the test, because the checks below index the first three lines and
    // reading past the end of the vector is undefined.
    ASSERT_GE(lines.size(), 3u);
    // The blank at which the line is broken disappears: nothing trails after the address.
    EXPECT_EQ(lines[0], "Addresses of this machine: 172.16.0.9");
    // The brackets belong to the word, so the line is 2 + 1 + 120 + 1 = 124 characters long and is
    // let through above the limit.
    EXPECT_EQ(lines[1], "  (" + name + ")");
    // The overlong line does not pull the next one along: the port line starts afresh, without an
    // indent.
    EXPECT_EQ(lines[2], "Port: 2000 (TCP)");
}

// What the panel says on players outside after the router step: the lines
// after the ones for this network.
TEST(HostPanel, TheRouterStepInTheLinesOnPlayersOutside) {
    // One address is enough here, as the router's outcome changes only the end of the panel; the
    // start is measured for each kind in the loop below.
    const std::vector<LocalAddress> lan{{"eth0", "192.168.1.20"}};
    using State = RouterOutcome::State;
    // The outcome is filled in order: state, outside address, and the text to show when the step
    // failed. A mapped router with an empty address gets a line of its own. On failure the text is
    // printed, wrapped and with its control characters as '?', and the line on manual forwarding
    // stays, now ending in a full stop and without the hint at --upnp.
    struct Case {
        const char* name;
        LinkKind kind;
        RouterOutcome router;
        // Only the end of the panel is listed. In the last row the 90 letters and their ");" stand
        // alone on a line, and the rest of the sentence goes on below with the usual indent.
        Lines outside;
    } cases[] = {
        {"mapped, network game",
         LinkKind::ipx,
         {State::mapped, "203.0.113.7", ""},
         {"The router forwards UDP port 19213 to this machine for the game.",
          "Its outside address is 203.0.113.7; a friend outside joins with:",
          "  kaltstartbord --play --join 203.0.113.7 --port 19213"}},
        {"mapped, answering modem",
         LinkKind::modemAnswer,
         {State::mapped, "198.51.100.250", ""},
         {"The router forwards TCP port 19213 to this machine for the game.",
          "Its outside address is 198.51.100.250; a friend outside types at (9) Dial:", "  198.51.100.250:19213"}},
        {"mapped, no outside address told",
         LinkKind::nullModem,
         {State::mapped, "", ""},
         {"The router forwards TCP port 19213 to this machine for the game.",
          "It did not tell its outside address: friends outside use that address."}},
        {"carrier-grade NAT",
         LinkKind::ipx,
         {State::unreachableOutside, "100.127.255.254", ""},
         {"The router's outside address 100.127.255.254 is in your provider's carrier-grade",
          "  NAT (100.64.0.0/10):", "friends outside cannot reach this machine through it; another player may host."}},
        {"a private outside address",
         LinkKind::nullModem,
         {State::unreachableOutside, "10.0.0.138", ""},
         {"The router's outside address 10.0.0.138 is itself private (another router stands",
          "  before it):", "friends outside cannot reach this machine through it; another player may host."}},
        {"no router, its line shown as it may be",
         LinkKind::ipx,
         {State::failed, "", noRouterText() + "\x1b[2J"},
         {"No UPnP router answered within 2 seconds: nothing forwarded; the game goes on", "  for this network.?[2J",
          "Outside this network: the router must forward UDP port 19213 to this machine."}},
        {"a refusal",
         LinkKind::nullModem,
         {State::failed, "", refusedText(19213, false, 718, "ConflictInMappingEntry")},
         {"The router refused to forward TCP port 19213 (718 ConflictInMappingEntry); the",
          "  game goes on for this network.",
          "Outside this network: the router must forward TCP port 19213 to this machine."}},
        {"a refusal with a name longer than a line",
         LinkKind::modemAnswer,
         {State::failed, "", refusedText(19213, false, 606, std::string(90, 'X'))},
         {"The router refused to forward TCP port 19213 (606", "  " + std::string(90, 'X') + ");",
          "  the game goes on for this network.",
          "Outside this network: the router must forward TCP port 19213 to this machine."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines before those on players outside, as without --upnp.
        const std::size_t before = hostPanelLines(lan, c.kind, 19213).size() - 2;
        // The default outcome ends the panel with two lines, the forwarding line and the --upnp
        // hint, which is why 2 is taken off its length. For ipx with one address that is 8 - 2 = 6
        // lines, for an answering modem 6 - 2 = 4. If the default panel gets another line at its
        // end, this number must change with it.
        const Lines lines = hostPanelLines(lan, c.kind, 19213, {}, c.router);
        // The iterator below is moved forward by this many lines, which is defined only if the
        // panel has at least as many.
        ASSERT_GE(lines.size(), before);
        EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.outside);
        // A word longer than a line stays whole on a line of its own.
        for (const std::string& line : lines)
            EXPECT_TRUE(line.size() <= 80u || line.find(' ', line.find_first_not_of(' ')) == std::string::npos) << line;
    }
}

TEST(RouterPort, OutsideAddressesJudged) {
    struct Case {
        const char* address;
        OutsideReach reach;
    } cases[] = {
        {"203.0.113.1", OutsideReach::internet},
        {"198.51.100.9", OutsideReach::internet},
        {"100.63.255.255", OutsideReach::internet},
        {"100.64.0.0", OutsideReach::carrierGrade},
        {"100.127.255.255", OutsideReach::carrierGrade},
        {"100.128.0.0", OutsideReach::internet},
        {"10.1.2.3", OutsideReach::privateRange},
        {"172.15.0.1", OutsideReach::internet},
        {"172.16.0.1", OutsideReach::privateRange},
        {"172.31.255.255", OutsideReach::privateRange},
        {"172.32.0.1", OutsideReach::internet},
        {"192.168.0.1", OutsideReach::privateRange},
        {"169.254.1.1", OutsideReach::privateRange},
        {"127.0.0.1", OutsideReach::privateRange},
        {"0.0.0.0", OutsideReach::privateRange},
        {"", OutsideReach::unknown},
        {"203.0.113", OutsideReach::unknown},
        {"203.0.113.01", OutsideReach::unknown},
        {"256.1.1.1", OutsideReach::unknown},
        {"1.2.3.4.5", OutsideReach::unknown},
        {"1.2.3.4 ", OutsideReach::unknown},
        {"1.2.3.1234", OutsideReach::unknown},
    };
    // The quotes in the message make the empty address and the one with a trailing blank visible.
    for (const Case& c : cases) EXPECT_EQ(outsideReach(c.address), c.reach) << "'" << c.address << "'";
}

TEST(RouterPort, ARefusalNamesThePortAndTheRoutersError) {
    // The flag after the port selects the protocol: true gives UDP, false TCP. The text comes back
    // as one long line; breaking it to 80 columns is left to the panel.
    EXPECT_EQ(refusedText(19213, true, 718, "ConflictInMappingEntry"),
              "The router refused to forward UDP port 19213 (718 ConflictInMappingEntry); the game goes on for this "
              "network.");
    // Without an error name the code stands alone in the brackets, with no blank after it, and a
    // negative code keeps its sign.
    EXPECT_EQ(refusedText(2323, false, -3, ""),
              "The router refused to forward TCP port 2323 (-3); the game goes on for this network.");
}

// Through a relay the panel names the room, what a friend types and picks
// (the same lines as a direct host's), and what a friend with plain DOSBox
// sets; a name from outside shows only printable ASCII, and no line is
// longer than 80 columns.
TEST(HostPanel, ThroughARelayTheRoomAndWhatFriendsType) {
    // All rows share one call. Its third argument is the number in serial3, while {3, 4} gives the
    // 3 players and Port # 4 of the network game, so the two threes in the expected lines come
    // from different arguments.
    struct Case {
        LinkKind kind;
        Lines lines;
    } cases[] = {
        {LinkKind::ipx,
         {"Playing through the relay relay.example.net, in its room on port 19342 (UDP).",
          "The relay sees this machine as 203.0.113.20.", "A friend joins with:",
          "  kaltstartbord --play --join relay.example.net --port 19342",
          "  then picks (1) Network Game, 3 players, and (8) Port # 4 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port 19342.",
          "A friend with plain DOSBox (ipx=true) types at its prompt:", "  ipxnet connect relay.example.net 19342"}},
        {LinkKind::nullModem,
         {"Playing through the relay relay.example.net, in its room on port 19342 (TCP).",
          "The relay sees this machine as 203.0.113.20.", "A friend joins with:",
          "  kaltstartbord --play --join relay.example.net --port 19342", "  then picks (3) Null-Modem Game.",
          "A friend with plain DOSBox sets, in [serial]:",
          "  serial3=nullmodem server:relay.example.net port:19342"}},
        {LinkKind::modemAnswer,
         {"Playing through the relay relay.example.net, in its room on port 19342 (TCP).",
          "The relay sees this machine as 203.0.113.20.",
          "A friend picks (2) Modem Game and types at (9) Dial:", "  relay.example.net:19342",
          "A friend with plain DOSBox sets serial3=modem in [serial] and dials the same."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relayPanelLines("relay.example.net", c.kind, 3, {3, 4}, 19342, "203.0.113.20"), c.lines);
    // 70 letters and ".example.net" make 82 characters, so the host alone is wider than a line.
    // The address the relay reports is treated as plain text: it need not be IPv4, and here it
    // carries an escape sequence.
    const Lines odd = relayPanelLines(std::string(70, 'r') + ".example.net", LinkKind::modemAnswer, 2, {}, 19342,
                                      "2001:db8::1\x1b[2J");
    for (const std::string& line : odd) {
        // A word longer than a line stays whole on a line of its own.
        EXPECT_TRUE(line.size() <= 80u || line.find(' ', line.find_first_not_of(' ')) == std::string::npos) << line;
        // The raw escape byte must not reach the terminal in any line, wherever the panel puts the
        // reported address.
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

}  // namespace
