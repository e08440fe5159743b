#pragma once
// The one boundary between the program's text and Windows' own. Inside the
// program every name, path and message is UTF-8, as on a Unix host; the
// Windows calls that take or give names are the wide (UTF-16) ones, and
// every conversion between the two is made here. The ANSI code page is
// used only for what a program that reads it gets: the emulator's
// settings file (DOSBox reads names with the C run-time's narrow calls).
// Built on Windows only; writeMessage and windowsErrorText (failure.h) are
// its part that every build has.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

// UTF-8 to UTF-16 and back; a byte that is no UTF-8 becomes U+FFFD, as a
// lone surrogate does the other way.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

// The program's arguments as Windows gave them (the wide command line),
// without the program's own name.
std::vector<std::string> commandLineArguments();

// An environment variable's value; std::nullopt when it is not set.
std::optional<std::string> environmentValue(const char* name);

// The current directory; empty when the system cannot tell.
std::string currentDirectoryPath();

// Makes `path` the current directory; the Windows error code when it
// cannot be (0 on success).
unsigned long enterDirectory(const std::string& path);

// `utf8` in the system's ANSI code page, as a program that uses the narrow
// calls reads it; std::nullopt when a character is not in that code page
// (no best-fit stand-ins: another name would be another file).
std::optional<std::string> ansiText(std::string_view utf8);

}  // namespace kalt
