#pragma once
// The Windows console around the screen model: the same Terminal as on a
// Unix terminal, built on the console API. Cells go out as CHAR_INFO cells
// (one WriteConsoleOutputW for the region that changed), keys come in as
// console input records; the window's top-left 80x25 cells are the screen.
//
// Every change made to the console pushes its inverse onto an undo stack;
// restore() pops them all, so every way out (ESC, launch, fatal report,
// Ctrl-C, Ctrl-Break, closing the window, an exception) leaves the console's
// modes, cursor and colours as they were. The console control handler only
// records the event and wakes the wait; the work happens in waitForKeys().

#include <cstdint>
#include <functional>
#include <vector>

#include "screen/console_map.h"
#include "screen/screen.h"

namespace kalt {

// Thrown out of waitForKeys() on Ctrl-C, Ctrl-Break, closing the console,
// logging off or shutting down (and when the console is gone): the program
// is to end as if it never launched, restore the console and end the way
// the event ends a console program (dieBySignal). `signal` is the console
// control event (CTRL_C_EVENT ...).
struct Interrupted {
    int signal;
};

// Ends the process with the status of a console program stopped by Ctrl-C
// (STATUS_CONTROL_C_EXIT), as the default control handler does.
[[noreturn]] void dieBySignal(int controlEvent);

class Terminal {
public:
    // Whether standard input and output are both a console.
    static bool isTerminal();

    Terminal() = default;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Input without line editing or echo (Ctrl-C still an event), window
    // size events on, cursor hidden, the control handler installed. Throws
    // FatalError (Place::terminal) when the console refuses.
    void start();

    // The screen's key feed: writes what changed on the screen, then waits
    // without a timeout for input or a control event, and queues every key
    // read. May return with nothing queued (after the window changed size,
    // so the next call repaints). Throws Interrupted on a control event.
    void waitForKeys(Screen& screen);

    // The last frame, the cursor shown at the model's cursor position, then
    // restore(). Idempotent.
    void finish(const Screen& screen);

    // Undoes every change made to the console and the control handler, in
    // reverse order. Idempotent; the destructor calls it.
    void restore() noexcept;

    bool started() const { return !undo_.empty(); }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    static constexpr int minimumRows = 24;
    static constexpr int minimumColumns = 80;

    void readSize();
    void draw(const Screen& screen);
    void clearWindow();
    void drawNotice();
    void writeRegion(const ConsoleFrame::Region& region);
    void placeCursor(const Screen* screen);
    void ring(int bells);
    void readInput(Screen& screen, std::size_t& queued, bool& returnNow);
    void parkCursor() noexcept;
    bool tooSmall() const { return rows_ < minimumRows || columns_ < minimumColumns; }
    int rowsShown() const { return rows_ > minimumRows ? screenRows : minimumRows; }

    void* in_ = nullptr;   // console input and output handles
    void* out_ = nullptr;
    int originRow_ = 0;    // the window's top-left cell in the screen buffer (0-based)
    int originColumn_ = 0;
    int rows_ = screenRows;
    int columns_ = screenColumns;
    bool repaint_ = true;          // next frame clears the window first
    bool noticeDrawn_ = false;
    bool cursorShown_ = false;
    bool closed_ = false;          // the last frame is written (finish) or abandoned
    ConsoleFrame frame_;
    std::vector<std::function<void()>> undo_;
};

}  // namespace kalt
