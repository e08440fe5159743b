#include "data/phone_book.h"

#include "data/files.h"

namespace kalt {

namespace {

constexpr char blank = ' ';
constexpr char tab = '\t';
constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';
constexpr char quote = '"';
constexpr char comma = ',';
constexpr char endOfData = '\x1a';  // Ctrl-Z

// A read position in the phone book bytes. Every byte is looked at a fixed
// number of times, so a book of any size is read in linear time.
class EntryReader {
public:
    explicit EntryReader(std::string_view bytes) : bytes_(bytes) {}

    // Nothing is left, or a Ctrl-Z stands at the read position. Skips nothing.
    bool atEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == endOfData; }

    std::string next() {
        while (pos_ < bytes_.size() && bytes_[pos_] == blank) ++pos_;
        if (atEnd()) throw FatalError(62, Place::phoneBookRead);
        return bytes_[pos_] == quote ? enclosed() : plain();
    }

private:
    std::string enclosed() {
        ++pos_;  // the opening quote
        std::size_t close = bytes_.find(quote, pos_);
        if (close == std::string_view::npos) close = bytes_.size();
        std::string entry(bytes_.substr(pos_, close - pos_));
        pos_ = close;
        if (pos_ < bytes_.size()) ++pos_;  // the closing quote
        while (pos_ < bytes_.size() &&
               (bytes_[pos_] == blank || bytes_[pos_] == tab || bytes_[pos_] == lineFeed))
            ++pos_;
        if (pos_ < bytes_.size()) {
            if (bytes_[pos_] == comma)
                ++pos_;
            else if (bytes_[pos_] == carriageReturn)
                skipLineEnd();
        }
        return entry;
    }

    std::string plain() {
        std::string entry;
        while (pos_ < bytes_.size()) {
            char c = bytes_[pos_];
            if (c == comma) {
                ++pos_;
                break;
            }
            if (c == carriageReturn) {
                skipLineEnd();
                break;
            }
            if (c == endOfData) break;  // stays for the end test
            if (c != tab && c != lineFeed) entry += c;
            ++pos_;
        }
        return entry;
    }

    // Skips the carriage return at the read position and a line feed right after it.
    void skipLineEnd() {
        ++pos_;
        if (pos_ < bytes_.size() && bytes_[pos_] == lineFeed) ++pos_;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

void readPhoneBook(std::string_view bytes, Tables& tables) {
    EntryReader reader(bytes);
    tables.phoneCount = 1;
    for (;;) {
        std::string entry = reader.next();
        // Checked here rather than left to the table, so that the report
        // names the overfull phone book and not a table lookup.
        if (tables.phoneCount > phoneBookCapacity) throw FatalError(9, Place::phoneBookStore);
        tables.phoneBook.at(tables.phoneCount) = std::move(entry);
        if (reader.atEnd()) return;
        ++tables.phoneCount;
    }
}

void loadPhoneBook(Tables& tables, const std::string& directory) {
    std::optional<std::string> path = findOrdinaryFile("PNUMBERS.DAT", Place::phoneBookOpen, directory);
    if (!path) throw FatalError(53, Place::phoneBookOpen);
    FileDescriptor file(openOrdinaryForReading(*path, Place::phoneBookOpen));
    // Not an ordinary file after all: no phone book, as if never found.
    if (file.get() < 0) throw FatalError(53, Place::phoneBookOpen);
    std::string bytes = readBytes(file.get(), 0, Place::phoneBookRead);
    file.close();
    readPhoneBook(bytes, tables);
}

std::string phoneEntryName(const std::string& entry) { return entry.substr(0, phoneNameLength); }

std::string phoneEntryNumber(const std::string& entry) {
    return entry.size() > phoneNameLength ? entry.substr(phoneNameLength) : std::string();
}

}  // namespace kalt
