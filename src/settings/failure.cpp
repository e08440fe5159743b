#include "settings/failure.h"

namespace kalt {

int errorNumberFor(int errnoValue) noexcept {
    switch (errnoValue) {
    case ENOENT: return 53;
    case ENOTDIR:
    case ENAMETOOLONG: return 76;
    case EACCES:
    case EPERM:
    case EISDIR:
    // A symbolic link that O_NOFOLLOW refuses: ELOOP on Linux and macOS,
    // EMLINK on FreeBSD, EFTYPE on NetBSD. (Elsewhere only link() reports
    // EMLINK, and the program makes no links.)
    case ELOOP:
    case EMLINK:
#ifdef EFTYPE
    case EFTYPE:
#endif
        return 75;
    case EROFS:
    case ETXTBSY: return 70;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;
    case EMFILE:
    case ENFILE: return 67;
    case EIO: return 57;
    case ENXIO:
    case ENODEV: return 68;
#ifdef ENOMEDIUM  // Linux only: no medium in the drive
    case ENOMEDIUM: return 71;
#endif
    case ENOMEM: return 7;
    default: return 51;
    }
}

void failWithErrno(Place place, int errnoValue) {
    throw FatalError(errorNumberFor(errnoValue), place);
}

}  // namespace kalt
