#pragma once
// The relay's figures over HTTP (--metrics ADDR:PORT): a responder to
// `GET /metrics` and to nothing else, on a thread of its own, so that it
// answers whatever the relay's own threads are doing.
//
// It is small on purpose. HTTP/1.0 and 1.1 requests are read up to their
// empty line, at most maxRequestBytes; the answer is written with
// `Connection: close` and the connection closed. At most maxConnections
// are served at a time (more wait in the listener's backlog), each within
// requestTime from its accept to its last byte written, or it is closed.
// Other paths are 404, other methods 405, anything unreadable 400.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "wire/socket.h"

namespace kalt::relay {

inline constexpr std::size_t maxRequestBytes = 4096;
inline constexpr int maxMetricsConnections = 8;
inline constexpr std::chrono::milliseconds requestTime{5000};

// Whether `bytes` holds a whole request head (ended by an empty line).
bool requestComplete(std::string_view bytes);
// The whole answer (status line, headers, body) to the request head
// `request`; `figures` gives the body of GET /metrics.
std::string answerRequest(std::string_view request, const std::function<std::string()>& figures);

class MetricsServer {
public:
    // Listens on the numeric `address` and `port` and serves at once;
    // throws RelayError when it cannot listen.
    MetricsServer(const std::string& address, int port, std::function<std::string()> figures);
    // Stops serving (the thread ends within a wait of its own).
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

private:
    void serve();

    std::function<std::string()> figures_;
    net::Fd listener_;
    net::StopSignal stop_;
    std::thread thread_;
};

}  // namespace kalt::relay
