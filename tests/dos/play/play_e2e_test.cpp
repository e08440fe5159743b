// --play end to end: the real binary in a pseudo-terminal, keys typed as a
// player types them, and the real DOSBox (headless, a throw-away HOME) run
// on the game directory, where stand-ins of the game's programs record
// what they see in TAILS.TXT (tail.asm). Two players are two game
// directories on 127.0.0.1 with a port free at the time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

namespace fs = std::filesystem;

// Generous bounds for a loaded two-core machine; a healthy run takes a few
// seconds. The stand-ins give up on the other side after 30 seconds.
constexpr int menuMs = 10000;
constexpr int gameMs = 90000;
constexpr int hostUpMs = 30000;

// Whether something on this machine holds the port (a bind to it fails).
bool portHeld(int port, bool udp) {
    const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

// A port that neither TCP nor UDP uses right now, from the system's own
// choice of a free one.
int freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0) ::close(fd);
        if (port >= 1024 && !portHeld(port, true) && !portHeld(port, false)) return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

bool waitUntilHeld(int port, bool udp, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (portHeld(port, udp)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string dosboxDirectory() { return fs::path(KALT_DOSBOX).parent_path().string(); }

// A directory path below `root` that makes an absolute path of `length`
// bytes, in parts of at most 101 bytes.
std::string pathOfLength(const GameDir& root, std::size_t length) {
    std::string relative;
    std::size_t left = length - fs::canonical(root.path()).string().size();
    while (left > 102) {
        relative += (relative.empty() ? "" : "/") + std::string(50, 'd');
        left -= 51;
    }
    return relative + (relative.empty() ? "" : "/") + std::string(left - 1, 'g');
}

// One player: a game directory with the stand-ins and a phone book, a
// throw-away HOME and TMPDIR, and kaltstartbord --play on the terminal.
// The game directory is a fresh one, or one inside it whose absolute path
// is `pathLength` bytes long, or the one of another player.
class Player {
public:
    Player(const std::vector<std::string>& arguments, std::string_view book = phoneBook, std::size_t pathLength = 0)
        : game_(std::make_shared<GameDir>()) {
        if (pathLength != 0) {
            where_ = pathOfLength(*game_, pathLength);
            fs::create_directories(game_->pathOf(where_));
        }
        game_->write(in("PNUMBERS.DAT"), book);
        for (const char* program : {"DOOM.EXE", "IPXSETUP.EXE", "SERSETUP.EXE"})
            fs::copy_file(fs::path(KALT_PLAY_IMAGE_DIR) / program, game_->pathOf(in(program)));
        run(arguments);
    }
    Player(const std::vector<std::string>& arguments, const Player& sameDirectoryAs)
        : game_(sameDirectoryAs.game_), where_(sameDirectoryAs.where_) {
        run(arguments);
    }

    PtySession& session() { return *session_; }

    // Opens the setup screen of `menuKey` and types `keys` on it.
    ::testing::AssertionResult choose(const std::string& menuKey, const char* headline, const std::string& keys) {
        ::testing::AssertionResult menu = waitForScreen(*session_, connectMenu());
        if (!menu) return menu;
        session_->send(menuKey);
        if (!session_->waitForText(headline, menuMs))
            return ::testing::AssertionFailure() << "no " << headline << "\n" << session_->screenDump();
        session_->send(keys);
        if (!session_->settle(150, menuMs)) return ::testing::AssertionFailure() << "output never settled";
        return ::testing::AssertionSuccess();
    }
    void start() { session_->send("\r"); }

    // Waits for the end of the game; the emulator was told by its --version
    // as DOSBox 0.74 (no line says it is unknown), ended with exit status
    // 0, took the terminal's modes back as it found them and left nothing
    // in TMPDIR.
    void expectCleanEnd() {
        const ExitStatus st = session_->waitExit(gameMs);
        EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << session_->output();
        EXPECT_EQ(session_->output().find("did not name itself"), std::string::npos) << session_->output();
        EXPECT_TRUE(sameTerminalModes(session_->initialTermios(), session_->slaveTermios()));
        EXPECT_TRUE(fs::is_empty(tmp_.path())) << "the emulator's settings were left behind";
    }

    // What the stand-ins recorded, whatever case DOSBox gave the name.
    std::string record() const {
        for (const auto& entry : fs::directory_iterator(directory())) {
            const std::string name = entry.path().filename().string();
            std::string upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper == "TAILS.TXT") return game_->read(in(name));
        }
        return "(no TAILS.TXT; the terminal showed:)\n" + session_->output();
    }

    const GameDir& game() const { return *game_; }
    std::string directory() const { return where_.empty() ? game_->path() : game_->pathOf(where_); }
    // The name of a file of the game directory inside game().
    std::string in(const std::string& name) const { return where_.empty() ? name : where_ + "/" + name; }

private:
    void run(const std::vector<std::string>& arguments) {
        PtyOptions o = kaltOptions(directory());
        o.argv.insert(o.argv.end(), {"--play", "--emulator", "dosbox"});
        o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
        const char* path = std::getenv("PATH");
        o.env.push_back({"PATH", dosboxDirectory() + ":" + (path ? path : "/usr/bin:/bin")});
        o.env.push_back({"HOME", home_.path()});
        o.env.push_back({"XDG_CONFIG_HOME", home_.pathOf(".config")});
        o.env.push_back({"TMPDIR", tmp_.path()});
        o.env.push_back({"SDL_VIDEODRIVER", "dummy"});
        o.env.push_back({"SDL_AUDIODRIVER", "dummy"});
        session_ = std::make_unique<PtySession>(o);
    }

    std::shared_ptr<GameDir> game_;
    std::string where_;
    GameDir home_;
    GameDir tmp_;
    std::unique_ptr<PtySession> session_;
};

class PlayE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // CI installs both tools, so there a missing one is a failure, not a skip.
        const bool missing = std::string(KALT_PLAY_IMAGE_DIR).empty() || std::string(KALT_DOSBOX).empty();
        const char* ci = std::getenv("CI");
        if (missing && ci != nullptr && std::string(ci) == "true")
            FAIL() << "CI must run these tests: install dosbox and nasm";
        if (missing) GTEST_SKIP() << "dosbox or nasm was not found when the build was configured";
    }
};

// The lines of TAILS.TXT for a program, its tail, and what followed.
std::string recorded(const std::string& program, const std::string& tail, const std::string& after = "") {
    return program + ":" + tail + "\r\n" + after;
}

TEST_F(PlayE2e, SinglePlayerGetsExactlyTheLinesArguments) {
    Player p({});
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", "224"));
    p.start();
    p.expectCleanEnd();
    EXPECT_EQ(p.game().read("DSTART.BAT"), "doom.exe -devparm -warp 3 1 -skill 4\r\n");
    EXPECT_EQ(p.record(), recorded("DOOM", " -devparm -warp 3 1 -skill 4"));
}

// The longest path the emulator's mount takes (one byte more is refused
// before anything starts).
TEST_F(PlayE2e, SinglePlayerInAGameDirectoryOf238Bytes) {
    Player p({}, phoneBook, 238);
    ASSERT_EQ(fs::canonical(p.directory()).string().size(), 238u);
    ASSERT_TRUE(p.choose("4", "SINGLE PLAYER SETUP:", ""));
    p.start();
    p.expectCleanEnd();
    EXPECT_EQ(p.record(), recorded("DOOM", " -devparm -warp 1 1 -skill 3"));
}

TEST_F(PlayE2e, NetworkHostAndJoinFindIpxAndHearEachOther) {
    const int port = freePort();
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    Player host({"--host", "--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    ASSERT_TRUE(waitUntilHeld(port, true, hostUpMs)) << "the host's IPX server never came up";

    Player join({"--join", "127.0.0.1", "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    join.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("IPXSETUP", joinTail, "IPX:FF\r\nPEER:" + hostTail + "\r\n"));
}

// The joiner starts first: it waits for the host's IPX server, below the
// picture, and starts its emulator only once the server answers; the game
// then runs as when the host started first. The host's panel names the
// command the joiner typed.
TEST_F(PlayE2e, NetworkJoinStartedBeforeTheHostWaitsForItsIpxServer) {
    const int port = freePort();
    const std::string hostTail = " -devparm -nodes2 -port 0 -skill 3 -warp 1 1";
    const std::string joinTail = " -devparm -nodes2 -port 0 -skill 4 -warp 1 1";
    Player join({"--join", "127.0.0.1", "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("1", "NETWORK SETUP:", "7"));
    join.start();
    const std::string waiting = "Waiting for 127.0.0.1:" + std::to_string(port) + " ... (Ctrl-C gives up)";
    ASSERT_TRUE(join.session().waitForText(waiting, menuMs)) << join.session().screenDump();
    EXPECT_TRUE(join.session().running());

    Player host({"--host", "--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("1", "NETWORK SETUP:", ""));
    host.start();
    EXPECT_TRUE(host.session().waitForText("Port: " + std::to_string(port) + " (UDP)", menuMs))
        << host.session().screenDump();
    host.expectCleanEnd();
    join.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("IPXSETUP", hostTail, "IPX:FF\r\nPEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("IPXSETUP", joinTail, "IPX:FF\r\nPEER:" + hostTail + "\r\n"));
}

TEST_F(PlayE2e, NullModemJoinWaitsForTheHostAndTextCrossesTheLink) {
    const int port = freePort();
    // Each side on a COM port of its own: the host on COM3, the join on COM2.
    const std::string hostTail = " -devparm -skill 3 -warp 1 1 -com3";
    const std::string joinTail = " -devparm -skill 4 -warp 1 1 -com2";
    Player join({"--join", "127.0.0.1", "--port", std::to_string(port)});
    ASSERT_TRUE(join.choose("3", "NULL-MODEM SETUP:", "7"));
    join.start();
    const std::string waiting = "Waiting for 127.0.0.1:" + std::to_string(port) + " ... (Ctrl-C gives up)";
    ASSERT_TRUE(join.session().waitForText(waiting, menuMs)) << join.session().screenDump();

    Player host({"--port", std::to_string(port)});
    ASSERT_TRUE(host.choose("3", "NULL-MODEM SETUP:", "1"));
    host.start();
    host.expectCleanEnd();
    join.expectCleanEnd();
    EXPECT_EQ(host.record(), recorded("SERSETUP", hostTail, "PEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), recorded("SERSETUP", joinTail, "PEER:" + hostTail + "\r\n"));
}

TEST_F(PlayE2e, ModemDialsTheHostFromThePhoneBookAndTheAnswererSeesRing) {
    const int port = freePort();
    const std::string number = "127.0.0.1:" + std::to_string(port);
    const std::string answerTail = " -devparm -skill 3 -warp 1 1 -com2 -answer";
    const std::string dialTail = " -devparm -skill 3 -warp 1 1 -com1 -dial " + number;
    std::string book = "Local game         " + number + "\r\nAda Quist          555-0199\r\n";

    Player answerer({"--port", std::to_string(port)}, book);
    ASSERT_TRUE(answerer.choose("2", "MODEM SETUP:", "8"));
    answerer.start();
    ASSERT_TRUE(waitUntilHeld(port, false, hostUpMs)) << "the answering modem never listened";

    Player dialler({}, book);
    ASSERT_TRUE(dialler.choose("2", "MODEM SETUP:", "111"));  // COM2 round to COM1
    dialler.start();
    dialler.expectCleanEnd();
    answerer.expectCleanEnd();

    const std::string answered = answerer.record();
    const std::string dialled = dialler.record();
    EXPECT_EQ(answered.rfind(recorded("SERSETUP", answerTail, "MODEM:"), 0), 0u) << answered;
    EXPECT_NE(answered.find("RING"), std::string::npos) << answered;
    EXPECT_NE(answered.find("CONNECT\r\nPEER:" + dialTail + "\r\n"), std::string::npos) << answered;
    EXPECT_EQ(dialled.rfind(recorded("SERSETUP", dialTail, "MODEM:ATDT" + number), 0), 0u) << dialled;
    EXPECT_NE(dialled.find("CONNECT\r\nPEER:" + answerTail + "\r\n"), std::string::npos) << dialled;
}

// Two players in one game directory: the second launches and plays while
// the first still waits on its menu, then the first launches, and its
// DSTART.BAT holds both start commands. The emulator of each runs its own
// line, once.
TEST_F(PlayE2e, TwoPlayersInOneDirectoryEachRunTheirOwnLine) {
    Player first({});
    Player second({}, first);
    ASSERT_TRUE(first.choose("4", "SINGLE PLAYER SETUP:", "2"));  // episode 2
    ASSERT_TRUE(second.choose("4", "SINGLE PLAYER SETUP:", "44"));  // skill 5
    second.start();
    second.expectCleanEnd();
    EXPECT_EQ(second.record(), recorded("DOOM", " -devparm -warp 1 1 -skill 5"));

    first.start();
    first.expectCleanEnd();
    EXPECT_EQ(first.game().read("DSTART.BAT"),
              "doom.exe -devparm -warp 1 1 -skill 5\r\ndoom.exe -devparm -warp 2 1 -skill 3\r\n");
    EXPECT_EQ(first.record(),
              recorded("DOOM", " -devparm -warp 1 1 -skill 5", recorded("DOOM", " -devparm -warp 2 1 -skill 3")));
}

}  // namespace
}  // namespace kalt::e2e
