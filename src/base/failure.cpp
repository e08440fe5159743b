#include "base/failure.h"

#include <cstdio>
#include <cstring>

#include "base/number_text.h"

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

// The phone book that is not there gets the one command that makes one
// (phoneBookCommand) in its hint, between these two parts.
constexpr const char* missingPhoneBookHint = "every game needs it; make one with ";
constexpr const char* missingPhoneBookHintEnd = "; see " KALT_PHONE_BOOK_DOCS;

constexpr Hint hints[] = {
    {errors::fileNotFound, Place::phoneBookOpen, EISDIR,
     "the phone book must be a file, not a directory; see " KALT_PHONE_BOOK_DOCS},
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

// The one command that makes a phone book of one entry at `path` (as a
// message shows it): on Unix a line written by printf, the name padded to
// its 19 characters, CR LF; on Windows the example folder's phone book
// copied from the zip's folder.
std::string phoneBookCommand(const std::string& path) {
#ifdef _WIN32
    return "copy doom12\\PNUMBERS.DAT \"" + path + "\" in the folder of the zip";
#else
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "printf '%-19s%s\\r\\n' Player 555-0100 >" + quoted + "', or copy the example directory's";
#endif
}

const char* hintFor(const FatalError& error) {
    for (const Hint& hint : hints)
        if (hint.number == error.number() && hint.place == error.place() &&
            (hint.errnoValue == anyErrno ||
             // 0: the system's own finding, never a failed Windows call
             (hint.errnoValue == error.errnoValue() && (hint.errnoValue != 0 || error.windowsError() == 0))))
            return hint.text;
    return nullptr;
}

// The length of the well-formed UTF-8 sequence that text starts with (1 to
// 4), or 0 when it starts with none: a stray continuation byte, a lead byte
// that no sequence has, a sequence cut short, an overlong form, a surrogate
// or a code point above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates U+D800 to U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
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
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool c1 =
            length == 2 && static_cast<unsigned char>(text[0]) == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (length == 0 || c1 || (length == 1 && isControlByte(text[0]))) {
            result += '?';
        } else {
            result += text.substr(0, length);
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return result;
}

std::string explanationText(const FatalError& error, const std::string& gameDirectory) {
    std::string line = programName;
    line += ": cannot ";
    const char* doing = placeText(error.place());
    line += doing != nullptr ? doing : "go on";
    std::string file;
    if (!error.file().empty()) {
        if (!isWholePath(error.file()) && !gameDirectory.empty()) {
            file = printable(gameDirectory);
            if (gameDirectory.back() != separator) file += separator;
        }
        file += printable(error.file());
        line += ": " + file;
    }
    line += ": " + causeText(error);
    if (error.number() == errors::fileNotFound && error.place() == Place::phoneBookOpen &&
        error.errnoValue() == ENOENT && !file.empty())
        return line + " (" + missingPhoneBookHint + phoneBookCommand(file) + missingPhoneBookHintEnd + ")";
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
