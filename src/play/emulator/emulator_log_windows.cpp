// The emulator's log on Windows: in %LOCALAPPDATA%\kaltstartbord, made
// anew (CREATE_NEW) and opened for appending, its handle inheritable so
// that the emulator gets it as its standard output and error.

#include <windows.h>

#include "base/failure.h"
#include "base/system.h"
#include "base/windows_text.h"
#include "play/emulator/emulator_log.h"

#include <utility>

namespace kalt {

namespace {

// LogHandle is an integer, which keeps windows.h out of the header; the cast turns it back, and
// noLogHandle becomes INVALID_HANDLE_VALUE.
HANDLE file(LogHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

EmulatorLog::EmulatorLog() {
    const std::optional<std::string> directory = windowsLogDirectory(environment("LOCALAPPDATA"));
    if (!directory) {
        why_ = "LOCALAPPDATA is not set";
        return;
    }
    const std::wstring wideDirectory = wideText(*directory);
    // Makes just the last part of the path: the directory LOCALAPPDATA names has to be there. One
    // left by an earlier run is fine.
    if (CreateDirectoryW(wideDirectory.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        why_ = "cannot make " + printable(*directory) + ": " + windowsErrorText(GetLastError());
        return;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, SYSTEMTIME months from 1: March 2025
    // becomes 125 and 2.
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    // Lets a child started with handle inheritance get the log's handle; without it the handle
    // would mean nothing there.
    inheritable.bInheritHandle = TRUE;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string file = *directory + "\\" + logFileName(local, GetCurrentProcessId(), attempt);
        // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write go to the file's end, wherever
        // tail() has moved the file pointer. CREATE_NEW never opens a file that is there: it fails
        // with ERROR_FILE_EXISTS, the one error that leads to the next attempt.
        HANDLE handle = CreateFileW(wideText(file).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            made_ = true;
            handle_ = reinterpret_cast<LogHandle>(handle);
            path_ = file;
            shown_ = printable(file);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            why_ = "cannot make " + printable(file) + ": " + windowsErrorText(GetLastError());
            return;
        }
    }
    // Reached only when all 100 names were taken; any other error has returned from within the
    // loop.
    why_ = "cannot make a log in " + printable(*directory) + ": every name is taken";
}

EmulatorLog::~EmulatorLog() { close(); }

void EmulatorLog::close() {
    // remove() closes before the destructor does, so the handle is reset below to keep it from
    // being closed twice.
    if (handle_ != noLogHandle) CloseHandle(file(handle_));
    handle_ = noLogHandle;
}

std::string EmulatorLog::tail(std::size_t limit) const {
    LARGE_INTEGER size{};
    if (handle_ == noLogHandle || GetFileSizeEx(file(handle_), &size) == 0 || size.QuadPart <= 0) return "";
    const auto total = static_cast<unsigned long long>(size.QuadPart);
    // The comparison comes first because the subtraction is unsigned and would wrap for a file
    // shorter than the limit: 300 bytes with a limit of 4096 start at 0, 5000 bytes at 904.
    const unsigned long long start = total > limit ? total - limit : 0;
    LARGE_INTEGER from{};
    from.QuadPart = static_cast<LONGLONG>(start);
    if (SetFilePointerEx(file(handle_), from, nullptr, FILE_BEGIN) == 0) return "";
    std::string text(static_cast<std::size_t>(total - start), '\0');
    DWORD got = 0;
    if (ReadFile(file(handle_), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) == 0) return "";
    // The text was sized from the length asked for earlier; fewer bytes read would leave zero
    // bytes at its end.
    text.resize(got);
    return wholeLinesFrom(std::move(text), static_cast<std::size_t>(start));
}

void EmulatorLog::remove() {
    // Our handle goes first, since Windows keeps a deleted file's data until the last handle to it
    // is closed.
    close();
    if (made_) DeleteFileW(wideText(path_).c_str());
    made_ = false;
}

}  // namespace kalt
