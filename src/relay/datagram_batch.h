#pragma once
// Datagrams in and out in batches, where the system has the calls for it:
// recvmmsg and sendmmsg on Linux take and give up to `batchSize` datagrams
// in one call each; elsewhere (and in a KALT_RELAY_POLL build, which tests
// the portable paths on Linux) every datagram is one recvfrom or sendto.
//
// receive() hands each datagram to its caller; what the caller sends with
// send() while it is handed datagrams is queued and goes out in one call
// per socket after each batch received. A send outside receive() goes out
// at once. One batch belongs to one thread (a worker's rooms).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__) && !defined(KALT_RELAY_POLL)
#define KALT_RELAY_MMSG 1
#include <sys/uio.h>
#endif

namespace kalt::relay {

class DatagramBatch {
public:
    static constexpr int batchSize = 32;

    // Datagrams of up to `largest` bytes; a longer one is handed on cut to
    // largest + 1 bytes, so that it shows.
    explicit DatagramBatch(std::size_t largest);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Takes up to `most` datagrams waiting on the non-blocking socket `fd`,
    // calling handle(const sockaddr_storage& from, std::span<const std::uint8_t>)
    // for each, then sends what it queued.
    template <class Handle>
    void receive(int fd, int most, Handle&& handle) {
        receiveWith(fd, most, &call<std::remove_reference_t<Handle>>, &handle);
    }

    // Sends `bytes` from `fd` to `to`: queued while receive() hands out
    // datagrams, at once otherwise. A datagram the system cannot take now
    // is lost, as a datagram may be.
    void send(int fd, const sockaddr* to, socklen_t toSize, std::span<const std::uint8_t> bytes);

    // What send() got out since the last look, and what the system did not
    // take; a queued datagram is told of once its batch went out.
    struct Sent {
        std::uint64_t datagrams = 0;
        std::uint64_t bytes = 0;
        std::uint64_t failed = 0;
    };
    Sent takeSent() { return std::exchange(sent_, Sent{}); }

private:
    using Handler = void (*)(void*, const sockaddr_storage&, std::span<const std::uint8_t>);
    template <class Handle>
    static void call(void* handle, const sockaddr_storage& from, std::span<const std::uint8_t> bytes) {
        (*static_cast<Handle*>(handle))(from, bytes);
    }
    void receiveWith(int fd, int most, Handler handler, void* handle);
    void flush();

    std::size_t slot_;  // bytes of one datagram's buffer
    std::vector<std::uint8_t> in_;
    std::vector<sockaddr_storage> from_;
    Sent sent_;
    void tally(long result, std::size_t bytes) {
        if (result < 0) {
            ++sent_.failed;
            return;
        }
        ++sent_.datagrams;
        sent_.bytes += bytes;
    }
#ifdef KALT_RELAY_MMSG
    bool receiving_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<sockaddr_storage> to_;
    std::vector<mmsghdr> inMessages_;
    std::vector<iovec> inVectors_;
    std::vector<mmsghdr> outMessages_;
    std::vector<iovec> outVectors_;
    int outFd_ = -1;
    int queued_ = 0;
#endif
};

}  // namespace kalt::relay
