// The conversions between the program's UTF-8 and the UTF-16 of the
// Windows calls, and the calls that hand the program its names: the
// command line, the environment, the current directory.

#include "base/windows_text.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "base/failure.h"

namespace kalt {

namespace {

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

}  // namespace

std::wstring wideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string utf8Text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

std::vector<std::string> commandLineArguments() {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> result;
    for (int i = 1; arguments && i < count; ++i) result.push_back(utf8Text(arguments.get()[i]));
    return result;
}

std::optional<std::string> environmentValue(const char* name) {
    const std::wstring wideName = wideText(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (length < value.size()) {
            value.resize(length);
            return utf8Text(value);
        }
        value.resize(length);  // the size it needs, with the terminating zero
    }
}

std::string currentDirectoryPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return utf8Text(path);
        }
        path.resize(length);
    }
}

unsigned long enterDirectory(const std::string& path) {
    return SetCurrentDirectoryW(wideText(path).c_str()) != 0 ? 0 : GetLastError();
}

std::optional<std::string> ansiText(std::string_view utf8) {
    const std::wstring wide = wideText(utf8);
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lost);
    if (length == 0 || lost) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, text.data(), length, nullptr, nullptr);
    // Back again: the code page must give the same characters.
    const int back = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring again(static_cast<std::size_t>(back), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, again.data(), back);
    if (again != wide) return std::nullopt;
    return text;
}

std::string windowsErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    std::string message = length != 0 && text != nullptr ? utf8Text(std::wstring_view(text, length)) : "";
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) return "Windows error " + std::to_string(error);
    return printable(message);
}

void writeMessage(std::FILE* stream, std::string_view text) {
    // What the C run-time holds back comes first.
    std::fflush(stdout);
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if ((stream == stderr || stream == stdout) && GetConsoleMode(handle, &mode) != 0) {
        const std::wstring wide = wideText(text);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 4096));
            if (WriteConsoleW(handle, wide.data() + done, want, &written, nullptr) == 0 || written == 0) return;
            done += written;
        }
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace kalt
