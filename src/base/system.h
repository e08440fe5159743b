#pragma once
// What the start-up asks of the system, in the program's own text (UTF-8
// on Windows, where the calls are the wide ones): Unix in system_unix.cpp,
// Windows in system_windows.cpp.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kalt {

// The program's arguments after its name: argv on Unix; on Windows the
// wide command line, which holds every name as it was typed (the narrow
// argv is in the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

// An environment variable; std::nullopt when it is not set.
std::optional<std::string> environment(const char* name);

// The current directory's absolute path; empty when the system cannot tell.
std::string currentDirectory();

// Makes `directory` the current directory; empty, or the system's words for
// why it could not.
std::string enterDirectoryOrWhy(const std::string& directory);

// Whether standard output is a terminal (a console on Windows).
bool standardOutputIsTerminal();

// The columns of the terminal (the console's window on Windows) that
// `stream` writes to; 0 when it is none or cannot tell.
int terminalColumns(std::FILE* stream);

}  // namespace kalt
