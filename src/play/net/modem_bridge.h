#pragma once
// The answering side of a modem game, between the callers and the
// emulator's modem, which listens on 127.0.0.1 (serial2=modem
// listenport:N). A connection is passed on to the emulator only once its
// caller has sent a byte: a probe that connects and goes again without a
// word never rings the emulator's modem.
//
// Two ways in:
//  - through a relay's modem room: the bridge connects to the room's port,
//    sends `KALTANSWER TOKEN`, waits for `CALL`, then connects to the
//    emulator and passes the bytes both ways; after the call it connects
//    to the room again for the next one;
//  - directly: the bridge listens on the public port itself and takes each
//    caller once it has spoken.
// One call at a time. run() serves until its stop descriptor turns
// readable: a StopSignal's watchFd() (wire/socket.h), or on Unix any
// descriptor, a pipe say. It returns within a wait of the stop whatever
// it is doing: a name is looked up on a thread of its own that the bridge
// does not wait for once stopped, and every connection attempt and every
// wait watches the stop too. A side that is reset ends the call, whether
// or not the bridge was reading it. Every connection is TCP_NODELAY: the
// emulators' few bytes at a time go out at once.

#include <string>

#include "play/net/resolver.h"
#include "wire/socket.h"

namespace kalt::net {

struct ModemBridgeTiming {
    int retryPauseMs = 1000;  // before the relay is tried again
    int connectTimeoutMs = 5000;
};

class ModemBridge {
public:
    using Timing = ModemBridgeTiming;

    // Through the relay room at `host`, `port`, with the room's token;
    // `resolve` looks `host` up (on a thread of its own).
    static ModemBridge throughRelay(std::string host, int port, std::string token, int emulatorPort, Timing timing = {},
                                    Resolver resolve = systemResolver());
    // Directly, on `listener` (a listening TCP socket).
    static ModemBridge direct(Fd listener, int emulatorPort, Timing timing = {});

    // Serves calls until `stopFd` turns readable. False, with lastError(),
    // only when it cannot go on (the listener fails); a relay that cannot
    // be reached is tried again after a pause, its failure in lastError().
    bool run(int stopFd);

    // Calls passed on to the emulator so far.
    int calls() const { return calls_; }
    const std::string& lastError() const { return lastError_; }

private:
    ModemBridge() = default;
    bool runThroughRelay(int stopFd);
    bool runDirect(int stopFd);
    // Passes bytes between `caller` and the emulator, `first` to the
    // emulator before anything; returns when one side ends or stop comes
    // (false then).
    bool passCall(Fd caller, const std::string& first, int stopFd);
    // Waits up to `ms` for `stopFd`; true when it turned readable.
    static bool stopped(int stopFd, int ms);
    // A TCP connection to `host`, `port` (TCP_NODELAY), or a closed Fd
    // with `error`; closed too as soon as `stopFd` turns readable.
    Fd connectUnlessStopped(const Resolver& resolve, const std::string& host, int port, int stopFd,
                            std::string& error) const;

    bool relay_ = false;
    std::string host_;
    int port_ = 0;
    std::string token_;
    Fd listener_;
    int emulatorPort_ = 0;
    Timing timing_;
    Resolver resolve_ = systemResolver();
    int calls_ = 0;
    std::string lastError_;
};

}  // namespace kalt::net
