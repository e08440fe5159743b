#pragma once
// The real terminal around the screen model: raw keyboard input, the
// changed cells sent in one go before each wait for a key, resizes, and the
// way back to the terminal as it was. One interface, two back ends:
// terminal_unix.cpp on a Unix terminal (escape sequences on the descriptors,
// suspend and resume), terminal_windows.cpp on the Windows console (cells
// go out as CHAR_INFO cells, one WriteConsoleOutputW for the region that
// changed; keys come in as console input records; the window's top-left
// 80x25 cells are the screen). Each build compiles one; its state is that
// back end's own (Terminal::State, defined beside it).
//
// Every change made to the terminal pushes its inverse onto an undo stack;
// restore() pops them all, so every way out (ESC, launch, fatal report,
// Ctrl-C, an exception; on Windows also Ctrl-Break and closing the window)
// leaves the terminal the same. Signal handlers (the console control
// handler) only record the event and wake the wait; the work happens in
// waitForKeys().
//
// On Unix the state is the undo stack itself: the modes are entered while
// their steps are on it, above the set-up's. Ctrl-Z and a SIGCONT leave the
// modes; after the signals recorded so far the modes are entered again if
// left, so a stop and its own SIGCONT, or several continues, make one
// resume.

#include <memory>

#include "screen/screen.h"

namespace kalt {

// Thrown out of waitForKeys() when the program is to end as if it never
// launched: on SIGINT, SIGTERM, SIGQUIT or SIGHUP on Unix, on Ctrl-C,
// Ctrl-Break, closing the console, logging off or shutting down on Windows
// (`signal` is then the console control event, CTRL_C_EVENT ...), and when
// the terminal goes away. The handler restores the terminal and ends by it
// (dieBySignal).
struct Interrupted {
    int signal;
};

// Ends the process the way the event ends a program left to its default:
// on Unix resets the signal to its default action and raises it, so the
// parent sees the program killed by it (exits with 128 + signo should it
// survive), with the core file size limit set to 0 first (and on Linux the
// process made not dumpable) so that a signal that dumps core writes no
// core of this program; on Windows exits with STATUS_CONTROL_C_EXIT, as the
// default control handler does.
[[noreturn]] void dieBySignal(int signal);

class Terminal {
public:
    // Whether a terminal of the type `term` (the value of TERM, nullptr when
    // it is unset) can place the cursor, as every frame needs. Not "dumb" or
    // a "dumb-" variant (an editor's shell buffer or output pane), nor
    // "unknown"; an unset or empty TERM names no type and counts as such.
    // A Windows console always can (TERM means nothing to it).
    static bool placesCursor(const char* term);

    // Whether both descriptors are terminals (on Windows consoles; there
    // descriptors 0 and 1 are the standard input and output handles).
    static bool isTerminal(int in = 0, int out = 1);

    // The terminal on those descriptors, untouched until start().
    explicit Terminal(int in = 0, int out = 1);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Raw input (Ctrl-C still a signal or control event, and Ctrl-Z kept on
    // Unix), cursor hidden, signal handlers installed; on Unix auto-wrap off
    // and UTF-8 and truecolor decided, on Windows window size events on.
    // Throws FatalError (Place::terminal) when the terminal refuses. Then,
    // with the screen set up, bracketed paste on, and unless useMouse(false)
    // came first the mouse: on Unix SGR mouse reports of presses and
    // releases (modes 1000 and 1006), on Windows the console's mouse events
    // with its quick-edit selection off.
    void start();

    // Whether start() asks for the mouse (the default); false leaves the
    // terminal's mouse and its own selection alone.
    void useMouse(bool on);

    // The screen's key feed: sends what changed on the screen in one write,
    // then waits without a timeout (on Unix but for the rest of a pending
    // ESC's window) for input, a signal or that deadline, and queues every
    // key decoded. While the notice of a terminal smaller than 80x24
    // stands instead of the screen, keys are dropped: none acts unseen
    // (signals and control events act as ever). May return with nothing
    // queued (after a resize or a resume, so the next call repaints). Throws Interrupted on the events
    // above and when the terminal is gone.
    void waitForKeys(Screen& screen);

    // The last frame, the cursor shown at the model's cursor position (and
    // on Unix the colours reset), then restore(). Idempotent.
    void finish(const Screen& screen);

    // Undoes every change made to the terminal and the signal handlers, in
    // reverse order. Idempotent; the destructor calls it.
    void restore() noexcept;

    bool started() const;
    int rows() const;
    int columns() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kalt
