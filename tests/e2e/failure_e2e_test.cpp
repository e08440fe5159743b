// Every way a player meets the fatal error report: the DOS-style report
// first, unchanged, then, with the terminal given back, one line on standard
// error that says in words what failed, on which file and why, and exit
// status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/launcher_support.h"
#include "support/platform.h"

namespace kalt::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobodyId = 65534;

// Root reads a file of mode 000 all the same; setpriv runs the program as
// the user nobody instead. The build folder may lie where nobody cannot
// reach it (a clone under /root), so the program runs from a copy in a
// fresh directory of its own that anyone may enter.
class ProgramCopy {
public:
    ProgramCopy() {
        dir_.setMode(".", 0755);
        fs::copy_file(kaltBinary(), path());
        fs::permissions(path(), fs::perms(0755));
    }
    std::string path() const { return dir_.pathOf("kaltstartbord"); }
    bool runsAsNobody() const {
        const std::string check = "setpriv --reuid=" + std::to_string(nobodyId) +
                                  " --regid=" + std::to_string(nobodyId) + " --clear-groups test -x '" + path() + "'";
        return std::system(check.c_str()) == 0;
    }

private:
    GameDir dir_;
};

std::string replaceDir(std::string text, const std::string& dir) {
    const std::string mark = "{dir}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dir);
    return text;
}

TEST(FailureE2e, EachWayToTheReportExplainsItOnStandardErrorAndExitsWith1) {
    std::string twentyOne;
    for (int i = 1; i <= 21; ++i) twentyOne += "Entry " + std::to_string(i) + "\r\n";
    const std::string seePhoneBook = "see PHONE BOOK in kaltstartbord(6))";
    // Regular by its kind, but reading it from its start fails; not on every system.
    const char* const readFailing = kalt::test::readFailingFile();
    const std::string unreadableSave = "save file that cannot be read";
    GameDir elsewhere;  // the target of a planted link, never to be written
    elsewhere.write("target.bat", "rem untouched\r\n");

    struct Case {
        const char* name;
        std::function<void(const GameDir&)> before;  // the game directory at start-up
        std::function<void(const GameDir&)> atMenu;  // then, with the menu shown, 4 and RETURN
        bool unprivileged;  // as an ordinary user, so that modes bind
        std::string report;
        std::string explanation;  // {dir}: the game directory
    };
    const Case cases[] = {
        {"missing phone book", [](const GameDir&) {}, nullptr, false, "Error 53 at pgm-ctr: 6",
         "kaltstartbord: cannot read the phone book: {dir}/PNUMBERS.DAT: No such file or directory "
         "(every game needs it; make one with printf '%-19s%s\\r\\n' Player 555-0100 >'{dir}/PNUMBERS.DAT', or copy "
         "the example directory's; " +
             seePhoneBook},
        {"phone book a directory", [](const GameDir& d) { d.makeDir("PNUMBERS.DAT"); }, nullptr, false,
         "Error 53 at pgm-ctr: 6",
         "kaltstartbord: cannot read the phone book: {dir}/PNUMBERS.DAT: Is a directory (the phone book must be "
         "a file, not a directory; " +
             seePhoneBook},
        {"empty phone book", [](const GameDir& d) { d.write("pnumbers.dat", ""); }, nullptr, false,
         "Error 62 at pgm-ctr: 7",
         "kaltstartbord: cannot read the phone book's entries: {dir}/pnumbers.dat: reading past the end of a "
         "file (it holds no entry, or blanks follow its last line end; " +
             seePhoneBook},
        {"overfull phone book", [&](const GameDir& d) { d.write("PNUMBERS.DAT", twentyOne); }, nullptr, false,
         "Error 9 at pgm-ctr: 8",
         "kaltstartbord: cannot store a phone book entry: {dir}/PNUMBERS.DAT: a table index out of range "
         "(it holds more than 20 entries, and a comma also ends one; " +
             seePhoneBook},
        {unreadableSave.c_str(),
         [&](const GameDir& d) {
             d.write("PNUMBERS.DAT", phoneBook);
             fs::create_symlink(readFailing, d.pathOf("DOOMSAV2.DSG"));
         },
         nullptr, false, "Error 57 at pgm-ctr: 5",
         "kaltstartbord: cannot read a save file: {dir}/DOOMSAV2.DSG: Input/output error"},
        {"save file without read permission",
         [](const GameDir& d) {
             d.write("PNUMBERS.DAT", phoneBook);
             d.write("DOOMSAV4.DSG", "Tower of Babel");
             d.setMode("DOOMSAV4.DSG", 0);
         },
         nullptr, true, "Error 75 at pgm-ctr: 4",
         "kaltstartbord: cannot open a save file: {dir}/DOOMSAV4.DSG: Permission denied (a save file that is "
         "there is always read: make it readable or move it away)"},
        {"DSTART.BAT a link at launch", [](const GameDir& d) { d.write("PNUMBERS.DAT", phoneBook); },
         [&](const GameDir& d) { fs::create_symlink(elsewhere.pathOf("target.bat"), d.pathOf("DSTART.BAT")); }, false,
         "Error 75 at pgm-ctr: 9",
         "kaltstartbord: cannot create DSTART.BAT: {dir}/DSTART.BAT: access to the path or file refused (it is a "
         "link or not a regular file, and is never written through; remove it)"},
    };

    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == unreadableSave && readFailing == nullptr) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no file on this system whose reads fail\n";
            continue;
        }
        std::optional<ProgramCopy> copy;
        if (c.unprivileged && root) {
            copy.emplace();
            ASSERT_TRUE(copy->runsAsNobody()) << "the user nobody cannot run " << copy->path();
        }
        // Twice: once with standard error in a file of its own, once on the
        // terminal along with the report.
        for (const bool errorToFile : {true, false}) {
            SCOPED_TRACE(errorToFile ? "standard error to a file" : "standard error on the terminal");
            GameDir dir;
            GameDir logs;
            c.before(dir);
            const std::string explanation = replaceDir(c.explanation, fs::canonical(dir.path()).string());
            // "$0" is the program, "$1" the file for standard error, "$2" its copy.
            std::string command = "exec \"$0\"";
            if (copy) {
                ::chmod(dir.path().c_str(), 0755);
                command = "exec setpriv --reuid=" + std::to_string(nobodyId) + " --regid=" + std::to_string(nobodyId) +
                          " --clear-groups \"$2\"";
            }
            if (errorToFile) command += " 2>\"$1\"";
            PtySession s = startLauncher(
                dir, {.arguments = {logs.pathOf("stderr"), copy ? copy->path() : ""}, .under = {"sh", "-c", command}});
            if (c.atMenu) {
                ASSERT_TRUE(waitForScreen(s, connectMenu()));
                c.atMenu(dir);
                s.send("4");
                ASSERT_TRUE(waitForScreen(s, singlePlayerScreen()));
                s.send("\r");
            }
            const ExitStatus st = s.waitExit();
            EXPECT_TRUE(st.exitedWith(1)) << st;
            EXPECT_TRUE(s.waitForText(c.report)) << s.screenDump();
            EXPECT_FALSE(dir.exists("DSTART.BAT") && !fs::is_symlink(dir.pathOf("DSTART.BAT")))
                << "a DSTART.BAT was written";
            if (c.atMenu) {
                expectTerminalGivenBack(s);
            } else {
                EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
            }
            const std::string& out = s.output();
            if (errorToFile) {
                EXPECT_EQ(logs.read("stderr"), explanation + "\n");
                EXPECT_EQ(out.find("kaltstartbord:"), std::string::npos) << "the explanation went to standard output";
            } else {
                // Last of all, on a line of its own, with the terminal given back
                // (line ends as CR LF again) and after the report.
                const std::string tail = "\r\n" + asShown(explanation + "\n");
                ASSERT_GE(out.size(), tail.size()) << out;
                EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
                // Before the first screen the report is a plain line of its own, so
                // its bytes show the order; on the screen the renderer skips cells.
                if (!c.atMenu) {
                    const std::string last = "\r\n" + c.report + tail;
                    EXPECT_TRUE(out.size() >= last.size() &&
                                out.compare(out.size() - last.size(), last.size(), last) == 0)
                        << out;
                }
            }
        }
    }
    EXPECT_EQ(elsewhere.read("target.bat"), "rem untouched\r\n");
}

// A directory's name may hold terminal commands (here a window title, a
// clear screen, a colour after the C1 CSI U+009B and a clear screen after a
// bare 8-bit CSI byte, which is no UTF-8); the messages that name it show
// each control character and each stray byte as '?', and its printable UTF-8
// as it is.
TEST(FailureE2e, NoControlByteOfADirectoryNameReachesTheTerminal) {
    const std::string name = "D\xc3\xb6om-esc\x1b]2;HACKED\a\x1b[2J\xc2\x9b" "31m\x9b" "2J";
    const std::string shown = "D\xc3\xb6om-esc?]2;HACKED??[2J?31m?2J";
    GameDir parent;
    parent.makeDir(name);
    struct Case {
        const char* name;
        std::string command;  // "$0" the program, "$1" the directory, "$2" the file for standard error
        std::string directory;  // "$1"
        std::string explanation;  // the line on standard error
    };
    const Case cases[] = {
        {"no phone book in the game directory", "cd \"$1\" && exec \"$0\" 2>\"$2\"", parent.pathOf(name),
         "kaltstartbord: cannot read the phone book: " + fs::canonical(parent.path()).string() + "/" + shown +
             "/PNUMBERS.DAT: No such file or directory (every game needs it; make one with printf '%-19s%s\\r\\n' "
             "Player 555-0100 >'" +
             fs::canonical(parent.path()).string() + "/" + shown +
             "/PNUMBERS.DAT', or copy the example directory's; see PHONE BOOK in kaltstartbord(6))"},
        {"a game directory that cannot be entered", "exec \"$0\" -C \"$1\" 2>\"$2\"", parent.pathOf(name) + "/gone",
         "kaltstartbord: cannot enter the game directory '" + parent.path() + "/" + shown +
             "/gone': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir logs;
        PtySession s = startLauncher(
            parent, {.arguments = {c.directory, logs.pathOf("stderr")}, .under = {"sh", "-c", c.command}});
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        const std::string error = logs.read("stderr");
        EXPECT_EQ(error, c.explanation + "\n");
        EXPECT_EQ(error.find('\x1b'), std::string::npos);
        EXPECT_EQ(error.find('\x9b'), std::string::npos);
        EXPECT_EQ(s.output().find("]2;HACKED"), std::string::npos) << s.output();
    }
}

}  // namespace
}  // namespace kalt::e2e
