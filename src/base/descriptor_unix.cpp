/*
 * Closes a POSIX descriptor, reading errno only after close() has failed.
 */
#include "base/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace kalt {

int closeFileDescriptor(int fd) noexcept { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace kalt
