#include "data/phone_book.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "data/files.h"

namespace kalt {

namespace {

constexpr const char* phoneBookName = "PNUMBERS.DAT";
constexpr char blank = ' ';
constexpr char tab = '\t';
constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';
constexpr char quote = '"';
constexpr char comma = ',';
constexpr char endOfData = '\x1a';  // Ctrl-Z

constexpr std::size_t readSize = 64 * 1024;  // one read of the file

// The fewest bytes of an entry held: the name, and more of the number than
// one row of the screen, so that an entry held in part is never written by
// the rules of a text that fits its row.
constexpr std::size_t fewestHeld = phoneNameLength + 81;

// One entry as it is read: its first `held` bytes, and of any further ones
// what TextRest keeps and what they write on the screen, so that an entry of
// any length costs no more than a few kilobytes.
class HeldEntry {
public:
    explicit HeldEntry(std::size_t held) : held_(std::max(held, fewestHeld)) {}

    void append(std::string_view run) {
        const std::size_t take = std::min(run.size(), held_ - text_.size());
        text_.append(run.substr(0, take));
        run.remove_prefix(take);
        if (run.empty()) return;
        if (!imprint_) {
            imprint_.emplace(dialFieldPlace);
            imprint_->write(std::string_view(text_).substr(phoneNameLength));
        }
        imprint_->write(run);
        rest_.add(run);
    }

    void store(Tables& tables, int index) {
        tables.phoneBook.at(index) = std::move(text_);
        tables.phoneBookRest.at(static_cast<std::size_t>(index)) = rest_;
        tables.phoneNumberImprint.at(static_cast<std::size_t>(index)) = std::move(imprint_);
    }

private:
    std::size_t held_;
    std::string text_;
    TextRest rest_;
    std::optional<TextImprint> imprint_;
};

// The bytes that end or interrupt the run of an entry that is not enclosed.
constexpr std::array<bool, 256> stopTable = [] {
    std::array<bool, 256> stops{};
    for (char c : {comma, carriageReturn, endOfData, tab, lineFeed}) stops[static_cast<unsigned char>(c)] = true;
    return stops;
}();

std::size_t firstStop(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !stopTable[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

// A read position in the phone book bytes, which come piece by piece. Every
// byte is looked at a fixed number of times, so a book of any size is read
// in linear time, and no byte is asked for before the reading needs it.
class EntryReader {
public:
    EntryReader(const PhoneBookSource& source, std::size_t held) : source_(source), held_(held) {}

    // Nothing is left, or a Ctrl-Z stands at the read position. Skips nothing.
    bool atEnd() { return !more() || here() == endOfData; }

    // Skips the blanks before the next entry; 62 when there is none.
    void startEntry() {
        while (more() && here() == blank) ++pos_;
        if (atEnd()) throw FatalError(errors::pastEndOfFile, Place::phoneBookRead);
    }

    // The entry that startEntry() found.
    HeldEntry entry() { return here() == quote ? enclosed() : plain(); }

private:
    // Whether a byte is left, asking the source for the next piece when the
    // current one is used up.
    bool more() {
        while (pos_ == piece_.size()) {
            if (ended_) return false;
            piece_ = source_();
            pos_ = 0;
            ended_ = piece_.empty();
        }
        return true;
    }
    char here() const { return piece_[pos_]; }
    std::string_view restOfPiece() const { return piece_.substr(pos_); }

    HeldEntry enclosed() {
        ++pos_;  // the opening quote
        HeldEntry entry(held_);
        bool closed = false;
        while (!closed && more()) {
            std::string_view rest = restOfPiece();
            const std::size_t close = rest.find(quote);
            closed = close != std::string_view::npos;
            if (closed) rest = rest.substr(0, close);
            entry.append(rest);
            pos_ += rest.size() + (closed ? 1 : 0);  // with the closing quote
        }
        if (!closed) return entry;
        while (more() && (here() == blank || here() == tab || here() == lineFeed)) ++pos_;
        if (more()) {
            if (here() == comma)
                ++pos_;
            else if (here() == carriageReturn)
                skipLineEnd();
        }
        return entry;
    }

    HeldEntry plain() {
        HeldEntry entry(held_);
        while (more()) {
            const std::string_view rest = restOfPiece();
            const std::size_t stop = firstStop(rest);
            entry.append(rest.substr(0, stop));
            pos_ += stop;
            if (pos_ == piece_.size()) continue;
            const char c = here();
            if (c == comma) {
                ++pos_;
                break;
            }
            if (c == carriageReturn) {
                skipLineEnd();
                break;
            }
            if (c == endOfData) break;  // stays for the end test
            ++pos_;  // a tab or a line feed, dropped
        }
        return entry;
    }

    // Skips the carriage return at the read position and a line feed right after it.
    void skipLineEnd() {
        ++pos_;
        if (more() && here() == lineFeed) ++pos_;
    }

    const PhoneBookSource& source_;
    std::size_t held_;
    std::string_view piece_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace

void readPhoneBook(const PhoneBookSource& source, Tables& tables, std::size_t held) {
    EntryReader reader(source, held);
    tables.phoneCount = 1;
    for (;;) {
        reader.startEntry();
        // An entry is there. Checked here rather than left to the table, so
        // that the report names the overfull phone book and not a table
        // lookup; a 21st entry ends the reading before its first byte is taken.
        if (tables.phoneCount > phoneBookCapacity) throw FatalError(errors::indexOutOfRange, Place::phoneBookStore);
        reader.entry().store(tables, tables.phoneCount);
        if (reader.atEnd()) return;
        ++tables.phoneCount;
    }
}

void readPhoneBook(std::string_view bytes, Tables& tables, std::size_t held) {
    bool given = false;
    readPhoneBook(
        [&]() -> std::string_view {
            if (given) return {};
            given = true;
            return bytes;
        },
        tables, held);
}

void loadPhoneBook(Tables& tables, const std::string& directory) {
    // Not there, or not an ordinary file after all: as the operating system
    // says of a file that does not exist, or, when a directory of that name
    // is what stands there, of a directory where a file was wanted (the
    // error number stays that of a missing file).
    auto notFound = [&] {
        if (std::optional<std::string> folder = findDirectorySpelling(phoneBookName, directory))
            return FatalError(errors::fileNotFound, Place::phoneBookOpen, EISDIR, *folder);
        return FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, joinPath(directory, phoneBookName));
    };
    std::optional<std::string> path = findOrdinaryFile(phoneBookName, Place::phoneBookOpen, directory);
    if (!path) throw notFound();
    FileDescriptor file(openOrdinaryForReading(*path, Place::phoneBookOpen));
    if (file.get() < 0) throw notFound();
    // No larger than the book (a byte more, so that the end is seen at
    // once) and not cleared first: a small book costs no more memory than
    // its own size.
    std::size_t size = readSize;
    struct stat info{};
    if (fstat(file.get(), &info) == 0 && info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) < readSize)
        size = static_cast<std::size_t>(info.st_size) + 1;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
    const PhoneBookSource source = [&]() -> std::string_view {
        return {buffer.get(), readSome(file.get(), buffer.get(), size, Place::phoneBookRead, *path)};
    };
    try {
        readPhoneBook(source, tables);
    } catch (const FatalError& error) {
        // The reader's own findings (no entry, a 21st one) know no file.
        if (!error.file().empty()) throw;
        throw error.inFile(*path);
    }
}

std::string phoneEntryName(const std::string& entry) { return entry.substr(0, phoneNameLength); }

std::string phoneEntryNumber(const std::string& entry) {
    return entry.size() > phoneNameLength ? entry.substr(phoneNameLength) : std::string();
}

}  // namespace kalt
