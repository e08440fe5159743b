#pragma once
// The bed's own small network parts: sockets made in a namespace of the bed
// and used from any thread, with bounded waits; the relay's control
// protocol spoken the way a host speaks it (written out here, not taken
// from the program, so that the relay is held to its lines); and the
// answering side of a modem room, which connects out to the room and, once
// called, to an emulator's modem on its own machine.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "relay_bed/relay_bed.h"

namespace kalt::test {

using Ns = RelayBed::Ns;

// A TCP connection from `ns` to address:port within `timeoutMs`; an empty
// Fd when it was refused, unreachable or timed out.
Fd connectFrom(const RelayBed& bed, Ns ns, const std::string& address, int port, int timeoutMs);
// A listening TCP socket, or a UDP socket bound, on `port` of every
// address of `ns`.
Fd listenIn(const RelayBed& bed, Ns ns, int port);
Fd udpIn(const RelayBed& bed, Ns ns, int port = 0, const std::string& address = "");

bool sendAll(int fd, const std::string& bytes);
// What arrives on the stream `fd` until `until` is in it, the other side
// closes or `timeoutMs` pass.
std::string receiveUntil(int fd, const std::string& until, int timeoutMs);
void sendDatagram(int fd, const std::string& address, int port, const std::string& bytes);
// The next datagram within `timeoutMs`, and who sent it ("ADDR:PORT").
std::optional<std::string> receiveDatagram(int fd, int timeoutMs, std::string* from = nullptr);
// Accepts one connection on the listening `fd` within `timeoutMs`.
Fd acceptWithin(int fd, int timeoutMs);

// A room held at the relay: its control connection stays open while the
// object lives.
struct RoomOffer {
    int port = 0;
    std::string seen;
    std::string token;
};
class RoomHold {
public:
    RoomHold() = default;
    RoomHold(Fd control, RoomOffer offer) : control_(std::move(control)), offer_(std::move(offer)) {}
    const RoomOffer& offer() const { return offer_; }
    int port() const { return offer_.port; }
    bool held() const { return control_.isOpen(); }
    void release() { control_.reset(); }

private:
    Fd control_;
    RoomOffer offer_;
};

// Asks the relay for a room with the control line `request` (its line feed
// is added) from `ns`; the room, or nullopt with the relay's reply (or what
// went wrong) in `reply`.
std::optional<RoomHold> askRoom(const RelayBed& bed, Ns ns, const std::string& request, std::string& reply);

// The answering side of a modem room: from `ns` it connects to the room,
// sends KALTANSWER and the token and waits for CALL; then it connects to
// 127.0.0.1:modemPort (the answering emulator's modem) and passes bytes
// both ways until one side closes or `limitMs` pass.
class AnswerBridge {
public:
    AnswerBridge(const RelayBed& bed, Ns ns, const RoomOffer& room, int modemPort, int limitMs);
    ~AnswerBridge();
    AnswerBridge(const AnswerBridge&) = delete;
    AnswerBridge& operator=(const AnswerBridge&) = delete;
    // What happened, one line a step ("called", "connected to the modem", ...).
    std::string story() const;
    bool called() const { return called_; }

private:
    void serve(Fd room, Fd modem, std::string token, int modemPort, int limitMs);

    std::atomic<bool> stop_{false};
    std::atomic<bool> called_{false};
    mutable std::mutex storyLock_;
    std::string story_;
    std::thread thread_;
};

}  // namespace kalt::test
