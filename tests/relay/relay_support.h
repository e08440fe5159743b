#pragma once
// The relay under test and its clients: the program started with free
// test ports on 127.0.0.1 and short times, its log lines read back, a host
// on its control port, IPX clients as DOSBox's IPX tunnel sends them, and
// TCP clients of the serial rooms. Every wait is bounded.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/socket_io.h"

namespace kalt::test {

inline constexpr int roomPorts = 8;

class RelayProcess {
public:
    // Starts the relay with `extra` options beside --port, --room-ports
    // and --bind 127.0.0.1, and waits until it takes connections; with
    // `fileLimit`, under that limit of open descriptors (soft and hard).
    explicit RelayProcess(const std::vector<std::string>& extra = {}, int fileLimit = 0);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    int controlPort() const { return control_; }
    pid_t pid() const { return pid_; }
    int firstRoomPort() const { return firstRoom_; }
    bool started() const { return pid_ > 0 && ready_; }
    // Waits up to timeoutMs for a log line holding `text`.
    bool waitForLog(const std::string& text, int timeoutMs = 3000);
    // Everything logged so far.
    const std::string& log();
    // SIGTERM, then waits for the end: the exit status, or -1.
    int stop();

private:
    void readLog(int timeoutMs);
    pid_t pid_ = -1;
    int logFd_ = -1;
    int control_ = 0;
    int firstRoom_ = 0;
    bool ready_ = false;
    std::string log_;
};

// Writes all of `bytes`; false on failure.
bool sendAll(int fd, const std::string& bytes);
// Reads one line (without its line feed) within timeoutMs; empty on EOF or timeout.
std::string readLine(int fd, int timeoutMs = 3000);
// Reads whatever comes within timeoutMs, until `want` bytes have come or
// the other side closes.
std::string readFor(int fd, std::size_t want, int timeoutMs = 3000);
// Whether the other side closes (read gives 0 or a reset) within timeoutMs.
bool closedWithin(int fd, int timeoutMs);
// The relay's answer to a joiner's question about room `port`, asked on
// its control port; "" when none came.
std::string askRoom(int controlPort, int port);

// A host: its control connection and the room it was given.
struct Host {
    int fd = -1;
    std::string reply;
    int port = 0;
    std::string token;
    ~Host();
};
// Asks for a room with `requestLine` (ended by a line feed here).
bool openRoom(int controlPort, const std::string& requestLine, Host& host);

// A DOSBox IPX tunnel client on its own UDP socket on 127.0.0.1. As
// DOSBox does, it takes its network from the answer to its registration
// and writes it into the packets it sends.
class IpxClient {
public:
    explicit IpxClient(int roomPort);
    ~IpxClient();
    IpxClient(const IpxClient&) = delete;
    IpxClient& operator=(const IpxClient&) = delete;
    using Node = std::array<std::uint8_t, 6>;
    Node node() const;
    // Sends a registration (`size` bytes, its length field saying so) and
    // waits for the answer: its bytes, or empty.
    std::vector<std::uint8_t> registerWith(std::size_t size = 30, int timeoutMs = 1000);
    // A packet from this node (or `source`) to `destination` with `payload`.
    std::vector<std::uint8_t> packet(const Node& destination, const std::string& payload) const;
    std::vector<std::uint8_t> packetFrom(const Node& source, const Node& destination, const std::string& payload) const;
    void sendRaw(const std::vector<std::uint8_t>& datagram);
    // From now on its packets carry network 0, as a forger's do that wrote
    // this client's address without seeing the relay's answer.
    void forgetNetwork() { network_ = {}; }
    void send(const Node& destination, const std::string& payload) { sendRaw(packet(destination, payload)); }
    // The payload of the next datagram within timeoutMs ("" when none came).
    std::string receive(int timeoutMs = 1000);
    // Whether nothing comes within timeoutMs.
    bool quiet(int timeoutMs = 300);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int roomPort_;
    std::array<std::uint8_t, 4> network_{};
};

inline const IpxClient::Node broadcastNode{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

}  // namespace kalt::test
