#pragma once
// A host's claim on its room at a relay, kept for its next game: the
// host's own secret (the KEY of its room requests, wire/relay_protocol.h)
// and, for each relay it played through, the room port it had there last.
// One file in the state directory, beside the emulator's logs:
// $XDG_STATE_HOME/kaltstartbord/relay-rooms (~/.local/state/... without
// it) on Unix, %LOCALAPPDATA%\kaltstartbord\relay-rooms on Windows. Its
// lines:
//
//   KEY HEX32
//   ROOM RELAY CONTROLPORT ROOMPORT      (the latest first, at most 16)
//
// The file is this user's only (mode 0600, made anew and renamed over the
// old one, never written or read through a link); the key is never shown
// nor logged. Its place and form here; the file itself in
// relay_claim_unix.cpp and relay_claim_windows.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

struct RelayClaims {
    struct Room {
        std::string relay;  // the relay's name as given with --relay
        int controlPort = 0;
        int roomPort = 0;
        bool operator==(const Room&) const = default;
    };
    std::string key;  // empty: none yet
    std::vector<Room> rooms;
    bool operator==(const RelayClaims&) const = default;
};

inline constexpr std::size_t mostClaimedRooms = 16;

// The file's text read back; what is not one of its lines is left out.
RelayClaims parseRelayClaims(std::string_view text);
std::string formatRelayClaims(const RelayClaims& claims);

// The room port last had at `relay` (its control port `controlPort`); 0
// when none.
int claimedRoom(const RelayClaims& claims, const std::string& relay, int controlPort);
// `claims` with `roomPort` the latest at `relay`.
void rememberRoom(RelayClaims& claims, const std::string& relay, int controlPort, int roomPort);

// A new key: 128 bits from the system's random source, as 32 lower-case
// hex digits; empty when the system gives none.
std::string newRelayKey();

// The claims kept in the state directory, with a new key when the file
// holds none (or cannot be read).
RelayClaims loadRelayClaims();
// Keeps `claims` in the state directory; false when it cannot (then the
// next game simply gets a room of the relay's choice).
bool saveRelayClaims(const RelayClaims& claims);

}  // namespace kalt
