// A host that names several relays, on one machine with the real
// kaltstartbord-relay on 127.0.0.1: the first relay that gives a room is
// taken and named on the panel, in an 80x25 terminal, whether the command
// line or the settings file names them; a name with several addresses is
// tried address by address; with no relay there, one message names each.

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/launcher_support.h"
#include "play/net/relay_room.h"
#include "support/ports.h"
#include "support/game_dir.h"

namespace kalt::e2e {
namespace {

// The relay on 127.0.0.1 with one room port; it logs to its terminal.
struct Relay {
    int control = test::freeTestPort();
    int room = test::freeTestPort();
    PtySession session{options()};
    PtyOptions options() const {
        PtyOptions o;
        o.argv = {KALT_RELAY_BINARY,
                  "--port",
                  std::to_string(control),
                  "--room-ports",
                  std::to_string(room) + "-" + std::to_string(room),
                  "--bind",
                  "127.0.0.1"};
        return o;
    }
};

// The stand-in emulator: answers --version as DOSBox 0.74 and copies the
// settings file it is given to emulator.conf beside itself.
void writeRecordingEmulator(const GameDir& game) {
    game.write("emulator",
               "#!/bin/sh\n[ \"$1\" = --version ] && echo 'DOSBox version 0.74-3' && exit 0\n"
               "while [ $# -gt 0 ]; do [ \"$1\" = -conf ] && cp \"$2\" \"$0.conf\"; shift; done\n");
    game.setMode("emulator", 0755);
}

// A null-modem host with `arguments` after --play and the emulator, and
// `settingsFile`, until it ends.
struct Host {
    GameDir game;
    Home home;
    std::unique_ptr<PtySession> session;
    Host(const std::vector<std::string>& arguments, const std::string& settingsFile) {
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("SERSETUP.EXE", "");
        writeRecordingEmulator(game);
        if (!settingsFile.empty()) home.settings(settingsFile);
        PtyOptions o = kaltOptions(game.path());
        o.argv.insert(o.argv.end(), {"--play", "--emulator", game.pathOf("emulator")});
        o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
        home.apply(o);
        session = std::make_unique<PtySession>(o);
    }
    ExitStatus play() {
        EXPECT_TRUE(waitForScreen(*session, connectMenu()));
        session->send("3");
        EXPECT_TRUE(session->waitForText("NULL-MODEM SETUP:"));
        session->send("\r");
        return session->waitExit();
    }
};

TEST(SeveralRelaysE2e, TheFirstRelayThatGivesARoomIsTakenAndNamedOnThePanel) {
    for (const bool inTheFile : {false, true}) {
        SCOPED_TRACE(inTheFile ? "relay = a, b" : "--relay a,b");
        Relay relay;
        ASSERT_TRUE(relay.session.waitForText("rooms on ports")) << relay.session.output();
        const std::string dead = "127.0.0.1:" + std::to_string(test::freeTestPort());
        const std::string live = "127.0.0.1:" + std::to_string(relay.control);
        Host host(inTheFile ? std::vector<std::string>{} : std::vector<std::string>{"--relay", dead + "," + live},
                  inTheFile ? "relay = " + dead + ", " + live + "\n" : "");
        const ExitStatus st = host.play();
        EXPECT_TRUE(st.exitedWith(0)) << st << host.session->screenDump();
        const std::string room = std::to_string(relay.room);
        const std::string output = host.session->output();
        // The row starts after the asking line, taken away.
        EXPECT_NE(output.find("\rPlaying through the relay 127.0.0.1, in its room on port " + room + " (TCP).\r\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("\r\n  kaltstartbord --play --join 127.0.0.1 --port " + room + "\r\n"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("cannot reach"), std::string::npos) << output;
        const std::optional<std::string> settings = test::readFileIfThere(host.game.pathOf("emulator.conf"));
        ASSERT_TRUE(settings) << "the emulator did not run\n" << host.session->screenDump();
        EXPECT_NE(settings->find("serial2=nullmodem server:127.0.0.1 port:" + room + "\n"), std::string::npos)
            << *settings;
        // The room goes when the host does.
        EXPECT_TRUE(relay.session.waitForText(" closed: ", 40000)) << relay.session.output();
    }
}

TEST(SeveralRelaysE2e, NoRelayThereNamesEachInOneMessage) {
    const int first = test::freeTestPort();
    int second = test::freeTestPort();
    while (second == first) second = test::freeTestPort();
    Host host({"--relay", "127.0.0.1:" + std::to_string(first) + ",127.0.0.1:" + std::to_string(second)}, "");
    const ExitStatus st = host.play();
    EXPECT_TRUE(st.exitedWith(1)) << st;
    const std::string said = unwrapped(host.session->output());
    EXPECT_NE(said.find("kaltstartbord: no relay gave a room for this game: cannot reach the relay 127.0.0.1:" +
                        std::to_string(first) + " ("),
              std::string::npos)
        << host.session->output();
    EXPECT_NE(said.find("); cannot reach the relay 127.0.0.1:" + std::to_string(second) + " ("), std::string::npos)
        << host.session->output();
    EXPECT_FALSE(host.game.exists("emulator.conf"));
}

// A name service that gives the relay's name two addresses, the first
// with nothing listening (127.0.0.2: loopback, and the relay is bound to
// 127.0.0.1 only).
int twoAddresses(const char*, const char* service, const addrinfo* hints, addrinfo** found) {
    addrinfo* dead = nullptr;
    addrinfo* live = nullptr;
    if (getaddrinfo("127.0.0.2", service, hints, &dead) != 0) return EAI_FAIL;
    if (getaddrinfo("127.0.0.1", service, hints, &live) != 0) {
        freeaddrinfo(dead);
        return EAI_FAIL;
    }
    // One list: freeaddrinfo walks ai_next and frees each entry.
    addrinfo* last = dead;
    while (last->ai_next != nullptr) last = last->ai_next;
    last->ai_next = live;
    *found = dead;
    return 0;
}

TEST(SeveralRelaysE2e, ARelayNameWithSeveralAddressesIsTriedAddressByAddress) {
    Relay relay;
    ASSERT_TRUE(relay.session.waitForText("rooms on ports")) << relay.session.output();
    FoundRelay found;
    std::string error;
    const std::optional<RelayRoom> room = openFirstRoom(
        {{"relays.example.net", relay.control}}, {net::RoomKind::nullModem, 2}, 5000, found, error, twoAddresses);
    ASSERT_TRUE(room) << error;
    EXPECT_EQ(room->offer().port, relay.room);
    EXPECT_EQ(found.host, "relays.example.net");
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_TRUE(found.severalAddresses);
    // Neither address there: each named with the name.
    FoundRelay none;
    EXPECT_FALSE(openFirstRoom({{"relays.example.net", test::freeTestPort()}}, {net::RoomKind::nullModem, 2}, 5000,
                               none, error, twoAddresses));
    EXPECT_EQ(error.rfind("no relay gave a room for this game: cannot reach the relay relays.example.net "
                          "(127.0.0.2:",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("; cannot reach the relay relays.example.net (127.0.0.1:"), std::string::npos) << error;
}

}  // namespace
}  // namespace kalt::e2e
