/*
 * Closes a CRT descriptor, turning a failed _close() into its errno value.
 */
#include "base/descriptor.h"

#include <io.h>

#include <cerrno>

namespace kalt {

int closeFileDescriptor(int fd) noexcept { return _close(fd) == 0 ? 0 : errno; }

}  // namespace kalt
