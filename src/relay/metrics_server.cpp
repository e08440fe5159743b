/*
 * Answers scrapes from a single thread that polls its stop signal, its listener and its clients.
 * The constructor opens the listener and starts serve(), which collects each client's bytes until
 * requestComplete() holds, gets the whole reply from answerRequest() and writes it in as many
 * pieces as the socket takes. The clients are locals of that thread and need no lock, but the
 * figures function is called there too and must be fit for that. The destructor raises the stop
 * signal and joins.
 */
#include "relay/metrics_server.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "relay/clock.h"
#include "relay/relay_error.h"

namespace kalt::relay {
namespace {

// How long the listener rests when the process is out of descriptors, so
// that a listener that stays readable does not make the thread spin.
constexpr std::chrono::milliseconds acceptRest{100};

// `extra` goes in verbatim before the empty line, so it must be whole header lines, each with its
// own CRLF.
std::string response(std::string_view status, std::string_view type, const std::string& body,
                     std::string_view extra = {}) {
    std::string text = "HTTP/1.0 ";
    text += status;
    text += "\r\nContent-Type: ";
    text += type;
    text += "\r\nContent-Length: " + std::to_string(body.size());
    text += "\r\nConnection: close\r\n";
    text += extra;
    text += "\r\n";
    text += body;
    return text;
}

// The body repeats the status: "404 Not Found" and a line feed, 14 bytes.
std::string plain(std::string_view status, std::string_view extra = {}) {
    return response(status, "text/plain; charset=utf-8", std::string(status) + "\n", extra);
}

// The cast cuts off fractions, so one is added: with 0.4 ms left, poll would otherwise get 0 and
// spin until the time came. 2.7 ms gives 3, a time already past gives 0.
int msUntil(Time at, Time now) {
    if (at <= now) return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1);
}

}  // namespace

// Lines ended by a bare line feed count as well as those ended by CRLF.
bool requestComplete(std::string_view bytes) {
    return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// Only the first line is looked at; headers are ignored. `figures` is called on the 200 path
// alone, so a refused request costs no snapshot.
std::string answerRequest(std::string_view request, const std::function<std::string()>& figures) {
    const std::size_t end = request.find('\n');
    std::string_view line = request.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // METHOD SP TARGET SP HTTP/1.x, nothing else on the line.
    const std::size_t first = line.find(' ');
    // For "GET /metrics HTTP/1.1" first is 3 and second is 12, which leaves the 8 characters
    // between them as the target.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Turns away a line without its line feed, an empty method, fewer than two spaces, and a third
    // space, which also covers doubled ones.
    if (end == std::string_view::npos || first == 0 || second == std::string_view::npos ||
        line.find(' ', second + 1) != std::string_view::npos)
        return plain("400 Bad Request");
    const std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    // Version, method and target are checked in this order, so a POST to an unknown path gets 405,
    // not 404.
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return plain("400 Bad Request");
    if (method != "GET") return plain("405 Method Not Allowed", "Allow: GET\r\n");
    target = target.substr(0, target.find('?'));  // a query changes nothing
    if (target != "/metrics") return plain("404 Not Found");
    return response("200 OK", "text/plain; version=0.0.4; charset=utf-8", figures());
}

MetricsServer::MetricsServer(const std::string& address, int port, std::function<std::string()> figures)
    : figures_(std::move(figures)) {
    int error = 0;
    listener_ = net::openBoundSocket(address, port, SOCK_STREAM, 16, error);
    if (!listener_.isOpen())
        throw RelayError("cannot serve the metrics on " + address + " port " + std::to_string(port) + ": " +
                         std::strerror(error));
    // Both failures throw before the thread exists, so there is nothing to join.
    if (!stop_.ready()) throw RelayError("cannot serve the metrics: no pipe for its stop");
    // The thread takes no signal: SIGTERM and SIGINT stay with the relay's.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so everything is blocked just for the
    // creation and the old mask put back after it.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { serve(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

MetricsServer::~MetricsServer() {
    // Must come before the join: with no clients serve() may sleep in poll without a timeout, and
    // only this wakes it.
    stop_.raise();
    if (thread_.joinable()) thread_.join();
}

void MetricsServer::serve() {
    // A client first fills `in`, then, once answered, sends `out` from offset `at`. A closed fd
    // marks it for removal.
    struct Client {
        net::Fd fd;
        std::string in;
        std::string out;
        std::size_t at = 0;
        bool answered = false;
        Time deadline{};
    };
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    Time restUntil{};
    while (true) {
        const Time before = Clock::now();
        // With all places taken, or during a rest, the listener isn't watched.
        const bool listening = static_cast<int>(clients.size()) < maxMetricsConnections && restUntil <= before;
        polled.clear();
        polled.push_back(pollfd{stop_.watchFd(), POLLIN, 0});
        // poll skips a negative descriptor, so the listener keeps slot 1 and client i stays at
        // slot i + 2.
        polled.push_back(pollfd{listening ? listener_.get() : -1, POLLIN, 0});
        int timeout = -1;
        // Only a rest needs its own timeout. When all places are taken, one comes free through a
        // client's event or deadline, and those are covered below.
        if (!listening && static_cast<int>(clients.size()) < maxMetricsConnections)
            timeout = msUntil(restUntil, before);
        for (const Client& c : clients) {
            polled.push_back(pollfd{c.fd.get(), static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
            const int left = msUntil(c.deadline, before);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout) < 0 && errno != EINTR) return;
        if (polled[0].revents != 0) return;
        const Time now = Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            const short ready = polled[i + 2].revents;
            if (ready == 0) continue;
            if (!c.answered) {
                char buffer[1024];
                // Leaves room for one byte over the limit, to tell a full request from one too
                // long: with 4000 bytes held, 97 more are read. An unanswered client holds at most
                // 4096, so room is never 0, and a result of 0 means the peer has closed.
                const std::size_t room = maxRequestBytes + 1 - c.in.size();
                const long got = net::receiveBytes(c.fd.get(), buffer, std::min(sizeof buffer, room));
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
                if (got <= 0) {
                    c.fd.reset();
                    continue;
                }
                c.in.append(buffer, static_cast<std::size_t>(got));
                if (requestComplete(c.in))
                    c.out = answerRequest(c.in, figures_);
                else if (c.in.size() > maxRequestBytes)
                    c.out = plain("400 Bad Request");
                else
                    continue;
                // Goes straight on to writing, without another round of poll.
                c.answered = true;
                c.in.clear();
            }
            while (c.at < c.out.size()) {
                const long wrote = net::sendBytes(c.fd.get(), c.out.data() + c.at, c.out.size() - c.at);
                // What is left waits for POLLOUT in a later round.
                if (wrote < 0) break;
                c.at += static_cast<std::size_t>(wrote);
            }
            // errno is looked at only when bytes remain, thus right after the failed send that set
            // it. A full socket buffer keeps the client, another error closes it.
            if (c.at == c.out.size() || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                shutdown(c.fd.get(), SHUT_WR);
                c.fd.reset();
            }
        }
        // Removal waits until the loop is done, because erasing earlier would shift clients
        // against their slots in polled.
        std::erase_if(clients, [&](const Client& c) { return !c.fd.isOpen() || c.deadline <= now; });
        if (listening && polled[1].revents != 0) {
            while (static_cast<int>(clients.size()) < maxMetricsConnections) {
                net::Fd fd = net::acceptConnection(listener_.get());
                if (!fd.isOpen()) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        restUntil = now + acceptRest;
                    break;
                }
                // The deadline is set once and not extended by progress, so a slow peer can't hold
                // a place for longer.
                clients.push_back(Client{std::move(fd), {}, {}, 0, false, now + requestTime});
            }
        }
    }
}

}  // namespace kalt::relay
