#include "dos/play/play_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/ci.h"
#include "support/game_dir.h"
#include "support/ports.h"
#include "support/wait.h"

namespace kalt::e2e {

namespace {

namespace fs = std::filesystem;

bool waitUntilHeldHere(int port, bool udp, int timeoutMs) {
    return test::waitUntil([&] { return test::portInUse(port, udp); }, timeoutMs, 50);
}

// Runs `work` in the site's network.
template <class Work>
auto at(const Site& site, Work work) {
    return site.pair != nullptr ? site.pair->inside(site.side, work) : work();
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

}  // namespace

int freePort(const Site& site) {
    const int port = at(site, test::freeTestPort);
    if (port == 0) ADD_FAILURE() << "no free port";
    return port;
}

bool waitUntilHeld(int port, bool udp, int timeoutMs, const Site& site) {
    return at(site, [&] { return waitUntilHeldHere(port, udp, timeoutMs); });
}

void fillGameDirectory(const GameDir& game, const std::string& where, std::string_view book) {
    const auto in = [&where](const std::string& name) { return where.empty() ? name : where + "/" + name; };
    game.write(in("PNUMBERS.DAT"), book);
    for (const char* program : {"DOOM.EXE", "IPXSETUP.EXE", "SERSETUP.EXE"})
        fs::copy_file(fs::path(KALT_PLAY_IMAGE_DIR) / program, game.pathOf(in(program)));
}

PtyOptions playerRun(const std::string& directory, const std::vector<std::string>& under,
                     const std::vector<std::string>& arguments, const Home& home, const GameDir& tmp) {
    PtyOptions o = kaltOptions(directory);
    std::vector<std::string> argv = under;
    argv.insert(argv.end(), o.argv.begin(), o.argv.end());
    o.argv = argv;
    o.argv.insert(o.argv.end(), {"--play", "--emulator", "dosbox"});
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    const char* path = std::getenv("PATH");
    o.env.push_back({"PATH", dosboxDirectory() + ":" + (path ? path : "/usr/bin:/bin")});
    home.apply(o);
    o.env.push_back({"TMPDIR", tmp.path()});
    o.env.push_back({"SDL_AUDIODRIVER", "dummy"});
    return o;
}

::testing::AssertionResult chooseSetup(PtySession& session, const std::string& menuKey, const char* headline,
                                       const std::string& keys) {
    ::testing::AssertionResult menu = waitForScreen(session, connectMenu());
    if (!menu) return menu;
    session.send(menuKey);
    if (!session.waitForText(headline, menuMs))
        return ::testing::AssertionFailure() << "no " << headline << "\n" << session.screenDump();
    session.send(keys);
    if (!session.settle(150, menuMs)) return ::testing::AssertionFailure() << "output never settled";
    return ::testing::AssertionSuccess();
}

std::optional<std::string> tailsIn(const std::string& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "TAILS.TXT") return test::readFile((fs::path(directory) / name).string());
    }
    return std::nullopt;
}

std::string standInRecord(const std::string& directory, const PtySession& session) {
    return tailsIn(directory).value_or("(no TAILS.TXT; the terminal showed:)\n" + session.output());
}

std::vector<std::string> peersOf(const std::string& record, const std::string& head) {
    if (record.rfind(head, 0) != 0) return {"(not " + head + ")" + record};
    std::vector<std::string> lines;
    for (std::size_t at = head.size(); at < record.size();) {
        const std::size_t end = record.find("\r\n", at);
        lines.push_back(record.substr(at, end - at));
        at = end == std::string::npos ? record.size() : end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

Player::Player(const Site& site, const std::vector<std::string>& arguments, std::string_view book,
               std::size_t pathLength)
    : game_(std::make_shared<GameDir>()) {
    if (pathLength != 0) {
        where_ = pathOfLength(*game_, pathLength);
        fs::create_directories(game_->pathOf(where_));
    }
    fillGameDirectory(*game_, where_, book);
    run(site.under(), arguments);
}

Player::Player(const std::vector<std::string>& arguments, const Player& sameDirectoryAs)
    : game_(sameDirectoryAs.game_), where_(sameDirectoryAs.where_) {
    run({}, arguments);
}

Player::Player(const std::vector<std::string>& under, const std::vector<std::string>& arguments, std::string_view book,
               const std::string& settings)
    : game_(std::make_shared<GameDir>()) {
    if (!settings.empty()) home_.settings(settings);
    fillGameDirectory(*game_, where_, book);
    run(under, arguments);
}

void Player::run(const std::vector<std::string>& under, const std::vector<std::string>& arguments) {
    session_ = std::make_unique<PtySession>(playerRun(directory(), under, arguments, home_, tmp_));
}

::testing::AssertionResult Player::choose(const std::string& menuKey, const char* headline, const std::string& keys) {
    return chooseSetup(*session_, menuKey, headline, keys);
}

::testing::AssertionResult Player::launch(const std::string& menuKey, const char* headline, const std::string& keys) {
    ::testing::AssertionResult chosen = choose(menuKey, headline, keys);
    if (chosen) start();
    return chosen;
}

::testing::AssertionResult Player::said(const std::string& text, int timeoutMs) {
    // As written, or (a message wrapped at blanks) as the one line it is.
    if (session_->waitFor(
            [&](const PtySession& p) {
                return p.output().find(text) != std::string::npos || unwrapped(p.output()).find(text) != std::string::npos;
            },
            timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never said '" << text << "'; the output:\n" << session_->output();
}

void Player::expectCleanEnd() {
    const ExitStatus st = session_->waitExit(gameMs);
    EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << session_->output();
    EXPECT_EQ(session_->output().find("did not name itself"), std::string::npos) << session_->output();
    EXPECT_TRUE(sameTerminalModes(session_->initialTermios(), session_->slaveTermios()));
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "the emulator's settings were left behind";
}

std::string Player::terminal() {
    session_->settle(150, menuMs);
    return session_->output();
}

std::string Player::record() const { return standInRecord(directory(), *session_); }

std::vector<std::string> Player::logs() const { return emulatorLogs(home_); }

void PlayE2e::SetUp() {
    // CI installs both tools, so there a missing one is a failure, not a skip.
    const bool missing = std::string(KALT_PLAY_IMAGE_DIR).empty() || std::string(KALT_DOSBOX).empty();
    if (missing && test::underCi()) FAIL() << "CI must run these tests: install dosbox and nasm";
    if (missing) GTEST_SKIP() << "dosbox or nasm was not found when the build was configured";
}

std::string machinesName(const ::testing::TestParamInfo<Machines>& info) {
    return info.param == Machines::one ? "OneMachine" : "TwoNamespaces";
}

void PrintTo(Machines machines, std::ostream* os) { *os << machinesName({machines, 0}); }

void PlayAcrossE2e::SetUp() {
    PlayE2e::SetUp();
    if (IsSkipped() || HasFatalFailure() || GetParam() == Machines::one) return;
    // CI runs as root with iproute2 installed, so there this is a failure, not a skip.
    std::string reason = test::NamespacePair::unavailable();
    if (reason.empty()) {
        try {
            pair_ = std::make_unique<test::NamespacePair>();
        } catch (const std::runtime_error& e) {
            reason = std::string("cannot make network namespaces here: ") + e.what();
        }
    }
    if (reason.empty()) return;
    if (test::underCi()) FAIL() << "CI must run the tests between two namespaces: " << reason;
    GTEST_SKIP() << reason;
}

}  // namespace kalt::e2e
