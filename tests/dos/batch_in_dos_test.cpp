// DSTART.BAT run by DOSBox's command interpreter: each stand-in game
// program (tail.asm) appends its name and the command tail it was given to
// TAILS.TXT, which must hold exactly the arguments of the built game line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/game_line.h"
#include "batch/script_file.h"
#include "settings/settings.h"
#include "support/ci.h"
#include "support/dosbox_settings.h"
#include "support/game_dir.h"
#include "support/settings.h"

using namespace kalt;
using namespace kalt::test;
namespace fs = std::filesystem;

namespace {


// Runs DOSBox headless on `conf`, its output going to `log`; the exit
// status, or -1 when it could not be run or was ended by a signal.
int runDosbox(const fs::path& conf, const fs::path& home, const fs::path& log) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        setenv("HOME", home.c_str(), 1);  // keeps DOSBox away from the real ~/.dosbox
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execlp("timeout", "timeout", "60", KALT_DOSBOX, "-conf", conf.c_str(), "-noconsole", "-exit",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}


struct DosCase {
    const char* name;
    LaunchSettings settings;
};

std::vector<DosCase> cases() {
    auto with = [](LaunchSettings s, const std::function<void(LaunchSettings&)>& change) {
        change(s);
        return s;
    };
    const LaunchSettings modem = entered(Kind::modemDial);
    return {
        {"single player", entered(Kind::single)},
        {"null-modem", entered(Kind::nullModem)},
        {"network", entered(Kind::network)},
        {"modem answering", entered(Kind::modemAnswer)},
        {"network, everything on", with(entered(Kind::network), [](LaunchSettings& s) {
             s.players = 4, s.ipxPort = 9, s.skill = 5, s.episode = 3, s.map = 9, s.saveSlot = 0;
             s.deathmatch = 1, s.noMonsters = 1;
         })},
        {"dial number with percent signs", with(modem, [](LaunchSettings& s) { s.dialNumber = "555%PATH%1"; })},
        {"dial number with inner blanks", with(modem, [](LaunchSettings& s) { s.dialNumber = "555 12 34"; })},
        {"empty dial number before the tail", with(modem, [](LaunchSettings& s) { s.saveSlot = 0, s.deathmatch = 1; })},
        {"modem dial string", with(modem, [](LaunchSettings& s) { s.dialNumber = "ATDT9W,555-1234;*70#@!(0)"; })},
        {"emulated modem host", with(modem, [](LaunchSettings& s) { s.dialNumber = "bbs.example.net:2323"; })},
        // A tail of 126 characters, the most DOS passes on ('%%' counting once).
        {"tail at DOS's limit", with(modem, [](LaunchSettings& s) { s.dialNumber = std::string(84, '7') + "%"; })},
    };
}

// What the program named first on the line receives: its name as the
// stand-in writes it, a colon, and everything after the program name.
std::string expectedRecord(const std::string& gameLine) {
    const std::size_t blank = gameLine.find(' ');
    std::string program = gameLine.substr(0, gameLine.find('.'));
    for (char& c : program) c = static_cast<char>(c - 'a' + 'A');
    return program + ":" + gameLine.substr(blank) + "\r\n";
}

class BatchInDos : public ::testing::Test {
protected:
    void SetUp() override {
        // CI installs both tools, so there a missing one is a failure, not a skip.
        if (kalt::test::underCi() && (std::string(KALT_DOS_IMAGE_DIR).empty() || std::string(KALT_DOSBOX).empty()))
            FAIL() << "CI must run the DOS tests: install dosbox and nasm";
        if (std::string(KALT_DOS_IMAGE_DIR).empty())
            GTEST_SKIP() << "nasm was not found when the build was configured; install nasm to run the DOS tests";
        if (std::string(KALT_DOSBOX).empty())
            GTEST_SKIP() << "dosbox was not found when the build was configured; install dosbox to run the DOS tests";
        drive_ = dir_ / "drive";
        fs::create_directories(drive_);
        fs::create_directories(dir_ / "home");
        for (const char* program : {"DOOM.EXE", "SERSETUP.EXE", "IPXSETUP.EXE"})
            fs::copy_file(fs::path(KALT_DOS_IMAGE_DIR) / program, drive_ / program);
    }

    // Mounts the drive as C:, runs DSTART.BAT there and leaves DOSBox.
    fs::path writeConf() const {
        const fs::path conf = dir_ / "dosbox.conf";
        std::ofstream(conf) << kalt::test::quietDosbox
                            << "[serial]\nserial1=disabled\nserial2=disabled\n"
                               "[autoexec]\n"
                            << "mount c \"" << drive_.string() << "\"\n"
                            << "c:\ncall DSTART.BAT\nexit\n";
        return conf;
    }

    GameDir game_;
    fs::path dir_ = game_.path();
    fs::path drive_;
};

TEST_F(BatchInDos, EveryProgramReceivesExactlyItsArguments) {
    Tables tables;
    fillFixedTables(tables);
    std::string expected;
    for (const DosCase& c : cases()) {
        const std::string gameLine = buildGameLine(c.settings, tables);
        ASSERT_LE(gameLine.size() - gameLine.find(' '), 126u) << c.name << ": too long for a DOS command tail";
        // One DSTART.BAT with a line per case: each write appends.
        writeScript(batchLine(c.settings, tables), drive_.string());
        expected += expectedRecord(gameLine);
    }
    // One character more, and DOS cuts the tail to 126: the reason a launch
    // with such a line is refused (tailOverDosLimit) rather than written.
    LaunchSettings over = entered(Kind::modemDial);
    over.dialNumber = std::string(86, '7');
    const std::string overLine = buildGameLine(over, tables);
    ASSERT_EQ(tailOverDosLimit(over, tables), 1u);
    writeScript(batchLine(over, tables), drive_.string());
    expected += expectedRecord(overLine.substr(0, overLine.size() - 1));

    const fs::path log = dir_ / "dosbox.log";
    ASSERT_EQ(runDosbox(writeConf(), dir_ / "home", log), 0) << readFileIfThere(log).value_or("");

    fs::path tails;
    for (const auto& entry : fs::directory_iterator(drive_)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == "TAILS.TXT") tails = entry.path();
    }
    ASSERT_FALSE(tails.empty()) << "no program ran; DOSBox said:\n" << readFileIfThere(log).value_or("");
    EXPECT_EQ(readFile(tails), expected) << "DSTART.BAT:\n" << readFileIfThere(drive_ / "DSTART.BAT").value_or("");
}

}  // namespace
