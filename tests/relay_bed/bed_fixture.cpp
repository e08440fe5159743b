#include "relay_bed/bed_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "dos/play/play_support.h"
#include "support/namespaces.h"

namespace kalt::test {

namespace {

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace

void RelayBedTest::SetUp() {
    std::string why;
    if (std::string(KALT_PLAY_IMAGE_DIR).empty() || std::string(KALT_DOSBOX).empty())
        why = "dosbox or nasm was not found when the build was configured";
    if (why.empty()) why = RelayBed::unavailable(KALT_RELAY);
    if (!why.empty() && inCi()) FAIL() << "CI must run the relay bed's tests as root: " << why;
    if (!why.empty()) GTEST_SKIP() << "no relay bed: " << why;
    try {
        bed_ = std::make_unique<RelayBed>();
        bed_->startRelay(KALT_RELAY, relayTimes());
    } catch (const std::exception& e) {
        FAIL() << "the relay bed could not be made: " << e.what();
    }
}

void RelayBedTest::TearDown() {
    if (bed_ == nullptr) return;
    const bool wasRunning = bed_->relayRunning();
    const std::string log = bed_->relayLog();
    EXPECT_TRUE(wasRunning) << "the relay ended during the test; it said:\n" << log;
    if (wasRunning) {
        EXPECT_EQ(bed_->stopRelay(), 0) << "the relay did not end cleanly on SIGTERM";
    }
    if (HasFailure()) std::cerr << "The relay's log:\n" << bed_->relayLog();
    bed_.reset();
}

RoomHold RelayBedTest::room(Ns ns, const std::string& request) {
    std::string reply;
    std::optional<RoomHold> held = askRoom(bed(), ns, request, reply);
    if (!held) {
        ADD_FAILURE() << "'" << request << "' from " << RelayBed::shortName(ns) << " was answered '" << reply << "'";
        return {};
    }
    return std::move(*held);
}

std::string ipxHead(const std::string& tail) { return "IPXSETUP:" + tail + "\r\nIPX:FF\r\n"; }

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

LauncherPlayer::LauncherPlayer(const RelayBed& bed, Ns ns, const std::vector<std::string>& arguments,
                               const std::string& book) {
    e2e::fillGameDirectory(game_, "", book);
    session_ = std::make_unique<e2e::PtySession>(e2e::playerRun(game_.path(), bed.under(ns), arguments, home_, tmp_));
}

::testing::AssertionResult LauncherPlayer::launch(const std::string& menuKey, const char* headline,
                                                  const std::string& keys) {
    ::testing::AssertionResult chosen = e2e::chooseSetup(*session_, menuKey, headline, keys);
    if (chosen) session_->send("\r");
    return chosen;
}

::testing::AssertionResult LauncherPlayer::said(const std::string& text, int timeoutMs) {
    if (session_->waitFor([&](const e2e::PtySession& p) { return p.output().find(text) != std::string::npos; },
                          timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never said '" << text << "'; the output:\n" << session_->output();
}

void LauncherPlayer::expectCleanEnd() {
    const e2e::ExitStatus st = session_->waitExit(gameMs);
    EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << session_->output();
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path())) << "the emulator's settings were left behind";
}

std::string LauncherPlayer::record() const { return e2e::standInRecord(game_.path(), *session_); }

}  // namespace kalt::test
