#pragma once
// The settings every DOSBox the tests start on their own shares (without
// the launcher, which writes its own): no window of its own size, no
// sound, no sound card, no MIDI.

#include <string_view>

namespace kalt::test {

inline constexpr std::string_view quietDosbox =
    "[sdl]\nfullscreen=false\noutput=surface\n"
    "[mixer]\nnosound=true\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[sblaster]\nsbtype=none\n"
    "[gus]\ngus=false\n"
    "[midi]\nmpu401=none\nmididevice=none\n";

}  // namespace kalt::test
