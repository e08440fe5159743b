#include "base/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace kalt {

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

}  // namespace kalt
