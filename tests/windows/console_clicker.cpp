// The mouse for the end-to-end tests under wine, whose console on a
// pseudo-terminal makes no mouse events of its own: starts a program as
// its child in its own console, waits until the program reads the
// console's events one at a time with the mouse's among them, writes
// mouse records into the console's input, waits for the program and exits
// with its exit status.
//
//   console_clicker.exe MODES-FILE RECORDS PROGRAM [ARGUMENT...]
//
// RECORDS is a comma-separated list of MOUSE_EVENT records, each
// ROW:COLUMN:BUTTONS:FLAGS: the cell, 1-based within the console's window,
// then dwButtonState and dwEventFlags (C number forms, 0x... for hex). They
// go into the input in one write once the console's input mode has
// ENABLE_MOUSE_INPUT and no longer ENABLE_LINE_INPUT (or the program has
// ended, or 30 seconds have passed: then none). MODES-FILE gets the
// console's input mode, in hex, before the program started ("before"),
// when the records were written ("running", or "running none" when they
// were not) and after the program ended ("after"), one a line.
//
// Exit status 99 when the arguments, the console or the program's start
// fail, with a line on standard error saying so.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "play/emulator/windows_command.h"

namespace {

// Upper bound for the program to set the console up.
constexpr DWORD setUpMs = 30000;

int fail(const char* what) {
    std::fprintf(stderr, "console_clicker: %s (error %lu)\n", what, GetLastError());
    return 99;
}

struct Record {
    int row = 0;
    int column = 0;
    DWORD buttons = 0;
    DWORD flags = 0;
};

// The records of RECORDS; false when one is not four numbers.
bool parseRecords(const wchar_t* text, std::vector<Record>& records) {
    std::wstring rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(L',');
        const std::wstring item = rest.substr(0, comma);
        rest = comma == std::wstring::npos ? L"" : rest.substr(comma + 1);
        unsigned long fields[4] = {};
        const wchar_t* at = item.c_str();
        for (int i = 0; i < 4; ++i) {
            wchar_t* end = nullptr;
            fields[i] = std::wcstoul(at, &end, 0);
            if (end == at || *end != (i < 3 ? L':' : L'\0')) return false;
            at = end + 1;
        }
        if (fields[0] < 1 || fields[1] < 1) return false;
        records.push_back({static_cast<int>(fields[0]), static_cast<int>(fields[1]), static_cast<DWORD>(fields[2]),
                           static_cast<DWORD>(fields[3])});
    }
    return true;
}

// The program reads the console's events one at a time, the mouse's too.
bool readsTheMouse(DWORD mode) { return (mode & ENABLE_MOUSE_INPUT) != 0 && (mode & ENABLE_LINE_INPUT) == 0; }

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return fail("cannot read the command line");
    if (argc < 4) {
        std::fputs("usage: console_clicker.exe MODES-FILE RECORDS PROGRAM [ARGUMENT...]\n", stderr);
        return 99;
    }
    std::vector<Record> records;
    if (!parseRecords(argv[2], records)) {
        std::fputs("console_clicker: RECORDS is not a list of ROW:COLUMN:BUTTONS:FLAGS\n", stderr);
        return 99;
    }
    const std::vector<std::wstring> arguments(argv + 3, argv + argc);
    std::wstring commandLine = kalt::windowsCommandLine(arguments);

    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return fail("no console");
    DWORD before = 0;
    if (GetConsoleMode(input, &before) == 0) return fail("cannot read the console's input mode");

    // In this console, with its standard handles.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0)
        return fail("cannot start the program");
    CloseHandle(child.hThread);

    // The console's mode is polled (it signals no change of it), each poll
    // also a wait for the program's end.
    const ULONGLONG deadline = GetTickCount64() + setUpMs;
    bool running = false;
    DWORD runningMode = 0;
    while (GetTickCount64() < deadline && WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
        if (GetConsoleMode(input, &runningMode) != 0 && readsTheMouse(runningMode)) {
            running = true;
            break;
        }
    }
    if (running) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(output, &info) == 0) return fail("cannot read the console's window");
        std::vector<INPUT_RECORD> events;
        for (const Record& r : records) {
            INPUT_RECORD event{};
            event.EventType = MOUSE_EVENT;
            event.Event.MouseEvent.dwMousePosition = {static_cast<SHORT>(info.srWindow.Left + r.column - 1),
                                                      static_cast<SHORT>(info.srWindow.Top + r.row - 1)};
            event.Event.MouseEvent.dwButtonState = r.buttons;
            event.Event.MouseEvent.dwEventFlags = r.flags;
            events.push_back(event);
        }
        DWORD written = 0;
        if (!events.empty() &&
            (WriteConsoleInputW(input, events.data(), static_cast<DWORD>(events.size()), &written) == 0 ||
             written != events.size()))
            return fail("cannot write the mouse records");
    }

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(child.hProcess, &status) == 0) return fail("cannot read the program's exit status");
    CloseHandle(child.hProcess);
    DWORD after = 0;
    GetConsoleMode(input, &after);

    std::FILE* modes = _wfopen(argv[1], L"wb");
    if (modes == nullptr) return fail("cannot write MODES-FILE");
    std::fprintf(modes, "before 0x%lx\n", before);
    if (running)
        std::fprintf(modes, "running 0x%lx\n", runningMode);
    else
        std::fputs("running none\n", modes);
    std::fprintf(modes, "after 0x%lx\n", after);
    std::fclose(modes);
    LocalFree(argv);
    return static_cast<int>(status);
}
