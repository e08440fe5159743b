#include "e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "screen/wait.h"
#include "support/platform.h"
#include "support/text.h"

namespace kalt::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Written through the slave after the program ended; once it comes out of
// the master, every byte the program wrote before it has come out too.
constexpr std::string_view drainMarker = "\x1b_kalt-e2e-drain\x1b\\";

std::runtime_error sysError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point deadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string showChar(char32_t cp) {
    std::ostringstream os;
    std::string u;
    appendUtf8(u, cp);
    os << "'" << u << "' (U+" << std::hex << std::uppercase << static_cast<unsigned>(cp) << ")";
    return os.str();
}

std::string findInPath(const std::string& prog, const std::string& path) {
    if (prog.find('/') != std::string::npos) return prog;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + prog;
        if (::access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    throw std::runtime_error("program not found in PATH: " + prog);
}

// Reports errno to the parent through the pipe and ends the child.
[[noreturn]] void childFailed(int errFd) {
    int e = errno;
    ssize_t ignored = ::write(errFd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void startChild(int slave, int devNull, int errFd, int fdBound, const PtyOptions& o, const char* prog,
                             char* const* argv, char* const* envp) {
    auto fail = [errFd]() { childFailed(errFd); };
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);  // fails harmlessly for KILL, STOP, ...
    }
    for (int sig : o.ignoredSignals) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, nullptr) < 0) fail();
    }
    if (::setsid() < 0) fail();
    if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail();
    if (::dup2(o.stdinIsTerminal ? slave : devNull, 0) < 0) fail();
    if (::dup2(o.stdoutIsTerminal ? slave : devNull, 1) < 0) fail();
    if (::dup2(slave, 2) < 0) fail();
    if (!o.workDir.empty() && ::chdir(o.workDir.c_str()) < 0) fail();
    if (o.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(o.fileSizeLimit), static_cast<rlim_t>(o.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) < 0) fail();
    }
    if (o.coreFiles) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_CORE, &limit) < 0) fail();
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &limit) < 0) fail();
    }
    kalt::test::markCloseOnExecFrom(3, fdBound);  // leak nothing of the test's
    ::execve(prog, argv, envp);
    childFailed(errFd);
}

}  // namespace

const char* kaltBinary() {
#ifdef KALT_BINARY
    return KALT_BINARY;
#else
    return "kaltstartbord";
#endif
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

using kalt::test::vgaPalette;

Color vgaColor(int dos) {
    if (dos < 0 || dos > 15) throw std::out_of_range("DOS colour " + std::to_string(dos));
    std::uint32_t v = vgaPalette[dos];
    return Color::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v));
}

Color Color::fromVterm(const VTermColor& c) {
    // libvterm 0.1.4 stores the default colours as RGB values with a flag;
    // the flag has to be looked at first.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        return defaultColor();
    }
    if (VTERM_COLOR_IS_INDEXED(&c)) return indexed(c.indexed.idx);
    return rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

int Color::dos() const {
    switch (kind) {
    case Kind::Indexed:
        return dosColorOfAnsiIndex(index);
    case Kind::Rgb:
        return dosColorOfRgb(r, g, b);
    case Kind::Default:
        return -1;
    }
    return -1;
}

int dosColorOf(const VTermColor& c) { return Color::fromVterm(c).dos(); }

std::ostream& operator<<(std::ostream& os, const Color& c) {
    switch (c.kind) {
    case Color::Kind::Default:
        return os << "default";
    case Color::Kind::Indexed:
        os << "ansi " << c.index;
        break;
    case Color::Kind::Rgb: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
        os << buf;
        break;
    }
    }
    if (c.dos() >= 0) os << " (dos " << c.dos() << ")";
    return os;
}

// ---------------------------------------------------------------------------
// Small printers
// ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
    if (s.timedOut) return os << "still running";
    if (s.exited) return os << "exited with status " << s.code;
    if (s.signaled) {
        return os << "killed by signal " << s.signal << " (" << ::strsignal(s.signal) << ")"
                  << (s.coreDumped ? ", core dumped" : "");
    }
    return os << "no status";
}

std::ostream& operator<<(std::ostream& os, const CursorPos& p) {
    return os << "(row " << p.row << ", col " << p.col << ")";
}

PtyOptions kaltOptions(const std::string& dir, int rows, int cols) {
    PtyOptions o;
    o.argv = {kaltBinary()};
    o.workDir = dir;
    o.rows = rows;
    o.cols = cols;
    return o;
}

// ---------------------------------------------------------------------------
// PtySession
// ---------------------------------------------------------------------------

PtySession::PtySession(PtyOptions o) : rows_(o.rows), cols_(o.cols) {
    if (o.argv.empty()) throw std::invalid_argument("PtySession: empty argv");
    if (rows_ < 1 || cols_ < 1) throw std::invalid_argument("PtySession: bad size");

    // Environment: a fixed base, then the test's changes.
    std::vector<std::pair<std::string, std::string>> env;
    auto setVar = [&env](const std::string& k, const std::optional<std::string>& v) {
        auto it = std::find_if(env.begin(), env.end(), [&k](const auto& kv) { return kv.first == k; });
        if (it != env.end()) env.erase(it);
        if (v) env.emplace_back(k, *v);
    };
    const char* path = std::getenv("PATH");
    setVar("PATH", std::string(path ? path : "/usr/local/bin:/usr/bin:/bin"));
    if (const char* home = std::getenv("HOME")) setVar("HOME", std::string(home));
    setVar("TERM", std::string("xterm-256color"));
    setVar("LANG", std::string("C.UTF-8"));
    for (const auto& [k, v] : o.env) setVar(k, v);

    std::string childPath = "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) {
        envStrings.push_back(k + "=" + v);
        if (k == "PATH") childPath = v;
    }
    const std::string prog = findInPath(o.argv[0], childPath);
    std::vector<char*> argv, envp;
    for (auto& a : o.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    try {
        vt_ = vterm_new(rows_, cols_);
        if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
        vterm_set_utf8(vt_, 1);  // before anything is fed
        vterm_output_set_callback(vt_, &PtySession::onVtermOutput, this);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &PtySession::onSetTermProp;
        callbacks_.bell = &PtySession::onBell;
        callbacks_.sb_pushline = &PtySession::onPushLine;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);

        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows_);
        ws.ws_col = static_cast<unsigned short>(cols_);
        int slaveForChild = -1;
        if (kalt::test::openPty(master_, slaveForChild, ws) < 0) {
            throw sysError("openpty");
        }
        if (::tcgetattr(slaveForChild, &initialTermios_) < 0) {
            int e = errno;
            ::close(slaveForChild);
            errno = e;
            throw sysError("tcgetattr");
        }
        // Our own open file description of the slave: non-blocking for the
        // drain marker without touching the child's descriptors.
        char name[128];
        if (::ttyname_r(slaveForChild, name, sizeof name) != 0 ||
            (slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            int e = errno;
            ::close(slaveForChild);
            errno = e;
            throw sysError("open slave");
        }
        int devNull = -1;
        if (!o.stdinIsTerminal || !o.stdoutIsTerminal) {
            devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        }
        int errPipe[2];
        if (kalt::test::pipeCloseOnExec(errPipe) < 0) {
            ::close(slaveForChild);
            throw sysError("pipe");
        }
        const int fdBound = kalt::test::descriptorBound();

        pid_ = ::fork();
        if (pid_ == 0) {
            startChild(slaveForChild, devNull, errPipe[1], fdBound, o, prog.c_str(), argv.data(), envp.data());
        }
        int forkErrno = errno;
        ::close(slaveForChild);
        ::close(errPipe[1]);
        if (devNull >= 0) ::close(devNull);
        if (pid_ < 0) {
            ::close(errPipe[0]);
            errno = forkErrno;
            throw sysError("fork");
        }
        // EOF on the pipe means execve succeeded (the pipe closed on exec).
        int childErrno = 0;
        ssize_t n;
        do {
            n = ::read(errPipe[0], &childErrno, sizeof childErrno);
        } while (n < 0 && errno == EINTR);
        ::close(errPipe[0]);
        if (n > 0) {
            reap(true);
            errno = childErrno;
            throw sysError("cannot start " + prog);
        }
        pidfd_ = kalt::test::processEndDescriptor(pid_);  // -1: short waits
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    } catch (...) {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        if (vt_ != nullptr) vterm_free(vt_);
        throw;
    }
}

PtySession::~PtySession() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);  // the session's own process group
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (vt_ != nullptr) vterm_free(vt_);
}

int PtySession::onSetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean != 0;
    return 1;
}

int PtySession::onBell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
}

int PtySession::onPushLine(int, const VTermScreenCell*, void* user) {
    auto* self = static_cast<PtySession*>(user);
    if (!self->resizing_) ++self->scrolledLines_;
    return 1;
}

void PtySession::onVtermOutput(const char* s, std::size_t len, void* user) {
    // Answers to queries (cursor position reports and the like) go back to
    // the program as a real terminal would send them.
    auto* self = static_cast<PtySession*>(user);
    while (len > 0) {
        ssize_t n = ::write(self->master_, s, len);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        s += n;
        len -= static_cast<std::size_t>(n);
    }
}

void PtySession::feed(const char* data, std::size_t len) {
    if (len == 0) return;
    output_.append(data, len);
    vterm_input_write(vt_, data, len);
}

bool PtySession::reap(bool block) {
    if (reaped_) return true;
    int st = 0;
    rusage usage{};
    pid_t r;
    do {
        r = ::wait4(pid_, &st, block ? 0 : WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    reaped_ = true;
    status_ = ExitStatus{};
    status_.peakKiB = kalt::test::peakKiB(usage);
    if (WIFEXITED(st)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        status_.signaled = true;
        status_.signal = WTERMSIG(st);
        status_.coreDumped = WCOREDUMP(st);
    }
    return true;
}

std::size_t PtySession::pumpOnce(int waitMs) {
    // The product's own wait, in the form this build uses (select() where
    // poll() cannot wait on a terminal device).
    kalt::Watch fds[2] = {kalt::Watch{masterGone_ ? -1 : master_}, kalt::Watch{reaped_ ? -1 : pidfd_}};
    if (!reaped_ && pidfd_ < 0) waitMs = std::min(waitMs, 20);  // no pidfd: look at the child often
    const int r = kalt::waitReady(fds, waitMs);
    std::size_t got = 0;
    if (r > 0 && fds[0].ready) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                feed(buf, static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno == EIO) masterGone_ = true;
            break;  // EAGAIN: all taken in
        }
    }
    if (!reaped_) reap(false);
    return got;
}

void PtySession::pumpAvailable() {
    while (pumpOnce(0) > 0) {}
}

void PtySession::drainAfterExit(int timeoutMs) {
    if (drained_) {
        pumpAvailable();
        return;
    }
    drained_ = true;
    if (outputStopped_) resumeOutput();  // the marker must get through
    const auto deadline = deadlineIn(timeoutMs);
    std::string pending;
    std::size_t written = 0;
    for (;;) {
        if (written < drainMarker.size()) {
            ssize_t n = ::write(slave_, drainMarker.data() + written, drainMarker.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        kalt::Watch fds[2] = {kalt::Watch{master_}, kalt::Watch{written < drainMarker.size() ? slave_ : -1, true}};
        kalt::waitReady(fds, msLeft(deadline));
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        std::size_t at = pending.find(drainMarker);
        if (at != std::string::npos) {
            feed(pending.data(), at);
            std::size_t after = at + drainMarker.size();
            feed(pending.data() + after, pending.size() - after);
            return;
        }
        if (msLeft(deadline) == 0) {
            feed(pending.data(), pending.size());
            return;
        }
    }
}

void PtySession::send(std::string_view bytes) {
    const auto deadline = deadlineIn(defaultTimeoutMs);
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) throw sysError("write to terminal");
        // Input queue full: take in output so the program can go on.
        if (msLeft(deadline) == 0) throw std::runtime_error("program reads no input");
        pumpOnce(10);
    }
}

void PtySession::resize(int rows, int cols) {
    if (rows < 1 || cols < 1) throw std::invalid_argument("resize: bad size");
    pumpAvailable();
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(master_, TIOCSWINSZ, &ws) < 0) throw sysError("TIOCSWINSZ");
    resizing_ = true;
    vterm_set_size(vt_, rows, cols);
    resizing_ = false;
    rows_ = rows;
    cols_ = cols;
}

void PtySession::sendSignal(int sig) {
    if (reaped_) throw std::logic_error("sendSignal: program already ended");
    if (::kill(pid_, sig) < 0) throw sysError("kill");
}

void PtySession::stopOutput() {
    if (::tcflow(slave_, TCOOFF) < 0) throw sysError("tcflow TCOOFF");
    outputStopped_ = true;
}

bool PtySession::waitInputTaken(int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        // Typed bytes may still be on their way to the slave (Linux hands
        // them over asynchronously, where FIONREAD does not count them); a
        // look at whether the slave is readable takes them in first.
        kalt::Watch slave[1] = {kalt::Watch{slave_}};
        if (kalt::waitReady(slave, 0) < 0) throw sysError("wait for the slave");
        int queued = 0;
        if (::ioctl(slave_, FIONREAD, &queued) < 0) throw sysError("FIONREAD");
        if (queued == 0) return true;
        const int left = msLeft(deadline);
        if (left == 0) return false;
        pumpOnce(std::min(left, 5));
    }
}

void PtySession::resumeOutput() {
    if (::tcflow(slave_, TCOON) < 0) throw sysError("tcflow TCOON");
    outputStopped_ = false;
}

bool PtySession::running() {
    pumpAvailable();
    return !reap(false);
}

bool PtySession::waitFor(const Predicate& pred, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (pred(*this)) return true;
        if (reaped_) {
            drainAfterExit(std::max(msLeft(deadline), 1000));
            return pred(*this);
        }
        int left = msLeft(deadline);
        if (left == 0) return false;
        pumpOnce(left);
    }
}

bool PtySession::waitForText(std::string_view utf8, int timeoutMs) {
    return waitFor(
        [utf8](const PtySession& s) {
            for (int r = 1; r <= s.rows(); ++r) {
                if (s.rowText(r).find(utf8) != std::string::npos) return true;
            }
            return false;
        },
        timeoutMs);
}

bool PtySession::waitForRowText(int row, std::string_view utf8, int timeoutMs) {
    return waitFor(
        [row, utf8](const PtySession& s) { return row <= s.rows() && s.rowText(row).find(utf8) != std::string::npos; },
        timeoutMs);
}

bool PtySession::settle(int quietMs, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    auto quietUntil = deadlineIn(quietMs);
    for (;;) {
        if (reaped_ && !drained_) drainAfterExit(std::max(msLeft(deadline), 1000));
        int quietLeft = msLeft(quietUntil);
        if (quietLeft == 0) return true;
        int left = msLeft(deadline);
        if (left == 0) return false;
        if (pumpOnce(std::min(quietLeft, left)) > 0) quietUntil = deadlineIn(quietMs);
    }
}

ExitStatus PtySession::waitExit(int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    while (!reaped_) {
        int left = msLeft(deadline);
        if (left == 0) {
            ExitStatus s;
            s.timedOut = true;
            return s;
        }
        pumpOnce(left);
    }
    drainAfterExit(std::max(msLeft(deadline), 1000));
    return status_;
}

// --- the emulated screen ---

void PtySession::checkPos(int row, int col) const {
    if (row < 1 || row > rows_ || col < 1 || col > cols_) {
        throw std::out_of_range("cell (" + std::to_string(row) + ", " + std::to_string(col) + ") outside " +
                                std::to_string(rows_) + "x" + std::to_string(cols_));
    }
}

Cell PtySession::cell(int row, int col) const {
    checkPos(row, col);
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    Cell out;
    std::uint32_t first = c.chars[0];
    if (first == 0 || first == static_cast<std::uint32_t>(-1)) {
        out.ch = U' ';
        out.text = " ";
    } else {
        out.ch = static_cast<char32_t>(first);
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
            appendUtf8(out.text, static_cast<char32_t>(c.chars[i]));
        }
    }
    out.width = c.width;
    out.fg = Color::fromVterm(c.fg);
    out.bg = Color::fromVterm(c.bg);
    out.bold = c.attrs.bold != 0;
    out.blink = c.attrs.blink != 0;
    out.reverse = c.attrs.reverse != 0;
    out.underline = c.attrs.underline != 0;
    out.italic = c.attrs.italic != 0;
    return out;
}

int PtySession::solidColor(int row, int col) const {
    Cell c = cell(row, col);
    const Color& fg = c.reverse ? c.bg : c.fg;
    const Color& bg = c.reverse ? c.fg : c.bg;
    if (c.ch == U' ' || c.ch == U'\u00A0') return bg.dos();
    if (c.ch == U'\u2588') return fg.dos();
    return -1;
}

std::string PtySession::textAt(int row, int col, int len) const {
    std::string out;
    for (int i = 0; i < len;) {
        Cell c = cell(row, col + i);
        out += c.text;
        i += c.width > 1 ? c.width : 1;
    }
    return out;
}

std::string PtySession::rowText(int row) const { return textAt(row, 1, cols_); }

std::string PtySession::screenDump() const {
    std::ostringstream os;
    os << "screen " << rows_ << "x" << cols_ << ", cursor " << cursor() << (cursorVisible_ ? " shown" : " hidden")
       << "\n";
    for (int r = 1; r <= rows_; ++r) {
        std::string t = rowText(r);
        t.erase(t.find_last_not_of(' ') + 1);
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        os << num << t << "\n";
    }
    return os.str();
}

::testing::AssertionResult PtySession::spanIs(int row, int col, std::string_view utf8, int fg, int bg) const {
    const std::u32string want = decodeUtf8(utf8);
    for (std::size_t i = 0; i < want.size(); ++i) {
        int c = col + static_cast<int>(i);
        if (row < 1 || row > rows_ || c < 1 || c > cols_) {
            return ::testing::AssertionFailure() << "text \"" << utf8 << "\" at (" << row << ", " << col
                                                 << ") runs outside the " << rows_ << "x" << cols_ << " screen";
        }
        Cell got = cell(row, c);
        bool charOk = got.ch == want[i];
        bool fgOk = fg == anyColor || got.fg.dos() == fg;
        bool bgOk = bg == anyColor || got.bg.dos() == bg;
        if (!charOk || !fgOk || !bgOk) {
            auto f = ::testing::AssertionFailure();
            f << "text \"" << utf8 << "\" at (" << row << ", " << col << "): cell (" << row << ", " << c << ") shows "
              << showChar(got.ch) << " fg " << got.fg << " bg " << got.bg << ", expected " << showChar(want[i]);
            if (fg != anyColor) f << " fg dos " << fg;
            if (bg != anyColor) f << " bg dos " << bg;
            f << "\nrow " << row << ": |" << rowText(row) << "|";
            return f;
        }
    }
    return ::testing::AssertionSuccess();
}

CursorPos PtySession::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return CursorPos{p.row + 1, p.col + 1};
}

termios PtySession::slaveTermios() const {
    termios t{};
    if (::tcgetattr(slave_, &t) < 0) throw sysError("tcgetattr");
    return t;
}

// --- terminal modes ---

namespace {
struct FlagName {
    tcflag_t bit;
    const char* name;
};

void diffFlags(std::ostream& os, const char* field, tcflag_t want, tcflag_t got,
               std::initializer_list<FlagName> names) {
    if (want == got) return;
    os << "\n  " << field << ": expected 0x" << std::hex << want << ", found 0x" << got << std::dec;
    tcflag_t named = 0;
    for (const auto& n : names) {
        named |= n.bit;
        if ((want & n.bit) != (got & n.bit)) {
            os << ((got & n.bit) ? " +" : " -") << n.name;
        }
    }
    if (((want ^ got) & ~named) != 0) {
        os << " other bits 0x" << std::hex << ((want ^ got) & ~named) << std::dec;
    }
}
}  // namespace

::testing::AssertionResult sameTerminalModes(const termios& want, const termios& got) {
    std::ostringstream os;
    diffFlags(os, "c_lflag", want.c_lflag, got.c_lflag,
              {{ECHO, "ECHO"},
               {ECHOE, "ECHOE"},
               {ECHOK, "ECHOK"},
               {ECHONL, "ECHONL"},
               {ICANON, "ICANON"},
               {ISIG, "ISIG"},
               {IEXTEN, "IEXTEN"},
               {NOFLSH, "NOFLSH"},
               {TOSTOP, "TOSTOP"},
               {ECHOCTL, "ECHOCTL"},
               {ECHOKE, "ECHOKE"}});
    diffFlags(os, "c_iflag", want.c_iflag, got.c_iflag,
              {{ICRNL, "ICRNL"},
               {INLCR, "INLCR"},
               {IGNCR, "IGNCR"},
               {IXON, "IXON"},
               {IXOFF, "IXOFF"},
               {ISTRIP, "ISTRIP"},
               {BRKINT, "BRKINT"},
               {INPCK, "INPCK"},
               {IUTF8, "IUTF8"},
               {IMAXBEL, "IMAXBEL"}});
    diffFlags(os, "c_oflag", want.c_oflag, got.c_oflag, {{OPOST, "OPOST"}, {ONLCR, "ONLCR"}});
    diffFlags(os, "c_cflag", want.c_cflag, got.c_cflag, {{PARENB, "PARENB"}, {CREAD, "CREAD"}, {CSTOPB, "CSTOPB"}});
    static const std::pair<int, const char*> cc[] = {
        {VINTR, "VINTR"}, {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"}, {VEOF, "VEOF"},
        {VTIME, "VTIME"}, {VMIN, "VMIN"},   {VSTART, "VSTART"}, {VSTOP, "VSTOP"}, {VSUSP, "VSUSP"}};
    for (int i = 0; i < NCCS; ++i) {
        if (want.c_cc[i] == got.c_cc[i]) continue;
        const char* name = "c_cc";
        for (const auto& [idx, n] : cc) {
            if (idx == i) name = n;
        }
        os << "\n  " << name << "[" << i << "]: expected " << static_cast<int>(want.c_cc[i]) << ", found "
           << static_cast<int>(got.c_cc[i]);
    }
    if (cfgetispeed(&want) != cfgetispeed(&got) || cfgetospeed(&want) != cfgetospeed(&got)) {
        os << "\n  speed differs";
    }
    std::string diff = os.str();
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal modes differ:" << diff;
}

}  // namespace kalt::e2e
