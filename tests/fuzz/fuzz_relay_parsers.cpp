// The relay's parsers (and the line of a host's game) on any bytes: the first byte picks the parser, the
// rest is its input. Each parse must hold its own promises: what parses
// formats back to the same line, a datagram's kind agrees with its bytes,
// and the line buffer never keeps more than a read and one line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/host_game.h"
#include "wire/relay_protocol.h"
#include "relay/ipx_datagram.h"

namespace {

void check(bool promise) {
    if (!promise) std::abort();
}

void lines(std::string_view text) {
    if (const auto request = kalt::net::parseRoomRequest(text)) {
        std::string formatted = kalt::net::formatRoomRequest(*request);
        formatted.pop_back();
        check(formatted == text);
    }
    if (const auto reply = kalt::net::parseRelayReply(text); reply && reply->offer) {
        std::string formatted = kalt::net::formatOffer(*reply->offer);
        formatted.pop_back();
        check(formatted == text);
        check(kalt::net::isToken(reply->offer->token) && kalt::net::isAddressText(reply->offer->seen));
    }
    if (const auto game = kalt::net::parseHostGame(text)) {
        std::string formatted = kalt::net::formatHostGame(*game);
        check(kalt::net::parseHostGameMessage(formatted) == game && formatted.size() <= kalt::net::longestHostGameMessage);
        formatted.pop_back();
        check(formatted == text);
    }
    if (const auto token = kalt::net::parseAnswerLine(text)) check(kalt::net::formatAnswerLine(*token) == std::string(text) + "\n");
    const std::string error = kalt::net::formatError(text);
    check(error.size() <= kalt::net::maxLineBytes && error.back() == '\n' &&
          error.find('\n') == error.size() - 1);
}

void buffer(std::string_view bytes) {
    kalt::net::LineBuffer buffer;
    std::string line;
    // In reads of up to 37 bytes, as a socket might hand them out.
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1 + static_cast<unsigned char>(bytes[0]) % 37);
        buffer.add(bytes.substr(0, n));
        bytes.remove_prefix(n);
        kalt::net::LineBuffer::Take take;
        while ((take = buffer.take(line)) == kalt::net::LineBuffer::Take::line) {
            check(line.size() < kalt::net::maxLineBytes && line.find('\n') == std::string::npos);
            lines(line);
        }
        check(buffer.rest().size() < kalt::net::maxLineBytes + 37);
    }
}

void datagram(const std::uint8_t* data, std::size_t size) {
    const kalt::relay::IpxDatagram d = kalt::relay::readIpxDatagram({data, size});
    if (d.kind == kalt::relay::IpxKind::malformed) return;
    check(size >= kalt::relay::ipxHeaderBytes && size <= kalt::relay::ipxMaxBytes);
    check(((data[2] << 8) | data[3]) == static_cast<int>(size));
    if (d.kind == kalt::relay::IpxKind::registration) {
        const auto answer = kalt::relay::ipxRegistrationAnswer(d.source, d.destination);
        check(answer.size() <= size);  // never more than was sent
        check(kalt::relay::readIpxDatagram(answer).kind != kalt::relay::IpxKind::malformed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: lines(text); break;
    case 1: buffer(text); break;
    default: datagram(data + 1, size - 1); break;
    }
    return 0;
}
