/*
 * Receives datagrams for a handler and sends its replies, with many datagrams per system call
 * where KALT_RELAY_MMSG is defined and one per call otherwise. In the batched build, receiveWith
 * fills the input slots and calls the handler for the datagrams in them; a send made meanwhile is
 * copied into an output queue, which flush empties after each round. A send at any other time goes
 * straight out. Failures are counted in sent_, not reported to the caller.
 */
#include "relay/datagram_batch.h"

#include <cerrno>
#include <cstring>

namespace kalt::relay {

#ifdef KALT_RELAY_MMSG

// The extra byte per slot shows up oversized datagrams: with largest 1500, one of 2000 bytes
// arrives as 1501, so the handler can tell it from one that fits. Members are initialised in
// declaration order, so slot_ has to be declared before the buffers sized from it.
DatagramBatch::DatagramBatch(std::size_t largest)
    : slot_(largest + 1),
      in_(slot_ * batchSize),
      from_(batchSize),
      out_(slot_ * batchSize),
      to_(batchSize),
      inMessages_(batchSize),
      inVectors_(batchSize),
      outMessages_(batchSize),
      outVectors_(batchSize) {}

DatagramBatch::~DatagramBatch() = default;

void DatagramBatch::receiveWith(int fd, int most, Handler handler, void* handle) {
    receiving_ = true;
    while (most > 0) {
        const int wanted = most < batchSize ? most : batchSize;
        // The headers are set up afresh each round because recvmmsg writes the address length, the
        // flags and the byte count back into them.
        for (int i = 0; i < wanted; ++i) {
            const auto k = static_cast<std::size_t>(i);
            inVectors_[k] = iovec{in_.data() + k * slot_, slot_};
            inMessages_[k] = mmsghdr{};
            inMessages_[k].msg_hdr.msg_name = &from_[k];
            inMessages_[k].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            inMessages_[k].msg_hdr.msg_iov = &inVectors_[k];
            inMessages_[k].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, inMessages_.data(), static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN: drained; an ICMP error from an earlier send: nothing to do.
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // A longer length than the room given means the sender's address was cut off, so no
            // reply could reach it.
            if (inMessages_[k].msg_hdr.msg_namelen > sizeof(sockaddr_storage)) continue;
            // The span and the address point into buffers that the next round overwrites: a
            // handler must copy what it wants to keep.
            handler(handle, from_[k], std::span<const std::uint8_t>(in_.data() + k * slot_, inMessages_[k].msg_len));
        }
        flush();
        most -= got;
        if (got < wanted) break;  // nothing more waits
    }
    flush();
    receiving_ = false;
}

void DatagramBatch::send(int fd, const sockaddr* to, socklen_t toSize, std::span<const std::uint8_t> bytes) {
    if (!receiving_) {
        tally(sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, to, toSize), bytes.size());
        return;
    }
    // Keeps both copies below within one slot and one address entry.
    if (toSize > sizeof(sockaddr_storage) || bytes.size() > slot_) {
        ++sent_.failed;
        return;
    }
    // One sendmmsg call serves one socket, so a change of fd, like a full queue, first sends what
    // waits; flush resets queued_ and this datagram takes slot 0.
    if (queued_ > 0 && (fd != outFd_ || queued_ == batchSize)) flush();
    const auto k = static_cast<std::size_t>(queued_++);
    outFd_ = fd;
    // Copied because the caller's bytes, often the input slot itself, need not last until flush.
    std::memcpy(out_.data() + k * slot_, bytes.data(), bytes.size());
    std::memcpy(&to_[k], to, toSize);
    outVectors_[k] = iovec{out_.data() + k * slot_, bytes.size()};
    outMessages_[k] = mmsghdr{};
    outMessages_[k].msg_hdr.msg_name = &to_[k];
    outMessages_[k].msg_hdr.msg_namelen = toSize;
    outMessages_[k].msg_hdr.msg_iov = &outVectors_[k];
    outMessages_[k].msg_hdr.msg_iovlen = 1;
}

void DatagramBatch::flush() {
    int done = 0;
    while (done < queued_) {
        // An error is returned only when the first datagram of the call fails. With 5 queued, 2
        // may go out, the third fail and be skipped, and the last 2 follow in another call.
        const int sent = sendmmsg(outFd_, outMessages_.data() + done, static_cast<unsigned>(queued_ - done), MSG_DONTWAIT);
        if (sent > 0) {
            for (int i = done; i < done + sent; ++i) tally(0, outVectors_[static_cast<std::size_t>(i)].iov_len);
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            sent_.failed += static_cast<std::uint64_t>(queued_ - done);  // the socket's buffer is full: lost
            break;
        }
        ++sent_.failed;
        ++done;  // this one failed (an ICMP error of an earlier send, say): the others still go
    }
    queued_ = 0;
}

#else

DatagramBatch::DatagramBatch(std::size_t largest) : slot_(largest + 1), in_(slot_), from_(1) {}

DatagramBatch::~DatagramBatch() = default;

// An interrupted call uses up a turn too. The flags are 0, so fd must be non-blocking, or the call
// after the last datagram would wait.
void DatagramBatch::receiveWith(int fd, int most, Handler handler, void* handle) {
    for (int turn = 0; turn < most; ++turn) {
        socklen_t size = sizeof(sockaddr_storage);
        from_[0] = sockaddr_storage{};
        const long got = recvfrom(fd, in_.data(), in_.size(), 0, reinterpret_cast<sockaddr*>(&from_[0]), &size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;  // EAGAIN: drained; an ICMP error from an earlier send: nothing to do
        handler(handle, from_[0], std::span<const std::uint8_t>(in_.data(), static_cast<std::size_t>(got)));
    }
}

void DatagramBatch::send(int fd, const sockaddr* to, socklen_t toSize, std::span<const std::uint8_t> bytes) {
    tally(sendto(fd, bytes.data(), bytes.size(), 0, to, toSize), bytes.size());
}

// Nothing is ever queued in this build: send goes out at once, even from within a handler.
void DatagramBatch::flush() {}

#endif

}  // namespace kalt::relay
