/*
 * Counts drops and refusals together with the bounds behind them, and turns the counters into the
 * text a scrape gets. An event goes through dropped() or refused(), which bump one atomic and,
 * where boundOf names a bound, a second. For a scrape, snapshot() copies the atomics into plain
 * arrays, MetricsSnapshot::add sums such copies when there are several, and formatMetrics writes
 * the result through Exposition. The name tables are indexed by enum value, so their order has to
 * follow the enums in metrics.h.
 */
#include "relay/metrics.h"

#include <optional>

#ifndef KALT_VERSION
// A build that defines no version still compiles, and its info sample then carries "unknown" as
// the label.
#define KALT_VERSION "unknown"
#endif

namespace kalt::relay {
namespace {

// Entry i is the label text of the Drop whose value is i: Drop::sendCap is 4 and finds "send_cap".
// Two swapped entries still compile and put counts under the wrong reason. A renamed entry starts
// a new time series in Prometheus.
constexpr std::string_view dropNames[] = {
    "malformed",    "unregistered",  "forged_source", "room_locked",    "send_cap",
    "send_failed",  "silent_player", "waiting_node",  "nullmodem_busy", "nullmodem_silent",
    "modem_silent", "modem_busy",    "bad_answer",    "stalled",        "control_timeout",
};
// `count` is the last enumerator and so equals the number of reasons before it; a reason added
// without a name stops the build here.
static_assert(std::size(dropNames) == static_cast<std::size_t>(Drop::count));

// In the order of Refusal, under the same rule as dropNames.
constexpr std::string_view refusalNames[] = {
    "bad_request", "rooms_per_source",       "rooms_total",       "no_port",
    "no_ipv4",     "connections_per_source", "connections_total",
};
static_assert(std::size(refusalNames) == static_cast<std::size_t>(Refusal::count));

// In the order of Bound. The first four texts also occur among the refusals, but at other
// positions, so the tables can't stand in for each other.
constexpr std::string_view boundNames[] = {
    "connections_total", "connections_per_source", "rooms_total",   "rooms_per_source", "ipx_waiting_nodes",
    "ipx_send_cap",      "nullmodem_connections",  "modem_waiting", "stream_buffer",    "descriptors",
};
static_assert(std::size(boundNames) == static_cast<std::size_t>(Bound::count));

// The bound behind a drop or a refusal, when one is.
std::optional<Bound> boundOf(Drop drop) {
    // Both null-modem drops lead to one bound, whose counter therefore grows with either. The
    // default also takes in a newly added Drop without a compiler warning, so a drop caused by a
    // bound needs its own case here.
    switch (drop) {
    case Drop::sendCap:
        return Bound::ipxSendCap;
    case Drop::waitingNode:
        return Bound::ipxWaitingNodes;
    case Drop::nullModemBusy:
    case Drop::nullModemSilent:
        return Bound::nullModemConnections;
    case Drop::modemSilent:
        return Bound::modemWaiting;
    default:
        return std::nullopt;
    }
}

// A bad request, a missing port and a missing IPv4 address have no bound behind them and fall to
// the default.
std::optional<Bound> boundOf(Refusal refusal) {
    switch (refusal) {
    case Refusal::roomsPerSource:
        return Bound::roomsPerSource;
    case Refusal::roomsTotal:
        return Bound::roomsTotal;
    case Refusal::connectionsPerSource:
        return Bound::connectionsPerSource;
    case Refusal::connectionsTotal:
        return Bound::connectionsTotal;
    default:
        return std::nullopt;
    }
}

// Atomics can't be copied, so an array of them is read element by element; others may bump a later
// element while an earlier one is already taken.
template <typename T, std::size_t N>
std::array<T, N> load(const std::array<std::atomic<T>, N>& counters) {
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = counters[i].load(std::memory_order_relaxed);
    return values;
}

// Adds position by position; the shared N makes arrays of different lengths a compile error.
template <typename T, std::size_t N>
void addTo(std::array<T, N>& sum, const std::array<T, N>& more) {
    for (std::size_t i = 0; i < N; ++i) sum[i] += more[i];
}

// One family: its HELP and TYPE lines and one sample per label value.
class Exposition {
public:
    // Starts a family and has to come before its samples, which take their name from name_. The
    // help text goes out as it is, so it must stay on one line.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        name_ = name;
        text_ += "# HELP ";
        text_ += name;
        text_ += ' ';
        text_ += help;
        text_ += "\n# TYPE ";
        text_ += name;
        text_ += ' ';
        text_ += type;
        text_ += '\n';
    }
    // Without a label it writes `name 3`, with one `name{reason="send_cap"} 3`. The label value
    // isn't escaped, so it must hold no quote, backslash or line feed.
    template <typename T>
    void sample(T value, std::string_view label = {}, std::string_view labelValue = {}) {
        text_ += name_;
        if (!label.empty()) {
            text_ += '{';
            text_ += label;
            text_ += "=\"";
            text_ += labelValue;
            text_ += "\"}";
        }
        text_ += ' ';
        text_ += std::to_string(value);
        text_ += '\n';
    }
    // Position i becomes the RoomKind of value i, the reverse of Metrics::index(), which chose the
    // slot when the event was counted.
    template <typename T, std::size_t N>
    void byKind(const std::array<T, N>& values) {
        for (std::size_t i = 0; i < N; ++i) sample(values[i], "kind", net::roomKindName(static_cast<net::RoomKind>(i)));
    }
    // Values and names share N, so a table of another length than the counters doesn't compile.
    template <typename T, std::size_t N>
    void named(std::string_view label, const std::array<T, N>& values, const std::string_view (&names)[N]) {
        for (std::size_t i = 0; i < N; ++i) sample(values[i], label, names[i]);
    }
    // Moves the text out, so it is the last call on an Exposition.
    std::string take() { return std::move(text_); }

private:
    // Only a view: the name given to family() must live until the family's last sample.
    // formatMetrics passes literals.
    std::string_view name_;
    std::string text_;
};

}  // namespace

// Like its two siblings, it takes a real value only: `count` would index one past the table's end.
std::string_view dropName(Drop drop) { return dropNames[static_cast<std::size_t>(drop)]; }
std::string_view refusalName(Refusal refusal) { return refusalNames[static_cast<std::size_t>(refusal)]; }
std::string_view boundName(Bound bound) { return boundNames[static_cast<std::size_t>(bound)]; }

void Metrics::dropped(Drop drop) {
    bump(drops_[static_cast<std::size_t>(drop)], 1);
    // Drop::sendCap, for example, raises drops_[4] and bounds_[5]. A caller that also called
    // reached() for the same event would count the bound twice.
    if (const std::optional<Bound> bound = boundOf(drop)) reached(*bound);
}

// Refusal::roomsTotal raises both its own counter and the bound's, Refusal::noPort only its own.
// Bounds that boundOf never returns, such as streamBuffer, are counted by calling reached()
// directly.
void Metrics::refused(Refusal refusal) {
    bump(refusals_[static_cast<std::size_t>(refusal)], 1);
    if (const std::optional<Bound> bound = boundOf(refusal)) reached(*bound);
}

// Reads without resetting, so counters run on from scrape to scrape. A packet counted between the
// loads of packetsIn_ and bytesIn_ shows in the bytes but not yet in the packets.
MetricsSnapshot Metrics::snapshot() const {
    MetricsSnapshot s;
    s.rooms = load(rooms_);
    s.players = load(players_);
    s.roomsOpened = load(roomsOpened_);
    s.packetsIn = load(packetsIn_);
    s.packetsOut = load(packetsOut_);
    s.bytesIn = load(bytesIn_);
    s.bytesOut = load(bytesOut_);
    s.controls = controls_.load(std::memory_order_relaxed);
    s.controlsAccepted = controlsAccepted_.load(std::memory_order_relaxed);
    s.drops = load(drops_);
    s.refusals = load(refusals_);
    s.bounds = load(bounds_);
    return s;
}

// Gauges and counters are both summed. A new figure needs a line here and in snapshot(), or it
// stays zero or is lost in the sum.
void MetricsSnapshot::add(const MetricsSnapshot& other) {
    addTo(rooms, other.rooms);
    addTo(players, other.players);
    addTo(roomsOpened, other.roomsOpened);
    addTo(packetsIn, other.packetsIn);
    addTo(packetsOut, other.packetsOut);
    addTo(bytesIn, other.bytesIn);
    addTo(bytesOut, other.bytesOut);
    controls += other.controls;
    controlsAccepted += other.controlsAccepted;
    addTo(drops, other.drops);
    addTo(refusals, other.refusals);
    addTo(bounds, other.bounds);
}

std::string formatMetrics(const MetricsSnapshot& figures) {
    Exposition e;
    e.family("kaltstartbord_relay_info", "gauge", "The relay's version, in its label.");
    // The value is a constant 1; the information is in the label.
    e.sample(1, "version", KALT_VERSION);
    e.family("kaltstartbord_relay_rooms", "gauge", "Rooms open, by kind.");
    e.byKind(figures.rooms);
    e.family("kaltstartbord_relay_players", "gauge",
             "Players in the open rooms, by kind: IPX nodes that have sent a packet, null-modem "
             "connections that have sent a byte, the two sides of a modem call.");
    e.byKind(figures.players);
    e.family("kaltstartbord_relay_rooms_opened_total", "counter", "Rooms opened since the start, by kind.");
    e.byKind(figures.roomsOpened);
    e.family("kaltstartbord_relay_control_connections", "gauge", "Connections open on the control port.");
    e.sample(figures.controls);
    e.family("kaltstartbord_relay_control_connections_accepted_total", "counter",
             "Connections taken on the control port since the start.");
    e.sample(figures.controlsAccepted);
    e.family("kaltstartbord_relay_packets_in_total", "counter",
             "What the rooms received, by kind: IPX datagrams, reads of the serial links' connections.");
    e.byKind(figures.packetsIn);
    e.family("kaltstartbord_relay_packets_out_total", "counter",
             "What the rooms sent, by kind: IPX datagrams, writes to the serial links' connections.");
    e.byKind(figures.packetsOut);
    e.family("kaltstartbord_relay_bytes_in_total", "counter", "Bytes the rooms received, by kind.");
    e.byKind(figures.bytesIn);
    e.family("kaltstartbord_relay_bytes_out_total", "counter", "Bytes the rooms sent, by kind.");
    e.byKind(figures.bytesOut);
    e.family("kaltstartbord_relay_drops_total", "counter", "Datagrams, copies and connections let go, by reason.");
    // The table has to belong to the same enum as the array, since position alone ties a count to
    // its reason.
    e.named("reason", figures.drops, dropNames);
    e.family("kaltstartbord_relay_refusals_total", "counter", "Hosts refused a room or a connection, by reason.");
    e.named("reason", figures.refusals, refusalNames);
    e.family("kaltstartbord_relay_bounds_reached_total", "counter", "Times a bound held something back, by bound.");
    e.named("bound", figures.bounds, boundNames);
    return e.take();
}

}  // namespace kalt::relay
