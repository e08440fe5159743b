#pragma once
// Whether a DOSBox modem in namespace `ns` of the bed listens on its TCP
// port: asked with ss every 50 ms, for at most 20 s.

#include <chrono>
#include <string>
#include <thread>

#include "relay_bed/relay_bed.h"
#include "support/processes.h"

namespace kalt::test {

inline bool modemListens(const RelayBed& bed, Ns ns, int modemPort) {
    return bed.inside(ns, [modemPort] {
        for (int tries = 0; tries < 400; ++tries) {
            int status = 0;
            if (!runCapture({"ss", "-Hlnt", "sport = :" + std::to_string(modemPort)}, status).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    });
}

}  // namespace kalt::test
