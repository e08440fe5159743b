#pragma once
// DSTART.BAT, the system's one output: removed at start-up, written at launch.

#include <string>

#include "settings/settings.h"

namespace kalt {

class Screen;

// Deletes every ordinary file in `directory` named DSTART.BAT in any case,
// read-only ones too; a directory of that name stays. A failing search or
// deletion stops the system (staleScriptSearch, staleScriptDelete).
void removeStaleScript(const std::string& directory = ".");

// Appends `line` and CR LF to DSTART.BAT in `directory`, creating the file
// (upper-case name, mode 0666 less the umask) when it is missing. The bytes
// go straight into the file; no command interpreter sees them. A symbolic
// link, directory, FIFO or device of that name is refused with error 75 and
// never written through. Any failure stops the system (scriptOpen,
// scriptWrite, scriptClose); a file this call created is removed again
// then, and one it appended to is cut back to its old length, so a failed
// launch leaves no half-written command.
void writeScript(const std::string& line, const std::string& directory = ".");

enum class LaunchResult { launched, refused };

// The launch at RETURN: a modem game whose dial number could not pass a
// batch file safely (see dialNumberIsSafe) is refused, nothing is written
// and the refusal is shown; otherwise the batch form of the start command is
// written to DSTART.BAT and the colours become grey on black. After
// `launched` the caller ends the system with exit status 0, leaving the
// screen as it is.
LaunchResult launchGame(Screen& screen, const LaunchSettings& settings, const Tables& tables,
                        const std::string& directory = ".");

// Shows the refusal of an unsafe dial number at row 24, column 20, in white
// on red, and clears it again (row 24 blank, grey on black). Both keep the
// current colours and put the cursor back where it stood.
void showDialRefusal(Screen& screen);
void clearDialRefusal(Screen& screen);

// The refusal's text.
inline constexpr const char* dialRefusalText = "The dial number may not hold <, >, | or control characters";

}  // namespace kalt
