#pragma once
// A joiner waits for its host before the emulator starts: an IPX joiner
// until the host's IPX server answers, a null-modem joiner until the host
// listens (waitForListener). The wait is bounded, shows one status line,
// and Ctrl-C gives it up.


#include <string>

#include "batch/game_link.h"
#include "settings/play_options.h"

namespace kalt {

// How long a joiner waits for its host: joinWaitSeconds, or fewer seconds
// when `environmentValue` ($KALT_JOIN_WAIT, for tests) is a number from 1
// to joinWaitSeconds; anything else counts as not set.
int joinWaitLimit(const char* environmentValue);

// Whether this side of `link` joins a host it must wait for: an IPX or
// null-modem joiner.
bool waitsForHost(const GameLink& link, const PlayOptions& options);

// The status line of the wait on standard output:
// "Waiting for HOST:PORT ... (Ctrl-C gives up)".
void showWaitingLine(const PlayOptions& options);

// Waits for the host of a joiner (waitsForHost); false with `error` set
// when it never answered.
bool waitForHost(const GameLink& link, const PlayOptions& options, std::string& error);

}  // namespace kalt
