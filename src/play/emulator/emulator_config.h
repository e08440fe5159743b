#pragma once
// What the DOS emulator (DOSBox) is told to run the start command just
// written with the right network set-up: the settings layered over the
// player's own and the [autoexec] lines.

#include <cstddef>
#include <string>
#include <string_view>

#include "batch/game_link.h"
#include "play/emulator/emulator_dialect.h"
#include "settings/play_options.h"

namespace kalt {

// How the system writes paths: "/games/doom12" or "C:\\dos\\doom12".
enum class PathForm { posix, windows };
// The form of this system (emulator_run_unix.cpp, emulator_run_windows.cpp).
PathForm hostPathForm();

// The longest game directory path, in bytes, that the emulator's mount
// command takes: DOSBox 0.74 overflows a buffer on a longer one and aborts.
inline constexpr std::size_t longestMountablePath = 238;

// Whether the emulator's mount command can take the directory: an absolute
// path of that form (see isAbsoluteWindowsPath) without '"' or control
// characters, at most longestMountablePath bytes long.
bool isMountable(std::string_view directory, PathForm form = hostPathForm());

// The run's own copy of the start command: a file of this name in the
// run's private directory, which the emulator mounts as scriptDrive. The
// emulator runs it and not the game directory's DSTART.BAT, which another
// instance in the same directory may have added its line to meanwhile.
inline constexpr const char* scriptCopyName = "DSTART.BAT";
inline constexpr char scriptDrive = 'd';

// The configuration file text for the emulator (started with the
// dialect's arguments around FILE, see emulatorArguments): the dialect's
// own settings lines, [ipx] or [serial] settings for the link (a
// null-modem host's line with the dialect's options), then [autoexec]
// that mounts `gameDirectory` as C: and `scriptDirectory` (which holds
// scriptCopyName) as scriptDrive (by the dialect's mount rule first
// unmounting what the player's own settings mounted there), changes to C:,
// starts the IPX server or connects to it, calls the copy of the start
// command and leaves the emulator. Both directories must be mountable and
// a join host a host name (all checked before, see isMountable and
// isHostName); a '%' of a directory is doubled, since the emulator's
// start-up script expands %NAME% like a batch file.
std::string emulatorConfig(const GameLink& link, const PlayOptions& options, std::string_view gameDirectory,
                           std::string_view scriptDirectory, const EmulatorDialect& dialect = fallbackDialect());

}  // namespace kalt
