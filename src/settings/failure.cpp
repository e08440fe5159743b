#include "settings/failure.h"

#include <cstdio>
#include <cstring>

#include "settings/number_text.h"

namespace kalt {

namespace {

const std::string noFile;

constexpr const char* programName = "kaltstartbord";
constexpr int anyErrno = -1;

// Where a player reads about the phone book: Windows has no manual pages,
// the README is the manual there. A path's separator, and whether a name
// is already a whole path.
#ifdef _WIN32
#define KALT_PHONE_BOOK_DOCS "\"The phone book\" in README.md"
constexpr char separator = '\\';
bool isWholePath(const std::string& path) {
    return path.front() == '\\' || path.front() == '/' || (path.size() >= 2 && path[1] == ':');
}
#else
#define KALT_PHONE_BOOK_DOCS "PHONE BOOK in kaltstartbord(6)"
constexpr char separator = '/';
bool isWholePath(const std::string& path) { return path.front() == '/'; }
#endif

// Hints for the failures a player can mend, matched on the number, the
// place and the errno value (anyErrno: whatever it is).
struct Hint {
    int number;
    Place place;
    int errnoValue;
    const char* text;
};

constexpr Hint hints[] = {
    {errors::fileNotFound, Place::phoneBookOpen, ENOENT,
     "every game needs it; see " KALT_PHONE_BOOK_DOCS},
    {errors::accessRefused, Place::phoneBookOpen, anyErrno, "every game needs it, and it must be readable"},
    {errors::pastEndOfFile, Place::phoneBookRead, 0,
     "it holds no entry, or blanks follow its last line end; see " KALT_PHONE_BOOK_DOCS},
    {errors::indexOutOfRange, Place::phoneBookStore, 0,
     "it holds more than 20 entries, and a comma also ends one; see " KALT_PHONE_BOOK_DOCS},
    {errors::accessRefused, Place::saveFileOpen, anyErrno,
     "a save file that is there is always read: make it readable or move it away"},
    {errors::accessRefused, Place::scriptOpen, 0,
     "it is a link or not a regular file, and is never written through; remove it"},
    {errors::accessRefused, Place::scriptOpen, EACCES, "the game directory must be writable"},
    {errors::writeProtected, Place::scriptOpen, EROFS, "the game directory must be writable"},
    {errors::accessRefused, Place::staleScriptDelete, anyErrno, "the game directory must be writable"},
    {errors::writeProtected, Place::staleScriptDelete, EROFS, "the game directory must be writable"},
};

const char* hintFor(const FatalError& error) {
    for (const Hint& hint : hints)
        if (hint.number == error.number() && hint.place == error.place() &&
            (hint.errnoValue == anyErrno ||
             // 0: the system's own finding, never a failed Windows call
             (hint.errnoValue == error.errnoValue() && (hint.errnoValue != 0 || error.windowsError() == 0))))
            return hint.text;
    return nullptr;
}

}  // namespace

const char* errorMeaning(int number) noexcept {
    for (const ErrorMeaning& entry : errorMeanings)
        if (entry.number == number) return entry.meaning;
    return nullptr;
}

const char* placeText(Place place) noexcept {
    for (const PlaceText& entry : placeTexts)
        if (entry.place == place) return entry.doing;
    return nullptr;
}

const std::string& FatalError::file() const noexcept { return file_ ? *file_ : noFile; }

std::string reportText(const FatalError& error) {
    return "Error" + NumberText(error.number()).text + " at pgm-ctr:" +
           NumberText(static_cast<int>(error.place())).text;
}

std::string printable(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (isControlByte(c)) c = '?';
    return result;
}

std::string explanationText(const FatalError& error, const std::string& gameDirectory) {
    std::string line = programName;
    line += ": cannot ";
    const char* doing = placeText(error.place());
    line += doing != nullptr ? doing : "go on";
    if (!error.file().empty()) {
        line += ": ";
        if (!isWholePath(error.file()) && !gameDirectory.empty()) {
            line += printable(gameDirectory);
            if (gameDirectory.back() != separator) line += separator;
        }
        line += printable(error.file());
    }
    line += ": " + causeText(error);
    if (const char* hint = hintFor(error)) {
        line += " (";
        line += hint;
        line += ')';
    }
    return line;
}

std::string causeText(const FatalError& error) {
    if (error.errnoValue() != 0) return std::strerror(error.errnoValue());
    if (error.windowsError() != 0) return windowsErrorText(error.windowsError());
    const char* meaning = errorMeaning(error.number());
    return meaning != nullptr ? meaning : "error " + std::to_string(error.number());
}

#ifndef _WIN32
std::string windowsErrorText(unsigned long error) { return "Windows error " + std::to_string(error); }

void writeMessage(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }
#endif

int errorNumberFor(int errnoValue) noexcept {
    switch (errnoValue) {
    case ENOENT: return errors::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return errors::pathNotFound;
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
        return errors::accessRefused;
    case EROFS:
    case ETXTBSY: return errors::writeProtected;
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
    case EFBIG: return errors::diskFull;
    case EMFILE:
    case ENFILE: return errors::tooManyFiles;
    case EIO: return errors::deviceInputOutput;
    case ENXIO:
    case ENODEV: return errors::deviceUnavailable;
#ifdef ENOMEDIUM  // Linux only: no medium in the drive
    case ENOMEDIUM: return errors::driveNotReady;
#endif
    case ENOMEM: return errors::outOfMemory;
    default: return errors::systemFailure;
    }
}

void failWithErrno(Place place, int errnoValue) {
    throw FatalError(errorNumberFor(errnoValue), place, errnoValue);
}

void failWithErrno(Place place, int errnoValue, const std::string& file) {
    throw FatalError(errorNumberFor(errnoValue), place, errnoValue, file);
}

namespace windows {
// Windows system error codes, as winerror.h numbers them.
constexpr unsigned long fileNotFound = 2, pathNotFound = 3, tooManyOpenFiles = 4, accessDenied = 5;
constexpr unsigned long notEnoughMemory = 8, outOfMemory = 14, invalidDrive = 15, writeProtect = 19;
constexpr unsigned long badUnit = 20, notReady = 21, crc = 23, seek = 25, sectorNotFound = 27;
constexpr unsigned long writeFault = 29, readFault = 30, genFailure = 31, sharingViolation = 32;
constexpr unsigned long lockViolation = 33, handleDiskFull = 39, badNetPath = 53, devNotExist = 55;
constexpr unsigned long diskFull = 112, invalidName = 123, badPathname = 161, filenameExcedRange = 206;
constexpr unsigned long fileTooLarge = 223, directoryName = 267, ioDevice = 1117, diskQuotaExceeded = 1295;
constexpr unsigned long cantAccessFile = 1920;
}  // namespace windows

int errorNumberForWindowsError(unsigned long error) noexcept {
    using namespace windows;
    switch (error) {
    case fileNotFound: return errors::fileNotFound;
    case pathNotFound:
    case invalidName:
    case badPathname:
    case directoryName:
    case filenameExcedRange:
    case badNetPath: return errors::pathNotFound;
    case accessDenied:
    case cantAccessFile: return errors::accessRefused;
    case writeProtect:
    case sharingViolation:
    case lockViolation: return errors::writeProtected;
    case diskFull:
    case handleDiskFull:
    case diskQuotaExceeded:
    case fileTooLarge: return errors::diskFull;
    case tooManyOpenFiles: return errors::tooManyFiles;
    case crc:
    case seek:
    case sectorNotFound: return errors::diskMediaError;
    case writeFault:
    case readFault:
    case genFailure:
    case ioDevice: return errors::deviceInputOutput;
    case invalidDrive:
    case badUnit:
    case devNotExist: return errors::deviceUnavailable;
    case notReady: return errors::driveNotReady;
    case notEnoughMemory:
    case outOfMemory: return errors::outOfMemory;
    default: return errors::systemFailure;
    }
}

void failWithWindowsError(Place place, unsigned long error, const std::string& file) {
    throw FatalError(errorNumberForWindowsError(error), place, WindowsError{error}, file);
}

}  // namespace kalt
