#pragma once
// How a program is found and started on Windows, as plain text work that
// every build can run: the files that may be the program of a name, and
// the command line that hands a program its arguments. The system calls
// around them are in emulator_run_windows.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

// The program file a name stands for: the name with ".exe" added when its
// last part has no extension, the name itself when it ends in ".exe" (in
// any case), and std::nullopt for any other extension: a ".bat" or ".cmd"
// would run through the command interpreter, which reads its arguments
// as commands.
std::optional<std::string> windowsProgramFile(std::string_view name);

// The files that may be the program `name`, in the order to try them, as
// CreateProcess-style lookups find a program: a name holding '\', '/' or
// ':' stands for that one file (a relative one counted from
// `currentDirectory`); any other name is looked for in each directory of
// `pathVariable` (';'-separated, quotes around an entry dropped, empty
// entries skipped, a relative entry counted from `currentDirectory`;
// nothing when it is null). Empty when the name can name no program (see
// windowsProgramFile).
std::vector<std::string> windowsProgramCandidates(std::string_view name, const char* pathVariable,
                                                  const std::string& currentDirectory);

// One argument as CommandLineToArgvW and the C run-time read it back: as
// it is when it holds no blank, tab, newline or '"' and is not empty;
// otherwise in quotes, with a backslash before each '"' and each run of
// backslashes before a '"' or the closing quote doubled.
std::wstring quoteWindowsArgument(std::wstring_view argument);

// The command line of a program and its arguments. The program's own name
// is read back by other rules (up to the next '"', no backslash escapes),
// so it is always put in plain quotes; a file name cannot hold '"'.
std::wstring windowsCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace kalt
