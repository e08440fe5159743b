#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "batch/game_line.h"
#include "batch/script_file.h"
#include "file_support.h"
#include "base/failure.h"
#include "settings/settings.h"
#include "support/game_dir.h"
#include "support/settings.h"

using namespace kalt;
using namespace kalt::test;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ScriptFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Open to everybody, so that a child running without root's rights
        // reaches the directories inside.
        fs::permissions(dir_, fs::perms::all);
        fillFixedTables(tables_);
    }
    // A fresh directory inside the temporary one.
    std::string subdirectory(const std::string& name) {
        fs::create_directory(dir_ / name);
        return (dir_ / name).string();
    }
    fs::path script() const { return dir_ / "DSTART.BAT"; }
    bool scriptExists() const { return fs::symlink_status(script()).type() != fs::file_type::not_found; }

    GameDir game_;
    fs::path dir_ = game_.path();
    Tables tables_;
};

TEST_F(ScriptFile, FreshFileHoldsTheLineAndCrLf) {
    const mode_t oldMask = umask(027);
    writeScript(buildGameLine(entered(Kind::single), tables_), dir_.string());
    umask(oldMask);
    EXPECT_EQ(readFile(script()), "doom.exe -devparm -warp 1 1 -skill 3\r\n");
    EXPECT_EQ(fs::file_size(script()), 38u);
    struct stat info{};
    ASSERT_EQ(stat(script().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0666 less the umask
}

TEST_F(ScriptFile, AppendsToAnExistingFile) {
    writeFile(script(), "REM earlier\r\n");
    writeScript("first", dir_.string());
    writeScript("second line", dir_.string());
    EXPECT_EQ(readFile(script()), "REM earlier\r\nfirst\r\nsecond line\r\n");
}

TEST_F(ScriptFile, WritesTheUpperCaseNameBesideAnotherSpelling) {
    writeFile(dir_ / "dstart.bat", "theirs\r\n");
    writeScript("ours", dir_.string());
    EXPECT_EQ(readFile(script()), "ours\r\n");
    EXPECT_EQ(readFile(dir_ / "dstart.bat"), "theirs\r\n");
}

TEST_F(ScriptFile, LaunchWritesTheBatchLineAndSetsGreyOnBlack) {
    struct Case {
        const char* name;
        LaunchSettings settings;
        std::string file;
    };
    LaunchSettings dialling = entered(Kind::modemDial);
    dialling.dialNumber = "555%PATH%1";
    LaunchSettings nullModem = entered(Kind::nullModem);
    nullModem.dialNumber = "555>DOOM.WAD";  // a leftover that is not dialled
    LaunchSettings answering = entered(Kind::modemDial);
    answering.answerMode = 1;
    answering.dialNumber = "|";
    LaunchSettings network = entered(Kind::network);
    network.dialNumber = "\r\n";
    const Case cases[] = {
        {"percent doubled", dialling, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555%%PATH%%1\r\n"},
        {"null-modem leftover", nullModem, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2\r\n"},
        {"answering leftover", answering, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -answer\r\n"},
        {"network leftover", network, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(script());
        EXPECT_TRUE(launchGame(c.settings, tables_, dir_.string()).launched());
        EXPECT_EQ(readFile(script()), c.file);
    }
}

// A modem game that dials needs a number: empty or blanks only, the game
// would get its dial option with nothing after it. Checked first, with or
// without --play; a game that does not dial launches whatever the number.
TEST_F(ScriptFile, NothingToDialIsRefusedWithNothingWritten) {
    for (const bool play : {false, true}) {
        for (const std::string number : {"", " ", "    "}) {
            SCOPED_TRACE(testing::PrintToString(number) + (play ? " with --play" : ""));
            LaunchSettings s = entered(Kind::modemDial);
            s.usePhoneBook = 0;
            s.dialNumber = number;
            s.saveSlot = 0;
            EXPECT_EQ(launchGame(s, tables_, dir_.string(), play).refusal, LaunchResult::Refusal::noDialNumber);
            EXPECT_FALSE(scriptExists());
        }
    }
    struct Case {
        const char* name;
        Kind kind;
        std::string file;
    } launched[] = {
        {"answering", Kind::modemAnswer, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -answer\r\n"},
        {"null-modem", Kind::nullModem, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2\r\n"},
        {"network", Kind::network, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1\r\n"},
        {"single player", Kind::single, "doom.exe -devparm -warp 1 1 -skill 3\r\n"},
    };
    for (const Case& c : launched) {
        SCOPED_TRACE(c.name);
        fs::remove(script());
        LaunchSettings s = entered(c.kind);
        s.dialNumber = "";
        EXPECT_TRUE(launchGame(s, tables_, dir_.string()).launched());
        EXPECT_EQ(readFile(script()), c.file);
    }
}

TEST_F(ScriptFile, UnsafeDialNumberIsRefusedWithNothingWritten) {
    using namespace std::string_literals;
    const std::string numbers[] = {"555>DOOM.WAD", "<CON", "1|DEL", "555\r\nDEL DOOM.WAD", "5\x7f", "\0"s};
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        LaunchSettings s = entered(Kind::modemDial);
        s.usePhoneBook = 0;
        s.dialNumber = number;
        const LaunchResult result = launchGame(s, tables_, dir_.string());
        EXPECT_FALSE(result.launched());
        EXPECT_EQ(result.refusal, LaunchResult::Refusal::unsafeDialNumber);
        EXPECT_FALSE(scriptExists());
    }
}

// DOS passes 126 characters of command tail: everything after the program's
// name, with '%' as the program receives it (the batch file's "%%").
TEST_F(ScriptFile, ATailDosWouldCutIsRefusedWithWhatMustGo) {
    const std::string tail41 = " -devparm -skill 3 -warp 1 1 -com2 -dial ";  // before the number
    struct Case {
        const char* name;
        std::string number;
        bool deathmatchNoMonsters;
        int over;  // 0: launched
    } cases[] = {
        {"tail of 126", std::string(85, '5'), false, 0},
        {"tail of 127", std::string(86, '5'), false, 1},
        {"%% counts once", std::string(84, '5') + "%", false, 0},
        {"100 digits, deathmatch, no monsters", std::string(100, '9'), true, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(script());
        LaunchSettings s = entered(Kind::modemDial);
        s.usePhoneBook = 0;
        s.dialNumber = c.number;
        s.deathmatch = s.noMonsters = c.deathmatchNoMonsters ? 1 : 0;
        const LaunchResult result = launchGame(s, tables_, dir_.string());
        if (c.over == 0) {
            EXPECT_TRUE(result.launched());
            std::string doubled = c.number;
            if (doubled.back() == '%') doubled += '%';
            EXPECT_EQ(readFile(script()), "sersetup.exe" + tail41 + doubled + "\r\n");
        } else {
            EXPECT_EQ(result.refusal, LaunchResult::Refusal::tailTooLong);
            EXPECT_EQ(result.count, c.over);
            EXPECT_FALSE(scriptExists());
        }
    }
}

TEST_F(ScriptFile, NamesThatAreNoRegularFileAreRefusedUntouched) {
    writeFile(dir_ / "target.txt", "keep");
    fs::create_directory(dir_ / "sub");
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"link to a file", [&] { fs::create_symlink("target.txt", script()); }},
        {"dangling link", [&] { fs::create_symlink("missing.txt", script()); }},
        {"link to a directory", [&] { fs::create_directory_symlink("sub", script()); }},
        {"directory", [&] { fs::create_directory(script()); }},
        {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(script().c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(script());
        c.make();
        // In a child, so that an open that would block ends by the alarm.
        EXPECT_EQ(inChild(As::self, [&] { writeScript("doom.exe", dir_.string()); }), failure(75, Place::scriptOpen));
        EXPECT_EQ(readFile(dir_ / "target.txt"), "keep");
        EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
        EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
    }
}

TEST_F(ScriptFile, ThisSystemsErrorForARefusedLinkIsAccessRefused) {
    // Whatever errno this system gives an O_NOFOLLOW open of a link, the
    // report shows 75 for it.
    writeFile(dir_ / "target.txt", "keep");
    fs::create_symlink("target.txt", script());
    errno = 0;
    ASSERT_LT(open(script().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW), 0);
    EXPECT_EQ(errorNumberFor(errno), 75) << errno;
}

TEST_F(ScriptFile, FifoWithAReaderIsRefusedAndGetsNothing) {
    ASSERT_EQ(mkfifo(script().c_str(), 0666), 0);
    int reader = open(script().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(inChild(As::self, [&] { writeScript("doom.exe", dir_.string()); }), failure(75, Place::scriptOpen));
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
}

TEST_F(ScriptFile, UnwritableDirectoryGivesTheMappedError) {
    const std::string locked = subdirectory("locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Outcome o = inChild(As::ordinaryUser, [&] { writeScript("doom.exe", locked); });
    if (o.skipped) GTEST_SKIP() << "cannot give up root's rights here, so file modes do not bind";
    EXPECT_EQ(o, failure(errorNumberFor(EACCES), Place::scriptOpen));
    EXPECT_EQ(errorNumberFor(EACCES), 75);
    EXPECT_FALSE(fs::exists(fs::path(locked) / "DSTART.BAT"));
}

TEST_F(ScriptFile, FailedWriteLeavesNoHalfCommand) {
    // The file size limit makes the disk take the first 20 bytes (a short
    // write) and refuse the rest; root is bound by it too.
    const std::string line(60, 'x');
    struct Case {
        const char* name;
        const char* existing;  // nullptr: no file before
        std::string after;     // the file afterwards; empty: no file
    } cases[] = {
        {"new file removed", nullptr, ""},
        {"existing file cut back", "REM old\r\n", "REM old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(script());
        if (c.existing != nullptr) writeFile(script(), c.existing);
        const Outcome o = inChild(As::self, [&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{20, 20};
            setrlimit(RLIMIT_FSIZE, &limit);
            writeScript(line, dir_.string());
        });
        EXPECT_EQ(o, failure(errorNumberFor(EFBIG), Place::scriptWrite));
        if (c.after.empty()) {
            EXPECT_FALSE(scriptExists());
        } else {
            EXPECT_EQ(readFile(script()), c.after);
        }
    }
}

TEST_F(ScriptFile, StaleRemovalDeletesEveryOrdinarySpelling) {
    writeFile(dir_ / "target.txt", "keep");
    writeFile(dir_ / "DSTART.BAT", "a");
    writeFile(dir_ / "dstart.bat", "b");
    writeFile(dir_ / "DStart.Bat", "c");
    fs::permissions(dir_ / "DStart.Bat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("target.txt", dir_ / "dstarT.bat");
    fs::create_directory(dir_ / "dStart.bat");
    writeFile(dir_ / "DSTART.BAK", "other");
    writeFile(dir_ / "XDSTART.BAT", "other");

    removeStaleScript(dir_.string());

    for (const char* gone : {"DSTART.BAT", "dstart.bat", "DStart.Bat", "dstarT.bat"})
        EXPECT_EQ(fs::symlink_status(dir_ / gone).type(), fs::file_type::not_found) << gone;
    EXPECT_TRUE(fs::is_directory(dir_ / "dStart.bat"));
    for (const char* kept : {"target.txt", "DSTART.BAK", "XDSTART.BAT"})
        EXPECT_TRUE(fs::is_regular_file(dir_ / kept)) << kept;
    EXPECT_EQ(readFile(dir_ / "target.txt"), "keep");

    removeStaleScript(dir_.string());  // nothing left to remove: no failure
    EXPECT_TRUE(fs::is_directory(dir_ / "dStart.bat"));
}

TEST_F(ScriptFile, StaleRemovalWorksInTheCurrentDirectory) {
    writeFile(script(), "a");
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    const Outcome o = outcomeOf([] { removeStaleScript(); });
    fs::current_path(old);
    EXPECT_EQ(o, Outcome{});
    EXPECT_FALSE(scriptExists());
}

TEST_F(ScriptFile, FailingStaleSearchOrDeletionIsFatal) {
    const auto readExec = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const auto writeExec = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                           fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec;
    const std::string undeletable = subdirectory("undeletable");
    writeFile(fs::path(undeletable) / "DSTART.BAT", "a");
    fs::permissions(undeletable, readExec);
    const std::string unreadable = subdirectory("unreadable");
    fs::permissions(unreadable, writeExec);

    struct Case {
        const char* name;
        std::string directory;
        Outcome expected;
    } cases[] = {
        {"deletion refused", undeletable, failure(75, Place::staleScriptDelete)},
        {"search refused", unreadable, failure(75, Place::staleScriptSearch)},
        {"no such directory", (dir_ / "missing").string(), failure(53, Place::staleScriptSearch)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = inChild(As::ordinaryUser, [&] { removeStaleScript(c.directory); });
        if (o.skipped) GTEST_SKIP() << "cannot give up root's rights here, so file modes do not bind";
        EXPECT_EQ(o, c.expected);
    }
    EXPECT_TRUE(fs::exists(fs::path(undeletable) / "DSTART.BAT"));
}

}  // namespace
