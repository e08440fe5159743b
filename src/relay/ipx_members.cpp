/*
 * Decides who is in the room and who gets each packet, over one unsorted list of members searched
 * by node. registration() adds a waiting node and fills in its answer; the first packet() from
 * that node makes it a player, and the same call lists the deliveries for the caller to send.
 * expire() removes the silent, and nextExpiry() tells when it next has work. Times are passed in,
 * and each call that hears from a member renews lastHeard.
 */
#include "relay/ipx_members.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "relay/source.h"

namespace kalt::relay {
namespace {

std::string nodeText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

IpxNode nodeOf(const sockaddr_in& address) {
    std::array<std::uint8_t, 4> bytes{};
    // sin_addr is already in network order, so its bytes are copied as they lie; the port is
    // turned to host order because ipxNodeOf() splits it by value.
    std::memcpy(bytes.data(), &address.sin_addr, 4);
    return ipxNodeOf(bytes, ntohs(address.sin_port));
}

std::string sourceOfAddress(const sockaddr_in& address) {
    // Copied into a full sockaddr_storage rather than cast, since a sockaddr_in is smaller than
    // the type sourceOf() takes.
    sockaddr_storage storage{};
    std::memcpy(&storage, &address, sizeof address);
    return sourceOf(storage);
}

}  // namespace

IpxMembers::IpxMembers(IpxBounds bounds, Random random, Say say)
    : bounds_(bounds), random_(std::move(random)), say_(std::move(say)) {}

int IpxMembers::playerCount() const {
    // Counted afresh from the list each time, so no separate counter has to follow every erase.
    return static_cast<int>(std::count_if(members_.begin(), members_.end(), [](const Member& m) { return m.player; }));
}

std::size_t IpxMembers::waitingCount() const {
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [](const Member& m) { return !m.player; }));
}

IpxMembers::Member* IpxMembers::find(const IpxNode& node) {
    for (Member& m : members_)
        if (m.node == node) return &m;
    return nullptr;
}

IpxMembers::Answer IpxMembers::registration(const sockaddr_in& from, std::size_t socket, const IpxNode& server,
                                            std::size_t size, Time now) {
    Answer answer;
    // The answer is one header long, so this keeps it from being larger than the registration.
    if (size < ipxHeaderBytes) {
        dropped_(Drop::malformed);
        return answer;
    }
    const IpxNode sender = nodeOf(from);
    Member* member = find(sender);
    if (member == nullptr) {
        if (playerCount() >= bounds_.players) {  // locked: the game has its players
            dropped_(Drop::roomLocked);
            return answer;
        }
        std::string source = sourceOfAddress(from);
        std::size_t fromSource = 0;
        auto oldest = members_.end();
        for (auto m = members_.begin(); m != members_.end(); ++m) {
            // Only waiting nodes of the same source are weighed; a player is never chosen to give
            // way.
            if (m->player || m->source != source) continue;
            ++fromSource;
            if (oldest == members_.end() || m->lastHeard < oldest->lastHeard) oldest = m;
        }
        // With a share of 8, a ninth node replaces the one of the eight heard longest ago. The
        // total does not grow, so waitingTotal need not be tested on this path.
        if (fromSource >= bounds_.waitingPerSource && oldest != members_.end()) {
            members_.erase(oldest);  // the source's own longest-silent node gives way
            dropped_(Drop::waitingNode);
        } else if (waitingCount() >= bounds_.waitingTotal) {
            dropped_(Drop::waitingNode);
            return answer;  // every waiting place is taken: no one else's is given away
        }
        // 0 and FFFFFFFFh are drawn again, so a packet carrying either as its source network
        // proves nothing.
        std::uint32_t proof = 0;
        while (proof == 0 || proof == 0xffffffffu) proof = random_();
        Member fresh;
        fresh.node = sender;
        fresh.address = from;
        fresh.source = std::move(source);
        fresh.proof = proof;
        members_.push_back(std::move(fresh));
        // Points into members_: valid only until the list next changes.
        member = &members_.back();
    } else if (!member->player && playerCount() >= bounds_.players) {
        dropped_(Drop::roomLocked);
        return answer;
    }
    member->lastHeard = now;
    member->socket = socket;
    answer.send = true;
    // A repeated registration gets the number drawn the first time, so an earlier answer stays
    // valid.
    answer.bytes = ipxRegistrationAnswer(sender, server, member->proof);
    return answer;
}

bool IpxMembers::mayReceive(const Member& m, std::size_t size) const {
    // With 100 bytes in, an unproven node may be sent 100 + 2048 = 2148 in all: at 2100 sent, 48
    // more pass and 49 do not.
    return m.proven || m.bytesOut + size <= m.bytesIn + ipxStartBytes;
}

bool IpxMembers::packet(const sockaddr_in& from, const IpxDatagram& datagram, std::size_t size, Time now,
                        std::vector<Delivery>& deliveries) {
    deliveries.clear();
    const IpxNode sender = nodeOf(from);
    Member* member = find(sender);
    if (member == nullptr) {
        dropped_(Drop::unregistered);
        return false;
    }
    if (datagram.source != sender) {  // not its own address
        dropped_(Drop::forgedSource);
        return false;
    }
    if (!member->player) {
        if (playerCount() >= bounds_.players) {
            // The last place went to others while this node waited. The erase leaves `member`
            // dangling, so nothing may use it before the return.
            std::erase_if(members_, [&](const Member& m) { return m.node == sender; });
            dropped_(Drop::roomLocked);
            return false;
        }
        member->player = true;
        // `member` is used again below, so say_ must not change members_.
        say_("player " + nodeText(from) + " joined (" + std::to_string(playerCount()) + " of " +
             std::to_string(bounds_.players) + ")");
    }
    // Set once and not cleared by later packets that carry another network.
    if (datagram.sourceNetwork == member->proof) member->proven = true;
    member->lastHeard = now;
    // Counted before the loop, though registrations and their answers enter neither total.
    member->bytesIn += size;
    for (Member& m : members_) {
        // A unicast to a node the room does not hold matches no one: the deliveries stay empty and
        // the result is still true.
        const bool to = datagram.kind == IpxKind::broadcast ? m.node != sender : m.node == datagram.destination;
        if (!to || !m.player) continue;
        if (!mayReceive(m, size)) {
            // Only this recipient misses the packet; the loop goes on to the others.
            dropped_(Drop::sendCap);
            continue;
        }
        m.bytesOut += size;
        deliveries.push_back(Delivery{m.address, m.socket});
    }
    return true;
}

void IpxMembers::expire(Time now) {
    for (auto m = members_.begin(); m != members_.end();) {
        // A player last heard at 100 s with a limit of 60 s goes at 160 s exactly. The <= matches
        // nextExpiry(): a caller waking at the time it gave finds the member due.
        if (m->player && m->lastHeard + bounds_.silent <= now) {
            // Taken before the erase, which destroys the member; the count in the message is then
            // of those left.
            const std::string who = nodeText(m->address);
            m = members_.erase(m);
            dropped_(Drop::silentPlayer);
            say_("player " + who + " left (silent " + std::to_string(bounds_.silent.count()) + " s, " +
                 std::to_string(playerCount()) + " of " + std::to_string(bounds_.players) + " left)");
            continue;
        }
        // A waiting node goes without a message or a drop figure.
        if (!m->player && m->lastHeard + bounds_.probe <= now) {
            m = members_.erase(m);
            continue;
        }
        ++m;
    }
}

Time IpxMembers::nextExpiry() const {
    // An empty room yields `never`.
    Time next = never;
    for (const Member& m : members_) next = std::min(next, m.lastHeard + (m.player ? bounds_.silent : bounds_.probe));
    return next;
}

}  // namespace kalt::relay
