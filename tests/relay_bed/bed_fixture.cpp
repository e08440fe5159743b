#include "relay_bed/bed_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>

#include "dos/play/play_support.h"
#include "support/ci.h"

namespace kalt::test {

void RelayBedTest::SetUp() {
    std::string why;
    if (std::string(KALT_PLAY_IMAGE_DIR).empty() || std::string(KALT_DOSBOX).empty())
        why = "dosbox or nasm was not found when the build was configured";
    if (why.empty()) why = RelayBed::unavailable(KALT_RELAY);
    if (!why.empty() && underCi()) FAIL() << "CI must run the relay bed's tests as root: " << why;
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

int roomOf(e2e::PtySession& host) {
    static const std::regex room(
        "Playing through the relay 203\\.0\\.113\\.10, in its room on port ([0-9]+) \\((UDP|TCP)\\)\\.");
    int port = 0;
    host.waitFor(
        [&](const e2e::PtySession& s) {
            std::smatch m;
            const std::string out = s.output();
            if (!std::regex_search(out, m, room)) return false;
            port = std::stoi(m[1].str());
            return true;
        },
        20000);
    return port;
}

}  // namespace kalt::test
