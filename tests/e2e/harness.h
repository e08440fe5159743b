// End-to-end harness: runs a program in a fresh pseudo-terminal, feeds
// everything it writes into a libvterm screen and answers questions about
// that screen (cells, colours, cursor), the raw bytes, the exit status and
// the terminal modes left behind.
//
// Rows and columns are 1-based everywhere, as on the DOS screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/game_dir.h"
#include "support/text.h"

namespace kalt::e2e {

// Upper bound for every wait; a healthy run finishes far sooner.
inline constexpr int defaultTimeoutMs = 5000;

// Path of the program under test, as the build gives it.
const char* kaltBinary();

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

// A cell's colour as libvterm holds it.
//   Default: the terminal's default colour (SGR 39 / 49 / 0, or never set).
//   Indexed: a palette index (SGR 30-37 / 40-47 give 0-7, SGR 90-97 /
//            100-107 give 8-15, SGR 38;5;n gives n).
//   Rgb:     a 24-bit colour (SGR 38;2;r;g;b).
struct Color {
    enum class Kind { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    int index = -1;  // Indexed only
    std::uint8_t r = 0, g = 0, b = 0;  // Rgb only

    static Color fromVterm(const VTermColor& c);
    static Color indexed(int i) { return Color{Kind::Indexed, i, 0, 0, 0}; }
    static Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return Color{Kind::Rgb, -1, red, green, blue};
    }
    static Color defaultColor() { return Color{}; }

    // The DOS colour number 0..15 this colour stands for, or -1 (see
    // dosColorOf below).
    int dos() const;

    bool operator==(const Color&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Color& c);

// The program maps DOS colour numbers to ANSI by swapping bits 0 and 2
// (DOS 1 blue = ANSI 4, DOS 4 red = ANSI 1, DOS 6 brown = ANSI 3, DOS 14
// yellow = ANSI 11, DOS 7 grey = ANSI 7, DOS 15 white = ANSI 15), or under
// truecolor sends the exact VGA palette. This maps back: an indexed colour
// 0..15 by the same bit swap, an RGB colour equal to one of the 16 VGA
// values to its number; anything else (default colours, 256-colour indexes,
// other RGB values) gives -1.
int dosColorOf(const VTermColor& c);

using kalt::test::decodeUtf8;
using kalt::test::dosColorOfAnsiIndex;
using kalt::test::dosColorOfRgb;

// The exact VGA RGB value of a DOS colour number 0..15.
Color vgaColor(int dos);

// ---------------------------------------------------------------------------
// Pseudo-terminal session
// ---------------------------------------------------------------------------

struct PtyOptions {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH without '/'
    std::string workDir;  // empty: the test's own directory
    int rows = 25;
    int cols = 80;
    // Changes to the child's environment, applied in order on top of the
    // fixed base PATH, HOME (both from the test process), TERM=xterm-256color
    // and LANG=C.UTF-8. A value sets the variable, std::nullopt removes it.
    // Nothing else is inherited, so COLORTERM, LC_* etc. start unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // false: standard input is /dev/null instead of the terminal.
    bool stdinIsTerminal = true;
    // false: standard output is /dev/null instead of the terminal (standard
    // error always stays on the terminal).
    bool stdoutIsTerminal = true;
    // >= 0: the child's file size limit in bytes (RLIMIT_FSIZE, soft and hard).
    long fileSizeLimit = -1;
    // Signals the child starts with ignored (SIG_IGN, which exec keeps), as
    // a parent that ignores them hands them down; every other signal starts
    // at its default action.
    std::vector<int> ignoredSignals;
    // true: the child's core file size limit (RLIMIT_CORE) is raised to its
    // hard limit, so that a signal that dumps core writes one.
    bool coreFiles = false;
};

// Options for running kaltstartbord in `dir`.
PtyOptions kaltOptions(const std::string& dir, int rows = 25, int cols = 80);

struct ExitStatus {
    bool timedOut = false;  // still running when the wait gave up
    bool exited = false;
    int code = -1;  // exited only
    bool signaled = false;
    int signal = 0;  // signaled only
    bool coreDumped = false;
    long peakKiB = 0;  // the program's peak resident memory (wait4's ru_maxrss)

    bool exitedWith(int c) const { return exited && code == c; }
    bool killedBy(int s) const { return signaled && signal == s; }
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

struct CursorPos {
    int row = 0;
    int col = 0;
    bool operator==(const CursorPos&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CursorPos& p);

// One cell of the emulated screen. An empty (erased) cell reads as a blank.
struct Cell {
    char32_t ch = U' ';
    std::string text;  // UTF-8 of the cell including combining marks
    int width = 1;
    Color fg, bg;
    bool bold = false, blink = false, reverse = false, underline = false, italic = false;
};

class PtySession {
public:
    using Predicate = std::function<bool(const PtySession&)>;

    // Starts the program; returns once it has been exec'd (so its terminal
    // is set up before the first byte is sent). Throws std::runtime_error
    // when the program cannot be started.
    explicit PtySession(PtyOptions options);
    // Kills whatever is still running in the session's process group.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // --- driving ---
    // Types bytes at the terminal (ESC is "\x1b", Ctrl-C "\x03", ...).
    void send(std::string_view bytes);
    // New window size: TIOCSWINSZ on the master, which makes the kernel send
    // SIGWINCH to the foreground process group; the emulated screen follows.
    // Output already on its way is taken in at the old size first.
    void resize(int rows, int cols);
    // kill(2) to the program itself.
    void sendSignal(int sig);
    // Flow control on the terminal (tcflow TCOOFF / TCOON): while stopped,
    // the program's writes to it make no progress, as on a stalled line.
    void stopOutput();
    void resumeOutput();
    // Waits until the program has read everything typed (the terminal's input
    // queue is empty); false on timeout.
    bool waitInputTaken(int timeoutMs = defaultTimeoutMs);

    // --- waiting (timeouts are upper bounds only) ---
    // Takes in output until `pred` holds on the current screen; false on
    // timeout, or when the program ended and all its output was taken in
    // without the predicate becoming true.
    bool waitFor(const Predicate& pred, int timeoutMs = defaultTimeoutMs);
    // Shorthands for waitFor.
    bool waitForText(std::string_view utf8, int timeoutMs = defaultTimeoutMs);
    bool waitForRowText(int row, std::string_view utf8,
                        int timeoutMs = defaultTimeoutMs);  // row contains
    // Takes in output until none arrived for quietMs; false when output kept
    // coming for timeoutMs.
    bool settle(int quietMs = 150, int timeoutMs = defaultTimeoutMs);
    // Waits for the program to end, then takes in every byte it wrote (exact:
    // a marker is sent through the terminal behind them). With timedOut set
    // the program still runs.
    ExitStatus waitExit(int timeoutMs = defaultTimeoutMs);
    bool running();

    // --- the emulated screen ---
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    Cell cell(int row, int col) const;
    char32_t cellChar(int row, int col) const { return cell(row, col).ch; }
    Color cellFg(int row, int col) const { return cell(row, col).fg; }
    Color cellBg(int row, int col) const { return cell(row, col).bg; }
    int dosFg(int row, int col) const { return cellFg(row, col).dos(); }
    int dosBg(int row, int col) const { return cellBg(row, col).dos(); }
    bool cellBlink(int row, int col) const { return cell(row, col).blink; }
    bool cellBold(int row, int col) const { return cell(row, col).bold; }
    // The DOS colour a cell shows as one solid block: a blank on its
    // background, or U+2588 in its foreground (reverse video honoured);
    // -1 for any other glyph or a non-DOS colour.
    int solidColor(int row, int col) const;

    // UTF-8 of a whole row (all columns, erased cells as blanks).
    std::string rowText(int row) const;
    // UTF-8 of `len` cells from (row, col).
    std::string textAt(int row, int col, int len) const;
    // All rows, trailing blanks dropped, numbered; for failure messages.
    std::string screenDump() const;

    // Checks that the cells from (row, col) show `utf8`, each with DOS
    // foreground `fg` and background `bg` (anyColor: not checked). Reports
    // the first differing cell.
    static constexpr int anyColor = -2;
    ::testing::AssertionResult spanIs(int row, int col, std::string_view utf8, int fg = anyColor,
                                      int bg = anyColor) const;

    CursorPos cursor() const;
    bool cursorVisible() const { return cursorVisible_; }
    // Rows libvterm pushed off the top (the terminal scrolled).
    int scrolledLines() const { return scrolledLines_; }
    int bells() const { return bells_; }

    // --- raw bytes and terminal modes ---
    const std::string& output() const { return output_; }
    std::size_t outputSize() const { return output_.size(); }
    // The slave's modes right now (also after the program ended).
    termios slaveTermios() const;
    // The slave's modes before the program started.
    const termios& initialTermios() const { return initialTermios_; }
    pid_t pid() const { return pid_; }

private:
    static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
    static int onBell(void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static void onVtermOutput(const char* s, std::size_t len, void* user);

    void feed(const char* data, std::size_t len);
    // One wait for output (and for the child's end) of at most waitMs;
    // returns the number of bytes taken in.
    std::size_t pumpOnce(int waitMs);
    void pumpAvailable();
    bool reap(bool block);
    void drainAfterExit(int timeoutMs);
    void checkPos(int row, int col) const;

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // own open file description of the slave
    int pidfd_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int rows_, cols_;
    bool cursorVisible_ = true;
    int scrolledLines_ = 0;
    int bells_ = 0;
    std::string output_;
    termios initialTermios_{};
    bool resizing_ = false;  // lines pushed off by a resize are no scroll
    bool masterGone_ = false;
    bool reaped_ = false;
    bool drained_ = false;
    bool outputStopped_ = false;
    ExitStatus status_;
};

// Compares the modes that matter for "the terminal as it was" (input,
// output, control and local flags, the control characters); names the
// differing ECHO/ICANON/ISIG/... bits.
::testing::AssertionResult sameTerminalModes(const termios& expected, const termios& actual);

// The throw-away game directory of every test.
using kalt::test::GameDir;

}  // namespace kalt::e2e
