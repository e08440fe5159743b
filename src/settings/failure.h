#pragma once
// Failures that end the system. Every one travels as a FatalError carrying
// the error number shown to the player and the place it was raised from;
// main() has the one handler that reports it.

#include <cerrno>
#include <exception>

namespace kalt {

// Places of the fatal error report ("Error 53 at pgm-ctr: 6"). The numbers
// are part of the user-visible behaviour and are listed in the README; never
// renumber an existing place.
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

class FatalError : public std::exception {
public:
    FatalError(int number, Place place) noexcept : number_(number), place_(place) {}
    int number() const noexcept { return number_; }
    Place place() const noexcept { return place_; }
    const char* what() const noexcept override { return "fatal error"; }

private:
    int number_;
    Place place_;
};

// The error number the report shows for an operating-system errno value.
int errorNumberFor(int errnoValue) noexcept;

// Throws FatalError for the errno value (default: the current errno).
[[noreturn]] void failWithErrno(Place place, int errnoValue = errno);

}  // namespace kalt
