// --play --upnp end to end through a router: the real binary in a
// pseudo-terminal, run in the LAN namespace of a router bed (router_bed.h)
// with the real DOSBox (headless, a throw-away HOME) and the talking
// stand-ins of the game's programs (tests/dos/tail.asm). The friend plays
// from the WAN namespace, through the router's outside address and the
// mapping the host asked for; nothing reaches it without that mapping.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/play/play_support.h"
#include "e2e/launcher_support.h"
#include "support/ci.h"
#include "support/namespaces.h"
#include "support/wait.h"
#include "upnp/router_bed.h"

namespace kalt::e2e {
namespace {

namespace fs = std::filesystem;
using kalt::test::RouterBed;

constexpr int port = 19213;  // the namespaces are new: nothing else holds it there
const std::string mappingOf = "'kaltstartbord (DOOM game)'";

// One player in namespace `ns` of the router bed (play_support.h);
// `settings`: the text of the player's settings file, if any.
class RouterPlayer : public Player {
public:
    RouterPlayer(const std::string& ns, const std::vector<std::string>& arguments, const std::string& settings = "")
        : Player(RouterBed::under(ns), arguments, phoneBook, settings) {}
};

// Whether a program named `name` runs in namespace `ns`.
bool runsIn(const std::string& ns, const std::string& name) {
    int status = 0;
    std::istringstream pids(
        kalt::test::runCapture({kalt::test::NetworkNamespaces::ipProgram(), "netns", "pids", ns}, status));
    for (std::string pid; pids >> pid;) {
        std::string command = kalt::test::runCapture({"ps", "-o", "comm=", "-p", pid}, status);
        while (!command.empty() && (command.back() == '\n' || command.back() == ' ')) command.pop_back();
        if (command == name) return true;
    }
    return false;
}

class UpnpE2e : public PlayE2e {
protected:
    void SetUp() override {
        PlayE2e::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string why = RouterBed::unavailable();
        if (!why.empty() && kalt::test::underCi()) FAIL() << "CI must run the router tests as root: " << why;
        if (!why.empty()) GTEST_SKIP() << "no router bed: " << why;
    }

    std::unique_ptr<RouterBed> makeBed(const RouterBed::Outside& outside) {
        try {
            return std::make_unique<RouterBed>(outside);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the router bed could not be made: " << e.what();
            return nullptr;
        }
    }
};

const std::string portText = std::to_string(port);
const std::string udpMapping = "UDP " + portText + "->" + RouterBed::hostAddress + ":" + portText + " " + mappingOf;
const std::string tcpMapping = "TCP " + portText + "->" + RouterBed::hostAddress + ":" + portText + " " + mappingOf;
// A host's game port is mapped with both protocols: the emulator's, and
// the other, on which the host's launcher says which game it runs.
const std::vector<std::string> bothMappings = {tcpMapping, udpMapping};
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(UpnpE2e, NetworkGameFromOutsideThroughTheMappedUdpPort) {
    auto bed = makeBed(RouterBed::documentationRange());
    ASSERT_TRUE(bed);
    const std::string outside = bed->outside().router;
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    RouterPlayer host(bed->lan(), {"--upnp", "--port", portText});
    ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
    EXPECT_TRUE(host.said("The router forwards UDP port " + portText +
                          " to this machine for the game.\r\n"
                          "Its outside address is " +
                          outside +
                          "; a friend outside joins with:\r\n"
                          "  kaltstartbord --play --join " +
                          outside + " --port " + portText + "\r\n"));
    EXPECT_EQ(sorted(bed->mappings()), bothMappings);

    RouterPlayer friendly(bed->wan(), {"--join", outside, "--port", portText});
    ASSERT_TRUE(friendly.launch("1", "NETWORK SETUP:", "7"));
    friendly.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
    EXPECT_EQ(friendly.record(), recorded("IPXSETUP", joinTail, "IPX:FF\r\nPEER:" + hostTail + "\r\n"));
    EXPECT_EQ(bed->mappings(), std::vector<std::string>{});
    EXPECT_EQ(bed->redirections().find("dport " + portText), std::string::npos) << bed->redirections();
}

// A friend outside asks the host, through the router, which game it runs:
// the IPX server's answer on the mapped UDP port, then the host's line on
// the same port mapped for TCP. The friend's other (8) Port # is refused on
// the setup screen; changed, the game plays.
TEST_F(UpnpE2e, AFriendOutsideLearnsTheHostsGameThroughTheRouter) {
    auto bed = makeBed(RouterBed::documentationRange());
    ASSERT_TRUE(bed);
    const std::string outside = bed->outside().router;
    RouterPlayer host(bed->lan(), {"--upnp", "--port", portText});
    ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", "8"));
    ASSERT_TRUE(host.said("  kaltstartbord --play --join " + outside + " --port " + portText + "\r\n"));
    // Up once the emulator's IPX server holds the port.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            int status = 0;
            return !kalt::test::runCapture({"ip", "netns", "exec", bed->lan(), "ss", "-Hlun", "sport = :" + portText},
                                           status)
                        .empty();
        },
        hostUpMs, 50))
        << host.session().output();
    EXPECT_EQ(sorted(bed->mappings()), bothMappings) << bed->redirections();

    RouterPlayer friendly(bed->wan(), {"--join", outside, "--port", portText});
    ASSERT_TRUE(friendly.launch("1", "NETWORK SETUP:", ""));
    const std::string refusal = "The host runs a Network Game for 2 players, Port # 1: set (8) to 1";
    ASSERT_TRUE(friendly.session().waitForText(refusal, menuMs)) << friendly.session().screenDump();
    EXPECT_TRUE(friendly.session().running());
    friendly.session().send("8\r");
    friendly.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_NE(friendly.record().find("PEER:"), std::string::npos) << friendly.record();
    EXPECT_EQ(bed->mappings(), std::vector<std::string>{});
}

TEST_F(UpnpE2e, NullModemGameFromOutsideThroughTheMappedTcpPort) {
    auto bed = makeBed(RouterBed::documentationRange());
    ASSERT_TRUE(bed);
    const std::string outside = bed->outside().router;
    const std::string hostTail = " -devparm -skill 3 -warp 1 1 -com3";
    const std::string joinTail = " -devparm -skill 4 -warp 1 1 -com2";
    // The host's settings file turns the router step on.
    RouterPlayer host(bed->lan(), {"--port", portText}, "upnp = yes\n");
    RouterPlayer friendly(bed->wan(), {"--join", outside, "--port", portText});
    ASSERT_TRUE(friendly.launch("3", "NULL-MODEM SETUP:", "7"));
    ASSERT_TRUE(friendly.said("Waiting for " + outside + ":" + portText));
    ASSERT_TRUE(host.launch("3", "NULL-MODEM SETUP:", "1"));
    EXPECT_TRUE(host.said("  kaltstartbord --play --join " + outside + " --port " + portText + "\r\n"));
    EXPECT_EQ(sorted(bed->mappings()), bothMappings);
    friendly.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("SERSETUP", hostTail, "PEER:" + joinTail + "\r\n"));
    EXPECT_EQ(friendly.record(), recorded("SERSETUP", joinTail, "PEER:" + hostTail + "\r\n"));
    EXPECT_EQ(bed->mappings(), std::vector<std::string>{});
}

// The game ended from outside while the emulator runs: the mapping is
// removed before the program ends by the signal (or, for Ctrl-C, which goes
// to the emulator, after the emulator's end).
struct Ending {
    const char* name;
    int signal;  // 0: Ctrl-C typed on the terminal
};
constexpr Ending endings[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl-C", 0}};

TEST_F(UpnpE2e, EndedMidGameTheRouterHoldsNoMapping) {
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        auto bed = makeBed(RouterBed::documentationRange());
        ASSERT_TRUE(bed);
        RouterPlayer host(bed->lan(), {"--upnp", "--port", portText});
        ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
        ASSERT_TRUE(host.said("Its outside address is " + bed->outside().router));
        ASSERT_TRUE(test::waitUntil([&] { return runsIn(bed->lan(), "dosbox"); }, hostUpMs, 50))
            << host.session().output();
        EXPECT_EQ(sorted(bed->mappings()), bothMappings);
        if (ending.signal != 0)
            host.session().sendSignal(ending.signal);
        else
            host.session().send("\x03");
        const ExitStatus st = host.session().waitExit(gameMs);
        if (ending.signal != 0) {
            EXPECT_TRUE(st.killedBy(ending.signal)) << st << "\n" << host.session().output();
        }
        EXPECT_FALSE(st.timedOut);
        EXPECT_EQ(bed->mappings(), std::vector<std::string>{});
        EXPECT_EQ(bed->redirections().find("dport " + portText), std::string::npos) << bed->redirections();
    }
}

// No UPnP on the router: one line says so, and the game goes on for the
// local network (a second player on the LAN joins it).
TEST_F(UpnpE2e, RouterWithoutUpnpOneLineAndTheGameGoesOn) {
    auto bed = makeBed(RouterBed::documentationRange());
    ASSERT_TRUE(bed);
    bed->stopMiniupnpd();
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    RouterPlayer host(bed->lan(), {"--upnp", "--port", portText});
    ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
    EXPECT_TRUE(
        host.said("No UPnP router answered within 2 seconds: nothing forwarded; the game goes on\r\n  for this "
                  "network.\r\nOutside this network: the router must forward UDP port " +
                  portText + " to this machine.\r\n"));
    RouterPlayer local(bed->lan(), {"--join", RouterBed::hostAddress, "--port", portText});
    ASSERT_TRUE(local.launch("1", "NETWORK SETUP:", "7"));
    local.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
}

// The router's own outside address is the provider's carrier-grade NAT:
// the host is told that friends outside cannot reach it, no mapping is
// made, and the game goes on for the local network.
TEST_F(UpnpE2e, BehindCarrierGradeNatTheHostIsToldAndNothingIsMapped) {
    auto bed = makeBed(RouterBed::carrierGradeNat());
    ASSERT_TRUE(bed);
    const std::string hostTail = " -devparm -skill 3 -warp 1 1 -com3";
    const std::string joinTail = " -devparm -skill 4 -warp 1 1 -com2";
    RouterPlayer host(bed->lan(), {"--upnp", "--port", portText});
    ASSERT_TRUE(host.launch("3", "NULL-MODEM SETUP:", "1"));
    EXPECT_TRUE(
        host.said("The router's outside address 100.64.0.1 is in your provider's carrier-grade NAT\r\n"
                  "  (100.64.0.0/10):\r\nfriends outside cannot reach this machine through it; another "
                  "player may host.\r\n"));
    EXPECT_EQ(bed->mappings(), std::vector<std::string>{});
    RouterPlayer local(bed->lan(), {"--join", RouterBed::hostAddress, "--port", portText});
    ASSERT_TRUE(local.launch("3", "NULL-MODEM SETUP:", "7"));
    local.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("SERSETUP", hostTail, "PEER:" + joinTail + "\r\n"));
}

// A machine on a network that leads nowhere: a namespace of its own with
// an address (198.51.100.1/24, on one end of a veth pair whose other end
// is in it too) and no route beyond that network, neither a default one
// nor one for multicast. Named like the router bed's namespaces
// (kupnp-PID-bare), and removed as theirs are.
class NoRouteNamespace {
public:
    NoRouteNamespace() : namespaces_("kupnp-", {"bare"}) {
        const std::string& ns = name();
        kalt::test::NetworkNamespaces::ip({"-n", ns, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"});
        kalt::test::NetworkNamespaces::ip({"-n", ns, "addr", "add", std::string(address) + "/24", "dev", "lan0"});
        kalt::test::NetworkNamespaces::ip({"-n", ns, "link", "set", "lan0", "up"});
        kalt::test::NetworkNamespaces::ip({"-n", ns, "link", "set", "lan1", "up"});
    }

    const std::string& name() const { return namespaces_.names().front(); }
    // What `ip route` shows there.
    std::string routes() const {
        int status = 0;
        return kalt::test::runCaptureAll(
            {kalt::test::NetworkNamespaces::ipProgram(), "-n", name(), "route", "show", "table", "all"}, status);
    }

    static constexpr const char* address = "198.51.100.1";

private:
    kalt::test::NetworkNamespaces namespaces_;
};

// The lines of `text` (LF or CR LF), without their ends.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// --upnp where no route leads to any router: the search fails at once
// (miniupnpc's sendto() finds the network unreachable, and the library says
// so on standard error itself). All the host writes after its picture is
// its panel, and its standard error (a file of its own here) holds only
// the program's own lines, "kaltstartbord: ...". The emulator is a quiet
// stand-in that names itself as DOSBox 0.74 and does nothing, so that no
// output of a real one comes between.
TEST_F(UpnpE2e, NoRouteOnlyTheProgramsOwnLines) {
    std::unique_ptr<NoRouteNamespace> ns;
    try {
        ns = std::make_unique<NoRouteNamespace>();
    } catch (const std::exception& e) {
        FAIL() << "the namespace could not be made: " << e.what();
    }
    ASSERT_EQ(ns->routes().find("default"), std::string::npos) << ns->routes();
    GameDir game;
    Home home;
    GameDir tmp;
    GameDir files;
    fillGameDirectory(game, "", phoneBook);
    files.write("dosbox",
                std::string("#!/bin/sh\n[ \"$1\" = --version ] && exec ") + KALT_DOSBOX + " --version\nexit 0\n");
    fs::permissions(files.pathOf("dosbox"), fs::perms::owner_all);
    const std::string errors = files.pathOf("host-stderr.txt");
    std::vector<std::string> under = RouterBed::under(ns->name());
    under.insert(under.end(), {"sh", "-c", "exec \"$@\" 2>\"$0\"", errors});
    PtyOptions options = playerRun(game.path(), under, {"--upnp", "--port", portText}, home, tmp);
    const char* path = std::getenv("PATH");
    options.env.push_back({"PATH", files.path() + ":" + (path ? path : "/usr/bin:/bin")});
    PtySession host(options);

    const std::string address = NoRouteNamespace::address;
    const std::vector<std::string> panel = {
        "Addresses of this machine: " + address + " (lan0)",
        "Port: " + portText + " (UDP)",
        "A friend joins with:",
        "  kaltstartbord --play --join " + address + " --port " + portText,
        "  then picks (1) Network Game, 2 players, and (8) Port # 0 as on this machine;",
        "  (8) Port # is the game's own socket (0 to 9), not the network port " + portText + ".",
        "No UPnP router answered within 2 seconds: nothing forwarded; the game goes on",
        "  for this network.",
        "Outside this network: the router must forward UDP port " + portText + " to this machine."};
    std::string panelText;
    for (const std::string& line : panel) panelText += line + "\r\n";

    ASSERT_TRUE(chooseSetup(host, "1", "NETWORK SETUP:", ""));
    host.send("\r");
    const ExitStatus st = host.waitExit(gameMs);
    EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << host.output();
    // After the picture's last escape sequence: its line break, then the
    // panel, and nothing but the program's status lines.
    const std::string shown = host.output();
    const std::size_t panelAt = shown.find(panelText);
    ASSERT_NE(panelAt, std::string::npos) << shown;
    const std::size_t lastEscape = shown.rfind('\x1b', panelAt);
    ASSERT_NE(lastEscape, std::string::npos) << shown;
    const std::size_t sequenceEnd = shown.find_first_not_of("0123456789;?[", lastEscape + 1);
    ASSERT_LT(sequenceEnd, panelAt) << shown;
    const std::string after = shown.substr(sequenceEnd + 1);
    ASSERT_EQ(after.substr(0, panelText.size() + 2), "\r\n" + panelText) << shown;
    for (const std::string& line : linesOf(after.substr(panelText.size() + 2))) {
        const bool own = line.rfind("DOSBox 0.74", 0) == 0 || line.rfind("  its output: ", 0) == 0 ||
                         line.rfind("The emulator ended", 0) == 0;
        EXPECT_TRUE(own || line.empty()) << "not the program's own line: '" << line << "'\n" << shown;
    }
    const std::string errorText = kalt::test::readFile(errors);
    for (const std::string& line : linesOf(errorText))
        EXPECT_EQ(line.rfind("kaltstartbord: ", 0), 0u)
            << "not the program's own line on standard error: '" << line << "'\nall of it:\n"
            << errorText;
}

}  // namespace
}  // namespace kalt::e2e
