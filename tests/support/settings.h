#pragma once
// The settings record as the tests start from it.

#include "settings/settings.h"

namespace kalt::test {

// The setup screens, the modem screen in each of its two modes.
enum class Kind { single, network, nullModem, modemAnswer, modemDial };

// The record as the setup screen of `kind` leaves it on entry: the
// defaults of resetSettings, 2 players on port 0, the screen's connect flags.
inline LaunchSettings entered(Kind kind) {
    LaunchSettings s;
    resetSettings(s);
    s.players = 2;
    s.ipxPort = 0;
    s.network = kind == Kind::network ? 1 : 0;
    s.nullModem = kind == Kind::nullModem ? 1 : 0;
    s.singlePlayer = kind == Kind::single ? 1 : 0;
    s.answerMode = kind == Kind::modemAnswer ? 1 : 0;
    return s;
}

// The fixed texts of skillNames and comArgs, the other tables empty.
inline Tables fixedTables() {
    Tables t;
    fillFixedTables(t);
    return t;
}

}  // namespace kalt::test
