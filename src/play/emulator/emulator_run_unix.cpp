// The emulator run on Unix: the program looked up as execvp would, the
// private settings and the emulator as a child process on the terminal.

#include "play/emulator/emulator_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "play/emulator/child_spawn_unix.h"
#include "play/emulator/emulator_config.h"

namespace kalt {

namespace {

constexpr const char* settingsName = "emulator.conf";

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string& path, const std::string& currentDirectory) {
    if (!path.empty() && path.front() == '/') return path;
    return currentDirectory + "/" + path;
}

// The paths execvp would try for `name`, in its order: a name holding '/'
// alone, any other in each directory of the search path.
std::vector<std::string> programCandidates(std::string_view name, const char* pathVariable) {
    if (name.empty()) return {};
    const std::string program(name);
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> candidates;
    std::string_view path = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
    for (;;) {
        const std::size_t colon = path.find(':');
        const std::string_view entry = path.substr(0, colon);
        candidates.push_back((entry.empty() ? std::string(".") : std::string(entry)) + "/" + program);
        if (colon == std::string_view::npos) return candidates;
        path.remove_prefix(colon + 1);
    }
}

// What keeps the file at `path` (shown as `shown`) from being run, as the
// end of a sentence about it; nothing when it is an executable regular file
// or is not there at all.
std::optional<std::string> whyNotRunnable(const std::string& path, const std::string& shown) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return printable(shown) + ": " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) return printable(shown) + " is a directory";
    if (!S_ISREG(info.st_mode)) return printable(shown) + " is not a regular file";
    if (access(path.c_str(), X_OK) != 0) return printable(shown) + " is not executable";
    return std::nullopt;
}

std::string cannotRunText(const std::string& name, const std::string& why) {
    return "the emulator '" + printable(name) + "' cannot be run: " + why +
           "; name the emulator's program with --emulator CMD or KALT_EMULATOR";
}

// Where the private directories go: $TMPDIR when it is an absolute path
// the emulator can mount with such a directory in it, /tmp otherwise.
std::string temporaryBase() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/') return "/tmp";
    const std::string base = tmp;
    return isMountable(base + "/kaltstartbord-XXXXXX") ? base : "/tmp";
}

// A fresh directory only this user can enter, removed again with the files
// written into it when the object goes.
class PrivateDirectory {
public:
    // Empty path() when it could not be made; `error` says why.
    explicit PrivateDirectory(std::string& error) {
        const std::string base = temporaryBase();
        std::string pattern = base + "/kaltstartbord-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a private directory in " + printable(base) +
                    " for the emulator's settings: " + std::strerror(errno);
            return;
        }
        path_ = pattern;
    }
    ~PrivateDirectory() {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::string& path() const { return path_; }

    // Writes `text` into a new file `name` of the directory (mode 0600);
    // false with `error` set when it cannot.
    bool write(const std::string& name, const std::string& text, std::string& error) {
        const std::string file = path_ + "/" + name;
        const auto cannotWrite = [&](int err) {
            error = "cannot write " + printable(file) + " for the emulator: " + std::strerror(err);
            return false;
        };
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return cannotWrite(errno);
        files_.push_back(file);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                const int err = written < 0 ? errno : ENOSPC;
                close(fd);
                return cannotWrite(err);
            }
            done += static_cast<std::size_t>(written);
        }
        if (close(fd) != 0) return cannotWrite(errno);
        return true;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// SIGCHLD's action while the emulator runs. It is blocked and taken with
// sigwait, so this never runs; it stands for "not ignored", which makes
// the system keep the emulator's end for waitpid whatever SIGCHLD action
// this program inherited (SIG_IGN and SA_NOCLDWAIT let the system reap it
// unseen).
void childEnded(int) {}

// The signals around the emulator run, set up before anything of the run
// is made and given back as they were when the object goes:
// - SIGCHLD gets an action of its own (childEnded, no SA_NOCLDWAIT) and is
//   blocked, as are SIGTERM and SIGHUP: all three are taken with sigwait;
// - SIGINT and SIGQUIT are blocked too until the emulator is to start, so
//   that one arriving meanwhile is seen (takeEnding); from then on they
//   are ignored: Ctrl-C and Ctrl-\ reach the emulator (the whole
//   foreground process group gets them) and leave this process alone.
class RunSignals {
public:
    RunSignals() {
        struct sigaction child {};
        child.sa_handler = childEnded;
        sigemptyset(&child.sa_mask);
        sigaction(SIGCHLD, &child, &oldChild_);
        sigemptyset(&waited_);
        for (int signo : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&waited_, signo);
        sigset_t held = waited_;
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGQUIT);
        sigprocmask(SIG_BLOCK, &held, &oldMask_);
    }
    ~RunSignals() {
        if (keyboardLeft_) {
            sigaction(SIGINT, &oldInterrupt_, nullptr);
            sigaction(SIGQUIT, &oldQuit_, nullptr);
        }
        sigaction(SIGCHLD, &oldChild_, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    }
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    // The signals to take with sigwait while the emulator runs.
    const sigset_t& waited() const { return waited_; }

    // The first of SIGINT, SIGQUIT, SIGTERM and SIGHUP that is pending,
    // taken; 0 when none is.
    int takeEnding() {
        sigset_t pending;
        if (sigpending(&pending) != 0) return 0;
        for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, signo) != 1) continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signo);
            int taken = 0;
            if (sigwait(&one, &taken) == 0) return taken;
        }
        return 0;
    }

    // Ctrl-C and Ctrl-\ are the emulator's from now on.
    void leaveKeyboardToEmulator() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInterrupt_);
        sigaction(SIGQUIT, &ignore, &oldQuit_);
        keyboardLeft_ = true;
        sigset_t keyboard;
        sigemptyset(&keyboard);
        sigaddset(&keyboard, SIGINT);
        sigaddset(&keyboard, SIGQUIT);
        sigprocmask(SIG_UNBLOCK, &keyboard, nullptr);
    }

private:
    sigset_t waited_{};
    sigset_t oldMask_{};
    struct sigaction oldChild_ {};
    struct sigaction oldInterrupt_ {};
    struct sigaction oldQuit_ {};
    bool keyboardLeft_ = false;
};

// How the emulator ended.
struct ChildEnd {
    int status = 0;  // as waitpid gives it
    int terminatedBy = 0;  // SIGTERM or SIGHUP sent to this process meanwhile, passed on to the emulator
    int waitError = 0;  // not 0: waitpid failed with this error number, and the status is not known
};

// Starts the emulator with every signal at its default action and none
// blocked, its standard output and error into `log` when it is not -1;
// 0 or the error number.
int spawnEmulator(pid_t& pid, const std::string& path, const std::string& name, const EmulatorDialect& dialect,
                  const std::string& settings, int log) {
    std::vector<std::string> arguments = emulatorArguments(dialect, settings);
    arguments.insert(arguments.begin(), name);
    return spawnChild(pid, path, std::move(arguments), ChildStart{false, log, false});
}

// Runs the emulator (its output into `log`, see spawnEmulator) and waits
// for its end, with the signals `waited` (see RunSignals) blocked. SIGTERM
// and SIGHUP sent to this process meanwhile are passed on to it. 0, or the
// error number of a failed start.
int runEmulator(const std::string& path, const std::string& name, const EmulatorDialect& dialect,
                const std::string& settings, int log, const sigset_t& waited, ChildEnd& end) {
    pid_t pid = -1;
    if (const int err = spawnEmulator(pid, path, name, dialect, settings, log); err != 0) return err;
    for (;;) {
        const pid_t done = waitpid(pid, &end.status, WNOHANG);
        if (done == pid) return 0;
        if (done < 0 && errno != EINTR) {
            end.waitError = errno;
            return 0;
        }
        int signo = 0;
        if (sigwait(&waited, &signo) != 0) continue;
        if (signo == SIGTERM || signo == SIGHUP) {
            end.terminatedBy = signo;
            kill(pid, signo);
        }
    }
}

// The run inside RunSignals: the private directory with the copy of the
// start command and the settings, then the emulator, unless an ending
// signal came first.
PlayEnd runWithSignals(RunSignals& signals, const std::string& emulatorPath, const std::string& name,
                       const EmulatorDialect& dialect, const std::string& script, const SettingsFor& settingsFor,
                       int log) {
    std::string error;
    PrivateDirectory directory(error);
    if (error.empty() && directory.write(scriptCopyName, script, error))
        directory.write(settingsName, settingsFor(directory.path()), error);
    if (!error.empty()) return playFailure(error);
    if (const int signo = signals.takeEnding(); signo != 0) return {playFailed, signo};
    signals.leaveKeyboardToEmulator();
    ChildEnd end;
    const std::string settings = directory.path() + "/" + settingsName;
    if (int err = runEmulator(emulatorPath, name, dialect, settings, log, signals.waited(), end); err != 0) {
        if (err == ENOENT) return playFailure(emulatorMissingText(name));
        // A file that passed the look-up but that the system will not run:
        // no program it knows (a text file without "#!"), or one on a file
        // system that runs nothing.
        if (err == ENOEXEC || err == EACCES)
            return playFailure(cannotRunText(name, printable(emulatorPath) + ": " + std::strerror(err)));
        return playFailure("cannot start the emulator '" + printable(name) + "': " + std::strerror(err));
    }
    if (end.waitError != 0) {
        PlayEnd lost = playFailure("lost the emulator '" + printable(name) +
                                   "': waiting for its end failed: " + std::strerror(end.waitError));
        lost.emulatorStarted = true;
        return lost;
    }
    if (end.terminatedBy != 0) return {playFailed, end.terminatedBy, true};
    if (WIFSIGNALED(end.status)) return {playFailed, WTERMSIG(end.status), true};
    return {WIFEXITED(end.status) ? WEXITSTATUS(end.status) : playFailed, 0, true};
}

}  // namespace

PathForm hostPathForm() { return PathForm::posix; }

bool settingsHoldName(const std::string&) { return true; }

std::optional<std::string> findProgram(std::string_view name, const char* pathVariable,
                                       const std::string& currentDirectory) {
    for (const std::string& candidate : programCandidates(name, pathVariable))
        if (isExecutableFile(candidate)) return absolute(candidate, currentDirectory);
    return std::nullopt;
}

std::string emulatorMissingText(const std::string& name) {
    return "the emulator '" + printable(name) + "' was not found; " +
           std::string(dialectOfProgramName(name).installHint) +
           " or name the emulator with --emulator CMD or KALT_EMULATOR";
}

std::string emulatorNotFoundText(std::string_view name, const char* pathVariable, const std::string& currentDirectory) {
    const std::string program(name);
    for (const std::string& candidate : programCandidates(name, pathVariable))
        if (auto why = whyNotRunnable(candidate, absolute(candidate, currentDirectory)))
            return cannotRunText(program, *why);
    return emulatorMissingText(program);
}

PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const EmulatorDialect& dialect, const std::string& script,
                                const SettingsFor& settingsFor, const EmulatorLog* log) {
    // The signals first, then the directory: a signal that ends the run
    // finds the directory's removal on the way out.
    RunSignals signals;
    PlayEnd end = runWithSignals(signals, emulatorPath, name, dialect, script, settingsFor,
                                 log != nullptr && log->made() ? static_cast<int>(log->handle()) : -1);
    // One that came after the emulator's end, or meanwhile while it was
    // not started, still ends the run by it.
    if (const int signo = signals.takeEnding(); signo != 0 && end.signal == 0)
        end = {playFailed, signo, end.emulatorStarted};
    return end;
}

}  // namespace kalt
