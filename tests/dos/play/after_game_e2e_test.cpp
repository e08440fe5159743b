// After the game, with the real DOSBox in an 80x25 terminal: the status
// line's emulator says it ended, after how long and with which status,
// and names no log once the log is gone; a joiner's waiting line has
// become the line that says it is linked to its host.

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "dos/play/play_support.h"

namespace kalt::e2e {
namespace {

// The rows of the screen without their trailing blanks.
std::vector<std::string> rowsOf(const PtySession& s) {
    std::vector<std::string> rows;
    for (int row = 1; row <= s.rows(); ++row) {
        const std::string text = s.rowText(row);
        const std::size_t end = text.find_last_not_of(' ');
        rows.push_back(end == std::string::npos ? "" : text.substr(0, end + 1));
    }
    return rows;
}

// The last row that says something.
std::string lastRow(const std::vector<std::string>& rows) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (!row->empty()) return *row;
    return "";
}

const std::regex endedWell("DOSBox 0\\.74-3 ended after ([0-9]+ min )?[0-9]+ s \\(status 0\\)");
// The same after a game that ended within seconds, whose log is kept.
const std::regex endedSoon("DOSBox 0\\.74-3 ended after [0-9]+ s \\(status 0\\)(; its output is kept in)?");

bool showsEnd(const std::vector<std::string>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const std::string& row) { return std::regex_match(row, endedSoon); });
}

// The game lasts: the real DOSBox, and a few seconds more in its program
// (the stand-in's game ends at once), so that the log is removed.
TEST_F(PlayE2e, AfterTheGameTheStatusLineSaysTheEmulatorEndedAndNamesNoRemovedLog) {
    GameDir tools;
    tools.write("dosbox-then-wait", "#!/bin/sh\n" + std::string(KALT_DOSBOX) +
                                        " \"$@\"\nstatus=$?\n[ \"$1\" = --version ] || sleep 6\nexit $status\n");
    tools.setMode("dosbox-then-wait", 0755);
    Player p({"--emulator", tools.pathOf("dosbox-then-wait")});
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", ""));
    p.start();
    p.expectCleanEnd();
    EXPECT_EQ(p.logs(), std::vector<std::string>{}) << "a game that ended well keeps no log";
    const std::vector<std::string> rows = rowsOf(p.session());
    const std::string last = lastRow(rows);
    EXPECT_TRUE(std::regex_match(last, endedWell)) << p.session().screenDump();
    // The running line above it named the log; nothing after it does.
    const auto ended = std::find(rows.begin(), rows.end(), last);
    ASSERT_NE(ended, rows.begin());
    EXPECT_EQ((ended - 1)->rfind("  its output: ~/.local/state/kaltstartbord/emulator-", 0), 0u)
        << p.session().screenDump();
    EXPECT_EQ(last.find(".log"), std::string::npos);
}

// The joiner starts first and waits; once the host's IPX server answers,
// the waiting line becomes the line that says it is linked, in the same
// row, and the game runs; both end with the emulator's end.
TEST_F(PlayE2e, AJoinersWaitingLineBecomesTheLinkedLine) {
    const int port = freePort();
    Player join({"--join", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    const std::string waiting = "Waiting for 127.0.0.1:" + std::to_string(port) + " ... ";
    ASSERT_TRUE(join.session().waitForText(waiting, menuMs)) << join.session().screenDump();

    Player host({"--host", "--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    host.expectCleanEnd();
    join.expectCleanEnd();
    const std::vector<std::string> rows = rowsOf(join.session());
    const std::string linked = "Linked to the host at 127.0.0.1:" + std::to_string(port);
    const auto at = std::find(rows.begin(), rows.end(), linked);
    ASSERT_NE(at, rows.end()) << join.session().screenDump();
    EXPECT_EQ(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.rfind("Waiting for ", 0) == 0; }),
              rows.end())
        << join.session().screenDump();
    // Below it the status line, and later the emulator's end.
    ASSERT_NE(at + 1, rows.end());
    EXPECT_EQ((at + 1)->rfind("DOSBox 0.74-3, ", 0), 0u) << join.session().screenDump();
    EXPECT_TRUE(showsEnd(rows)) << join.session().screenDump();
    EXPECT_TRUE(showsEnd(rowsOf(host.session()))) << host.session().screenDump();
}

}  // namespace
}  // namespace kalt::e2e
