// libFuzzer target for the phone book reader: any bytes either give 1 to 20
// entries that obey the reading rules, or stop the system with 62 (no entry
// where one is due) or 9 (a 21st entry). Any other exception, a crash, a
// sanitizer report or a hang is a defect.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/phone_book.h"
#include "base/failure.h"
#include "settings/settings.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool holdsAny(const std::string& text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string::npos;
}

// Writes the entries back so that each one reads again as itself: an entry
// without a double quote enclosed in quotes; one with a quote (so never an
// enclosed one, and free of line ends, commas, tabs and Ctrl-Z) after a tab,
// which the reader drops, so that neither leading blanks nor a leading quote
// change its meaning.
std::string rewrite(const kalt::Tables& tables) {
    std::string text;
    for (int i = 1; i <= tables.phoneCount; ++i) {
        const std::string& entry = tables.phoneBook.at(i);
        if (i > 1) text += "\r\n";
        if (entry.find('"') == std::string::npos)
            text += '"' + entry + '"';
        else
            text += '\t' + entry;
    }
    return text;
}

// The outcome of reading the bytes in pieces of `pieceSize` (0: all at once):
// the error number, or 0 and the tables filled.
// Entries are held whole unless `held` says otherwise.
constexpr std::size_t all = static_cast<std::size_t>(-1);

int readInPieces(std::string_view bytes, std::size_t pieceSize, kalt::Tables& tables, std::size_t held = all) {
    std::size_t at = 0;
    try {
        if (pieceSize == 0) {
            kalt::readPhoneBook(bytes, tables, held);
        } else {
            kalt::readPhoneBook(
                [&] {
                    const std::string_view piece = bytes.substr(std::min(at, bytes.size()), pieceSize);
                    at += pieceSize;
                    return piece;
                },
                tables, held);
        }
    } catch (const kalt::FatalError& e) {
        check((e.number() == 62 && e.place() == kalt::Place::phoneBookRead) ||
              (e.number() == 9 && e.place() == kalt::Place::phoneBookStore));
        return e.number();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kalt::Tables tables;
    const int error = readInPieces(bytes, 0, tables);
    // Pieces of any size, as a file is read, give the same outcome.
    kalt::Tables pieced;
    check(readInPieces(bytes, 1 + size % 7, pieced) == error);
    if (error != 0) return 0;
    check(pieced.phoneCount == tables.phoneCount);
    for (int i = 1; i <= tables.phoneCount; ++i) check(pieced.phoneBook.at(i) == tables.phoneBook.at(i));
    // Held in part, an entry keeps its start, and the rest is counted.
    kalt::Tables inPart;
    check(readInPieces(bytes, 1 + size % 5, inPart, 100) == error);
    check(inPart.phoneCount == tables.phoneCount);
    for (int i = 1; i <= tables.phoneCount; ++i) {
        const std::string& entry = tables.phoneBook.at(i);
        const kalt::TextRest& rest = inPart.phoneBookRest.at(static_cast<std::size_t>(i));
        check(inPart.phoneBook.at(i) == entry.substr(0, 100));
        check(rest.length == entry.size() - inPart.phoneBook.at(i).size());
        check(inPart.phoneNumberImprint.at(static_cast<std::size_t>(i)).has_value() == (rest.length > 0));
        kalt::TextRest counted;
        counted.add(std::string_view(entry).substr(std::min<std::size_t>(entry.size(), 100)));
        check(counted.bytes == rest.bytes);
    }

    check(tables.phoneCount >= 1 && tables.phoneCount <= kalt::phoneBookCapacity);
    check(tables.phoneBook.at(0).empty());
    std::size_t total = 0;
    for (int i = 1; i <= kalt::phoneBookCapacity; ++i) {
        const std::string& entry = tables.phoneBook.at(i);
        if (i > tables.phoneCount) {
            check(entry.empty());
            continue;
        }
        total += entry.size();
        // Only an enclosed entry holds line ends, commas, tabs or Ctrl-Z, and
        // an enclosed entry never holds a double quote.
        if (holdsAny(entry, std::string_view("\r\n\t,\x1a", 5))) check(entry.find('"') == std::string::npos);
        // The split gives back the entry.
        check(kalt::phoneEntryName(entry) + kalt::phoneEntryNumber(entry) == entry);
        check(kalt::phoneEntryName(entry).size() == std::min<std::size_t>(entry.size(), 19));
    }
    // Every entry byte comes from the input, and bytes are never shared.
    check(total <= size);

    kalt::Tables again;
    kalt::readPhoneBook(rewrite(tables), again, all);
    check(again.phoneCount == tables.phoneCount);
    for (int i = 1; i <= tables.phoneCount; ++i) check(again.phoneBook.at(i) == tables.phoneBook.at(i));
    return 0;
}
