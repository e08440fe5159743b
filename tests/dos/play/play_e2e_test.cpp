// --play end to end: the real binary in a pseudo-terminal, keys typed as a
// player types them, and the real DOSBox (headless, a throw-away HOME) run
// on the game directory, where stand-ins of the game's programs record
// what they see in TAILS.TXT (tail.asm). Two players are two game
// directories with a port free at the time, on one machine (127.0.0.1) and
// on two (network namespaces with addresses of their own).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dos/play/play_support.h"

namespace kalt::e2e {
namespace {

namespace fs = std::filesystem;

TEST_P(PlayAcrossE2e, SinglePlayerGetsExactlyTheLinesArguments) {
    Player p(first(), {});
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", "224"));
    p.start();
    p.expectCleanEnd();
    EXPECT_EQ(p.game().read("DSTART.BAT"), "doom.exe -devparm -warp 3 1 -skill 4\r\n");
    EXPECT_EQ(p.record(), recorded("DOOM", " -devparm -warp 3 1 -skill 4"));
}

// The longest path the emulator's mount takes (one byte more is refused
// before anything starts).
TEST_F(PlayE2e, SinglePlayerInAGameDirectoryOf238Bytes) {
    Player p({}, phoneBook, 238);
    ASSERT_EQ(fs::canonical(p.directory()).string().size(), 238u);
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", ""));
    p.start();
    p.expectCleanEnd();
    EXPECT_EQ(p.record(), recorded("DOOM", " -devparm -warp 1 1 -skill 3"));
}

TEST_P(PlayAcrossE2e, NetworkHostAndJoinFindIpxAndHearEachOther) {
    const int port = freePort(first());
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    Player host(first(), {"--host", "--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    ASSERT_TRUE(waitUntilHeld(port, true, hostUpMs, first())) << "the host's IPX server never came up:\n"
                                                              << host.terminal();

    Player join(second(), {"--join", first().address(), "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    join.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("IPXSETUP", joinTail, "IPX:FF\r\nPEER:" + hostTail + "\r\n"));
}

// The joiner starts first: it waits for the host's IPX server, below the
// picture, and starts its emulator only once the server answers; the game
// then runs as when the host started first. The host's panel names the
// command the joiner typed.
TEST_P(PlayAcrossE2e, NetworkJoinStartedBeforeTheHostWaitsForItsIpxServer) {
    const int port = freePort(first());
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    Player join(second(), {"--join", first().address(), "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    const std::string waiting = "Waiting for " + first().address() + ":" + std::to_string(port) + " ... ";
    ASSERT_TRUE(join.session().waitForText(waiting, menuMs)) << join.session().screenDump();
    EXPECT_TRUE(join.session().running());

    Player host(first(), {"--host", "--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    EXPECT_TRUE(host.session().waitForText("Port: " + std::to_string(port) + " (UDP)", menuMs))
        << host.session().screenDump();
    host.expectCleanEnd();
    join.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("IPXSETUP", joinTail, "IPX:FF\r\nPEER:" + hostTail + "\r\n"));
}

TEST_P(PlayAcrossE2e, NullModemJoinWaitsForTheHostAndTextCrossesTheLink) {
    const int port = freePort(first());
    // Each side on a COM port of its own: the host on COM3, the join on COM2.
    const std::string hostTail = " -devparm -skill 3 -warp 1 1 -com3";
    const std::string joinTail = " -devparm -skill 4 -warp 1 1 -com2";
    Player join(second(), {"--join", first().address(), "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("3", "NULL-MODEM SETUP:", "7"));
    join.start();
    const std::string waiting = "Waiting for " + first().address() + ":" + std::to_string(port) + " ... ";
    ASSERT_TRUE(join.session().waitForText(waiting, menuMs)) << join.session().screenDump();

    Player host(first(), {"--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("3", "NULL-MODEM SETUP:", "1"));
    host.start();
    host.expectCleanEnd();
    join.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("SERSETUP", hostTail, "PEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("SERSETUP", joinTail, "PEER:" + hostTail + "\r\n"));
}

// A friend who picks the other kind of game and waits for a host not yet
// started is told, as soon as the host starts, which game it runs and which
// choice to pick, and no emulator starts; the friend's second try with the
// right choice then plays (a null-modem host's emulator, which took the
// probe's connection as its peer, listens again). A host started first is
// named on the setup screen already (host_game_e2e_test.cpp).
TEST_P(PlayAcrossE2e, AJoinerOfTheOtherKindOfGameIsToldWhichToPick) {
    struct Case {
        const char* name;
        const char* hostKey;
        const char* hostHeadline;
        const char* hostKeys;
        bool udp;
        const char* wrongKey;
        const char* wrongHeadline;
        const char* said;
        const char* rightKey;
        const char* rightHeadline;
        const char* program;
        std::string hostTail, joinTail, hostHeard;  // hostHeard: what the host's stand-in heard before PEER
    } cases[] = {
        {"a network host", "1", "NETWORK SETUP:", "", true, "3", "NULL-MODEM SETUP:",
         " runs a network game (IPX over UDP), not a null-modem game: pick (1) Network Game\r\n", "1",
         "NETWORK SETUP:", "IPXSETUP", " -devparm -nodes2 -port 0 -skill 3 -warp 1 1",
         " -devparm -nodes2 -port 0 -skill 4 -warp 1 1", "IPX:FF\r\n"},
        {"a null-modem host", "3", "NULL-MODEM SETUP:", "1", false, "1", "NETWORK SETUP:",
         " runs a null-modem game (TCP), not a network game: pick (3) Null-Modem Game\r\n", "3",
         "NULL-MODEM SETUP:", "SERSETUP", " -devparm -skill 3 -warp 1 1 -com3", " -devparm -skill 4 -warp 1 1 -com2",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort(first());
        const std::vector<std::string> join{"--join", first().address(), "--port", std::to_string(port)};
        Player wrong(second(), join);
        ASSERT_TRUE(wrong.choose(c.wrongKey, c.wrongHeadline, ""));
        wrong.start();
        ASSERT_TRUE(wrong.session().waitForText("Waiting for " + first().address(), menuMs))
            << wrong.session().screenDump();

        std::vector<std::string> hostArguments{"--port", std::to_string(port)};
        Player host(first(), hostArguments);
        ASSERT_TRUE(host.choose(c.hostKey, c.hostHeadline, c.hostKeys));
        host.start();
        ASSERT_TRUE(waitUntilHeld(port, c.udp, hostUpMs, first())) << "the host never listened:\n" << host.terminal();
        const ExitStatus st = wrong.session().waitExit(menuMs);
        EXPECT_TRUE(st.exitedWith(1)) << st << "\n" << wrong.session().output();
        EXPECT_NE(unwrapped(wrong.session().output())
                      .find("kaltstartbord: the host at " + first().address() + ":" + std::to_string(port) + c.said),
                  std::string::npos)
            << wrong.session().output();
        EXPECT_EQ(wrong.record().rfind("(no TAILS.TXT", 0), 0u) << "the emulator ran:\n" << wrong.record();

        Player right(second(), join);
        ASSERT_TRUE(right.choose(c.rightKey, c.rightHeadline, "7"));
        right.start();
        right.expectCleanEnd();
        host.expectCleanEnd();
        EXPECT_EQ(host.record(), recorded(c.program, c.hostTail, c.hostHeard + "PEER:" + c.joinTail + "\r\n"));
        if (!c.udp) {
            EXPECT_EQ(right.record(), recorded(c.program, c.joinTail, "PEER:" + c.hostTail + "\r\n"));
        }
    }
}

TEST_P(PlayAcrossE2e, ModemDialsTheHostFromThePhoneBookAndTheAnswererSeesRing) {
    const int port = freePort(first());
    const std::string number = first().address() + ":" + std::to_string(port);
    const std::string answerTail = " -devparm -skill 3 -warp 1 1 -com2 -answer";
    const std::string dialTail = " -devparm -skill 3 -warp 1 1 -com1 -dial " + number;
    std::string book = "Local game         " + number + "\r\nAda Quist          555-0199\r\n";

    Player answerer(first(), {"--port", std::to_string(port)}, book);
    ASSERT_TRUE(answerer.choose("2", "MODEM SETUP:", "8"));
    answerer.start();
    ASSERT_TRUE(waitUntilHeld(port, false, hostUpMs, first())) << "the answering modem never listened:\n"
                                                               << answerer.terminal();

    Player dialler(second(), {}, book);
    ASSERT_TRUE(dialler.choose("2", "MODEM SETUP:", "111"));  // COM2 round to COM1
    dialler.start();
    dialler.expectCleanEnd();
    answerer.expectCleanEnd();

    const std::string answered = answerer.record();
    const std::string dialled = dialler.record();
    EXPECT_EQ(answered.rfind(recorded("SERSETUP", answerTail, "MODEM:"), 0), 0u) << answered;
    EXPECT_NE(answered.find("RING"), std::string::npos) << answered;
    EXPECT_NE(answered.find("CONNECT\r\nPEER:" + dialTail + "\r\n"), std::string::npos) << answered;
    EXPECT_EQ(dialled.rfind(recorded("SERSETUP", dialTail, "MODEM:ATDT" + number), 0), 0u) << dialled;
    EXPECT_NE(dialled.find("CONNECT\r\nPEER:" + answerTail + "\r\n"), std::string::npos) << dialled;
}

// Two players in one game directory: the second launches and plays while
// the first still waits on its menu, then the first launches, and its
// DSTART.BAT holds both start commands. The emulator of each runs its own
// line, once.
TEST_F(PlayE2e, TwoPlayersInOneDirectoryEachRunTheirOwnLine) {
    Player first({});
    Player second({}, first);
    ASSERT_TRUE(first.choose("4", "SINGLE PLAYER SETUP:", "2"));  // episode 2
    ASSERT_TRUE(second.choose("4", "SINGLE PLAYER SETUP:", "44"));  // skill 5
    second.start();
    second.expectCleanEnd();
    EXPECT_EQ(second.record(), recorded("DOOM", " -devparm -warp 1 1 -skill 5"));

    first.start();
    first.expectCleanEnd();
    EXPECT_EQ(first.game().read("DSTART.BAT"),
              "doom.exe -devparm -warp 1 1 -skill 5\r\ndoom.exe -devparm -warp 2 1 -skill 3\r\n");
    EXPECT_EQ(first.record(),
              recorded("DOOM", " -devparm -warp 1 1 -skill 5", recorded("DOOM", " -devparm -warp 2 1 -skill 3")));
}

// The rows of the player's screen, each without the blanks at its end.
std::vector<std::string> screenLines(PtySession& s) {
    std::vector<std::string> lines;
    for (int row = 1; row <= s.rows(); ++row) {
        const std::string text = s.rowText(row);
        const std::size_t end = text.find_last_not_of(' ');
        lines.push_back(end == std::string::npos ? "" : text.substr(0, end + 1));
    }
    return lines;
}

// The row of `lines` that starts with `start`, or -1.
int rowStarting(const std::vector<std::string>& lines, const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i);
    return -1;
}

// What DOSBox itself writes at its start (on standard output and error).
bool showsDosboxBanner(const std::string& text) {
    return text.find("DOSBox version") != std::string::npos || text.find("CONFIG:") != std::string::npos;
}

// On a terminal of 80 by 25, with the real DOSBox: the host's panel and
// the status line below it stay on the screen for the whole game, none of
// DOSBox's own lines comes between (they go to its log), and after a
// game of more than a few seconds that ended well the log is removed.
TEST_F(PlayE2e, TheHostsPanelAndTheStatusLineStayOnTheScreenWhileDosboxRuns) {
    const int port = freePort();
    const std::string p = std::to_string(port);
    Player host({"--host", "--port", p});
    ASSERT_EQ(host.session().rows(), 25);
    ASSERT_EQ(host.session().cols(), 80);
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    ASSERT_TRUE(waitUntilHeld(port, true, hostUpMs)) << "the host's IPX server never came up:\n" << host.terminal();
    const auto running = std::chrono::steady_clock::now();
    const auto expectInSight = [&](const char* when) {
        SCOPED_TRACE(when);
        host.session().settle(300, menuMs);
        const std::vector<std::string> lines = screenLines(host.session());
        const std::string dump = host.session().screenDump();
        const int first = std::max(rowStarting(lines, "Addresses of this machine: "),
                                   rowStarting(lines, "No network address here but loopback"));
        const int portRow = rowStarting(lines, "Port: " + p + " (UDP)");
        const int joinRow = rowStarting(lines, "  kaltstartbord --play --join ");
        const int statusRow = rowStarting(lines, "DOSBox 0.74-3, " + std::string(KALT_DOSBOX) + ": running;");
        EXPECT_GE(first, 0) << dump;
        EXPECT_GT(portRow, first) << dump;
        EXPECT_GT(joinRow, portRow) << dump;
        EXPECT_GT(statusRow, joinRow) << dump;
        ASSERT_LT(statusRow + 1, static_cast<int>(lines.size())) << dump;
        EXPECT_EQ(lines[statusRow + 1].rfind("  its output: ~/.local/state/kaltstartbord/emulator-", 0), 0u) << dump;
        EXPECT_FALSE(showsDosboxBanner(host.session().output())) << host.session().output();
    };
    expectInSight("while DOSBox runs");
    ASSERT_EQ(host.logs().size(), 1u);

    // The friend joins when the host's game has run for longer than the
    // few seconds after which an end that went well removes the log.
    while (std::chrono::steady_clock::now() - running < std::chrono::milliseconds(5500))
        host.session().waitFor([](const PtySession&) { return false; }, 100);
    Player join({"--join", "127.0.0.1", "--port", p});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    join.expectCleanEnd();
    host.expectCleanEnd();
    expectInSight("after the game");
    EXPECT_EQ(host.logs(), std::vector<std::string>{});
}

// The real DOSBox's output behind a stand-in that ends with exit status 3
// after it: the last lines of that output come below the status line, and
// all of it is kept in the log named there.
TEST_F(PlayE2e, DosboxsOutputIsInItsLogAndItsLastLinesShowAfterAFailure) {
    GameDir tools;
    tools.write("dosbox-then-3", "#!/bin/sh\n" + std::string(KALT_DOSBOX) + " \"$@\"\nexit 3\n");
    tools.setMode("dosbox-then-3", 0755);
    Player p({"--emulator", tools.pathOf("dosbox-then-3")});
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", ""));
    p.start();
    const ExitStatus st = p.session().waitExit(gameMs);
    EXPECT_TRUE(st.exitedWith(3)) << st;
    EXPECT_EQ(p.record(), recorded("DOOM", " -devparm -warp 1 1 -skill 3"));
    const std::vector<std::string> logs = p.logs();
    ASSERT_EQ(logs.size(), 1u) << p.terminal();
    const std::string file = ".local/state/kaltstartbord/" + logs[0];
    const std::string output = p.home().read(file);
    EXPECT_NE(output.find("DOSBox version 0.74-3"), std::string::npos) << output;
    EXPECT_NE(output.find("CONFIG:"), std::string::npos) << output;

    std::vector<std::string> outputLines;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        outputLines.push_back(output.substr(at, end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    while (!outputLines.empty() && outputLines.back().empty()) outputLines.pop_back();
    const std::string log = "~/" + file;
    std::vector<std::string> block = {"DOSBox 0.74-3, " + tools.pathOf("dosbox-then-3") + ": running;",
                                      "  its output: " + log};
    for (std::size_t i = outputLines.size() > 10 ? outputLines.size() - 10 : 0; i < outputLines.size(); ++i)
        block.push_back(("  " + outputLines[i]).substr(0, 79));
    const std::vector<std::string> lines = screenLines(p.session());
    const auto at = std::search(lines.begin(), lines.end(), block.begin(), block.end());
    ASSERT_NE(at, lines.end()) << p.session().screenDump() << "\n" << output;
    // Then how it ended, after how long, and the log kept.
    const auto ended = at + static_cast<std::ptrdiff_t>(block.size());
    ASSERT_LE(ended + 2, lines.end()) << p.session().screenDump();
    EXPECT_TRUE(std::regex_match(
        *ended, std::regex("DOSBox 0\\.74-3 ended after [0-9]+ s \\(status 3\\); its output is kept in")))
        << p.session().screenDump();
    EXPECT_EQ(*(ended + 1), "  " + log) << p.session().screenDump();
}

INSTANTIATE_TEST_SUITE_P(, PlayAcrossE2e, ::testing::Values(Machines::one, Machines::two), machinesName);

}  // namespace
}  // namespace kalt::e2e
