#pragma once
// The phone book PNUMBERS.DAT: up to 20 entries, normally one per line, each
// a name in characters 1..19 and a number from character 20 on.

#include <functional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace kalt {

inline constexpr int phoneBookCapacity = 20;
inline constexpr std::size_t phoneNameLength = 19;

// How many bytes of an entry the reader holds. Of a longer entry, phoneBook
// holds these first bytes and phoneBookRest and phoneNumberImprint the rest
// as far as the system uses it (its length, its byte values, what its
// number writes on the screen): such a number makes a start command far
// longer than DOS allows, so it is only ever shown and refused.
inline constexpr std::size_t phoneEntryHeld = 1024;

// Where the modem screen writes an entry's number: the Dial field, row 21
// from column 30, white (15) on blue (1).
inline constexpr TextPlace dialFieldPlace{21, 30, 0x1F};

// Takes the bytes of a phone book apart into phoneBook entries 1..n and sets
// phoneCount to n:
// - an entry ends at a comma or a carriage return; CR LF is one line end;
// - blanks before an entry are skipped; tabs and line feeds not after a CR
//   are dropped from an entry that is not enclosed;
// - an entry starting with a double quote is enclosed and holds every byte
//   up to the next double quote (or the end of the data); after the closing
//   quote blanks, tabs and line feeds are skipped, then one comma or one
//   CR (with the LF after it);
// - Ctrl-Z (26) ends the data.
// The data ends right after an entry when nothing is left or a Ctrl-Z
// follows; anything else, blanks or line ends included, calls for a further
// entry. Stops the system with 62 (Place::phoneBookRead) when an entry is due
// and there is none, and with 9 (Place::phoneBookStore) as soon as a 21st
// entry is known to begin, without reading it or anything after it. Holds
// `held` bytes of an entry (at least 100) as phoneEntryHeld says.
void readPhoneBook(std::string_view bytes, Tables& tables, std::size_t held = phoneEntryHeld);

// Where the reader gets its bytes from, piece by piece: each call gives the
// next piece (valid until the following call), the empty text at the end.
using PhoneBookSource = std::function<std::string_view()>;

// The same, reading only as far as the outcome needs. Memory stays within a
// few kilobytes per entry plus the pieces, whatever the length of the data.
void readPhoneBook(const PhoneBookSource& source, Tables& tables, std::size_t held = phoneEntryHeld);

// Reads PNUMBERS.DAT from `directory` with readPhoneBook, in pieces of 64 KiB.
// A missing phone book stops the system with 53 (Place::phoneBookOpen); a
// failing open or read with the error number of that failure.
void loadPhoneBook(Tables& tables, const std::string& directory = ".");

// The name part of an entry: its first 19 characters, or all of a shorter one.
std::string phoneEntryName(const std::string& entry);

// The number part of an entry: its characters from the 20th on, or the empty
// text for an entry of 19 characters or fewer.
std::string phoneEntryNumber(const std::string& entry);

}  // namespace kalt
