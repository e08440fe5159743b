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
//
// A host's launcher that runs a null-modem or modem game (its emulator on
// TCP) answers a registration sent to the game's port with the line of
// that game (wire/host_game.h) as one datagram.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "play/net/resolver.h"
#include "wire/socket.h"
#include "play/net/udp_link.h"
#include "wire/host_game.h"

namespace kalt {

inline constexpr std::size_t ipxHeaderSize = 30;

// The registration a DOSBox IPX client sends its server.
std::vector<unsigned char> ipxRegistration();

// Whether `datagram` is the server's answer to ipxRegistration(): at least
// a header, checksum FFFFh, destination socket 2 and a destination node
// that is not 0 (so the registration itself sent back is none).
bool isIpxRegistrationAnswer(const std::vector<unsigned char>& datagram);

// Whether `datagram` is a registration as ipxRegistration() makes it (what
// a DOSBox IPX client sends its server first): checksum FFFFh, destination
// network 0, node 0, socket 2.
bool isIpxRegistration(const std::vector<unsigned char>& datagram);

// What one registration of an IpxProbe brought.
enum class IpxAnswer {
    answered,  // the server's answer
    hostGame,  // no IPX server: the host's launcher said which game it runs (heardGame())
    refused,  // the system's report that nothing takes datagrams on the port
    silent,  // nothing that counts within the wait
    nameNotYet,  // the name service asks to try again (Lookup::tryLater)
    failed,  // the name cannot be found, or no UDP socket could be had
};

// A joiner's registrations at the IPX server at `host`, UDP `port`, over
// one socket (not inherited by the emulator); the name is looked up with
// `resolve` until it is found.
class IpxProbe {
public:
    IpxProbe(const std::string& host, int port, Resolver resolve = systemResolver());
    ~IpxProbe();
    IpxProbe(const IpxProbe&) = delete;
    IpxProbe& operator=(const IpxProbe&) = delete;

    // Sends one registration and waits at most `wait` for the server's
    // answer (an answer to an earlier registration counts too); refused
    // comes as soon as the system reports it. For failed and nameNotYet,
    // `error` says why (HostAddresses::why(), or "cannot open a UDP socket
    // to HOST:PORT").
    IpxAnswer ask(std::chrono::milliseconds wait, std::string& error);
    // What the host's launcher said it runs, after hostGame.
    const net::HostGame& heardGame() const { return heard_; }

private:
    net::NetworkInUse network_;
    std::string host_;
    int port_;
    Resolver resolve_;
    std::unique_ptr<UdpLink> link_;  // once the name is found
    net::HostGame heard_;
};

}  // namespace kalt
