#pragma once
#ifdef _WIN32
// The Windows console has a back end of its own with the same interface.
#include "screen/terminal_windows.h"
#else
// The real terminal around the screen model: raw keyboard input, the
// changed cells sent in one write before each wait for a key, resizes,
// suspend and resume, and the way back to the terminal as it was.
//
// Every change made to the terminal pushes its inverse onto an undo stack;
// restore() pops them all, so every way out (ESC, launch, fatal report,
// Ctrl-C, an exception) leaves the terminal the same. Signal handlers only
// record the signal on a self-pipe; the work happens in waitForKeys().
//
// The state is the undo stack itself: the modes are entered while their
// steps are on it, above the set-up's. Ctrl-Z and a SIGCONT leave the modes;
// after the signals recorded so far the modes are entered again if left, so
// a stop and its own SIGCONT, or several continues, make one resume.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "screen/render.h"
#include "screen/screen.h"

namespace kalt {

// Thrown out of waitForKeys() on SIGINT, SIGTERM, SIGQUIT or SIGHUP (and
// when the terminal goes away): the program is to end as if it never
// launched, restore the terminal and die by that signal (dieBySignal).
struct Interrupted {
    int signal;
};

// Resets the signal to its default action and raises it, so the parent
// sees the program killed by it; exits with 128 + signo should it survive.
[[noreturn]] void dieBySignal(int signo);

class Terminal {
public:
    // Whether both descriptors are terminals.
    static bool isTerminal(int in = 0, int out = 1);

    explicit Terminal(int in = 0, int out = 1) : in_(in), out_(out) {}
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Raw input (signals from Ctrl-C and Ctrl-Z kept), cursor hidden,
    // auto-wrap off, signal handlers installed; decides UTF-8 and truecolor.
    // Throws FatalError (Place::terminal) when the terminal refuses.
    void start();

    // The screen's key feed: sends what changed on the screen in one write,
    // then waits without a timeout (but for the rest of a pending ESC's
    // window) for input, a signal or that deadline, and queues every key
    // decoded. May return with nothing queued (after a resize or a resume,
    // so the next call repaints). Throws Interrupted on SIGINT, SIGTERM,
    // SIGQUIT, SIGHUP and when the terminal is gone.
    void waitForKeys(Screen& screen);

    // The last frame, the cursor shown at the model's cursor position,
    // colours reset, then restore(). Idempotent.
    void finish(const Screen& screen);

    // Undoes every change made to the terminal and the signal handlers, in
    // reverse order. Idempotent; the destructor calls it.
    void restore() noexcept;

    bool started() const { return !undo_.empty(); }
    bool utf8() const { return utf8_; }
    bool truecolor() const { return truecolor_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // Milliseconds of the steady clock that key times are measured in.
    static std::int64_t nowMs();

private:
    void openOutput();       // the never-blocking descriptor output goes to
    void enterModes();       // raw termios, cursor hidden, auto-wrap off
    void unwindTo(std::size_t mark) noexcept;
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

    int in_;
    int out_;
    int output_ = -1;                // out_, or the terminal opened again (openOutput)
    bool utf8_ = true;
    bool truecolor_ = false;
    int rows_ = screenRows;
    int columns_ = screenColumns;
    std::size_t queued_ = 0;         // keys queued by this waitForKeys()
    std::size_t modesMark_ = 0;      // undo entries below belong to set-up, above to modes
    std::vector<std::function<void()>> undo_;
    std::optional<Renderer> renderer_;  // what the terminal shows, while the screen is ours
    KeyDecoder decoder_;
    int pipeRead_ = -1;
};

}  // namespace kalt

#endif  // _WIN32
