#pragma once
// Failures that end the system. Every one travels as a FatalError carrying
// the error number shown to the player and the place it was raised from,
// and, where they are known, the operating system's errno value and the
// file involved; main() has the one handler that reports it.
//
// The two tables below are the one source of what the numbers mean and
// what the system was doing at each place: the report, its explanation on
// standard error, --help and the man page all follow them.

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace kalt {

// Error numbers of the fatal error report. They are part of the
// user-visible behaviour; never renumber one.
namespace errors {
inline constexpr int argumentOutOfRange = 5;
inline constexpr int outOfMemory = 7;
inline constexpr int indexOutOfRange = 9;
inline constexpr int noRoomForTexts = 14;
inline constexpr int systemFailure = 51;
inline constexpr int fileNotFound = 53;
inline constexpr int deviceInputOutput = 57;
inline constexpr int diskFull = 61;
inline constexpr int pastEndOfFile = 62;
inline constexpr int tooManyFiles = 67;
inline constexpr int deviceUnavailable = 68;
inline constexpr int writeProtected = 70;
inline constexpr int driveNotReady = 71;
inline constexpr int diskMediaError = 72;
inline constexpr int accessRefused = 75;
inline constexpr int pathNotFound = 76;
}  // namespace errors

// Places of the fatal error report ("Error 53 at pgm-ctr: 6"). The numbers
// are part of the user-visible behaviour; never renumber an existing place.
enum class Place : int {
    staleScriptSearch = 1,   // looking for an old DSTART.BAT at start-up
    staleScriptDelete = 2,   // deleting the old DSTART.BAT
    saveFileSearch = 3,      // looking for DOOMSAVn.DSG
    saveFileOpen = 4,        // opening a save file
    saveFileRead = 5,        // reading a save file's description
    phoneBookOpen = 6,       // finding / opening PNUMBERS.DAT
    phoneBookRead = 7,       // reading PNUMBERS.DAT
    phoneBookStore = 8,      // storing a phone book entry (more than 20)
    scriptOpen = 9,          // creating / opening DSTART.BAT at launch
    scriptWrite = 10,        // writing the start command
    scriptClose = 11,        // closing DSTART.BAT
    terminal = 12,           // setting up or talking to the terminal
    setColors = 13,          // a colour out of range
    moveCursor = 14,         // a position off the screen
    tableLookup = 15,        // a text table indexed out of bounds
    memory = 16,             // out of memory anywhere
};

struct ErrorMeaning {
    int number;
    const char* meaning;
};

// What each error number means, in the words the documentation uses.
inline constexpr std::array<ErrorMeaning, 16> errorMeanings{{
    {errors::argumentOutOfRange, "an argument out of range (a colour, row or column)"},
    {errors::outOfMemory, "out of memory"},
    {errors::indexOutOfRange, "a table index out of range"},
    {errors::noRoomForTexts, "no room left for texts"},
    {errors::systemFailure, "any other failure of the operating system"},
    {errors::fileNotFound, "file not found"},
    {errors::deviceInputOutput, "device input/output error"},
    {errors::diskFull, "disk full (or a file size limit)"},
    {errors::pastEndOfFile, "reading past the end of a file"},
    {errors::tooManyFiles, "too many open files"},
    {errors::deviceUnavailable, "device or drive unavailable"},
    {errors::writeProtected, "write protected (a read-only file system, a busy file)"},
    {errors::driveNotReady, "drive not ready (no medium)"},
    {errors::diskMediaError, "disk media error"},
    {errors::accessRefused, "access to the path or file refused"},
    {errors::pathNotFound, "path not found"},
}};

struct PlaceText {
    Place place;
    const char* doing;  // what the system could not do there
};

// What the system was doing at each place; the explanation reads
// "cannot <doing>".
inline constexpr std::array<PlaceText, 16> placeTexts{{
    {Place::staleScriptSearch, "look for an old DSTART.BAT"},
    {Place::staleScriptDelete, "delete the old DSTART.BAT"},
    {Place::saveFileSearch, "look for the save files"},
    {Place::saveFileOpen, "open a save file"},
    {Place::saveFileRead, "read a save file"},
    {Place::phoneBookOpen, "read the phone book"},
    {Place::phoneBookRead, "read the phone book's entries"},
    {Place::phoneBookStore, "store a phone book entry"},
    {Place::scriptOpen, "create DSTART.BAT"},
    {Place::scriptWrite, "write the start command into DSTART.BAT"},
    {Place::scriptClose, "close DSTART.BAT"},
    {Place::terminal, "use the terminal"},
    {Place::setColors, "set a colour"},
    {Place::moveCursor, "move the cursor"},
    {Place::tableLookup, "look up a text table"},
    {Place::memory, "get memory"},
}};

// The table texts; nullptr for a number or place not in them.
const char* errorMeaning(int number) noexcept;
const char* placeText(Place place) noexcept;

// A Windows system error code (what GetLastError gives) as the cause of a
// FatalError.
struct WindowsError {
    unsigned long code;
};

class FatalError : public std::exception {
public:
    // errnoValue 0: the failure is the system's own finding, not the
    // operating system's.
    FatalError(int number, Place place, int errnoValue = 0) noexcept
        : number_(number), place_(place), errno_(errnoValue) {}
    FatalError(int number, Place place, int errnoValue, const std::string& file)
        : number_(number), place_(place), errno_(errnoValue),
          file_(std::make_shared<const std::string>(file)) {}
    // A failure of a Windows call, with its error code.
    FatalError(int number, Place place, WindowsError cause, const std::string& file)
        : number_(number), place_(place), errno_(0), windowsError_(cause.code),
          file_(file.empty() ? nullptr : std::make_shared<const std::string>(file)) {}

    int number() const noexcept { return number_; }
    Place place() const noexcept { return place_; }
    int errnoValue() const noexcept { return errno_; }
    // The Windows error code of a failed Windows call; 0 for any other.
    unsigned long windowsError() const noexcept { return windowsError_; }
    // The file or directory involved, as the system named it; empty if none.
    const std::string& file() const noexcept;
    // The same failure, with the file it happened to.
    FatalError inFile(const std::string& file) const {
        FatalError same = *this;
        same.file_ = std::make_shared<const std::string>(file);
        return same;
    }
    const char* what() const noexcept override { return "fatal error"; }

private:
    int number_;
    Place place_;
    int errno_;
    unsigned long windowsError_ = 0;
    std::shared_ptr<const std::string> file_;  // shared: copying never throws
};

// A control byte: below 32, or 127. Such bytes in a text from outside would
// act on a terminal, a batch file or the emulator instead of showing.
constexpr bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

// A text from outside (a path, an option, a line of a file) as a message on
// the terminal shows it: every control character as '?' (C0 and DEL as the
// bytes above, and C1, U+0080 to U+009F, whose CSI U+009B starts a command
// as ESC [ does), and every byte that is not part of well-formed UTF-8 as
// '?' too, so that no value can send the terminal commands. Printable UTF-8
// ("Döom") stays as it is.
std::string printable(std::string_view text);

// Writes a message (UTF-8) to the stream as the system shows text: the
// bytes themselves on a Unix host; on a Windows console in its own wide
// characters, whatever its code page.
void writeMessage(std::FILE* stream, std::string_view text);

// The report as the player sees it: "Error 53 at pgm-ctr: 6".
std::string reportText(const FatalError& error);

// The one line that follows the report on standard error, for example
//   kaltstartbord: cannot read the phone book: /home/ann/doom/PNUMBERS.DAT:
//   No such file or directory (every game needs it; see PHONE BOOK in
//   kaltstartbord(6))
// (one line). A relative file name is shown inside `gameDirectory`, which
// is absolute (or empty when it is not known); both go through printable().
// No line end.
std::string explanationText(const FatalError& error, const std::string& gameDirectory);

// The error number the report shows for an operating-system errno value.
int errorNumberFor(int errnoValue) noexcept;

// Throws FatalError for the errno value (default: the current errno),
// optionally naming the file involved.
[[noreturn]] void failWithErrno(Place place, int errnoValue = errno);
[[noreturn]] void failWithErrno(Place place, int errnoValue, const std::string& file);

// The error number the report shows for a Windows system error code (what
// GetLastError gives); the codes are plain numbers here, so every build
// knows and tests the table.
int errorNumberForWindowsError(unsigned long error) noexcept;

// The system's own words for a Windows system error code (FormatMessage),
// without the closing full stop, through printable(); "Windows error N" in
// a build for any other system, or for a code it has no words for.
std::string windowsErrorText(unsigned long error);

// What the operating system said about a failure: its words for the
// errno value or the Windows error code; the error number's meaning
// (errorMeanings) for a failure that is the system's own finding.
std::string causeText(const FatalError& error);

// Throws FatalError for the Windows system error code, naming the file
// involved when there is one.
[[noreturn]] void failWithWindowsError(Place place, unsigned long error, const std::string& file = {});

}  // namespace kalt
