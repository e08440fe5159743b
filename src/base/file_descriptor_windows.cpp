#include "base/file_descriptor.h"

#include <io.h>

#include <cerrno>

namespace kalt {

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    const int result = _close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

}  // namespace kalt
