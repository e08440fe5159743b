// A host asking a relay that takes the connection and never answers: one
// line says so and counts down in place, then the relay is named with what
// to check; nothing is started.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "e2e/launcher_support.h"
#include "support/ports.h"
#include "support/text.h"

namespace kalt::e2e {
namespace {

using test::flat;

// A listening socket on 127.0.0.1 that never accepts: connections are
// taken by the system and never answered.
class SilentRelay {
public:
    SilentRelay() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = test::bindTestPort(fd_);
        if (port_ != 0 && listen(fd_, 4) != 0) port_ = 0;
    }
    ~SilentRelay() { close(fd_); }
    SilentRelay(const SilentRelay&) = delete;
    SilentRelay& operator=(const SilentRelay&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(RelayAskE2e, TheHostSeesTheWaitCountDownInPlaceAndIsToldWhatToCheck) {
    SilentRelay relay;
    ASSERT_NE(relay.port(), 0);
    const std::string named = "127.0.0.1:" + std::to_string(relay.port());
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("SERSETUP.EXE", "");
    writeStandInEmulator(game, "echo EMULATOR RAN\n");
    Home home;
    PtyOptions o = kaltOptions(game.path(), 30, 80);
    o.argv.insert(o.argv.end(), {"--play", "--emulator", game.pathOf("emulator"), "--relay", named});
    home.apply(o);
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("3");
    ASSERT_TRUE(s.waitForText("NULL-MODEM SETUP:"));
    s.send("\r");
    const std::string asking = "Asking the relay " + named + " for a room ... ";
    ASSERT_TRUE(s.waitForText(asking + "8 s left (Ctrl-C gives up)", 15000)) << s.output();
    // In place: one row of the terminal says it, however often it was said.
    int rows = 0;
    for (int row = 1; row <= 30; ++row) rows += s.rowText(row).find("Asking the relay") != std::string::npos ? 1 : 0;
    EXPECT_EQ(rows, 1) << s.screenDump();
    EXPECT_NE(s.output().find(asking + "10 s left"), std::string::npos) << s.output();
    const ExitStatus st = s.waitExit(20000);
    EXPECT_TRUE(st.exitedWith(1)) << st;
    EXPECT_NE(flat(s.output())
                  .find("kaltstartbord: the relay " + named +
                        " did not answer within 10 seconds; check the relay's name and that "
                        "kaltstartbord-relay runs there with its TCP port " +
                        std::to_string(relay.port()) + " open"),
              std::string::npos)
        << s.output();
    EXPECT_EQ(s.output().find("EMULATOR RAN"), std::string::npos);
}

}  // namespace
}  // namespace kalt::e2e
