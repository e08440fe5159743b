#pragma once
// A file descriptor of the C library (a POSIX one on Unix, a CRT one on
// Windows) that closes itself.

namespace kalt {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const noexcept { return fd_; }
    // Closes now and reports the close's errno (0 on success).
    int close() noexcept;

private:
    int fd_;
};

}  // namespace kalt
