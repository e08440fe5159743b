#pragma once
// File handling for the game's directory. Every file operation of the system
// goes through here.
//
// A game directory on a Unix host often holds its names in lower or mixed
// case, so a fixed DOS name is found whatever its case on disk; when several
// spellings exist, the exact upper-case one wins. An "ordinary file" is a
// regular file or a symbolic link to one; directories, FIFOs, sockets,
// devices and dangling links count as absent and are never opened.
//
// Two forms implement it: files_unix.cpp on POSIX, files_windows.cpp on the
// Win32 file API, where the file system ignores case (a name has one
// spelling), hidden and system files count as absent too, and a symbolic
// link or junction is any reparse point. files_common.cpp is shared.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

#include "base/descriptor.h"

namespace kalt {

// Whether two names are the same ignoring the case of ASCII letters.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) noexcept;

// The path of `name` in `directory`: the name itself for "."; joined with
// the system's separator ('\' on Windows), none added after one that ends
// the directory already (a drive's root, "C:\").
std::string joinPath(const std::string& directory, const std::string& name);

// Every name in `directory` that matches `upperName` ignoring ASCII case and
// is an ordinary file, in byte order. A failing directory search, or a
// matching name whose kind cannot be checked, stops the system at `place`
// (naming the directory or the file).
std::vector<std::string> findAllSpellings(std::string_view upperName, Place place,
                                          const std::string& directory = ".");

// The one spelling to use: the first of them in byte order, which is the
// exact upper-case name if it is among them; nullopt when there is none. The
// result is the path to open: the name itself for ".", else directory/name.
std::optional<std::string> findOrdinaryFile(std::string_view upperName, Place place,
                                            const std::string& directory = ".");

// The first name in byte order in `directory` that matches `upperName`
// ignoring ASCII case and is a directory (or a link to one): a name that is
// there but stands for no file. nullopt when there is none, or when the
// directory cannot be searched (the search for the file has said so then).
// The result is a path as findOrdinaryFile gives it. (On Windows always
// nullopt: its explanation of a missing file does not tell them apart.)
std::optional<std::string> findDirectorySpelling(std::string_view upperName, const std::string& directory = ".");

// Opens an ordinary file for reading without blocking on it (a FIFO swapped
// in after the search is refused, not waited on). Returns the descriptor, or
// -1 when the name turned out not to be an ordinary file after all; other
// failures stop the system at `place`, naming `path`.
int openOrdinaryForReading(const std::string& path, Place place);

// Reads up to `limit` bytes (all when limit is 0) from the descriptor's
// current position; a failing read stops the system at `place`, naming
// `path`, the file the descriptor belongs to.
std::string readBytes(int fd, std::size_t limit, Place place, const std::string& path);

// One read of at most `want` bytes into `buffer`: the count read, 0 at the
// end of the file. The system's form under readBytes; an interrupted read
// is tried again, a failing one stops the system at `place`, naming `path`.
std::size_t readSome(int fd, char* buffer, std::size_t want, Place place, const std::string& path);

// Deletes the ordinary file at `path`, read-only ones too; one that is gone
// already is as good as deleted. A failure stops the system at `place`.
void removeOrdinaryFile(const std::string& path, Place place);

// Where appendToOrdinaryFile stops the system when a step fails.
struct AppendPlaces {
    Place open;
    Place write;
    Place close;
};

// Appends `bytes` to the file at `path`, creating it (mode 0666 less the
// umask) when it is missing. A symbolic link (on Windows any reparse
// point), directory, FIFO or device of that name is refused with error 75
// and never written through. Any failure stops the system at its place; a
// file this call created is removed again then, and one it appended to is
// cut back to its old length, so a failure leaves no half-written bytes.
// Both go through the open file; after a failed close (which may be where
// a network file system says a write failed) through the name opened
// again, when it still leads to the same file, and not at all when it does
// not (another file of that name is never touched).
void appendToOrdinaryFile(const std::string& path, std::string_view bytes, const AppendPlaces& places);

}  // namespace kalt
