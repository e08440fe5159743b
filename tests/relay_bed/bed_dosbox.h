#pragma once
// Plain DOSBox in a namespace of the bed, without the launcher: headless
// (SDL's dummy drivers), a throw-away HOME, a configuration of the test's
// own whose [autoexec] mounts a game directory of the talking stand-ins
// (tests/dos/tail.asm) and runs the lines it is given, then leaves.

#include <sys/types.h>

#include <string>
#include <vector>

#include "relay_bed/relay_bed.h"
#include "support/game_dir.h"

namespace kalt::test {

class DosNode {
public:
    // `serial`: the [serial] section's serial1 line ("" for disabled);
    // `lines`: what autoexec runs on drive C: after `ipxnet connect` when
    // `ipxServer` is set (ADDRESS PORT).
    DosNode(const RelayBed& bed, RelayBed::Ns ns, const std::string& serial, const std::string& ipxServer,
            const std::vector<std::string>& lines);
    ~DosNode();
    DosNode(const DosNode&) = delete;
    DosNode& operator=(const DosNode&) = delete;

    // Waits for DOSBox to end, at most `timeoutMs` (then it is killed);
    // whether it ended by itself with exit status 0.
    bool finish(int timeoutMs);
    // What the stand-ins wrote to TAILS.TXT ("" when nothing).
    std::string record() const;
    // What DOSBox wrote to its standard output and error.
    std::string log() const;

private:
    GameDir game_;
    GameDir home_;
    pid_t pid_ = -1;
};

}  // namespace kalt::test
