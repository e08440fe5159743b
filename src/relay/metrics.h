#pragma once
// The relay's figures for its operator: counters that the control port
// and the rooms bump as things happen, read by the metrics server
// (metrics_server.h) on a thread of its own and written as Prometheus'
// text exposition (formatMetrics). Every counter is a relaxed atomic, so
// any thread may bump or read them without a lock; each figure is exact on
// its own, a scrape is not one instant of all of them together.
//
// Whoever bumps uses one call per event:
//   metrics.received(kind, bytes)     a datagram or a stream's read
//   metrics.sent(kind, bytes)         a datagram or a stream's write
//   metrics.sent(kind, bytes, n)      n datagrams of a batch, `bytes` in all
//   metrics.dropped(Drop::...)        a datagram or connection let go
//   metrics.refused(Refusal::...)     a host's request refused
//   metrics.reached(Bound::...)       a bound that held something back
// A refusal or drop that comes from a bound counts that bound too, so a
// call site names the one thing that happened.
//
// The relay has one Metrics, which every worker's rooms and control
// connections bump (RoomContext::metrics()). Several Metrics may also
// serve one scrape: snapshot() each and add them up (MetricsSnapshot::add).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/relay_protocol.h"

namespace kalt::relay {

inline constexpr std::size_t roomKinds = 3;  // net::RoomKind: ipx, nullModem, modem

// What the relay let go, and why.
enum class Drop : std::uint8_t {
    malformed,  // ipx: not a datagram of the IPX tunnel
    unregistered,  // ipx: a packet from a node that has not registered
    forgedSource,  // ipx: a packet whose header names another node than its sender
    roomLocked,  // ipx: a registration or first packet while the game has its players
    sendCap,  // ipx: a copy not sent: its recipient has had its share (bound ipx_send_cap)
    sendFailed,  // ipx: a copy the system did not take
    silentPlayer,  // ipx: a player silent for --silent-seconds
    waitingNode,  // ipx: a source's own oldest waiting node given way, or a registration not answered, at the bound (ipx_waiting_nodes)
    nullModemBusy,  // nullmodem: a connection beyond the pair (bound nullmodem_connections)
    nullModemSilent,  // nullmodem: a silent one of the pair pushed out by a newer one (bound nullmodem_connections)
    modemSilent,  // modem: a source's own oldest waiting connection closed for its newest (bound modem_waiting)
    modemBusy,  // modem: a caller while a call is on, or one that finds the room's places taken
    badAnswer,  // modem: a wrong token or a broken answer line
    stalled,  // nullmodem, modem: a connection whose time ran out
    controlTimeout,  // control: no request within --line-seconds
    count
};

// What a host was told instead of a room (or closed for).
enum class Refusal : std::uint8_t {
    badRequest,  // ERR bad request
    roomsPerSource,  // ERR too many rooms from your address (bound rooms_per_source)
    roomsTotal,  // ERR full: every room is taken (bound rooms_total)
    noPort,  // ERR full: no port of the range could be bound
    noIpv4,  // ERR no IPv4 address here for ipx rooms
    connectionsPerSource,  // too many control connections from one address (bound connections_per_source)
    connectionsTotal,  // closed at once: the control connections are all taken (bound connections_total)
    count
};

// A bound of the relay that held something back.
enum class Bound : std::uint8_t {
    connectionsTotal,  // control connections in all (--connections)
    connectionsPerSource,  // control connections per source address
    roomsTotal,  // rooms in all: the ports of --room-ports
    roomsPerSource,  // rooms per source address
    ipxWaitingNodes,  // registered IPX nodes that are no players yet, per room
    ipxSendCap,  // what an IPX player is sent beyond what it sent
    nullModemConnections,  // two connections per null-modem room
    modemWaiting,  // connections of a modem room that have not said what they are
    streamBuffer,  // bytes waiting for a serial link's side: the other side is not read
    descriptors,  // the process's file descriptors: accept() failed for want of one
    count
};

// The text names, as the exposition writes them.
std::string_view dropName(Drop drop);
std::string_view refusalName(Refusal refusal);
std::string_view boundName(Bound bound);

// A copy of every figure at one moment (each on its own).
struct MetricsSnapshot {
    std::array<std::int64_t, roomKinds> rooms{};
    std::array<std::int64_t, roomKinds> players{};
    std::array<std::uint64_t, roomKinds> roomsOpened{};
    std::array<std::uint64_t, roomKinds> packetsIn{};
    std::array<std::uint64_t, roomKinds> packetsOut{};
    std::array<std::uint64_t, roomKinds> bytesIn{};
    std::array<std::uint64_t, roomKinds> bytesOut{};
    std::int64_t controls = 0;
    std::uint64_t controlsAccepted = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(Drop::count)> drops{};
    std::array<std::uint64_t, static_cast<std::size_t>(Refusal::count)> refusals{};
    std::array<std::uint64_t, static_cast<std::size_t>(Bound::count)> bounds{};

    void add(const MetricsSnapshot& other);
};

class Metrics {
public:
    Metrics() = default;
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // A room opened or closed (its players are counted apart: players()).
    void opened(net::RoomKind kind) {
        bump(rooms_[index(kind)], 1);
        bump(roomsOpened_[index(kind)], 1);
    }
    void closed(net::RoomKind kind) { bump(rooms_[index(kind)], -1); }
    // The players of a room of `kind` changed by `change`.
    void players(net::RoomKind kind, std::int64_t change) { bump(players_[index(kind)], change); }
    // A control connection taken, or ended.
    void controlOpened() {
        bump(controls_, 1);
        bump(controlsAccepted_, 1);
    }
    void controlClosed() { bump(controls_, -1); }

    void received(net::RoomKind kind, std::size_t bytes) {
        bump(packetsIn_[index(kind)], 1);
        bump(bytesIn_[index(kind)], bytes);
    }
    // `packets` sent of `bytes` in all (a batch of datagrams at once).
    void sent(net::RoomKind kind, std::size_t bytes, std::uint64_t packets = 1) {
        bump(packetsOut_[index(kind)], packets);
        bump(bytesOut_[index(kind)], bytes);
    }
    void dropped(Drop drop);
    void refused(Refusal refusal);
    void reached(Bound bound) { bump(bounds_[static_cast<std::size_t>(bound)], 1); }

    MetricsSnapshot snapshot() const;

private:
    template <typename T, typename U>
    static void bump(std::atomic<T>& counter, U by) {
        counter.fetch_add(static_cast<T>(by), std::memory_order_relaxed);
    }
    static std::size_t index(net::RoomKind kind) { return static_cast<std::size_t>(kind); }

    std::array<std::atomic<std::int64_t>, roomKinds> rooms_{};
    std::array<std::atomic<std::int64_t>, roomKinds> players_{};
    std::array<std::atomic<std::uint64_t>, roomKinds> roomsOpened_{};
    std::array<std::atomic<std::uint64_t>, roomKinds> packetsIn_{};
    std::array<std::atomic<std::uint64_t>, roomKinds> packetsOut_{};
    std::array<std::atomic<std::uint64_t>, roomKinds> bytesIn_{};
    std::array<std::atomic<std::uint64_t>, roomKinds> bytesOut_{};
    std::atomic<std::int64_t> controls_{0};
    std::atomic<std::uint64_t> controlsAccepted_{0};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Drop::count)> drops_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::count)> refusals_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Bound::count)> bounds_{};
};

// The figures as Prometheus' text exposition (version 0.0.4): every family
// with its # HELP and # TYPE lines, every label value present (zero when
// nothing happened), ended by a line feed.
std::string formatMetrics(const MetricsSnapshot& figures);

}  // namespace kalt::relay
