#pragma once
// What the --play end-to-end tests share: a player (the real binary in a
// pseudo-terminal, running the real DOSBox headless with a throw-away HOME
// on a game directory of stand-ins from tail.asm, which record what they
// see in TAILS.TXT), where players run (this machine, or one of two network
// namespaces with addresses of their own), free ports and bounded waits
// for a port to be taken.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/play/net_namespace.h"
#include "e2e/launcher_support.h"

namespace kalt::e2e {

// Generous bounds for a loaded two-core machine; a healthy run takes a few
// seconds. The stand-ins give up on the others after 30 seconds.
inline constexpr int menuMs = 10000;
inline constexpr int gameMs = 90000;
inline constexpr int hostUpMs = 30000;

// Where a player runs: this process's own network (no pair), where the
// others reach it at 127.0.0.1, or one side of a NamespacePair.
struct Site {
    const test::NamespacePair* pair = nullptr;
    int side = 0;

    std::string address() const { return pair != nullptr ? pair->address(side) : "127.0.0.1"; }
    // What the launcher's command line is run under (nothing here).
    std::vector<std::string> under() const { return pair != nullptr ? pair->under(side) : std::vector<std::string>{}; }
};

// A test port (support/ports.h: outside the range the system hands out to
// others) that neither TCP nor UDP uses at `site` right now.
int freePort(const Site& site = {});
// Waits until something at `site` listens on the port (TCP) or is bound to
// it (UDP), looking without binding it, which could keep the emulator from
// its own bind; false when nothing did in time.
bool waitUntilHeld(int port, bool udp, int timeoutMs, const Site& site = {});

// What every player's game directory holds: `book` as PNUMBERS.DAT and the
// stand-ins of the game's programs, in `where` (a folder of `game`, or
// the game directory itself when empty).
void fillGameDirectory(const GameDir& game, const std::string& where, std::string_view book);

// kaltstartbord --play in `directory`, run under `under` (nothing, or a
// namespace's `ip netns exec NAME`), with the real DOSBox on PATH, headless,
// the throw-away `home` and TMPDIR in `tmp`.
PtyOptions playerRun(const std::string& directory, const std::vector<std::string>& under,
                     const std::vector<std::string>& arguments, const Home& home, const GameDir& tmp);

// Opens the setup screen of `menuKey` and types `keys` on it.
::testing::AssertionResult chooseSetup(PtySession& session, const std::string& menuKey, const char* headline,
                                       const std::string& keys);

// What the stand-ins recorded in `directory` (TAILS.TXT, whatever case
// DOSBox gave the name); nullopt when they wrote nothing.
std::optional<std::string> tailsIn(const std::string& directory);
// The same; when nothing, what the terminal showed.
std::string standInRecord(const std::string& directory, const PtySession& session);

// A player: a game directory of the stand-ins with a phone book, a
// throw-away HOME and TMPDIR, and kaltstartbord --play on the terminal.
// The game directory is a fresh one, or one inside it whose absolute path
// is `pathLength` bytes long, or the one of another player. The program
// runs at a site of the --play tests, or under any command (a bed's
// `ip netns exec NAME`).
class Player {
public:
    Player(const std::vector<std::string>& arguments, std::string_view book = phoneBook, std::size_t pathLength = 0)
        : Player(Site{}, arguments, book, pathLength) {}
    Player(const Site& site, const std::vector<std::string>& arguments, std::string_view book = phoneBook,
           std::size_t pathLength = 0);
    // In the game directory of `sameDirectoryAs`, on this machine.
    Player(const std::vector<std::string>& arguments, const Player& sameDirectoryAs);
    // Run under `under`; `settings`, when not empty, is the text of the
    // player's settings file.
    Player(const std::vector<std::string>& under, const std::vector<std::string>& arguments, std::string_view book,
           const std::string& settings);

    PtySession& session() { return *session_; }

    // Opens the setup screen of `menuKey` and types `keys` on it.
    ::testing::AssertionResult choose(const std::string& menuKey, const char* headline, const std::string& keys);
    void start() { session_->send("\r"); }
    // Both: opens the setup screen, types `keys` and RETURN.
    ::testing::AssertionResult launch(const std::string& menuKey, const char* headline, const std::string& keys);
    // Waits until the terminal has shown `text`.
    ::testing::AssertionResult said(const std::string& text, int timeoutMs = menuMs);

    // Waits for the end of the game; the emulator was told by its --version
    // as DOSBox 0.74 (no line says it is unknown), ended with exit status
    // 0, took the terminal's modes back as it found them and left nothing
    // in TMPDIR.
    void expectCleanEnd();

    // All the terminal has shown, once its output has settled (for the
    // messages of a failed check).
    std::string terminal();

    // What the stand-ins recorded, whatever case DOSBox gave the name.
    std::string record() const;

    const GameDir& game() const { return *game_; }
    // The throw-away HOME, where the emulator's logs go
    // (.local/state/kaltstartbord), and the names of those there, sorted.
    const GameDir& home() const { return home_.dir; }
    std::vector<std::string> logs() const;
    std::string directory() const { return where_.empty() ? game_->path() : game_->pathOf(where_); }
    // The name of a file of the game directory inside game().
    std::string in(const std::string& name) const { return where_.empty() ? name : where_ + "/" + name; }

private:
    void run(const std::vector<std::string>& under, const std::vector<std::string>& arguments);

    std::shared_ptr<GameDir> game_;
    std::string where_;
    Home home_;
    GameDir tmp_;
    std::unique_ptr<PtySession> session_;
};

class PlayE2e : public ::testing::Test {
protected:
    void SetUp() override;
};

// Where the players of a test run: all on this machine, or on two machines
// (the namespaces of a NamespacePair, made for the test and removed after it).
enum class Machines { one, two };
std::string machinesName(const ::testing::TestParamInfo<Machines>& info);
void PrintTo(Machines machines, std::ostream* os);

class PlayAcrossE2e : public PlayE2e, public ::testing::WithParamInterface<Machines> {
protected:
    void SetUp() override;
    // Where the first and the second machine's players run.
    Site first() const { return {pair_.get(), 0}; }
    Site second() const { return {pair_.get(), 1}; }

private:
    std::unique_ptr<test::NamespacePair> pair_;
};

// The PEER lines of a stand-in's record after its head (the lines of its
// own tail and driver), sorted: the order in which the others were heard is
// not the game's. The whole record when its head is not `head`.
std::vector<std::string> peersOf(const std::string& record, const std::string& head);

// The lines of TAILS.TXT for a program, its tail, and what followed.
inline std::string recorded(const std::string& program, const std::string& tail, const std::string& after = "") {
    return program + ":" + tail + "\r\n" + after;
}

}  // namespace kalt::e2e
