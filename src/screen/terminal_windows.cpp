#include "screen/terminal.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "screen/console_map.h"
#include "screen/render.h"

namespace kalt {
namespace {

// What the console control handler records, and the event it wakes the
// wait with. The one state a handler may touch. The event is made once for
// the life of the process and never closed: SetConsoleCtrlHandler(FALSE)
// does not wait for a handler that runs on its thread meanwhile, so one may
// still set it after restore(), when a closed handle's value could already
// be another object's.
std::atomic<long> recordedControl{-1};
HANDLE controlEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
// Whether a Terminal has the console (one at a time).
std::atomic<bool> consoleTaken{false};

// After closing the console, logging off or a shutdown the system ends the
// process as soon as the handler returns (and at the latest 5 s after the
// event); the handler holds that back this long, so the main loop can
// restore the console and end the process itself.
constexpr DWORD closeGraceMs = 4000;

constexpr WORD greyOnBlack = 0x07;
constexpr long noControl = -1;

BOOL WINAPI recordControl(DWORD event) {
    long none = noControl;
    recordedControl.compare_exchange_strong(none, static_cast<long>(event));
    SetEvent(controlEvent());
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(closeGraceMs);
    return TRUE;
}

// A console that is gone ends the program as if it had been closed; any
// other failure of the console is the fatal error report's.
[[noreturn]] void failConsole() {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
        throw Interrupted{CTRL_CLOSE_EVENT};
    failWithWindowsError(Place::terminal, error);
}

// The handle of a descriptor: 0 and 1 are the standard input and output
// handles, any other the C run-time's.
HANDLE consoleHandle(int descriptor) {
    if (descriptor == 0) return GetStdHandle(STD_INPUT_HANDLE);
    if (descriptor == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

COORD coord(int column, int row) { return COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)}; }

}  // namespace

// The console's state on Windows: its handles, the undo stack, the frame it
// shows and the window's place in its buffer.
struct Terminal::State {
    State(int in, int out) : inDescriptor_(in), outDescriptor_(out) {}

    static constexpr int minimumRows = 24;
    static constexpr int minimumColumns = 80;

    void start();
    void waitForKeys(Screen& screen);
    void finish(const Screen& screen);
    void restore() noexcept;
    bool started() const { return !undo_.empty(); }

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

    // Runs the undo steps above mark, newest first.
    void unwindTo(std::size_t mark) noexcept {
        while (undo_.size() > mark) {
            std::function<void()> step = std::move(undo_.back());
            undo_.pop_back();
            step();
        }
    }

    int inDescriptor_;
    int outDescriptor_;
    HANDLE in_ = nullptr;  // console input and output handles
    HANDLE out_ = nullptr;
    int originRow_ = 0;  // the window's top-left cell in the screen buffer (0-based)
    int originColumn_ = 0;
    bool repaint_ = true;  // next frame clears the window first
    bool noticeDrawn_ = false;  // the window shows the too-small notice: keys are dropped
    bool cursorShown_ = false;
    bool closed_ = false;  // the last frame is written (finish) or abandoned
    std::uint32_t mouseButtons_ = 0;  // the buttons of the last mouse event
    ConsoleFrame frame_;
    int rows_ = screenRows;
    int columns_ = screenColumns;
    bool mouse_ = true;
    std::vector<std::function<void()>> undo_;
};

void dieBySignal(int) { ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

bool Terminal::placesCursor(const char*) { return true; }

bool Terminal::isTerminal(int in, int out) {
    DWORD mode = 0;
    return GetConsoleMode(consoleHandle(in), &mode) != 0 && GetConsoleMode(consoleHandle(out), &mode) != 0;
}

void Terminal::State::start() {
    if (started()) return;
    if (consoleTaken) throw FatalError(errorNumberFor(EBUSY), Place::terminal);  // one at a time
    in_ = consoleHandle(inDescriptor_);
    out_ = consoleHandle(outDescriptor_);
    DWORD inputMode = 0;
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleMode(in_, &inputMode) == 0 || GetConsoleCursorInfo(out_, &cursor) == 0) failConsole();

    if (controlEvent() == nullptr || ResetEvent(controlEvent()) == 0) failConsole();
    consoleTaken = true;
    undo_.push_back([] { consoleTaken = false; });
    recordedControl = noControl;
    if (SetConsoleCtrlHandler(recordControl, TRUE) == 0) failConsole();
    undo_.push_back([] { SetConsoleCtrlHandler(recordControl, FALSE); });

    // Keys one at a time, no echo, no line editing, no VT input (which loses
    // ESC on some consoles); Ctrl-C and Ctrl-Break stay control events.
    // With the mouse its events as well, and quick-edit off (it would take
    // a click for a selection); given back with the flag that lets the
    // console take quick-edit's state from the mode again.
    const DWORD mouseModes = mouse_ ? ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS : 0;
    if (SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | mouseModes) == 0) failConsole();
    const DWORD givenBack = mouse_ ? inputMode | ENABLE_EXTENDED_FLAGS : inputMode;
    undo_.push_back([this, givenBack] { SetConsoleMode(in_, givenBack); });
    mouseButtons_ = 0;
    // Asking whether input waits makes a console that reads a Unix
    // terminal (wine's) set that terminal up now, before the first frame,
    // so keys typed at once are neither echoed nor held for a line.
    WaitForSingleObject(in_, 0);
    CONSOLE_CURSOR_INFO hidden = cursor;
    hidden.bVisible = FALSE;
    if (SetConsoleCursorInfo(out_, &hidden) == 0) failConsole();
    undo_.push_back([this, cursor] { SetConsoleCursorInfo(out_, &cursor); });
    cursorShown_ = false;

    readSize();
    repaint_ = true;
    noticeDrawn_ = false;
    closed_ = false;
}

void Terminal::State::readSize() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(out_, &info) == 0) failConsole();
    originRow_ = info.srWindow.Top;
    originColumn_ = info.srWindow.Left;
    rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
    columns_ = info.srWindow.Right - info.srWindow.Left + 1;
}

void Terminal::State::writeRegion(const ConsoleFrame::Region& changed) {
    const int width = changed.right - changed.left + 1;
    const int height = changed.bottom - changed.top + 1;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width * height));
    for (int row = changed.top; row <= changed.bottom; ++row) {
        for (int column = changed.left; column <= changed.right; ++column) {
            const ConsoleCell& shown = frame_.shown(row, column);
            CHAR_INFO& cell = cells[static_cast<std::size_t>((row - changed.top) * width + (column - changed.left))];
            cell.Char.UnicodeChar = static_cast<WCHAR>(shown.ch);
            cell.Attributes = shown.attributes;
        }
    }
    SMALL_RECT region{static_cast<SHORT>(originColumn_ + changed.left), static_cast<SHORT>(originRow_ + changed.top),
                      static_cast<SHORT>(originColumn_ + changed.right),
                      static_cast<SHORT>(originRow_ + changed.bottom)};
    if (WriteConsoleOutputW(out_, cells.data(), coord(width, height), coord(0, 0), &region) == 0) failConsole();
}

// The whole window blank, grey on black, as a terminal's clear screen.
void Terminal::State::clearWindow() {
    DWORD done = 0;
    for (int row = 0; row < rows_; ++row) {
        const COORD at = coord(originColumn_, originRow_ + row);
        const DWORD length = static_cast<DWORD>(columns_);
        if (FillConsoleOutputCharacterW(out_, L' ', length, at, &done) == 0 ||
            FillConsoleOutputAttribute(out_, greyOnBlack, length, at, &done) == 0)
            failConsole();
    }
}

void Terminal::State::drawNotice() {
    placeCursor(nullptr);
    clearWindow();
    for (const NoticeLine& line : noticeLines(rows_, columns_)) {
        std::wstring text(line.text.begin(), line.text.end());  // plain ASCII
        DWORD done = 0;
        if (WriteConsoleOutputCharacterW(out_, text.data(), static_cast<DWORD>(text.size()),
                                         coord(originColumn_ + line.column - 1, originRow_ + line.row - 1),
                                         &done) == 0)
            failConsole();
    }
    noticeDrawn_ = true;
    repaint_ = true;  // leaving the notice repaints the screen
}

void Terminal::State::draw(const Screen& screen) {
    if (tooSmall()) {
        if (!noticeDrawn_) drawNotice();
        return;
    }
    noticeDrawn_ = false;
    if (repaint_) {
        clearWindow();
        frame_.invalidate();
        repaint_ = false;
    }
    if (const auto changed = frame_.update(screen, rowsShown())) writeRegion(*changed);
    placeCursor(&screen);
}

// The cursor shown at the model's cursor while the model shows it (or
// screen is the last frame's, see finish), hidden otherwise.
void Terminal::State::placeCursor(const Screen* screen) {
    const bool shown = screen != nullptr && screen->cursorVisible();
    if (shown) {
        const int row = std::min(screen->cursorRow(), rowsShown()) - 1;
        if (SetConsoleCursorPosition(out_, coord(originColumn_ + screen->cursorColumn() - 1, originRow_ + row)) == 0)
            failConsole();
    }
    if (shown == cursorShown_) return;
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleCursorInfo(out_, &cursor) == 0) failConsole();
    cursor.bVisible = shown ? TRUE : FALSE;
    if (SetConsoleCursorInfo(out_, &cursor) == 0) failConsole();
    cursorShown_ = shown;
}

void Terminal::State::ring(int bells) {
    DWORD mode = 0;
    const bool processed = GetConsoleMode(out_, &mode) != 0 && (mode & ENABLE_PROCESSED_OUTPUT) != 0;
    for (int i = 0; i < bells; ++i) {
        DWORD done = 0;
        // The console's own bell; one that would show BEL as a glyph is not asked.
        if (!processed || WriteConsoleW(out_, L"\a", 1, &done, nullptr) == 0) MessageBeep(MB_OK);
    }
}

void Terminal::State::readInput(Screen& screen, std::size_t& queued, bool& returnNow) {
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(in_, &waiting) == 0) failConsole();
    if (waiting == 0) return;
    std::array<INPUT_RECORD, 64> records{};
    DWORD got = 0;
    if (ReadConsoleInputW(in_, records.data(), std::min<DWORD>(waiting, records.size()), &got) == 0) failConsole();
    for (DWORD i = 0; i < got; ++i) {
        const INPUT_RECORD& record = records[i];
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            // While the notice of a small console stands (or the window has
            // just become small) keys would act unseen: dropped.
            if (noticeDrawn_ || tooSmall()) continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            const std::string text =
                keyOfConsole({key.wVirtualKeyCode, static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState});
            if (text.empty()) continue;
            for (WORD n = 0; n < std::max<WORD>(key.wRepeatCount, 1); ++n) screen.queueKey(text);
            queued += std::max<WORD>(key.wRepeatCount, 1);
        } else if (record.EventType == MOUSE_EVENT && mouse_) {
            const MOUSE_EVENT_RECORD& event = record.Event.MouseEvent;
            const std::string click =
                keyOfConsoleMouse({event.dwMousePosition.Y - originRow_, event.dwMousePosition.X - originColumn_,
                                   event.dwButtonState, event.dwEventFlags},
                                  mouseButtons_);
            if (click.empty()) continue;
            screen.queueKey(click);
            ++queued;
        } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            readSize();
            repaint_ = true;
            returnNow = true;
        }
    }
}

void Terminal::State::waitForKeys(Screen& screen) {
    if (!started()) start();
    draw(screen);
    ring(screen.takeBells());
    std::size_t queued = 0;
    for (;;) {
        const std::array<HANDLE, 2> handles{controlEvent(), in_};
        const DWORD ready = WaitForMultipleObjects(handles.size(), handles.data(), FALSE, INFINITE);
        if (ready == WAIT_OBJECT_0) throw Interrupted{static_cast<int>(recordedControl.load())};
        if (ready != WAIT_OBJECT_0 + 1) failConsole();
        bool returnNow = false;
        readInput(screen, queued, returnNow);
        if (queued > 0 || returnNow) return;
    }
}

void Terminal::State::parkCursor() noexcept {
    // Leaving without a last frame (a control event, an exception): the
    // cursor to column 1 of the last row the screen uses, so what comes
    // next is written below it.
    const int row = rows_ < screenRows ? std::max(rows_, 1) : screenRows;
    SetConsoleCursorPosition(out_, coord(originColumn_, originRow_ + row - 1));
}

void Terminal::State::restore() noexcept {
    if (started() && !closed_) parkCursor();
    closed_ = true;
    unwindTo(0);
}

void Terminal::State::finish(const Screen& screen) {
    if (started() && !closed_) {
        try {
            draw(screen);
            // The cursor shown where the model's cursor stands.
            const int row = std::min(screen.cursorRow(), tooSmall() ? std::max(rows_, 1) : rowsShown()) - 1;
            SetConsoleCursorPosition(out_, coord(originColumn_ + screen.cursorColumn() - 1, originRow_ + row));
        } catch (...) {
            // The console is gone or refuses; what is left is restoring.
        }
        closed_ = true;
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
