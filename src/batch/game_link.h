#pragma once
// The game's link: which kind of link the start command of the settings
// asks for, which of the game's programs it starts, and which side of the
// link listens.

#include <string_view>

#include "settings/play_options.h"
#include "settings/settings.h"

namespace kalt {

// The kinds of link a start command asks for.
enum class LinkKind { none, ipx, nullModem, modemAnswer, modemDial };

struct GameLink {
    LinkKind kind = LinkKind::none;
    int comPort = 0;  // 1..4 for the serial kinds, 0 otherwise
    bool operator==(const GameLink&) const = default;
};

// The link of the start command the settings give, decided as the command
// builder decides it (buildGameLine): singlePlayer 1 none; otherwise
// network 0 a serial link on comPort (with nullModem 0 a modem that answers
// for answerMode 1 and dials for answerMode 0), and any other network IPX.
GameLink linkOfSettings(const LaunchSettings& settings);

// The game's program a DSTART.BAT line of this link starts, as the DOS
// name the file module looks up in any case: "DOOM.EXE", "IPXSETUP.EXE"
// or "SERSETUP.EXE".
std::string_view gameProgram(const GameLink& link);

// Whether this side of the link listens on the port (and so needs it free):
// an IPX or null-modem host, an answering modem.
bool listensOnPort(const GameLink& link, const PlayOptions& options);

// Whether the port is UDP (IPX) rather than TCP (the serial links).
inline bool usesUdp(const GameLink& link) { return link.kind == LinkKind::ipx; }

}  // namespace kalt
