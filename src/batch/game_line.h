#pragma once
// The game's start command, built from the launch settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace kalt {

// `text` with every '%' doubled: DOS's batch files, and the emulator's
// start-up script, expand %NAME%, and "%%" stands for one '%'.
std::string doublePercents(std::string_view text);

// The one command line that starts the game: a doom.exe line for a
// single-player game, a sersetup.exe line for modem and null-modem games and
// an ipxsetup.exe line for network games. The dial number of a modem game
// that dials is copied in unchanged.
std::string buildGameLine(const LaunchSettings& settings, const Tables& tables);

// The same line as it is written into DSTART.BAT: every '%' of the dial
// number is doubled, so that the command interpreter running the batch file
// hands the game the number as typed instead of expanding a variable.
std::string batchLine(const LaunchSettings& settings, const Tables& tables);

// False when the number holds '<', '>', '|', '&', '^' or a control byte
// (below 32 or 127): run from a batch file, those would redirect, pipe or
// split the command instead of reaching the modem. '&' and '^' count because
// the same DSTART.BAT may be run by Windows' cmd.exe, where '&' starts a
// second command and '^' escapes the character after it.
bool dialNumberIsSafe(std::string_view number);
// The same of a number held in part: its bytes held and the rest.
bool dialNumberIsSafe(std::string_view number, const TextRest& rest);

// False when the number is empty or blanks only: the game would get its
// dial option with nothing after it, since DOS splits a command tail at
// blanks, and could not dial.
bool hasDialNumber(std::string_view number);
bool hasDialNumber(std::string_view number, const TextRest& rest);

// DOS hands a program at most this many characters of command tail:
// everything after the program's name, its leading blank included.
inline constexpr std::size_t dosTailLimit = 126;

// How many characters the tail of the start command (buildGameLine, so with
// '%' as the program receives it from the batch file) has beyond
// dosTailLimit; 0 when it fits. Only a dial number can make it that long;
// the bytes of it that dialNumber does not hold (dialNumberRest) count too.
std::uint64_t tailOverDosLimit(const LaunchSettings& settings, const Tables& tables);

// True for a modem game (all three connect flags 0) that dials rather than
// answers, i.e. one whose line carries " -dial " and the dial number.
bool dialsNumber(const LaunchSettings& settings);

}  // namespace kalt
