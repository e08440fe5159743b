#pragma once
// DSTART.BAT, the system's one output: removed at start-up, written at launch.

#include <cstdint>
#include <string>
#include <utility>

#include "settings/settings.h"

namespace kalt {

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

// What the launch at RETURN came to: the game launched, or the launch
// refused for a reason, with nothing written.
struct LaunchResult {
    enum class Refusal {
        none,              // launched
        noDialNumber,      // a modem game that dials with no number (empty, or blanks only)
        unsafeDialNumber,  // a dial number that could not pass a batch file safely
        tailTooLong,       // a command tail DOS would cut; count: characters too many
        dialNotHost,       // with --play, a dial number the emulator's modem cannot dial
        hostGame,          // with --play, a joiner whose pick does not match its host's game
    };
    LaunchResult() = default;
    LaunchResult(Refusal why, std::uint64_t number = 0, std::string line = {})
        : refusal(why), count(number), text(std::move(line)) {}
    Refusal refusal = Refusal::none;
    std::uint64_t count = 0;  // a number the refusal names, where it names one
    std::string text;         // hostGame: the host's game and what to change, one line
    bool launched() const { return refusal == Refusal::none; }
};

// The launch at RETURN: a modem game that dials with no number at all (see
// hasDialNumber) is refused before anything else is checked; one whose
// dial number could not pass a batch file safely (see dialNumberIsSafe) is
// refused, and so is a start
// command whose tail DOS would cut short, losing the options at its end
// (tailOverDosLimit), and, when the emulator is to run the game (`play`,
// --play), one whose number its modem cannot dial (see isDialTarget);
// otherwise the batch form of the start command is written to DSTART.BAT.
LaunchResult launchGame(const LaunchSettings& settings, const Tables& tables, const std::string& directory = ".",
                        bool play = false);

// The checks of launchGame alone, in its order: its refusal, or none
// (launched()) when it would write; nothing is written.
LaunchResult launchRefusal(const LaunchSettings& settings, const Tables& tables, bool play = false);

}  // namespace kalt
