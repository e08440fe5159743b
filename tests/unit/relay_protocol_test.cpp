// The relay's control lines and the IPX tunnel's datagrams, parsed and formed.

#include <gtest/gtest.h>

#include "wire/relay_protocol.h"
#include "relay/ipx_datagram.h"
#include "relay/relay_options.h"

namespace kalt {
namespace {

using net::RoomKind;
using net::RoomRequest;

// A formatted request ends in a line feed, while the parser takes the bare line, so each round
// trip strips it first. Every request has exactly one accepted spelling.
TEST(RelayProtocol, RoomRequestsRoundTripAndNothingElseParses) {
    for (const RoomRequest& r : {RoomRequest{RoomKind::ipx, 2}, RoomRequest{RoomKind::ipx, 4},
                                 RoomRequest{RoomKind::nullModem, 2}, RoomRequest{RoomKind::modem, 2}}) {
        std::string line = net::formatRoomRequest(r);
        // An assertion that stops the test, since the pop_back below would otherwise cut a real
        // character and blame the parser for it.
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        // An empty optional never equals a request, so a refusal of a valid line fails here as
        // well.
        EXPECT_EQ(net::parseRoomRequest(line), r) << line;
    }
    EXPECT_EQ(net::formatRoomRequest({RoomKind::ipx, 3}), "KALTRELAY 1 ROOM ipx 3\n");
    // Most entries are one slip away from a valid line: player counts 1 and 5 lie just outside 2
    // to 4, "03" and "+3" are other spellings of 3, and a stray blank, tab, other version, changed
    // case or count after modem is refused too.
    for (const char* bad : {"", "KALTRELAY 1 ROOM ipx", "KALTRELAY 1 ROOM ipx 1", "KALTRELAY 1 ROOM ipx 5",
                            "KALTRELAY 1 ROOM ipx 03", "KALTRELAY 1 ROOM ipx +3", "KALTRELAY 1 ROOM ipx 3 ",
                            " KALTRELAY 1 ROOM modem", "KALTRELAY 1 ROOM  modem", "KALTRELAY 2 ROOM modem",
                            "kaltrelay 1 ROOM modem", "KALTRELAY 1 ROOM modem 2", "KALTRELAY 1 ROOM nullmodem\t",
                            "KALTRELAY 1 ROOM IPX 2", "KALTRELAY 1 ROOM serial"}) {
        EXPECT_FALSE(net::parseRoomRequest(bad)) << bad;
    }
}

TEST(RelayProtocol, RepliesRoundTripAndBadOnesAreRefused) {
    // The token is 32 lowercase hexadecimal digits, and the port is written in decimal.
    const net::RoomOffer offer{19301, "203.0.113.5", "0123456789abcdef0123456789abcdef"};
    std::string line = net::formatOffer(offer);
    EXPECT_EQ(line, "OK PORT 19301 SEEN 203.0.113.5 TOKEN 0123456789abcdef0123456789abcdef\n");
    line.pop_back();
    const auto reply = net::parseRelayReply(line);
    // Both levels are tested before the dereference below: the outer optional says the line was
    // understood, the inner one that it was an offer rather than an error.
    ASSERT_TRUE(reply && reply->offer);
    EXPECT_EQ(*reply->offer, offer);
    // The colons of an IPv6 address must survive, because the fields are separated by blanks only.
    const auto six = net::parseRelayReply("OK PORT 19301 SEEN 2001:db8::1 TOKEN 0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(six && six->offer);
    EXPECT_EQ(six->offer->seen, "2001:db8::1");

    const auto refused = net::parseRelayReply("ERR too many rooms from your address");
    ASSERT_TRUE(refused);
    // An ERR line is a valid reply, so the result holds a value whose offer is empty and whose
    // error is the text after "ERR ".
    EXPECT_FALSE(refused->offer);
    EXPECT_EQ(refused->error, "too many rooms from your address");
    EXPECT_EQ(net::formatError("full"), "ERR full\n");
    // A line feed inside the text would split the reply into two control lines, so the whole text
    // is replaced by a fixed word.
    EXPECT_EQ(net::formatError("bad\nline"), "ERR refused\n");

    // Ports 0 and 65536 are the neighbours of the valid range 1 to 65535. The others have an ERR
    // without text, an address with characters no address has, an uppercase or 16-digit token, or
    // no token at all.
    for (const char* bad : {"OK", "ERR ", "ERR", "OK PORT 0 SEEN 203.0.113.5 TOKEN 0123456789abcdef0123456789abcdef",
                            "OK PORT 65536 SEEN 203.0.113.5 TOKEN 0123456789abcdef0123456789abcdef",
                            "OK PORT 19301 SEEN host;rm TOKEN 0123456789abcdef0123456789abcdef",
                            "OK PORT 19301 SEEN 203.0.113.5 TOKEN 0123456789ABCDEF0123456789abcdef",
                            "OK PORT 19301 SEEN 203.0.113.5 TOKEN 0123456789abcdef",
                            "OK PORT 19301 SEEN 203.0.113.5"}) {
        EXPECT_FALSE(net::parseRelayReply(bad)) << bad;
    }
}

// The parser returns the token itself, so a caller needs no further cutting. A trailing blank or a
// token of 31 digits makes the whole line invalid.
TEST(RelayProtocol, AnswerLinesCarryATokenOnly) {
    const std::string token = "00112233445566778899aabbccddeeff";
    std::string line = net::formatAnswerLine(token);
    ASSERT_EQ(line, "KALTANSWER " + token + "\n");
    line.pop_back();
    EXPECT_EQ(net::parseAnswerLine(line), token);
    EXPECT_FALSE(net::parseAnswerLine("KALTANSWER " + token + " "));
    EXPECT_FALSE(net::parseAnswerLine("KALTANSWER " + token.substr(1)));
    EXPECT_FALSE(net::parseAnswerLine("KALTANSWER"));
}

// Bytes arrive in pieces of any size: add appends them, and take hands out one line per call until
// no complete one is left.
TEST(RelayProtocol, LineBufferHandsOutWholeLinesAndRefusesLongOnes) {
    net::LineBuffer lines;
    std::string line;
    lines.add("KALTRELAY 1 ");
    EXPECT_EQ(lines.take(line), net::LineBuffer::Take::none);
    // This one piece completes the first line, brings a second whole one and starts a third. The
    // carriage return before a line feed is dropped along with it.
    lines.add("ROOM modem\r\nCALL\nrest");
    ASSERT_EQ(lines.take(line), net::LineBuffer::Take::line);
    EXPECT_EQ(line, "KALTRELAY 1 ROOM modem");
    ASSERT_EQ(lines.take(line), net::LineBuffer::Take::line);
    EXPECT_EQ(line, "CALL");
    EXPECT_EQ(lines.take(line), net::LineBuffer::Take::none);
    // Bytes after the last line taken are not lost; they stay readable although no line feed has
    // ended them.
    EXPECT_EQ(lines.rest(), "rest");

    // 199 bytes and the line feed: the longest line; one more is too long.
    net::LineBuffer longest;
    longest.add(std::string(199, 'a') + "\n");
    EXPECT_EQ(longest.take(line), net::LineBuffer::Take::line);
    net::LineBuffer tooLong;
    tooLong.add(std::string(200, 'a') + "\n");
    EXPECT_EQ(tooLong.take(line), net::LineBuffer::Take::tooLong);
    // With 200 bytes and no line feed yet, no valid line can come of it, so the refusal doesn't
    // wait for the end. A peer that never ends its line is thus caught.
    net::LineBuffer endless;
    endless.add(std::string(200, 'a'));
    EXPECT_EQ(endless.take(line), net::LineBuffer::Take::tooLong);
    endless.add("\n");
    // The refusal lasts: a line feed that arrives later doesn't turn the overlong bytes into a
    // line.
    EXPECT_EQ(endless.take(line), net::LineBuffer::Take::tooLong);
}

// Builds an IPX header followed by zero bytes. The real size and the length written into the
// header are separate arguments, so that a case can make them disagree. The size must be at least
// 28, as the source node is written to bytes 22 to 27.
std::vector<std::uint8_t> header(std::size_t size, std::uint16_t length, std::uint16_t socket,
                                 const relay::IpxNode& destination) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = bytes[1] = 0xff;
    // Numbers go high byte first: a length of 1500 is stored as 0x05, 0xdc.
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    std::copy(destination.begin(), destination.end(), bytes.begin() + 10);
    bytes[16] = static_cast<std::uint8_t>(socket >> 8);
    bytes[17] = static_cast<std::uint8_t>(socket);
    for (int i = 0; i < 6; ++i) bytes[22 + i] = static_cast<std::uint8_t>(0x10 + i);
    return bytes;
}

TEST(RelayIpxDatagram, KnowsRegistrationsBroadcastsUnicastsAndMalformedOnes) {
    const relay::IpxNode zero{}, all{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, peer{198, 51, 100, 7, 0x4a, 0x38};
    struct Case {
        std::vector<std::uint8_t> bytes;
        relay::IpxKind kind;
    };
    // A registration needs both socket 2 and the zero destination; with only one of them the
    // datagram is a unicast. The length field must equal the real size, and sizes run from 30 to
    // 1500, so 29 and 1501 are malformed, as are 31 bytes that claim 30.
    const Case cases[] = {
        {header(30, 30, 2, zero), relay::IpxKind::registration},
        {header(100, 100, 2, zero), relay::IpxKind::registration},
        {header(40, 40, 2, peer), relay::IpxKind::unicast},  // the echo socket of a real node
        {header(40, 40, 0x869c, zero), relay::IpxKind::unicast},
        {header(40, 40, 0x869c, all), relay::IpxKind::broadcast},
        {header(1500, 1500, 0x869c, peer), relay::IpxKind::unicast},
        {header(29, 29, 2, zero), relay::IpxKind::malformed},
        {header(31, 30, 2, zero), relay::IpxKind::malformed},
        {header(40, 41, 0x869c, peer), relay::IpxKind::malformed},
        {header(1501, 1501, 0x869c, peer), relay::IpxKind::malformed},
        {{}, relay::IpxKind::malformed},
    };
    for (const Case& c : cases) {
        const relay::IpxDatagram d = relay::readIpxDatagram(c.bytes);
        EXPECT_EQ(d.kind, c.kind) << c.bytes.size();
        // A malformed datagram may be too short to hold a source node, so nothing is expected of
        // that field.
        if (c.kind != relay::IpxKind::malformed) {
            EXPECT_EQ(d.source, (relay::IpxNode{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
        }
    }
    EXPECT_EQ(relay::readIpxDatagram(header(40, 40, 0x869c, peer)).destination, peer);
}

TEST(RelayIpxDatagram, AnswersARegistrationAsDosboxDoes) {
    const relay::IpxNode client = relay::ipxNodeOf({203, 0, 113, 9}, 40000);
    // Port 40000 is 0x9c40, which gives the last two bytes.
    EXPECT_EQ(client, (relay::IpxNode{203, 0, 113, 9, 0x9c, 0x40}));
    const auto answer = relay::ipxRegistrationAnswer(client, relay::ipxNodeOf({0, 0, 0, 0}, 19300));
    const std::array<std::uint8_t, 30> expected = {
        0xff, 0xff, 0x00, 0x1e, 0x00, 0x00,                    // checksum, length 30, control, type
        0x00, 0x00, 0x00, 0x00, 203, 0, 113, 9, 0x9c, 0x40,    // destination: network 0, the client's node
        0x00, 0x02,                                            // socket 2
        0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x4b, 0x64,        // source: network 1, the server's node
        0x00, 0x02};
    EXPECT_EQ(answer, expected);
    // The answer is what a DOSBox client takes for one: not a registration itself.
    EXPECT_EQ(relay::readIpxDatagram(answer).kind, relay::IpxKind::unicast);
}

TEST(RelayOptions, ReadsItsCommandLine) {
    // A value may follow its option as the next word or after an equals sign. Repeated --bind
    // options add up in the order given.
    const auto run = relay::parseRelayCommandLine({"--port", "2000", "--room-ports=3000-3009", "--bind", "127.0.0.1",
                                                   "--bind", "::1", "--idle-seconds", "5"});
    ASSERT_EQ(run.action, relay::RelayCommand::Action::run) << run.error;
    EXPECT_EQ(run.options.controlPort, 2000);
    EXPECT_EQ(run.options.roomFirst, 3000);
    // Both ends of the range count: 3000 to 3009 are ten ports, one per room.
    EXPECT_EQ(run.options.roomCount(), 10);
    EXPECT_EQ(run.options.binds, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(run.options.idleSeconds, 5);
    const auto defaults = relay::parseRelayCommandLine({});
    EXPECT_EQ(defaults.options.controlPort, 19214);
    EXPECT_EQ(defaults.options.roomFirst, 19300);
    EXPECT_EQ(defaults.options.roomLast, 20299);
    EXPECT_EQ(defaults.options.graceSeconds, 30);
    EXPECT_EQ(defaults.options.idleSeconds, 600);
    // Help wins over version even when it comes second.
    EXPECT_EQ(relay::parseRelayCommandLine({"--version", "--help"}).action, relay::RelayCommand::Action::help);
    // Each list spoils one thing: a negative port, a range without its end, an incomplete address,
    // a word for a number, a value given to a flag, and an unknown option.
    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--port", "-1"}, {"--room-ports", "5-"}, {"--bind", "1.2.3"},
          {"--grace-seconds", "x"}, {"--help=1"}, {"-p"}}) {
        const auto refused = relay::parseRelayCommandLine(bad);
        EXPECT_EQ(refused.action, relay::RelayCommand::Action::refuse) << bad[0];
        // The error text stays on a single line.
        EXPECT_EQ(refused.error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace kalt
