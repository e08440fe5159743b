#pragma once
// The IPX server is the one of DOSBox's IPX tunnel: IPX packets in UDP
// datagrams, each an IPX header (30 bytes, numbers high byte first) and the
// data. A client registers by sending a bare header whose checksum field is
// FFFFh, whose destination is network 0, node 0 and socket 2 (the echo
// socket), and whose source is network 0, node 0 and socket 2; the server
// gives the client a place in its table and answers with a header of
// checksum FFFFh, destination socket 2 and, as destination node, the
// client's IPv4 address and UDP port as the server saw them (not 0). The
// server keeps every place until it ends; the probe holds one, like a
// player who has left, and is sent the game's broadcasts, which its closed
// port drops. It never sends the game anything, so no player counts it.

#include <cstddef>
#include <string>
#include <vector>

namespace kalt {

inline constexpr std::size_t ipxHeaderSize = 30;

// The registration a DOSBox IPX client sends its server.
std::vector<unsigned char> ipxRegistration();

// Whether `datagram` is the server's answer to ipxRegistration(): at least
// a header, checksum FFFFh, destination socket 2 and a destination node
// that is not 0 (so the registration itself sent back is none).
bool isIpxRegistrationAnswer(const std::vector<unsigned char>& datagram);

// Waits until the IPX server at `host`, UDP `port`, answers a registration,
// or `seconds` pass: the registration goes again after a refusal (nothing
// listens there yet: once every half second) or a second of silence. False
// with `error` set when the server never answered or the name cannot be
// resolved.
bool waitForIpxServer(const std::string& host, int port, int seconds, std::string& error);

}  // namespace kalt
