// The parts of --play that meet the operating system: finding the emulator
// as execvp would, the settings file on disk, the port check, and the
// emulator run itself with a shell script standing in for the emulator: its
// private directory, its signals. (The wait for a host is in
// join_wait_test.cpp.)

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "file_support.h"
#include "support/bound_socket.h"
#include "play/emulator/emulator_config.h"
#include "wire/socket.h"
#include "play/play.h"
#include "settings/play_options.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class PlayTest : public TempDirTest {
protected:
    // The emulator's logs go into the test's own directory, never into the
    // state directory of whoever runs the tests.
    void SetUp() override { setenv("XDG_STATE_HOME", path("state").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }
    void writeProgram(const std::string& name, const std::string& script, mode_t mode = 0755) {
        writeFile(name, "#!/bin/sh\n" + script);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    }
    std::string read(const std::string& name) const { return readFile(path(name)); }
};

TEST_F(PlayTest, FindsTheEmulatorAsExecvpWould) {
    makeDirectory("bin");
    makeDirectory("other");
    writeProgram("bin/dosbox", "exit 0\n");
    writeProgram("other/dosbox", "exit 0\n");
    writeProgram("other/plain", "exit 0\n", 0644);
    makeDirectory("other/folder");
    const std::string bin = path("bin");
    const std::string other = path("other");
    struct Case {
        std::string name;
        std::string pathVariable;
        std::string cwd;
        std::optional<std::string> found;
    } cases[] = {
        {"dosbox", bin + ":" + other, "/nowhere", bin + "/dosbox"},
        {"dosbox", other + ":" + bin, "/nowhere", other + "/dosbox"},
        {"dosbox", "/nonexistent:" + bin, "/nowhere", bin + "/dosbox"},
        {"plain", other, "/nowhere", std::nullopt},  // not executable
        {"folder", other, "/nowhere", std::nullopt},  // not a file
        {"missing", bin + ":" + other, "/nowhere", std::nullopt},
        {bin + "/dosbox", "", "/nowhere", bin + "/dosbox"},
        {other + "/plain", "", "/nowhere", std::nullopt},
        {"", bin, "/nowhere", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findProgram(c.name, c.pathVariable.c_str(), c.cwd), c.found) << c.name << " in " << c.pathVariable;
    }

    // Relative names and PATH entries count from the directory the program
    // was started in, and come back absolute.
    ASSERT_EQ(chdir(dir().c_str()), 0);
    EXPECT_EQ(findProgram("bin/dosbox", "", dir()), dir() + "/bin/dosbox");
    EXPECT_EQ(findProgram("./bin/dosbox", "", dir()), dir() + "/./bin/dosbox");
    EXPECT_EQ(findProgram("dosbox", "bin", dir()), dir() + "/bin/dosbox");
    EXPECT_EQ(findProgram("dosbox", ":/nonexistent", dir() + "/bin"), std::nullopt);  // "" is the current directory
    ASSERT_EQ(chdir("bin"), 0);
    EXPECT_EQ(findProgram("dosbox", ":/nonexistent", dir() + "/bin"), dir() + "/bin/./dosbox");
    ASSERT_EQ(chdir("/"), 0);
}

// When the look-up finds nothing, the message tells a name that is not
// there from one that is there but cannot be run, naming the path tried.
TEST_F(PlayTest, SaysWhetherTheEmulatorIsMissingOrCannotBeRun) {
    makeDirectory("bin");
    makeDirectory("other");
    makeDirectory("other/dosbox");
    writeProgram("bin/plain", "exit 0\n", 0644);
    writeFile("bin/notes.txt", "DOSBox is in /opt\n");
    makeFifo("bin/fifo");
    const std::string bin = path("bin");
    const std::string other = path("other");
    const auto cannotRun = [](const std::string& name, const std::string& why) {
        return "the emulator '" + name + "' cannot be run: " + why +
               "; name the emulator's program with --emulator CMD or KALT_EMULATOR";
    };
    struct Case {
        std::string name;
        std::string pathVariable;
        std::string cwd;
        std::string said;
    } cases[] = {
        {"missing", bin + ":" + other, "/nowhere", emulatorMissingText("missing")},
        {"/nonexistent/dosbox", bin, "/nowhere", emulatorMissingText("/nonexistent/dosbox")},
        {bin + "/plain/dosbox", bin, "/nowhere", emulatorMissingText(bin + "/plain/dosbox")},
        {other + "/dosbox", "", "/nowhere", cannotRun(other + "/dosbox", other + "/dosbox is a directory")},
        {bin + "/plain", "", "/nowhere", cannotRun(bin + "/plain", bin + "/plain is not executable")},
        {bin + "/notes.txt", "", "/nowhere", cannotRun(bin + "/notes.txt", bin + "/notes.txt is not executable")},
        {bin + "/fifo", "", "/nowhere", cannotRun(bin + "/fifo", bin + "/fifo is not a regular file")},
        // On PATH, as execvp: the first one that is there is named.
        {"dosbox", bin + ":" + other, "/nowhere", cannotRun("dosbox", other + "/dosbox is a directory")},
        {"plain", other + ":" + bin, "/nowhere", cannotRun("plain", bin + "/plain is not executable")},
        // Relative names are shown from where the program was started.
        {"bin/plain", "", dir(), cannotRun("bin/plain", dir() + "/bin/plain is not executable")},
        {"dosbox", "other", dir(), cannotRun("dosbox", dir() + "/other/dosbox is a directory")},
    };
    ASSERT_EQ(chdir(dir().c_str()), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(findProgram(c.name, c.pathVariable.c_str(), c.cwd), std::nullopt) << c.name;
        EXPECT_EQ(emulatorNotFoundText(c.name, c.pathVariable.c_str(), c.cwd), c.said)
            << c.name << " in " << c.pathVariable;
    }
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PlayTest, SettingsFileOnDisk) {
    PlayChoices choices;
    std::string error;
    EXPECT_TRUE(loadSettingsFile(path("missing"), choices, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(choices.play);

    writeFile("config", "play = yes\nport = 2000\n");
    EXPECT_TRUE(loadSettingsFile(path("config"), choices, error)) << error;
    EXPECT_EQ(choices.play, true);
    EXPECT_EQ(choices.port, 2000);

    writeFile("bad", "play = yes\nport = 20\n");
    EXPECT_FALSE(loadSettingsFile(path("bad"), choices, error));
    EXPECT_EQ(error, path("bad") + ":2: port must be a number from 1024 to 65535, not '20'");

    makeDirectory("folder");
    EXPECT_FALSE(loadSettingsFile(path("folder"), choices, error));
    EXPECT_EQ(error, "the settings file " + path("folder") + " is not a regular file");

    makeFifo("fifo");  // must not hang
    EXPECT_FALSE(loadSettingsFile(path("fifo"), choices, error));
    EXPECT_EQ(error, "the settings file " + path("fifo") + " is not a regular file");

    writeFile("unreadable", "play = yes\n");
    chmod(path("unreadable").c_str(), 0);
    const Outcome unreadable = outcomeUnprivileged([&] {
        PlayChoices ignored;
        std::string why;
        const bool read = loadSettingsFile(path("unreadable"), ignored, why);
        if (read || why != "cannot read the settings file " + path("unreadable")) throw FatalError(1, Place::memory);
    });
    if (!couldNotDropPrivileges()) {
        EXPECT_EQ(unreadable, Outcome{});
    }

    writeFile("huge", std::string(64 * 1024 + 1, '#'));
    EXPECT_FALSE(loadSettingsFile(path("huge"), choices, error));
    EXPECT_EQ(error, "the settings file " + path("huge") + " is longer than 64 KiB");
}

TEST_F(PlayTest, PortCheckSeesUdpAndTcpHolders) {
    for (bool udp : {true, false}) {
        int port = 0;
        {
            BoundSocket held(udp);
            port = held.port;
            EXPECT_FALSE(net::portIsFree(port, udp)) << port << (udp ? " UDP" : " TCP");
        }
        EXPECT_TRUE(net::portIsFree(port, udp)) << port << (udp ? " UDP" : " TCP");
    }
}

TEST_F(PlayTest, RunsTheEmulatorWithItsPrivateSettingsAndForwardsItsStatus) {
    // The stand-in records its arguments, the settings file's mode, its
    // directory's mode and text, the copy of the start command beside it,
    // and its signal dispositions, then exits 7.
    writeProgram("emulator",
                 "[ \"$1\" = --version ] && { echo 'DOSBox version 0.74-3, copyright 2002-2019'; exit 0; }\n"
                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$RECORD/args\"\n"
                 "stat -c %a \"$3\" > \"$RECORD/mode\"\n"
                 "stat -c %a \"$(dirname \"$3\")\" > \"$RECORD/dirmode\"\n"
                 "stat -c %a \"$(dirname \"$3\")/DSTART.BAT\" > \"$RECORD/scriptmode\"\n"
                 "cat \"$3\" > \"$RECORD/conf\"\n"
                 "cat \"$(dirname \"$3\")/DSTART.BAT\" > \"$RECORD/script\"\n"
                 "ls \"$(dirname \"$3\")\" > \"$RECORD/files\"\n"
                 "echo \"$3\" > \"$RECORD/where\"\n"
                 "grep -E '^Sig(Ign|Blk)' /proc/self/status > \"$RECORD/signals\"\n"
                 "exit 7\n");
    setenv("RECORD", dir().c_str(), 1);
    // As in the product: SIGXFSZ ignored for the whole run; SIGPIPE too, as
    // a calling shell may leave it.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    PlayRequest request;
    request.link = GameLink{};
    request.options.play = true;
    request.options.emulator = "my-emulator";
    request.emulatorPath = path("emulator");
    request.gameDirectory = "/games/doom12";
    request.batchLine = "doom.exe -devparm -warp 2 5 -skill 4";
    const PlayEnd end = playGame(request);
    unsetenv("RECORD");
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(end.exitStatus, 7);
    EXPECT_EQ(end.signal, 0);

    std::string where = read("where");
    where.pop_back();
    const std::string directory = where.substr(0, where.rfind('/'));
    EXPECT_EQ(read("args"), "[-userconf][-conf][" + where + "]");
    EXPECT_EQ(read("mode"), "600\n");
    EXPECT_EQ(read("dirmode"), "700\n");
    EXPECT_EQ(read("scriptmode"), "600\n");
    EXPECT_EQ(read("files"), "DSTART.BAT\nemulator.conf\n");
    EXPECT_EQ(read("script"), "doom.exe -devparm -warp 2 5 -skill 4\r\n");
    EXPECT_EQ(read("conf"), emulatorConfig(GameLink{}, request.options, "/games/doom12", directory));
    const std::string signals = read("signals");
    const auto mask = [&signals](const std::string& name) {
        const std::size_t at = signals.find(name + ":");
        return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << signals;
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGCHLD})
        EXPECT_EQ(mask("SigIgn") >> (signo - 1) & 1, 0u) << "signal " << signo << " ignored: " << signals;
    EXPECT_EQ(access(where.c_str(), F_OK), -1) << "settings left behind";
    EXPECT_EQ(access(directory.c_str(), F_OK), -1) << "directory left behind";
}

// A $TMPDIR whose path the emulator could not mount (see isMountable) is
// passed over for /tmp: the private directory is mounted as a drive.
TEST_F(PlayTest, AnUnmountableTmpdirGivesWayToSlashTmp) {
    writeProgram("emulator", "echo \"$3\" > \"$RECORD/where\"\ncat \"$3\" > \"$RECORD/conf\"\n");
    const std::string quoted = "say \"hi\"";
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
    makeDirectory(quoted);
    makeDirectory(deep.substr(0, 120));
    makeDirectory(deep);
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("RECORD", dir().c_str(), 1);
    for (const std::string& tmp : {quoted, deep}) {
        SCOPED_TRACE(tmp);
        setenv("TMPDIR", path(tmp).c_str(), 1);
        PlayRequest request;
        request.emulatorPath = path("emulator");
        request.gameDirectory = "/games/doom12";
        request.batchLine = "doom.exe -devparm -warp 1 1 -skill 3";
        const PlayEnd end = playGame(request);
        EXPECT_EQ(end.exitStatus, 0);
        std::string where = read("where");
        where.pop_back();
        EXPECT_EQ(where.rfind("/tmp/kaltstartbord-", 0), 0u) << where;
        const std::string directory = where.substr(0, where.rfind('/'));
        EXPECT_EQ(read("conf"), emulatorConfig(GameLink{}, request.options, "/games/doom12", directory));
        EXPECT_TRUE(std::filesystem::is_empty(path(tmp)));
        EXPECT_FALSE(std::filesystem::exists(directory));
    }
    unsetenv("RECORD");
    if (previous != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// What a run in a child process came to: its PlayEnd, or the signal that
// ended the child (SIGALRM: it hung for 20 seconds), and what `after`
// found there once playGame had returned (0: all as it should be).
struct ChildRun {
    PlayEnd end;
    int killedBy = 0;
    int after = 0;
};

ChildRun playInChild(const PlayRequest& request, const std::function<void()>& before,
                     const std::function<int()>& after) {
    int fds[2];
    if (pipe(fds) != 0) return {{-1, -1}, 0, 0};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        alarm(20);
        before();
        const PlayEnd end = playGame(request);
        const int words[3] = {end.exitStatus, end.signal, after()};
        _exit(write(fds[1], words, sizeof words) == sizeof words ? 0 : 2);
    }
    close(fds[1]);
    int words[3] = {-1, -1, -1};
    const ssize_t got = read(fds[0], words, sizeof words);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return {{-1, -1}, WTERMSIG(status), 0};
    if (got != sizeof words) return {{-1, -1}, 0, -1};
    return {{words[0], words[1]}, 0, words[2]};
}

// Whatever SIGCHLD action the program inherited (a parent that ignores
// it, or one with SA_NOCLDWAIT, lets the system reap children unseen), the
// emulator's end and status are seen, and the action is back afterwards.
TEST_F(PlayTest, TheEmulatorsEndIsSeenWhateverTheSigchldAction) {
    writeProgram("emulator", "exit 7\n");
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    } cases[] = {
        {"default", SIG_DFL, 0},
        {"ignored", SIG_IGN, 0},
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"ignored with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
    };
    PlayRequest request;
    request.emulatorPath = path("emulator");
    request.gameDirectory = "/games/doom12";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction action {};
        action.sa_handler = c.handler;
        action.sa_flags = c.flags;
        sigemptyset(&action.sa_mask);
        const ChildRun run = playInChild(
            request, [&] { sigaction(SIGCHLD, &action, nullptr); },
            [&] {
                struct sigaction now {};
                sigaction(SIGCHLD, nullptr, &now);
                return now.sa_handler == c.handler && (now.sa_flags & SA_NOCLDWAIT) == c.flags ? 0 : 1;
            });
        EXPECT_EQ(run.killedBy, 0) << "hung";
        EXPECT_EQ(run.end.exitStatus, 7);
        EXPECT_EQ(run.end.signal, 0);
        EXPECT_EQ(run.after, 0) << "SIGCHLD's action not given back";
    }
}

// The signals are set up before the private directory is made: one that
// comes meanwhile (here: pending already) ends the run by it before the
// emulator is started, and the directory is gone. The emulator named is
// no program: an attempt to start it would say so on standard error.
TEST_F(PlayTest, AnEndingSignalBeforeTheEmulatorStartsEndsTheRunWithTheDirectoryRemoved) {
    makeDirectory("tmp");
    PlayRequest request;
    request.options.emulator = "missing";
    request.emulatorPath = path("missing");
    request.gameDirectory = "/games/doom12";
    for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signo));
        testing::internal::CaptureStderr();
        const ChildRun run = playInChild(
            request,
            [&] {
                setenv("TMPDIR", path("tmp").c_str(), 1);
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signo);
                sigprocmask(SIG_BLOCK, &one, nullptr);
                raise(signo);
            },
            [&] {
                sigset_t pending;
                sigpending(&pending);
                return sigismember(&pending, signo) == 1 ? 1 : 0;
            });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(run.killedBy, 0);
        EXPECT_EQ(run.end.signal, signo);
        EXPECT_EQ(run.after, 0) << "the signal was left pending";
        EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));
    }
}

TEST_F(PlayTest, AnEmulatorKilledByASignalEndsTheSystemByIt) {
    writeProgram("emulator", "kill -TERM $$\n");
    PlayRequest request;
    request.emulatorPath = path("emulator");
    request.gameDirectory = "/games/doom12";
    const PlayEnd end = playGame(request);
    EXPECT_EQ(end.signal, SIGTERM);
}

// SIGTERM for the waiting system reaches the emulator, which can end
// cleanly; the system then ends by SIGTERM itself. Run in a child process,
// whose death by the signal stays there.
TEST_F(PlayTest, SigtermWhileTheEmulatorRunsIsPassedOnToIt) {
    writeProgram("emulator",
                 "[ \"$1\" = --version ] && exit 0\n"
                 "trap 'echo TERM > \"$RECORD/got\"; exit 0' TERM\n"
                 "touch \"$RECORD/ready\"\n"
                 "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                 "echo timeout > \"$RECORD/got\"\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("RECORD", dir().c_str(), 1);
        PlayRequest request;
        request.emulatorPath = path("emulator");
        request.gameDirectory = "/games/doom12";
        const PlayEnd end = playGame(request);
        _exit(end.signal == SIGTERM ? 42 : 1);
    }
    for (int i = 0; i < 200 && access(path("ready").c_str(), F_OK) != 0; ++i) usleep(50000);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
    EXPECT_EQ(read("got"), "TERM\n");
}

TEST_F(PlayTest, AMissingEmulatorOrATakenPortIsOneLineAndStatusOne) {
    PlayRequest request;
    request.options.emulator = "gone";
    request.emulatorPath = path("gone");
    request.gameDirectory = "/games/doom12";
    testing::internal::CaptureStderr();
    PlayEnd end = playGame(request);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kaltstartbord: " + emulatorMissingText("gone") + "\n");
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_EQ(end.signal, 0);

    // Executable, yet no program the system can start: a text file without "#!".
    writeFile("notes", "dosbox -conf x\n");
    ASSERT_EQ(chmod(path("notes").c_str(), 0755), 0);
    request.emulatorPath = path("notes");
    request.options.emulator = "notes";
    testing::internal::CaptureStderr();
    end = playGame(request);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kaltstartbord: the emulator 'notes' cannot be run: " + path("notes") +
                  ": Exec format error; name the emulator's program with --emulator CMD or KALT_EMULATOR\n");
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_EQ(end.signal, 0);

    writeProgram("emulator", "touch \"$0.ran\"\n");
    request.emulatorPath = path("emulator");
    for (bool udp : {true, false}) {
        BoundSocket held(udp);
        request.link = udp ? GameLink{LinkKind::ipx, 0} : GameLink{LinkKind::nullModem, 2};
        request.options.port = held.port;
        testing::internal::CaptureStderr();
        end = playGame(request);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "kaltstartbord: port " + std::to_string(held.port) +
                                                              (udp ? " (UDP)" : " (TCP)") +
                                                              " is in use here; choose another with --port N\n");
        EXPECT_EQ(end.exitStatus, 1);
        EXPECT_EQ(access(path("emulator.ran").c_str(), F_OK), -1) << "the emulator was started";
    }
}

}  // namespace
