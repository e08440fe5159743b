#pragma once
// The relay's command line:
//   kaltstartbord-relay [--port N] [--room-ports A-B] [--bind ADDR]... [--threads N]
//                       [--connections N] [--keep-seconds N] [--metrics [ADDR:]PORT]
//                       [--help] [--version]
// and the options of its times (--idle-seconds, --grace-seconds,
// --line-seconds, --probe-seconds, --silent-seconds) and of its bounds
// (--rooms-per-address, --connections-per-address, --waiting-per-address,
// --waiting-per-room, --callers-per-address, --callers-per-room), listed
// in the man page; a source is an IPv4 address or an IPv6 /64 (source.h).

#include <string>
#include <string_view>
#include <vector>

namespace kalt::relay {

struct RelayOptions {
    int controlPort = 19214;
    int roomFirst = 19300;
    int roomLast = 20299;  // 1,000 rooms
    std::vector<std::string> binds;  // numeric IPv4 or IPv6 addresses; none: all addresses
    // Where the figures are served over HTTP (metrics_server.h); port 0:
    // nowhere. The address is loopback unless one was named.
    std::string metricsAddress = "127.0.0.1";
    int metricsPort = 0;

    int idleSeconds = 600;    // a room without payload for this long closes
    int graceSeconds = 30;    // a room whose host has gone closes this long after, at the latest
    // A closed room's port is kept this long for its host's next game.
    int keepSeconds = 600;
    int lineSeconds = 10;     // a control connection sends its line within this time
    // An IPX node that only registered is forgotten after this: a friend
    // with plain DOSBox may type IPXNET CONNECT a while before the game.
    int probeSeconds = 300;
    int silentSeconds = 60;   // an IPX player silent this long is dropped
    // Bounds per source (relay/source.h: an IPv4 address, an IPv6 /64) and in all.
    int maxRoomsPerAddress = 4;
    int maxControlPerAddress = 8;
    int maxControlTotal = 0;  // 0: one for each room's host and 1,024 more
    // Worker threads, each with its own wait and rooms; 0: one per processor.
    int threads = 0;
    // IPX nodes of a room that registered and have not sent yet.
    int waitingPerAddress = 8;
    int waitingPerRoom = 32;
    // Connections of a modem room that are neither its answering side nor
    // in its call: not yet said what they are, or callers held.
    int callersPerAddress = 4;
    int callersPerRoom = 16;

    int roomCount() const { return roomLast - roomFirst + 1; }
    int controlTotal() const { return maxControlTotal > 0 ? maxControlTotal : roomCount() + 1024; }
};

struct RelayCommand {
    enum class Action { run, help, version, refuse };
    Action action = Action::run;
    RelayOptions options;
    std::string error;  // for refuse: one line without its line end
};

RelayCommand parseRelayCommandLine(const std::vector<std::string_view>& arguments);

std::string relayHelpText();
std::string relayVersionText();

}  // namespace kalt::relay
