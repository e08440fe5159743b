// Which game a host runs, as a joiner learns it at RETURN: the host's
// answer on its game's port (over the other transport than the emulator's),
// the joiner's question, the refusal of a pick that does not match, the
// check's order (a relay's answer first), and the refusal on row 24 of the
// setup screens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "menu_support.h"
#include "play/host_check.h"
#include "play/join_wait.h"
#include "play/net/host_game_query.h"
#include "play/net/ipx_probe.h"
#include "support/ipx_stand_in.h"
#include "support/ports.h"
#include "wire/socket.h"

namespace kalt {
namespace {

using namespace std::chrono_literals;
using net::HostGame;
using net::RoomKind;

const HostGame ipx3port5{RoomKind::ipx, 3, 5};
const HostGame nullModemHost{RoomKind::nullModem, 2, 0};
const HostGame modemHost{RoomKind::modem, 2, 0};

// An answerer on a free test port, answering from a thread of its own
// until the object goes.
class RunningAnswerer {
public:
    explicit RunningAnswerer(const HostGame& game, int port = test::freeTestPort()) : port_(port) {
        int error = 0;
        answerer_ = HostGameAnswerer::open(game, port_, error);
        if (!answerer_) {
            ADD_FAILURE() << "cannot open the answerer: " << net::errorText(error);
            return;
        }
        thread_ = std::thread([this] { answerer_->run(stop_.watchFd()); });
    }
    ~RunningAnswerer() { stop(); }
    // Stops it; answers() is then safe to read.
    int stop() {
        if (thread_.joinable()) {
            stop_.raise();
            thread_.join();
        }
        return answerer_ ? answerer_->answers() : 0;
    }
    int port() const { return port_; }

private:
    int port_;
    std::optional<HostGameAnswerer> answerer_;
    net::StopSignal stop_;
    std::thread thread_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The datagrams `sent` go to 127.0.0.1:`port` in turn from one socket;
// the first datagram that comes back within a bounded wait, or nothing.
std::optional<std::string> firstAnswer(int port, const std::vector<std::vector<unsigned char>>& sent) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    for (const auto& datagram : sent)
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::optional<std::string> answer;
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, 5000) == 1) {
        char bytes[512];
        const ssize_t got = recv(fd, bytes, sizeof bytes, 0);
        if (got >= 0) answer = std::string(bytes, static_cast<std::size_t>(got));
    }
    close(fd);
    return answer;
}

// All a TCP connection to 127.0.0.1:`port` brings until the other side
// ends it.
std::string allFrom(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(port);
    std::string bytes;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        for (;;) {
            pollfd watched{fd, POLLIN, 0};
            if (poll(&watched, 1, 5000) != 1) break;
            char chunk[256];
            const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return bytes;
}

std::vector<unsigned char> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(HostGameMessage, OnlyTheWholeLineWithItsLineFeed) {
    EXPECT_EQ(net::parseHostGameMessage("KALTGAME 1 ipx 3 5\n"), ipx3port5);
    EXPECT_EQ(net::parseHostGameMessage("KALTGAME 1 modem\n"), modemHost);
    for (const char* wrong : {"KALTGAME 1 ipx 3 5", "KALTGAME 1 ipx 3 5\n\n", "KALTGAME 1 modem\r\n", "\n",
                              "KALTGAME 1 nullmodem \n"})
        EXPECT_EQ(net::parseHostGameMessage(wrong), std::nullopt) << wrong;
    EXPECT_LE(net::formatHostGame(ipx3port5).size(), net::longestHostGameMessage);
}

// A network game's host answers on TCP: whoever connects gets the line
// and the end of the connection.
TEST(HostGameAnswerer, AnIpxHostSaysItsGameToEveryConnection) {
    RunningAnswerer answerer(ipx3port5);
    EXPECT_EQ(allFrom(answerer.port()), "KALTGAME 1 ipx 3 5\n");
    EXPECT_EQ(allFrom(answerer.port()), "KALTGAME 1 ipx 3 5\n");
    EXPECT_EQ(answerer.stop(), 2);
}

// A serial host answers on UDP, only a joiner's IPX registration, with a
// datagram shorter than it; any other datagram is not answered.
TEST(HostGameAnswerer, ASerialHostAnswersARegistrationAndNothingElse) {
    const struct {
        HostGame game;
        const char* line;
    } cases[] = {{nullModemHost, "KALTGAME 1 nullmodem\n"}, {modemHost, "KALTGAME 1 modem\n"}};
    std::vector<unsigned char> serverAnswer = ipxRegistration();
    serverAnswer[10] = 127;  // as the IPX server's answer: a node that is not 0
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RunningAnswerer answerer(c.game);
        // The datagrams that are no registration come first; the first
        // answer is the registration's.
        const std::vector<std::vector<unsigned char>> sent = {bytesOf("KALTGAME 1 modem\n"), serverAnswer,
                                                              std::vector<unsigned char>(29, 0), ipxRegistration()};
        EXPECT_EQ(firstAnswer(answerer.port(), sent), c.line);
        EXPECT_LT(std::string(c.line).size(), ipxRegistration().size());
        EXPECT_EQ(answerer.stop(), 1);
    }
}

TEST(HostGameAnswerer, APortTakenWithThatTransportIsNoAnswerer) {
    test::BoundSocket taken(false);
    int error = 0;
    EXPECT_FALSE(HostGameAnswerer::open(ipx3port5, taken.port, error).has_value());
    EXPECT_NE(error, 0);
}

// The joiner's question: a serial host's line over UDP; an IPX server's
// answer, then the IPX host's line over TCP; a host that answers neither
// way (plain DOSBox, nothing at all) is not known.
TEST(AskHostGame, TheAnswersOfEachKindOfHost) {
    {
        RunningAnswerer modem(modemHost);
        const HostGameHeard heard = askHostGame("127.0.0.1", modem.port(), 1500ms);
        EXPECT_EQ(heard.state, HostGameHeard::State::known);
        EXPECT_EQ(heard.game, modemHost);
    }
    {
        test::ServerStandIn server(true);
        RunningAnswerer answer(ipx3port5, server.port());
        const HostGameHeard heard = askHostGame("127.0.0.1", server.port(), 1500ms);
        EXPECT_EQ(heard.state, HostGameHeard::State::known);
        EXPECT_EQ(heard.game, ipx3port5);
    }
    {
        test::ServerStandIn plainDosbox(true);
        EXPECT_EQ(askHostGame("127.0.0.1", plainDosbox.port(), 1500ms).state, HostGameHeard::State::unknown);
    }
    EXPECT_EQ(askHostGame("127.0.0.1", test::freeTestPort(), 1500ms).state, HostGameHeard::State::unknown);
}

// Bytes that cannot begin the line (an emulator's own) end the hearing at
// once, as does a connection that ends with part of a line.
TEST(HearHostGame, OnlyTheLauncherLineCounts) {
    const struct {
        std::string sent;
        std::optional<HostGame> heard;
    } cases[] = {
        {"KALTGAME 1 nullmodem\n", nullModemHost},
        {"\xff\xfd\x01", std::nullopt},
        {"KALTGAME 1 ip", std::nullopt},
        {"KALTGAME 1 ipx 9 9\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        if (!c.sent.empty()) {
            ASSERT_EQ(write(ends[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        close(ends[1]);
        EXPECT_EQ(hearHostGame(ends[0], 5000ms), c.heard);
        close(ends[0]);
    }
}

// A joiner that waits for its host hears what a host's launcher says of
// its game: a modem host is named a modem host, and a dialler is told to
// join a host that is no modem; an IPX host whose own server is not up yet
// is waited for, not named a null-modem host.
TEST(HostGameInTheWait, TheWaitNamesTheGameAHostsLauncherSays) {
    test::BoundSocket modemBridge(false);
    RunningAnswerer modemAnswer(modemHost, modemBridge.port);
    test::BoundSocket nullModemEmulator(false);
    RunningAnswerer nullModemAnswer(nullModemHost, nullModemEmulator.port);
    RunningAnswerer ipxAnswer(ipx3port5);
    const auto at = [](int port) { return "the host at 127.0.0.1:" + std::to_string(port) + " runs "; };
    const struct {
        const char* name;
        LinkKind kind;
        int port;
        std::string error;
    } cases[] = {
        {"a network joiner, a modem host", LinkKind::ipx, modemBridge.port,
         at(modemBridge.port) + "a modem game (TCP), not a network game: pick (2) Modem Game and dial 127.0.0.1:" +
             std::to_string(modemBridge.port)},
        {"a null-modem joiner, a modem host", LinkKind::nullModem, modemBridge.port,
         at(modemBridge.port) +
             "a modem game (TCP), not a null-modem game: pick (2) Modem Game and dial 127.0.0.1:" +
             std::to_string(modemBridge.port)},
        {"a dialler, a null-modem host", LinkKind::modemDial, nullModemEmulator.port,
         at(nullModemEmulator.port) + "a null-modem game (TCP), not a modem game: join it with --join 127.0.0.1 --port " +
             std::to_string(nullModemEmulator.port) + " and pick (3) Null-Modem Game"},
        {"a dialler, a network host", LinkKind::modemDial, ipxAnswer.port(),
         at(ipxAnswer.port()) + "a network game (IPX over UDP), not a modem game: join it with --join 127.0.0.1 --port " +
             std::to_string(ipxAnswer.port()) + " and pick (1) Network Game"},
        {"a network joiner, a network host whose server is not up", LinkKind::ipx, ipxAnswer.port(),
         "the IPX server at 127.0.0.1:" + std::to_string(ipxAnswer.port()) +
             " (UDP) did not answer within 3 seconds; the host starts first (kaltstartbord --play --host)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(waitForHostAt(c.kind, "127.0.0.1", c.port, 3, error));
        EXPECT_EQ(error, c.error);
    }
}

// The refusal of every pick that does not match, in both directions of
// each pair of kinds, the network game's players and port: one line of at
// most 80 columns that names the host's game and what to change.
TEST(HostGameRefusal, EveryMismatchNamesTheHostsGameAndWhatToChange) {
    const std::string at = "198.51.100.1:19213";
    const struct {
        LinkKind kind;
        NetworkChoices picked;
        HostGame host;
        std::optional<std::string> refusal;
    } cases[] = {
        {LinkKind::ipx, {3, 5}, ipx3port5, std::nullopt},
        {LinkKind::ipx, {2, 5}, ipx3port5, "The host runs a Network Game for 3 players, Port # 5: set (1) to 3"},
        {LinkKind::ipx, {4, 5}, ipx3port5, "The host runs a Network Game for 3 players, Port # 5: set (1) to 3"},
        {LinkKind::ipx, {3, 0}, ipx3port5, "The host runs a Network Game for 3 players, Port # 5: set (8) to 5"},
        {LinkKind::ipx, {2, 0}, ipx3port5,
         "The host runs a Network Game for 3 players, Port # 5: set (1) to 3 and (8) to 5"},
        {LinkKind::ipx, {3, 5}, HostGame{RoomKind::ipx, 2, 0},
         "The host runs a Network Game for 2 players, Port # 0: set (1) to 2 and (8) to 0"},
        {LinkKind::nullModem, {2, 0}, ipx3port5,
         "The host runs a Network Game for 3 players, Port # 5: pick (1) Network Game"},
        {LinkKind::modemDial, {2, 0}, ipx3port5,
         "The host runs a Network Game for 3 players, Port # 5: use --join and pick (1)"},
        {LinkKind::nullModem, {2, 0}, nullModemHost, std::nullopt},
        {LinkKind::nullModem, {4, 9}, nullModemHost, std::nullopt},
        {LinkKind::ipx, {2, 0}, nullModemHost, "The host is a null-modem host: pick (3) Null-Modem Game"},
        {LinkKind::modemDial, {2, 0}, nullModemHost,
         "The host is a null-modem host: use --join and pick (3) Null-Modem Game"},
        {LinkKind::modemDial, {2, 0}, modemHost, std::nullopt},
        {LinkKind::ipx, {2, 0}, modemHost, "The host is a modem host: pick (2) Modem Game and dial " + at},
        {LinkKind::nullModem, {2, 0}, modemHost, "The host is a modem host: pick (2) Modem Game and dial " + at},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.value_or("(a match)"));
        const std::optional<std::string> refusal = hostGameRefusal(c.kind, c.picked, c.host, at);
        EXPECT_EQ(refusal, c.refusal);
        if (refusal) {
            EXPECT_LE(refusal->size(), 80u);
        }
    }
    // A host name too long for the row: the address is not named.
    const std::string longName = std::string(60, 'a') + ".example:19213";
    EXPECT_EQ(hostGameRefusal(LinkKind::ipx, {}, modemHost, longName),
              "The host is a modem host: pick (2) Modem Game and dial its address with 9");
}

// The check at RETURN: only a joiner asks; the relay's control port of the
// host first, whose answer stands for the host (the host is then not
// asked); where nothing there is a relay, the host's launcher.
TEST(CheckHostGame, WhoIsAskedAndWhatTheirAnswerComesTo) {
    PlayOptions joiner;
    joiner.play = true;
    joiner.join = "198.51.100.1";
    joiner.port = 19300;
    PlayOptions host = joiner;
    host.join.clear();

    struct Asked {
        std::vector<std::string> relay, host;
    };
    const auto asking = [](Asked& asked, RoomAnswer room, HostGameHeard heard) {
        HostAsking a;
        a.relay = [&asked, room](const std::string& h, int control, int roomPort, int timeoutMs) {
            asked.relay.push_back(h + " " + std::to_string(control) + " " + std::to_string(roomPort));
            EXPECT_LE(timeoutMs, 1000);
            return room;
        };
        a.host = [&asked, heard](const std::string& h, int port, std::chrono::milliseconds wait) {
            asked.host.push_back(h + ":" + std::to_string(port));
            EXPECT_LE(wait.count(), 1500);
            return heard;
        };
        return a;
    };
    const RoomAnswer noRelay{};
    RoomAnswer openRoom;
    openRoom.state = RoomAnswer::State::open;
    openRoom.game = ipx3port5;
    RoomAnswer openUntold = openRoom;
    openUntold.game.reset();
    RoomAnswer full;
    full.state = RoomAnswer::State::full;
    full.players = 2;
    full.capacity = 2;
    const HostGameHeard unknown{};
    HostGameHeard told;
    told.state = HostGameHeard::State::known;
    told.game = nullModemHost;

    const std::string relayAsked = "198.51.100.1 19214 19300";
    const std::string ipxMismatch = "The host runs a Network Game for 3 players, Port # 5: set (1) to 3 and (8) to 5";
    const struct {
        const char* name;
        LinkKind kind;
        const PlayOptions& options;
        std::string dialNumber;
        RoomAnswer room;
        HostGameHeard heard;
        std::optional<std::string> refusal;
        std::vector<std::string> relay, host;
    } cases[] = {
        {"a host asks no one", LinkKind::ipx, host, "", openRoom, told, std::nullopt, {}, {}},
        {"an answering modem asks no one", LinkKind::modemAnswer, joiner, "", openRoom, told, std::nullopt, {}, {}},
        {"a relay's room with the host's game", LinkKind::ipx, joiner, "", openRoom, told, ipxMismatch,
         {relayAsked}, {}},
        {"a relay's room that does not say", LinkKind::ipx, joiner, "", openUntold, told, std::nullopt,
         {relayAsked}, {}},
        {"a full room is left to the wait", LinkKind::ipx, joiner, "", full, told, std::nullopt, {relayAsked}, {}},
        {"no relay: the host's launcher", LinkKind::ipx, joiner, "", noRelay, told,
         "The host is a null-modem host: pick (3) Null-Modem Game", {relayAsked}, {"198.51.100.1:19300"}},
        {"no relay, a host that says nothing", LinkKind::ipx, joiner, "", noRelay, unknown, std::nullopt,
         {relayAsked}, {"198.51.100.1:19300"}},
        {"a dialler asks the number it dials", LinkKind::modemDial, host, "203.0.113.9:2323", noRelay, told,
         "The host is a null-modem host: use --join and pick (3) Null-Modem Game", {"203.0.113.9 19214 2323"},
         {"203.0.113.9:2323"}},
        {"a dialler of a host on port 23", LinkKind::modemDial, host, "203.0.113.9", noRelay, unknown, std::nullopt,
         {"203.0.113.9 19214 23"}, {"203.0.113.9:23"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Asked asked;
        EXPECT_EQ(checkHostGame({c.kind, 2}, {2, 0}, c.options, c.dialNumber, asking(asked, c.room, c.heard)),
                  c.refusal);
        EXPECT_EQ(asked.relay, c.relay);
        EXPECT_EQ(asked.host, c.host);
    }
    // Without --play nothing is asked.
    PlayOptions noPlay = joiner;
    noPlay.play = false;
    Asked asked;
    EXPECT_EQ(checkHostGame({LinkKind::ipx, 0}, {2, 0}, noPlay, "", asking(asked, openRoom, told)), std::nullopt);
    EXPECT_TRUE(asked.relay.empty());
}

// On the network and null-modem screens the refusal stands on row 24,
// white on red, nothing is written; the next key of the screen clears the
// row, and RETURN asks again with the settings as they are then.
class HostGameScreens : public test::MenuTest {};

TEST_F(HostGameScreens, AHostGameRefusalStandsOnRow24UntilTheNextKey) {
    using test::act;
    using test::cellsAre;
    const std::string refusal = "The host runs a Network Game for 3 players, Port # 0: set (1) to 3";
    std::vector<int> askedPlayers;
    checkHost = [&](const LaunchSettings& s) -> std::optional<std::string> {
        askedPlayers.push_back(s.players);
        if (s.network == 1 && s.players != 3) return refusal;
        if (s.nullModem == 1) return "The host is a modem host: pick (2) Modem Game and dial 192.0.2.2:19213";
        return std::nullopt;
    };
    play = true;
    const auto shown = [&](const std::string& text) {
        return act([this, text](Screen& s) {
            EXPECT_TRUE(cellsAre(s, 24, 20 - std::max(0, static_cast<int>(text.size()) - 61), text,
                                 makeAttr(15, 4)));
            EXPECT_FALSE(batchFile().has_value());
        });
    };
    const auto cleared = act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 1, std::string(80, ' '), test::greyOnBlack)); });
    EXPECT_FALSE(run({"3", keys::enter, shown("The host is a modem host: pick (2) Modem Game and dial 192.0.2.2:19213"),
                      "2", cleared}));
    EXPECT_EQ(askedPlayers, std::vector<int>{2});

    screen = Screen{};
    askedPlayers.clear();
    ASSERT_TRUE(run({"1", keys::enter, shown(refusal), "7", cleared, keys::enter, shown(refusal), "1", cleared,
                     keys::enter}));
    EXPECT_EQ(askedPlayers, (std::vector<int>{2, 2, 3}));
    EXPECT_EQ(batchFile(), "ipxsetup.exe -devparm -nodes3 -port 0 -skill 4 -warp 1 1\r\n");
}

}  // namespace
}  // namespace kalt
