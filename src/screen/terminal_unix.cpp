#include "screen/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/failure.h"
#include "screen/keys.h"
#include "screen/render.h"
#include "screen/wait.h"

namespace kalt {
namespace {

// The write end of the self-pipe the signal handler records signals on.
// The one piece of state a handler may touch.
int signalPipeWrite = -1;

void recordSignal(int signo) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (write(signalPipeWrite, &byte, 1) < 0) {
        // Pipe full: enough of them are recorded already.
    }
    errno = savedErrno;
}

// Signals that end the program (after restoring the terminal).
constexpr std::array<int, 4> endingSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// All the signals the terminal records.
constexpr std::array<int, 7> recordedSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

bool isEnding(int signo) {
    for (int s : endingSignals)
        if (s == signo) return true;
    return false;
}

// How long a write of the restore steps waits for a terminal that takes no
// output before it gives up (two such writes on the way out: the cursor
// parked, then the modes given back).
constexpr int quietWaitMs = 25;

// For the undo steps: no exceptions, failures ignored (the terminal may be
// gone already or stalled; fd never blocks).
void writeQuietly(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::array<Watch, 1> writable{Watch{fd, true}};
            if (waitReady(writable, quietWaitMs) > 0) continue;
            return;
        }
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void setNonBlockingCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
        failWithErrno(Place::terminal);
}

bool namesUtf8(const char* name) {
    if (name == nullptr) return false;
    const std::string text = asciiLowered(name);
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

// The locale name that decides the character set: the first of LC_ALL,
// LC_CTYPE and LANG that is set, or nullptr.
const char* ctypeLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

// Whether the user's locale is UTF-8. A name that says so settles it (and
// spares loading the locale); otherwise the locale is asked for its codeset
// and the process locale left as it was.
bool localeIsUtf8() {
    const char* name = ctypeLocaleName();
    if (name == nullptr || namesUtf8(name)) return name != nullptr;
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return false;
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;  // not installed
    const bool utf8 = namesUtf8(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

bool colortermIsTruecolor() {
    const char* value = std::getenv("COLORTERM");
    return value != nullptr && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0);
}

}  // namespace

// The terminal's state on Unix: the descriptors, the undo stack the modes
// and handlers are on, what the terminal shows and the keys on their way.
struct Terminal::State {
    State(int in, int out) : in_(in), out_(out) {}

    void start();
    void waitForKeys(Screen& screen);
    void finish(const Screen& screen);
    void restore() noexcept;
    bool started() const { return !undo_.empty(); }

    // Milliseconds of the steady clock that key times are measured in.
    static std::int64_t nowMs();

    void openOutput();       // the never-blocking descriptor output goes to
    void enterModes();       // raw termios, cursor hidden, auto-wrap off, paste and mouse
    void leaveModes() noexcept { unwindTo(modesMark_); }
    // The modes are entered while their undo steps are on the stack.
    bool modesEntered() const { return undo_.size() > modesMark_; }
    // The screen is ours to draw on from start() until the last frame is
    // sent (finish) or abandoned (restore).
    bool drawing() const { return renderer_.has_value() && modesEntered(); }
    void parkCursor() noexcept;
    void readSize();
    void suspend();
    void resume();
    void handleSignals(bool& returnNow);
    void readInput(Screen& screen);
    void send(std::string_view bytes);
    void waitForOutput(std::string& later);  // writable, or throws Interrupted
    void queue(Screen& screen, const std::vector<std::string>& keys);

    // Runs the undo steps above mark, newest first.
    void unwindTo(std::size_t mark) noexcept {
        while (undo_.size() > mark) {
            std::function<void()> step = std::move(undo_.back());
            undo_.pop_back();
            step();
        }
    }

    int in_;
    int out_;
    int output_ = -1;                // out_, or the terminal opened again (openOutput)
    bool utf8_ = true;
    bool truecolor_ = false;
    std::size_t queued_ = 0;         // keys queued by this waitForKeys()
    bool noticeShown_ = false;       // the last frame sent was the too-small notice: keys are dropped
    std::size_t modesMark_ = 0;  // undo entries below belong to set-up, above to modes
    std::optional<Renderer> renderer_;  // what the terminal shows, while the screen is ours
    KeyDecoder decoder_;
    int pipeRead_ = -1;
    int rows_ = screenRows;
    int columns_ = screenColumns;
    bool mouse_ = true;
    std::vector<std::function<void()>> undo_;
};

void dieBySignal(int signo) {
    // No core file of this program: the signal may be one that dumps core
    // (SIGQUIT from Ctrl-\, or SIGSEGV passed on from an emulator that
    // crashed), and what crashed was not this program. A core limit of 0
    // stops the file; a core_pattern that pipes to a crash reporter takes no
    // notice of the limit, but not of a process that is not dumpable.
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
    _exit(128 + signo);
}

bool Terminal::isTerminal(int in, int out) { return isatty(in) == 1 && isatty(out) == 1; }

bool Terminal::placesCursor(const char* term) {
    if (term == nullptr) return false;
    const std::string_view type{term};
    return !type.empty() && type != "dumb" && type.substr(0, 5) != "dumb-" && type != "unknown";
}

std::int64_t Terminal::State::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Terminal::State::start() {
    if (started()) return;
    if (signalPipeWrite >= 0) throw FatalError(errorNumberFor(EBUSY), Place::terminal, EBUSY);  // one at a time
    utf8_ = localeIsUtf8();
    truecolor_ = colortermIsTruecolor();

    int fds[2];
    if (pipe(fds) != 0) failWithErrno(Place::terminal);
    pipeRead_ = fds[0];
    signalPipeWrite = fds[1];
    undo_.push_back([this] {
        close(pipeRead_);
        close(signalPipeWrite);
        pipeRead_ = signalPipeWrite = -1;
    });
    setNonBlockingCloseOnExec(fds[0]);
    setNonBlockingCloseOnExec(fds[1]);

    for (int signo : recordedSignals) {
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = recordSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(signo, nullptr, &previous) != 0) failWithErrno(Place::terminal);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (isEnding(signo) && previous.sa_handler == SIG_IGN) continue;
        if (sigaction(signo, &action, nullptr) != 0) failWithErrno(Place::terminal);
        undo_.push_back([signo, previous] { sigaction(signo, &previous, nullptr); });
    }
    openOutput();

    modesMark_ = undo_.size();
    enterModes();
    readSize();
    renderer_.emplace(RenderOptions{utf8_, truecolor_});
    renderer_->resize(rows_, columns_);
    decoder_ = KeyDecoder(utf8_);
}

void Terminal::State::openOutput() {
    // Output goes through a descriptor that never blocks, so that a terminal
    // that stops taking output (flow control, a stalled connection) cannot
    // hold the program: send() then waits on the signal pipe as well. A
    // descriptor of its own keeps the flag away from the one shared with the
    // shell; where the terminal cannot be opened again, the shared one is
    // made non-blocking along with the modes (enterModes).
    const char* name = ttyname(out_);
    const int fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        output_ = out_;
        return;
    }
    output_ = fd;
    undo_.push_back([this] {
        close(output_);
        output_ = out_;
    });
}

void Terminal::State::enterModes() {
    if (output_ == out_) {
        const int flags = fcntl(out_, F_GETFL);
        if (flags < 0 || fcntl(out_, F_SETFL, flags | O_NONBLOCK) < 0) failWithErrno(Place::terminal);
        undo_.push_back([this, flags] { fcntl(out_, F_SETFL, flags); });
    }

    termios saved{};
    if (tcgetattr(in_, &saved) != 0) failWithErrno(Place::terminal);
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);  // ISIG stays
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_, TCSANOW, &raw) != 0) failWithErrno(Place::terminal);
    undo_.push_back([this, saved] { tcsetattr(in_, TCSANOW, &saved); });
    // Pastes and mouse reports once the screen is set up; given back first.
    const std::string_view reportsOn = mouse_ ? esc::pasteAndMouseOn : esc::pasteOn;
    send(std::string{esc::hideCursor} + std::string{esc::autoWrapOff} + std::string{reportsOn});
    undo_.push_back([this] { writeQuietly(output_, mouse_ ? esc::givenBackWithMouse : esc::givenBack); });
}

void Terminal::State::parkCursor() noexcept {
    // Leaving without a last frame (a signal, an exception, a suspend): the
    // cursor to column 1 of the last row the screen uses, so what the shell
    // writes next comes below it, and the colours reset. No allocation here.
    char text[32];
    const int row = rows_ < screenRows ? (rows_ > 0 ? rows_ : 1) : screenRows;
    const int length = std::snprintf(text, sizeof text, "%.*s%d%c%.*s", static_cast<int>(esc::csi.size()),
                                     esc::csi.data(), row, esc::cursorPositionEnd,
                                     static_cast<int>(esc::resetAttributes.size()), esc::resetAttributes.data());
    if (length > 0 && static_cast<std::size_t>(length) < sizeof text)
        writeQuietly(output_, {text, static_cast<std::size_t>(length)});
}

void Terminal::State::restore() noexcept {
    if (drawing()) parkCursor();
    renderer_.reset();
    unwindTo(0);
}

void Terminal::State::readSize() {
    winsize size{};
    if ((ioctl(out_, TIOCGWINSZ, &size) == 0 || ioctl(in_, TIOCGWINSZ, &size) == 0) && size.ws_row > 0 &&
        size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    } else {
        rows_ = screenRows;  // size unknown: assume the screen fits
        columns_ = screenColumns;
    }
}

void Terminal::State::send(std::string_view bytes) {
    std::string later;  // signals met while waiting that do not end the program
    while (!bytes.empty()) {
        const ssize_t n = write(output_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForOutput(later);
        } else if (n == 0 || errno == EIO) {
            throw Interrupted{SIGHUP};  // the terminal is gone
        } else {
            failWithErrno(Place::terminal);
        }
    }
    // Recorded again for waitForKeys() to act on once the frame is out.
    if (!later.empty() && write(signalPipeWrite, later.data(), later.size()) < 0) {
        // Pipe full: enough of them are recorded already.
    }
}

void Terminal::State::waitForOutput(std::string& later) {
    std::array<Watch, 2> watches{Watch{output_, true}, Watch{pipeRead_}};
    if (waitReady(watches, -1) < 0) failWithErrno(Place::terminal);
    if (!watches[1].ready) return;
    std::array<unsigned char, 64> signals{};
    const ssize_t n = read(pipeRead_, signals.data(), signals.size());
    for (ssize_t i = 0; i < n; ++i) {
        const int signo = signals[static_cast<std::size_t>(i)];
        if (isEnding(signo)) throw Interrupted{signo};
        later += static_cast<char>(signo);
    }
}

void Terminal::State::queue(Screen& screen, const std::vector<std::string>& keys) {
    // Keys typed while the notice of a small terminal stands would act on a
    // screen the player cannot see: they are dropped (clicks too). So are
    // those read after a resize to a small size, before the notice is drawn,
    // and those read after a resize to a large size, before the screen is.
    if (noticeShown_ || renderer_->tooSmall()) return;
    for (const std::string& key : keys) {
        if (!mouse_ && keys::clickPlace(key)) continue;  // reports asked for by someone else
        screen.queueKey(key);
        ++queued_;
    }
}

void Terminal::State::suspend() {
    if (modesEntered()) parkCursor();
    leaveModes();
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // stopped here until continued; the SIGCONT is recorded by then
    sigaction(SIGTSTP, &ours, nullptr);
}

void Terminal::State::resume() {
    enterModes();
    readSize();
    renderer_->resize(rows_, columns_);
    renderer_->invalidate();
}

void Terminal::State::handleSignals(bool& returnNow) {
    std::array<unsigned char, 64> signals{};
    for (;;) {
        const ssize_t n = read(pipeRead_, signals.data(), signals.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const int signo = signals[static_cast<std::size_t>(i)];
            if (isEnding(signo)) throw Interrupted{signo};
            if (signo == SIGTSTP) {
                suspend();
            } else if (signo == SIGCONT) {
                // Whoever had the terminal meanwhile may have changed its
                // modes: back to those found at the last start or resume,
                // entered again below. After a suspend they are left already.
                leaveModes();
            } else if (signo == SIGWINCH) {
                readSize();
                renderer_->resize(rows_, columns_);
            }
            returnNow = true;
        }
    }
    // Once, however many stops and continues were recorded.
    if (!modesEntered()) resume();
}

void Terminal::State::readInput(Screen& screen) {
    std::array<char, 256> buffer{};
    const ssize_t n = read(in_, buffer.data(), buffer.size());
    if (n > 0) {
        queue(screen, decoder_.feed({buffer.data(), static_cast<std::size_t>(n)}, nowMs()));
    } else if (n == 0 || errno == EIO) {
        throw Interrupted{SIGHUP};  // the terminal is gone
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        failWithErrno(Place::terminal);
    }
}

void Terminal::State::waitForKeys(Screen& screen) {
    if (!started()) start();
    if (noticeShown_ && !renderer_->tooSmall()) {
        // The screen comes back after the notice: what was typed under it
        // and is not read yet goes too, from the terminal's input and from
        // the decoder (an ESC waiting for its window). Before the frame, so
        // that no key typed once the screen is seen is lost.
        tcflush(in_, TCIFLUSH);
        decoder_ = KeyDecoder(utf8_);
    }
    send(renderer_->frame(screen, screen.takeBells()));
    noticeShown_ = renderer_->tooSmall();
    queued_ = 0;
    for (;;) {
        std::array<Watch, 2> watches{Watch{in_}, Watch{pipeRead_}};
        if (waitReady(watches, decoder_.msUntilDeadline(nowMs())) < 0) failWithErrno(Place::terminal);
        bool returnNow = false;
        if (watches[1].ready) handleSignals(returnNow);
        if (watches[0].ready) readInput(screen);
        queue(screen, decoder_.expire(nowMs()));
        if (queued_ > 0 || returnNow) return;
    }
}

void Terminal::State::finish(const Screen& screen) {
    if (drawing()) {
        try {
            send(renderer_->closing(screen));
        } catch (...) {
            // The terminal is gone or refuses; what is left is restoring.
        }
        renderer_.reset();
    }
    restore();
}

Terminal::Terminal(int in, int out) : state_(std::make_unique<State>(in, out)) {}
Terminal::~Terminal() { restore(); }
void Terminal::start() { state_->start(); }
void Terminal::useMouse(bool on) { state_->mouse_ = on; }
void Terminal::waitForKeys(Screen& screen) { state_->waitForKeys(screen); }
void Terminal::finish(const Screen& screen) { state_->finish(screen); }
void Terminal::restore() noexcept { state_->restore(); }
bool Terminal::started() const { return state_->started(); }
int Terminal::rows() const { return state_->rows_; }
int Terminal::columns() const { return state_->columns_; }

}  // namespace kalt
