// The IPX room's decisions without its sockets (relay/ipx_members.h): who
// gets a place, when a place is given back, and what a node that never
// showed it receives is sent. The addresses are never sent to: the test
// reads where the room would send.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "relay/ipx_members.h"

namespace kalt::test {
namespace {

using relay::IpxBounds;
using relay::IpxMembers;
using relay::IpxNode;
using relay::Time;
using namespace std::chrono_literals;

sockaddr_in at(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

IpxNode nodeOf(const sockaddr_in& a) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &a.sin_addr, 4);
    return relay::ipxNodeOf(bytes, ntohs(a.sin_port));
}

std::string key(const sockaddr_in& a) {
    return std::string(reinterpret_cast<const char*>(&a.sin_addr), 4) + std::to_string(a.sin_port);
}

const IpxNode server = relay::ipxNodeOf({203, 0, 113, 10}, 19300);
const IpxNode everyone{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// A room of IpxMembers with a clock of its own, counting what it would send
// to each address.
class Room {
public:
    explicit Room(IpxBounds bounds)
        : members_(
              bounds, [this] { return nextProof_++; }, [this](const std::string& line) { log_ += line + "\n"; }) {}

    // Registers `from`: the network its answer names (0: not answered).
    std::uint32_t registers(const sockaddr_in& from) {
        const auto answer = members_.registration(from, 0, server, relay::ipxHeaderBytes, now);
        if (!answer.send) return 0;
        EXPECT_EQ(answer.bytes.size(), relay::ipxHeaderBytes);  // never more than the registration
        sent_[key(from)] += answer.bytes.size();
        return static_cast<std::uint32_t>(answer.bytes[6]) << 24 | answer.bytes[7] << 16 | answer.bytes[8] << 8 |
               answer.bytes[9];
    }
    // A packet of `size` bytes from `from` (its header naming `network`) to
    // `to`: whether the room took it from a member.
    bool sends(const sockaddr_in& from, std::uint32_t network, const IpxNode& to, std::size_t size = 100) {
        relay::IpxDatagram d;
        d.kind = to == everyone ? relay::IpxKind::broadcast : relay::IpxKind::unicast;
        d.destination = to;
        d.source = nodeOf(from);
        d.sourceNetwork = network;
        const bool taken = members_.packet(from, d, size, now, deliveries_);
        for (const auto& delivery : deliveries_) sent_[key(delivery.to)] += size;
        return taken;
    }
    // What the room has sent `to`, answers included.
    std::uint64_t sentTo(const sockaddr_in& to) { return sent_[key(to)]; }
    IpxMembers& members() { return members_; }
    const std::string& log() const { return log_; }
    Time now = Time{} + 1000s;

private:
    std::uint32_t nextProof_ = 0x51000000;
    IpxMembers members_;
    std::vector<IpxMembers::Delivery> deliveries_;
    std::map<std::string, std::uint64_t> sent_;
    std::string log_;
};

IpxBounds bounds(int players, std::size_t perSource, std::size_t total) {
    IpxBounds b;
    b.players = players;
    b.waitingPerSource = perSource;
    b.waitingTotal = total;
    b.probe = 300s;
    b.silent = 60s;
    return b;
}

// A friend with plain DOSBox registers once, early, and sends nothing until
// the game starts. Registrations from other sources, any number of them,
// never take its place: a source over its share gives up its own oldest
// node, and once every place is taken a newcomer is not answered.
TEST(IpxMembersBounds, NoSourceTakesAnotherSourcesWaitingPlace) {
    Room room(bounds(4, 3, 5));
    const sockaddr_in friendNode = at("198.51.100.7", 40000);
    const std::uint32_t friendProof = room.registers(friendNode);
    ASSERT_NE(friendProof, 0u);

    // 50 registrations from one address: at most 3 of its nodes wait, its
    // newest; each is answered.
    for (int port = 1; port <= 50; ++port) {
        room.now += 1s;
        EXPECT_NE(room.registers(at("203.0.113.66", port)), 0u) << port;
    }
    EXPECT_EQ(room.members().waitingCount(), 4u);
    // The oldest of them gave way: a packet from it is no member's.
    EXPECT_FALSE(room.sends(at("203.0.113.66", 47), 0, everyone));
    EXPECT_EQ(room.members().waitingCount(), 4u);

    // One more source fills the room's five places; a third finds none.
    EXPECT_NE(room.registers(at("203.0.113.67", 1)), 0u);
    EXPECT_EQ(room.registers(at("203.0.113.68", 1)), 0u);
    EXPECT_EQ(room.registers(at("203.0.113.68", 2)), 0u);
    // The full source still only swaps its own.
    EXPECT_NE(room.registers(at("203.0.113.66", 51)), 0u);
    EXPECT_EQ(room.members().waitingCount(), 5u);

    // The friend is still there, its number unchanged, and starts playing.
    room.now += 200s;
    EXPECT_EQ(room.registers(friendNode), friendProof);
    EXPECT_TRUE(room.sends(friendNode, friendProof, everyone));
    EXPECT_NE(room.log().find("player 198.51.100.7:40000 joined (1 of 4)"), std::string::npos) << room.log();
}

// A node that only registered is forgotten `probe` after it was last heard,
// and the room's timer is asked for that moment; its place is free again.
TEST(IpxMembersBounds, AWaitingNodeIsForgottenAfterTheProbeTime) {
    Room room(bounds(2, 2, 2));
    const Time start = room.now;
    const sockaddr_in probe = at("198.51.100.7", 40000), other = at("198.51.100.8", 40000);
    ASSERT_NE(room.registers(probe), 0u);
    ASSERT_NE(room.registers(other), 0u);
    ASSERT_EQ(room.registers(at("203.0.113.66", 1)), 0u);  // every place taken
    EXPECT_EQ(room.members().nextExpiry(), start + 300s);

    room.members().expire(start + 299s);
    EXPECT_EQ(room.members().waitingCount(), 2u);
    room.members().expire(start + 300s);
    EXPECT_EQ(room.members().waitingCount(), 0u);
    EXPECT_EQ(room.members().nextExpiry(), relay::never);
    room.now = start + 300s;
    EXPECT_FALSE(room.sends(probe, 0, everyone)) << "a forgotten node is no member";
    EXPECT_NE(room.registers(at("203.0.113.66", 1)), 0u) << "its place is free";
}

// Players are no waiting nodes: registrations beyond the room's waiting
// places do not touch them, and a locked room answers none.
TEST(IpxMembersBounds, PlayersKeepTheirPlacesAndALockedRoomAnswersNoNewcomer) {
    Room room(bounds(2, 1, 1));
    const sockaddr_in ann = at("198.51.100.7", 1), ben = at("192.0.2.9", 2);
    const std::uint32_t annProof = room.registers(ann);
    ASSERT_TRUE(room.sends(ann, annProof, everyone));
    for (int port = 1; port <= 20; ++port) room.registers(at("203.0.113.66", port));
    const std::uint32_t benProof = room.registers(ben);
    EXPECT_EQ(benProof, 0u) << "the one waiting place is the other source's";
    // Ann plays on; the flood's node is forgotten after the probe time.
    for (int i = 0; i < 6; ++i) {
        room.now += 50s;
        ASSERT_TRUE(room.sends(ann, annProof, everyone));
        room.members().expire(room.now);
    }
    const std::uint32_t benLater = room.registers(ben);
    ASSERT_NE(benLater, 0u);
    ASSERT_TRUE(room.sends(ben, benLater, everyone));
    EXPECT_EQ(room.members().playerCount(), 2);
    EXPECT_EQ(room.registers(at("203.0.113.66", 99)), 0u) << "locked";
    EXPECT_EQ(room.registers(ann), annProof) << "a player registering again is answered";
}

// The forger's own node (it receives, and writes its number) and three
// addresses it forges into the room, each with a registration and packets
// that cannot carry their numbers. Whatever it broadcasts, to every forged
// player at once, and whatever it forges from them, the room sends the
// three addresses together no more than the forger sent, beyond a start of
// 2 KiB each.
TEST(IpxMembersReflection, ForgedPlayersAreSentNoMoreThanTheForgerSent) {
    struct Case {
        const char* what;
        std::size_t broadcastBytes;  // of each of the forger's broadcasts
        int broadcasts;
        std::size_t forgedBytes;  // of each packet forged from a victim
        int forgedEvery;  // one forged packet from each victim per this many broadcasts (0: none)
    };
    const Case cases[] = {
        {"broadcasts only", 500, 2000, 0, 0},
        {"broadcasts and a forged packet from each now and then", 500, 2000, 100, 10},
        {"large broadcasts, forged packets as large", 1400, 1000, 1400, 1},
        {"small broadcasts, many forged packets", 40, 5000, 30, 1},
    };
    for (const Case& c : cases) {
        Room room(bounds(4, 8, 32));
        const sockaddr_in forger = at("203.0.113.66", 5000);
        const std::vector<sockaddr_in> victims = {at("198.51.100.20", 1), at("198.51.100.21", 1), at("192.0.2.30", 7)};
        std::uint64_t forgerSent = 0;
        const std::uint32_t proof = room.registers(forger);
        forgerSent += relay::ipxHeaderBytes;
        ASSERT_TRUE(room.sends(forger, proof, everyone, 60));
        forgerSent += 60;
        for (const sockaddr_in& v : victims) {
            room.registers(v);  // answered to the victim, not to the forger
            ASSERT_TRUE(room.sends(v, 0, nodeOf(forger), 32)) << c.what;
            forgerSent += relay::ipxHeaderBytes + 32;
        }
        ASSERT_EQ(room.members().playerCount(), 4) << c.what;
        for (int i = 0; i < c.broadcasts; ++i) {
            ASSERT_TRUE(room.sends(forger, proof, everyone, c.broadcastBytes));
            forgerSent += c.broadcastBytes;
            if (c.forgedEvery != 0 && i % c.forgedEvery == 0) {
                for (const sockaddr_in& v : victims) {
                    // A guess at the victim's number.
                    room.sends(v, 0x22000000u + static_cast<std::uint32_t>(i), everyone, c.forgedBytes);
                    forgerSent += c.forgedBytes;
                }
            }
        }
        std::uint64_t toVictims = 0;
        for (const sockaddr_in& v : victims) toVictims += room.sentTo(v);
        EXPECT_LE(toVictims, forgerSent + victims.size() * relay::ipxStartBytes) << c.what;
        EXPECT_GT(toVictims, 0u) << c.what;
        // The forger, who receives, is sent what the forged nodes sent.
        EXPECT_GT(room.sentTo(forger), 0u) << c.what;
    }
}

// Players that show they receive are sent everything, as much as the game
// needs; a forged one beside them gets only its own bytes' worth.
TEST(IpxMembersReflection, PlayersWhoReceiveGetEverythingAForgedOneBesideThemLittle) {
    Room room(bounds(4, 8, 32));
    const sockaddr_in ann = at("198.51.100.7", 1), ben = at("192.0.2.9", 2), cid = at("100.64.0.3", 3);
    const sockaddr_in victim = at("198.51.100.99", 53);
    std::map<std::string, std::uint32_t> proof;
    for (const sockaddr_in* p : {&ann, &ben, &cid}) proof[key(*p)] = room.registers(*p);
    room.registers(victim);
    for (const sockaddr_in* p : {&ann, &ben, &cid}) ASSERT_TRUE(room.sends(*p, proof[key(*p)], everyone, 30));
    ASSERT_TRUE(room.sends(victim, 0, everyone, 32));
    // Ann broadcasts three times what the others send.
    for (int i = 0; i < 3000; ++i) {
        room.sends(ann, proof[key(ann)], everyone, 200);
        room.sends(ben, proof[key(ben)], nodeOf(ann), 100);
        room.sends(cid, proof[key(cid)], nodeOf(ann), 100);
    }
    EXPECT_GE(room.sentTo(ben), 3000u * 200);
    EXPECT_GE(room.sentTo(cid), 3000u * 200);
    EXPECT_GE(room.sentTo(ann), 2 * 3000u * 100);
    EXPECT_LE(room.sentTo(victim), relay::ipxHeaderBytes + 32 + relay::ipxStartBytes);
}

}  // namespace
}  // namespace kalt::test
