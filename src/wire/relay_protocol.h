#pragma once
// The relay's control protocol: text lines of at most maxLineBytes bytes,
// each ended by a line feed (a carriage return before it is taken away).
//
//   host -> relay   KALTRELAY 1 ROOM ipx N        (N players, 2 to 4)
//                   KALTRELAY 1 ROOM nullmodem
//                   KALTRELAY 1 ROOM modem
//   or, telling the host's game and its claim:
//                   KALTRELAY 1 ROOM ipx N GAMEPORT P KEY HEX32 [WANT ROOMPORT]
//                   KALTRELAY 1 ROOM nullmodem KEY HEX32 [WANT ROOMPORT]
//                   KALTRELAY 1 ROOM modem KEY HEX32 [WANT ROOMPORT]
//   relay -> host   OK PORT ROOMPORT SEEN ADDR TOKEN HEX32
//                   OK PORT ROOMPORT SEEN ADDR TOKEN HEX32 KEEP SECONDS
//                                                 (the answer to the second form)
//                   ERR reason words              (and the relay closes)
//   later:          CLOSED reason words           (the room ends; the relay closes)
//
// ADDR is the host's address as the relay sees it (its outside address);
// TOKEN is 128 random bits in 32 lower-case hex digits, the secret of the
// answering side of a modem room. The host keeps the control connection
// open for as long as the room is wanted and sends nothing more on it.
//
// P is the network game's (8) Port # (0 to 9). KEY is the host's own
// secret (32 lower-case hex digits, kept by its launcher): once the room
// has closed, the relay keeps its port for KEEP seconds for the host that
// names the same KEY again, and gives it to no one else meanwhile. WANT
// is the port the host had last time: given again when it is free. A
// relay that knows only the first form answers the second with
// "ERR bad request"; the launcher then asks again with the first.
//
// A joiner may ask about a room before its game starts (room_question.h).
//
// On a modem room's port the answering side sends `KALTANSWER TOKEN` first
// and then waits for the line `CALL`; after it the bytes are the caller's.
//
// Pure functions: parsing and forming lines, and taking lines out of bytes
// as they arrive. Server and client both use them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalt::net {

inline constexpr int relayControlPort = 19214;
inline constexpr int relayProtocolVersion = 1;
// The longest line, its line feed included.
inline constexpr std::size_t maxLineBytes = 200;
inline constexpr std::size_t tokenHexDigits = 32;

enum class RoomKind { ipx, nullModem, modem };

struct RoomRequest {
    RoomKind kind = RoomKind::ipx;
    int players = 2;  // for ipx: 2 to 4; the serial links have two
    // The second form, when `key` is set: the game's (8) Port # (ipx),
    // the host's claim, and the room port it had last time (0: none).
    int gamePort = 0;
    std::string key{};
    int want = 0;
    bool operator==(const RoomRequest&) const = default;
};

struct RoomOffer {
    int port = 0;       // the room's port, 1 to 65535
    std::string seen;   // the host's address as the relay saw it
    std::string token;  // tokenHexDigits lower-case hex digits
    int keepSeconds = 0;  // how long the port is kept for the host's next game; 0: not
    bool operator==(const RoomOffer&) const = default;
};

// A relay's answer to a RoomRequest: an offer, or the reason of a refusal.
struct RelayReply {
    std::optional<RoomOffer> offer;
    std::string error;  // set when offer is empty
};

// "ipx", "nullmodem", "modem".
std::string_view roomKindName(RoomKind kind);

// The lines without their line feed; formatted lines end with one.
std::optional<RoomRequest> parseRoomRequest(std::string_view line);
std::string formatRoomRequest(const RoomRequest& request);

std::optional<RelayReply> parseRelayReply(std::string_view line);
std::string formatOffer(const RoomOffer& offer);
// `reason`: printable ASCII words; anything else is replaced by "refused".
std::string formatError(std::string_view reason);

// "CLOSED reason" before the relay ends a held room's connection: the
// reason, or std::nullopt when `line` is no such line.
std::optional<std::string> parseClosedLine(std::string_view line);
std::string formatClosedLine(std::string_view reason);

std::optional<std::string> parseAnswerLine(std::string_view line);
std::string formatAnswerLine(std::string_view token);
inline constexpr std::string_view callLine = "CALL\n";
inline constexpr std::string_view answerPrefix = "KALTANSWER ";

// Whether `text` is a token: tokenHexDigits lower-case hex digits.
bool isToken(std::string_view text);
// Whether `text` is a numeric IPv4 or IPv6 address as the relay writes one
// (digits, dots, hex digits and colons; at most 45 characters).
bool isAddressText(std::string_view text);

// Collects bytes and hands out whole lines.
class LineBuffer {
public:
    enum class Take { none, line, tooLong };
    // Adds received bytes (the caller takes lines after each add, so what
    // is kept stays within one read and one line).
    void add(std::string_view bytes);
    // The next whole line (without its line end) into `line`; `tooLong` once
    // maxLineBytes have come without a line feed (the buffer is then spent).
    Take take(std::string& line);
    // What came after the lines taken so far.
    const std::string& rest() const { return pending_; }
    void clear() { pending_.clear(); overflow_ = false; }

private:
    std::string pending_;
    bool overflow_ = false;
};

}  // namespace kalt::net
