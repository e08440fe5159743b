/*
 * Checks a joiner's pick against the game its host turns out to run. checkHostGame takes the
 * target from joinedHost, asks the relay first and the host itself only when no relay is there,
 * and hands the game learnt to hostGameRefusal, which words the mismatch. An empty result lets the
 * joiner go on, whether the pick matched or nothing could be learnt.
 */
#include "play/host_check.h"

#include "base/failure.h"
#include "play/join_wait.h"

namespace kalt {

namespace {

// A refusal is one row of the setup screen.
constexpr std::size_t refusalWidth = 80;

std::string numberOfPlayers(int players) { return std::to_string(players) + " players"; }

}  // namespace

std::optional<std::string> hostGameRefusal(LinkKind kind, const NetworkChoices& picked, const net::HostGame& host,
                                           const std::string& hostAndPort) {
    switch (host.kind) {
    case net::RoomKind::ipx: {
        const std::string game = "The host runs a Network Game for " + numberOfPlayers(host.players) + ", Port # " +
                                 std::to_string(host.ipxPort) + ": ";
        if (kind == LinkKind::nullModem) return game + "pick (1) Network Game";
        if (kind == LinkKind::modemDial) return game + "use --join and pick (1)";
        // Only here does `picked` count. With 2 players and port 0 picked against a host of 3 and
        // port 0, the line ends in "set (1) to 3"; had port 5 been picked, in "set (1) to 3 and
        // (8) to 0".
        const bool players = picked.players != host.players;
        const bool port = picked.ipxPort != host.ipxPort;
        if (!players && !port) return std::nullopt;
        const std::string setPlayers = "(1) to " + std::to_string(host.players);
        const std::string setPort = "(8) to " + std::to_string(host.ipxPort);
        if (players && port) return game + "set " + setPlayers + " and " + setPort;
        return game + "set " + (players ? setPlayers : setPort);
    }
    case net::RoomKind::nullModem:
        if (kind == LinkKind::nullModem) return std::nullopt;
        if (kind == LinkKind::modemDial) return "The host is a null-modem host: use --join and pick (3) Null-Modem Game";
        return "The host is a null-modem host: pick (3) Null-Modem Game";
    case net::RoomKind::modem: {
        if (kind == LinkKind::modemDial) return std::nullopt;
        const std::string text = "The host is a modem host: pick (2) Modem Game and dial ";
        const std::string named = text + printable(hostAndPort);
        if (named.size() <= refusalWidth) return named;
        return text + "its address with 9";
    }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, int>> joinedHost(const GameLink& link, const PlayOptions& options,
                                                      const std::string& dialNumber) {
    if (!options.play) return std::nullopt;
    if (link.kind == LinkKind::modemDial) {
        // Checked first because dialedHost reports no error: without a ':' it takes port 23, and
        // digits it cannot parse leave port 0.
        if (!isDialTarget(dialNumber)) return std::nullopt;
        return dialedHost(dialNumber);
    }
    if ((link.kind == LinkKind::ipx || link.kind == LinkKind::nullModem) && !options.hosts())
        return std::pair(options.join, options.port);
    return std::nullopt;
}

std::optional<std::string> checkHostGame(const GameLink& link, const NetworkChoices& picked,
                                         const PlayOptions& options, const std::string& dialNumber,
                                         const HostAsking& asking) {
    const std::optional<std::pair<std::string, int>> joined = joinedHost(link, options, dialNumber);
    if (!joined) return std::nullopt;
    const auto& [host, port] = *joined;
    const std::string hostAndPort = host + ":" + std::to_string(port);

    // A room of a relay: the relay answers for its host.
    const RoomAnswer room = asking.relay(host, net::relayControlPort, port, relayAskMs);
    // A relay's answer is final. A full or unopened room, or one whose game is not told, gives no
    // refusal here, and the host's launcher is not asked either.
    if (room.state != RoomAnswer::State::noRelay) {
        if ((room.state == RoomAnswer::State::open || room.state == RoomAnswer::State::kept) && room.game)
            return hostGameRefusal(link.kind, picked, *room.game, hostAndPort);
        return std::nullopt;
    }

    // A host reached directly: its launcher answers, if it is one that does.
    const HostGameHeard heard = asking.host(host, port, hostAskWait);
    // heard.game is read only in the known state; any other outcome counts as no objection.
    if (heard.state != HostGameHeard::State::known) return std::nullopt;
    return hostGameRefusal(link.kind, picked, heard.game, hostAndPort);
}

}  // namespace kalt
