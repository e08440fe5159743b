#pragma once
// The emulator's log: a file of its own for each run, which gets the
// emulator's standard output and error, so that neither its banner nor its
// settings lines nor a sound library's complaints write over what the
// terminal shows meanwhile (the host's panel, the status line). Its place
// and name here; the file itself in emulator_log_unix.cpp and
// emulator_log_windows.cpp.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

// The logs' directory on Unix, from XDG_STATE_HOME and HOME:
// $XDG_STATE_HOME/kaltstartbord when it is an absolute path, otherwise
// $HOME/.local/state/kaltstartbord; std::nullopt when HOME is not an
// absolute path either.
std::optional<std::string> unixLogDirectory(const std::optional<std::string>& xdgStateHome,
                                            const std::optional<std::string>& home);

// The logs' directory on Windows, from LOCALAPPDATA:
// %LOCALAPPDATA%\kaltstartbord; std::nullopt when it is not set.
std::optional<std::string> windowsLogDirectory(const std::optional<std::string>& localAppData);

// The log's file name for a run started at local time `time` by the
// process `processId`: "emulator-20250314-210502-4242.log"; a further
// `attempt` (after a name that was taken) adds "-2", "-3", ... before ".log".
std::string logFileName(const std::tm& time, unsigned long processId, int attempt = 1);

// `path` as the terminal shows it: through printable(), with the part that
// is the home directory `home` (an absolute Unix path other than "/") as
// "~".
std::string shownPath(const std::string& path, const std::optional<std::string>& home);

// What was read of a log from byte `start` on, without the first line when
// `start` is not the log's beginning (that line is only part of one).
std::string wholeLinesFrom(std::string text, std::size_t start);

// The last `count` lines of `text` (line ends "\n" or "\r\n"; blank lines
// at its end left out), each as the terminal would show it: without escape
// sequences and control bytes (a tab as a space; a line of nothing but
// those left out), printable (see printable()) and cut to `width`
// characters.
std::vector<std::string> lastLines(std::string_view text, std::size_t count, std::size_t width);

// The log's file as the system names it: on Unix a file descriptor, closed
// on exec (the emulator gets copies as 1 and 2); on Windows an inheritable
// HANDLE. noLogHandle (-1, INVALID_HANDLE_VALUE on Windows) for none.
using LogHandle = std::intptr_t;
inline constexpr LogHandle noLogHandle = -1;

// The log of one run: its directory made when missing (on Unix each
// missing part with mode 0700, and the last one must be a directory of
// this user's, no link), the file made anew under a name no other run has
// (mode 0600, never through a link), open for appending and reading. The
// object closes it; the file stays unless remove() takes it.
class EmulatorLog {
public:
    // Makes the file; when it cannot, made() is false and why() says so.
    EmulatorLog();
    ~EmulatorLog();
    EmulatorLog(const EmulatorLog&) = delete;
    EmulatorLog& operator=(const EmulatorLog&) = delete;

    bool made() const { return made_; }
    // Why there is no log: "cannot make ~/.local/state/kaltstartbord:
    // Permission denied".
    const std::string& why() const { return why_; }
    // The file's path (UTF-8), and as the terminal shows it (shownPath).
    const std::string& path() const { return path_; }
    const std::string& shown() const { return shown_; }
    // What the emulator writes into.
    LogHandle handle() const { return handle_; }

    // The file's last `limit` bytes at most (from the start of a line when
    // the file is longer); empty when it cannot be read.
    std::string tail(std::size_t limit) const;

    // Closes the file and removes it.
    void remove();

private:
    void close();

    bool made_ = false;
    std::string why_;
    std::string path_;
    std::string shown_;
    LogHandle handle_ = noLogHandle;
};

}  // namespace kalt
