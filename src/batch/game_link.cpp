#include "batch/game_link.h"

namespace kalt {

GameLink linkOfSettings(const LaunchSettings& settings) {
    if (settings.singlePlayer == 1) return GameLink{};
    if (settings.network != 0) return GameLink{LinkKind::ipx, 0};
    GameLink link{LinkKind::nullModem, settings.comPort};
    if (settings.nullModem == 0 && settings.answerMode == 1) link.kind = LinkKind::modemAnswer;
    if (settings.nullModem == 0 && settings.answerMode == 0) link.kind = LinkKind::modemDial;
    return link;
}

std::string_view gameProgram(const GameLink& link) {
    switch (link.kind) {
    case LinkKind::none:
        return "DOOM.EXE";
    case LinkKind::ipx:
        return "IPXSETUP.EXE";
    case LinkKind::nullModem:
    case LinkKind::modemAnswer:
    case LinkKind::modemDial:
        return "SERSETUP.EXE";
    }
    return "DOOM.EXE";
}

bool listensOnPort(const GameLink& link, const PlayOptions& options) {
    switch (link.kind) {
    case LinkKind::ipx:
    case LinkKind::nullModem:
        return options.hosts();
    case LinkKind::modemAnswer:
        return true;
    case LinkKind::none:
    case LinkKind::modemDial:
        return false;
    }
    return false;
}

}  // namespace kalt
