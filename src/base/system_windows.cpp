#include "base/system.h"

#include <io.h>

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

}  // namespace kalt
