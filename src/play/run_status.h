#pragma once
// What the terminal shows of the emulator's run below the host's panel:
// the status line while it runs (which emulator, and where its output
// goes), and after its end, when it failed or ended at once, its last
// lines and where the whole of its output is kept.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "play/emulator/emulator_run.h"

namespace kalt {

// The status line's width at most: one less than the terminal's 80
// columns, so that no line ends in the last column.
inline constexpr std::size_t statusWidth = 79;
// An emulator that ends sooner than this after its start did not run the
// game as meant, whatever its exit status: its last lines are shown.
inline constexpr std::chrono::seconds quickEnd{5};
// How many of its last lines are shown.
inline constexpr std::size_t shownLogLines = 10;

// `head` and `rest` on one line when it fits statusWidth; otherwise `head`
// and, indented by two spaces, `rest` below it, each wrapped
// (wrappedLines) when it is longer than a line itself.
std::vector<std::string> statusLines(const std::string& head, const std::string& rest);

// The status line while the emulator `emulator` (emulatorDisplayName) at
// `shownEmulatorPath` runs, its output in the log shown as `shownLog`:
//   DOSBox 0.74-3, /usr/bin/dosbox: running; its output: ~/.local/...log
// or, without a log (`shownLog` empty) for the reason `noLogWhy`:
//   DOSBox 0.74-3, /usr/bin/dosbox: running; its output here, no log: WHY
std::vector<std::string> runningLines(const std::string& emulator, const std::string& shownEmulatorPath,
                                      const std::string& shownLog, const std::string& noLogWhy);

// How long a game ran, in whole seconds: "40 s", "12 min 40 s",
// "1 h 0 min 5 s".
std::string ranText(std::chrono::seconds ran);

// The line after the emulator `emulator` (emulatorDisplayName) ended as
// `end` after `ran`: "DOSBox 0.74-3 ended after 12 min 40 s (status 0)",
// or "(signal 9)" for one killed by a signal.
std::string endedText(const std::string& emulator, const PlayEnd& end, std::chrono::seconds ran);

// The status line when the relay `relay` ends the room on `roomPort`
// during the game, for `reason` (what the relay said), or goes away
// without a word (`reason` empty):
//   The relay relay.example.net ended room 19300 during the game: idle for 600 s
//   The relay relay.example.net went away during the game (room 19300)
// (the part from "during" on a line of its own, indented, when it does not fit)
std::vector<std::string> relayEndedLines(const std::string& relay, int roomPort, const std::string& reason);

// Whether the log of a run that ended as `end` after `ran` is kept and its
// last lines are shown: the emulator ran and failed (a status other than
// 0, a signal) or ended within quickEnd.
bool keepsLog(const PlayEnd& end, std::chrono::steady_clock::duration ran);

// The lines after a run whose log is kept: the last shownLogLines lines of
// `logTail` (lastLines), indented by two spaces, then `ended` (endedText)
// naming the log shown as `shownLog` (the log on a line of its own when
// both do not fit one):
//   DOSBox 0.74-3 ended after 3 s (status 3); its output is kept in
//     ~/.local/state/kaltstartbord/emulator-20250304-090507-4242.log
// or "...; it wrote nothing." when `logTail` holds no line (that log is
// not kept, nor named).
std::vector<std::string> endLines(const std::string& ended, const std::string& logTail, const std::string& shownLog);

}  // namespace kalt
