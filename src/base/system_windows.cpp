#include "base/system.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/failure.h"
#include "base/windows_text.h"

namespace kalt {

std::vector<std::string> programArguments(int, char**) { return commandLineArguments(); }

std::optional<std::string> environment(const char* name) { return environmentValue(name); }

std::string currentDirectory() { return currentDirectoryPath(); }

std::string enterDirectoryOrWhy(const std::string& directory) {
    const unsigned long error = enterDirectory(directory);
    return error == 0 ? std::string() : windowsErrorText(error);
}

bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int terminalColumns(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0 || _isatty(fd) == 0) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace kalt
