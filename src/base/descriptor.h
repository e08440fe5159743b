#pragma once
// An owned descriptor that closes itself: one class for every kind of
// descriptor on both systems, told by its close policy how its kind is
// closed. A file of the C library (FileDescriptor, here: a POSIX descriptor
// on Unix, a CRT one on Windows) closes with closeFileDescriptor (close(),
// _close()); a socket (net::Fd, wire/socket.h) with net::closeSocket
// (close() on Unix, closesocket() on Windows).

#include <utility>

namespace kalt {

// `Close` closes one descriptor of the kind and gives 0, or the system's
// error number of a close that failed (the descriptor is gone either way).
template <int (*Close)(int) noexcept>
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Closes now: 0, or the close's error number.
    int close() noexcept { return fd_ < 0 ? 0 : Close(std::exchange(fd_, -1)); }
    // Closes what it holds (a failed close unreported) and takes `fd`.
    void reset(int fd = -1) noexcept {
        close();
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Closes a descriptor of the C library (descriptor_unix.cpp,
// descriptor_windows.cpp): 0 or errno.
int closeFileDescriptor(int fd) noexcept;

using FileDescriptor = Descriptor<closeFileDescriptor>;

}  // namespace kalt
