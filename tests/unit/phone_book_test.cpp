#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/phone_book.h"
#include "file_support.h"
#include "settings/settings.h"

using namespace kalt;
using kalt::test::failure;
using kalt::test::Outcome;
using kalt::test::outcomeOf;
using kalt::test::TempDirTest;

namespace {

using namespace std::string_literals;

// Lines of a typical book: a 19-character name padded with blanks, then the number.
const std::string marvin = "Marvin Feldkamp    555-0142";
const std::string ada = "Ada Quist          555-0199";
const std::string bbs = "Nodebox Lindqvist  bbs.example.net:2323";

std::string lines(int count, const std::string& end = "\r\n") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Entry " + std::to_string(i) + end;
    return text;
}

std::vector<std::string> entryNames(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("Entry " + std::to_string(i));
    return names;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> entries;  // expected entries 1..phoneCount, when it loads
    Outcome error;                     // expected failure, when it does not
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

ReadCase loads(const char* name, std::string bytes, std::vector<std::string> entries) {
    return {name, std::move(bytes), std::move(entries), {}};
}
ReadCase fails(const char* name, std::string bytes, int number, Place place) {
    return {name, std::move(bytes), {}, failure(number, place)};
}

const std::string three = marvin + "\r\n" + ada + "\r\n" + bbs;

const ReadCase readCases[] = {
    // Line ends and the end of the data.
    loads("ThreeLines", three + "\r\n", {marvin, ada, bbs}),
    loads("ThreeLinesNoFinalLineEnd", three, {marvin, ada, bbs}),
    loads("CtrlZAfterLastLineEnd", three + "\r\n\x1a", {marvin, ada, bbs}),
    loads("NothingReadAfterCtrlZ", marvin + "\r\n\x1a" + ada + ",,\r\n  ", {marvin}),
    loads("CtrlZEndsAnEntry", "Ada\x1aQuist\r\n", {"Ada"}),
    loads("OneExtraEmptyLine", three + "\r\n\r\n", {marvin, ada, bbs, ""}),
    loads("EmptyMiddleLine", marvin + "\r\n\r\n" + ada + "\r\n", {marvin, "", ada}),
    loads("BlankMiddleLine", marvin + "\r\n    \r\n" + ada + "\r\n", {marvin, "", ada}),
    loads("OnlyALineEnd", "\r\n", {""}),
    loads("CarriageReturnAlone", "A\rB\r\rC", {"A", "B", "", "C"}),
    loads("LineFeedOnlyLinesJoin", "Ada\nBea\nCyd\n", {"AdaBeaCyd"}),
    loads("LoneLineFeedAfterLineEnd", "Ada\r\n\nBea\r\n", {"Ada", "Bea"}),
    loads("OnlyALineFeed", "\n", {""}),
    // Commas.
    loads("CommaSplits", marvin + ", " + ada + "\r\n", {marvin, ada}),
    loads("TrailingComma", marvin + ",\r\n" + ada + "\r\n", {marvin, "", ada}),
    loads("TrailingCommaAtEndOfFile", marvin + ",", {marvin}),
    // Blanks, tabs and other bytes.
    loads("IndentationDropped", "   Marvin Feldkamp 555-0142\r\n", {"Marvin Feldkamp 555-0142"}),
    loads("TabSeparatorDropped", "Marvin Feldkamp\t555-0142\r\n", {"Marvin Feldkamp555-0142"}),
    loads("TrailingBlanksKept", "Ada  \r\n", {"Ada  "}),
    loads("BlanksAfterDroppedTabKept", "\t  Ada\r\n", {"  Ada"}),
    loads("QuoteInsideEntryKept", "Ad\"a\r\n", {"Ad\"a"}),
    loads("AnyOtherByteKept", "A\0\x7f\xff\x01Z\r\n"s, {"A\0\x7f\xff\x01Z"s}),
    // Enclosed entries.
    loads("QuotedComma", "\"" + marvin + ", " + ada + "\"\r\n", {marvin + ", " + ada}),
    loads("QuotedKeepsEverything", "  \" a,\r\n\tb\x1a \"\r\nC\r\n", {" a,\r\n\tb\x1a ", "C"}),
    loads("QuotedWithoutClosingQuote", "\"Ada\r\nBea", {"Ada\r\nBea"}),
    loads("QuotedThenBlanksTabsLineFeedsComma", "\"Ada\" \t\n ,Bea", {"Ada", "Bea"}),
    loads("QuotedThenOtherByte", "\"Ada\"Bea\r\n", {"Ada", "Bea"}),
    loads("QuotedThenCtrlZ", "\"Ada\"\x1a,Bea", {"Ada"}),
    loads("QuotedEmpty", "\"\"\r\n\"\"", {"", ""}),
    // Capacity.
    loads("ExactlyTwentyEntries", lines(20), entryNames(20)),
    loads("TwentyEntriesOnOneLine", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
          {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
           "18", "19", "20"}),
    fails("TwentyOneEntries", lines(21), 9, Place::phoneBookStore),
    fails("TwentyEntriesAndAnEmptyLine", lines(20) + "\r\n", 9, Place::phoneBookStore),
    fails("TwentyEntriesAndTrailingBlanks", lines(20) + "  ", 62, Place::phoneBookRead),
    // No entry where one is due.
    fails("Empty", "", 62, Place::phoneBookRead),
    fails("BlanksOnly", "     ", 62, Place::phoneBookRead),
    fails("CtrlZFirst", "\x1a" + three, 62, Place::phoneBookRead),
    fails("CtrlZFirstAfterBlanks", "   \x1a" + three, 62, Place::phoneBookRead),
    fails("TrailingBlanksAfterLastLineEnd", three + "\r\n   ", 62, Place::phoneBookRead),
};

class ReadPhoneBook : public ::testing::TestWithParam<ReadCase> {};

// A source that gives the bytes in pieces of `size` bytes, then the end.
PhoneBookSource inPieces(const std::string& bytes, std::size_t size) {
    return [&bytes, size, at = std::size_t{0}]() mutable {
        const std::string_view piece = std::string_view(bytes).substr(std::min(at, bytes.size()), size);
        at += size;
        return piece;
    };
}

TEST_P(ReadPhoneBook, GivesEntriesOrError) {
    const ReadCase& c = GetParam();
    // All at once, and one byte at a time as from a file read in pieces.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(piece == 0 ? "whole" : "byte by byte");
        Tables tables;
        Outcome outcome = outcomeOf([&] {
            if (piece == 0) readPhoneBook(c.bytes, tables);
            else readPhoneBook(inPieces(c.bytes, piece), tables);
        });
        ASSERT_EQ(outcome, c.error);
        if (c.error.number != 0) continue;
        ASSERT_EQ(tables.phoneCount, static_cast<int>(c.entries.size()));
        for (int i = 1; i <= tables.phoneCount; ++i)
            EXPECT_EQ(tables.phoneBook.at(i), c.entries[i - 1]) << "entry " << i;
        EXPECT_EQ(tables.phoneBook.at(0), "");
        for (int i = tables.phoneCount + 1; i <= 20; ++i) EXPECT_EQ(tables.phoneBook.at(i), "") << "entry " << i;
    }
}

// Reading stops as soon as the outcome is known: the bytes after the first
// piece cannot be read (error 57), so only a reader that needs them meets
// that error.
TEST(ReadPhoneBookInPieces, StopsAtTheFirstByteOfATwentyFirstEntry) {
    struct Case {
        const char* name;
        std::string firstPiece;
        Outcome outcome;
    } cases[] = {
        {"21st entry begins", lines(20) + "Entry 21 goes on and on", failure(9, Place::phoneBookStore)},
        {"21st entry is a blank line", lines(20) + "\r", failure(9, Place::phoneBookStore)},
        {"after 20 entries the data goes on", lines(20), failure(57, Place::phoneBookRead)},
        {"blanks may end the data", lines(20) + "   ", failure(57, Place::phoneBookRead)},
        {"an entry not yet ended", lines(3) + "Entry 4", failure(57, Place::phoneBookRead)},
    };
    for (const Case& c : cases) {
        bool given = false;
        Tables tables;
        const Outcome outcome = outcomeOf([&] {
            readPhoneBook(
                [&]() -> std::string_view {
                    if (given) throw FatalError(57, Place::phoneBookRead);
                    given = true;
                    return c.firstPiece;
                },
                tables);
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadPhoneBook, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    std::string entry;
    std::string name;
    std::string number;
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << testing::PrintToString(c.entry); }
};

const SplitCase splitCases[] = {
    {"", "", ""},
    {"Ada", "Ada", ""},
    {"Eighteen chars ...", "Eighteen chars ...", ""},
    {"Exactly nineteen ch", "Exactly nineteen ch", ""},
    {"Exactly nineteen chX", "Exactly nineteen ch", "X"},
    {marvin, "Marvin Feldkamp    ", "555-0142"},
    {bbs, "Nodebox Lindqvist  ", "bbs.example.net:2323"},
    {"Marvin Feldkamp 555-0142", "Marvin Feldkamp 555", "-0142"},
    {"Ada Quist          555 0199  ext 7 ", "Ada Quist          ", "555 0199  ext 7 "},
};

class PhoneEntrySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PhoneEntrySplit, NameIsFirst19NumberFrom20th) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(phoneEntryName(c.entry), c.name);
    EXPECT_EQ(phoneEntryNumber(c.entry), c.number);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneEntrySplit, ::testing::ValuesIn(splitCases));

TEST(PhoneEntry, EmptyLineEntryHasEmptyNameAndNumber) {
    Tables tables;
    readPhoneBook(three + "\r\n\r\n", tables);
    ASSERT_EQ(tables.phoneCount, 4);
    EXPECT_EQ(phoneEntryName(tables.phoneBook.at(4)), "");
    EXPECT_EQ(phoneEntryNumber(tables.phoneBook.at(4)), "");
    EXPECT_EQ(phoneEntryNumber(tables.phoneBook.at(3)), "bbs.example.net:2323");
}

// Reading the file itself.
class LoadPhoneBook : public TempDirTest {
public:
    Outcome load() {
        return outcomeOf([&] { loadPhoneBook(tables, dir()); });
    }
    Tables tables;
};

TEST_F(LoadPhoneBook, ReadsTheFile) {
    writeFile("PNUMBERS.DAT", three + "\r\n");
    ASSERT_EQ(load(), Outcome{});
    ASSERT_EQ(tables.phoneCount, 3);
    EXPECT_EQ(tables.phoneBook.at(1), marvin);
    EXPECT_EQ(tables.phoneBook.at(3), bbs);
}

TEST_F(LoadPhoneBook, FindsALowerCaseName) {
    writeFile("pnumbers.dat", marvin);
    ASSERT_EQ(load(), Outcome{});
    ASSERT_EQ(tables.phoneCount, 1);
    EXPECT_EQ(tables.phoneBook.at(1), marvin);
}

TEST_F(LoadPhoneBook, ExactUpperCaseNameWins) {
    writeFile("pnumbers.dat", ada);
    writeFile("PNUMBERS.DAT", marvin);
    writeFile("Pnumbers.Dat", bbs);
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(tables.phoneBook.at(1), marvin);
}

// An entry longer than the reader holds keeps its first phoneEntryHeld bytes;
// of the rest its length and its byte values, and of its number what it
// writes in the Dial field. One byte less is held whole.
TEST_F(LoadPhoneBook, EntriesHaveNoLengthLimit) {
    const std::string longEntry = "Ada Quist          " + std::string(3'000'000, '7') + "%";
    const std::string heldWhole = "Bea Quist          " + std::string(phoneEntryHeld - 19, '8');
    writeFile("PNUMBERS.DAT", lines(18) + longEntry + "\r\n" + heldWhole + "\r\n");
    ASSERT_EQ(load(), Outcome{});
    ASSERT_EQ(tables.phoneCount, 20);
    EXPECT_EQ(tables.phoneBook.at(18), "Entry 18");
    EXPECT_EQ(tables.phoneBook.at(19), longEntry.substr(0, phoneEntryHeld));
    const TextRest& rest = tables.phoneBookRest.at(19);
    EXPECT_EQ(rest.length, longEntry.size() - phoneEntryHeld);
    EXPECT_EQ(rest.bytes.count(), 2u);
    EXPECT_TRUE(rest.bytes.test('7') && rest.bytes.test('%'));
    ASSERT_TRUE(tables.phoneNumberImprint.at(19).has_value());
    EXPECT_EQ(tables.phoneNumberImprint.at(19)->cursorRow(), 24);
    EXPECT_EQ(tables.phoneBook.at(20), heldWhole);
    EXPECT_EQ(tables.phoneBookRest.at(20).length, 0u);
    EXPECT_FALSE(tables.phoneNumberImprint.at(20).has_value());
    for (int i = 1; i <= 18; ++i) EXPECT_FALSE(tables.phoneNumberImprint.at(static_cast<std::size_t>(i))) << i;
}

TEST_F(LoadPhoneBook, MissingFileIs53) {
    EXPECT_EQ(load(), failure(53, Place::phoneBookOpen));
}

TEST_F(LoadPhoneBook, OtherFileNamesDoNotCount) {
    writeFile("PNUMBERS.DA", marvin);
    writeFile("PNUMBERS.DAT.BAK", marvin);
    writeFile("PNUMBER.DAT", marvin);
    EXPECT_EQ(load(), failure(53, Place::phoneBookOpen));
}

// Still 53, but the failure says what stands there: a directory, named as
// it is spelt, and not a missing file.
TEST_F(LoadPhoneBook, DirectoryOfThatNameIs53AndSaysSo) {
    struct Case {
        std::vector<std::string> directories;
        std::string named;
    } cases[] = {
        {{"PNUMBERS.DAT"}, "PNUMBERS.DAT"},
        {{"pnumbers.dat"}, "pnumbers.dat"},
        {{"pnumbers.dat", "Pnumbers.Dat"}, "Pnumbers.Dat"},  // byte order, as for files
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const std::string& d : c.directories) makeDirectory(d);
        try {
            loadPhoneBook(tables, dir());
            ADD_FAILURE() << "loaded";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.number(), 53);
            EXPECT_EQ(e.place(), Place::phoneBookOpen);
            EXPECT_EQ(e.errnoValue(), EISDIR);
            EXPECT_EQ(e.file(), dir() + "/" + c.named);
        }
        for (const std::string& d : c.directories) std::filesystem::remove(path(d));
    }
    // A link to a directory is no file either; a file of the name beside a
    // directory of another spelling is read.
    makeDirectory("books");
    makeLink("PNUMBERS.DAT", "books");
    EXPECT_EQ(load(), failure(53, Place::phoneBookOpen));
    std::filesystem::remove(path("PNUMBERS.DAT"));
    makeDirectory("pnumbers.dat");
    writeFile("PNUMBERS.DAT", marvin);
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(tables.phoneBook.at(1), marvin);
}

// Whatever else stands there without being a file is as good as missing.
TEST_F(LoadPhoneBook, MissingFileIs53WithNoSuchFile) {
    makeFifo("PNUMBERS.DAT");
    try {
        loadPhoneBook(tables, dir());
        ADD_FAILURE() << "loaded";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.errnoValue(), ENOENT);
        EXPECT_EQ(e.file(), dir() + "/PNUMBERS.DAT");
    }
}

TEST_F(LoadPhoneBook, FifoOfThatNameIs53WithoutBlocking) {
    makeFifo("PNUMBERS.DAT");
    EXPECT_EQ(load(), failure(53, Place::phoneBookOpen));
}

TEST_F(LoadPhoneBook, DanglingLinkIs53) {
    makeLink("PNUMBERS.DAT", "nowhere.dat");
    EXPECT_EQ(load(), failure(53, Place::phoneBookOpen));
}

TEST_F(LoadPhoneBook, LinkToAFileIsRead) {
    writeFile("book.txt", ada + "\r\n");
    makeLink("PNUMBERS.DAT", "book.txt");
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(tables.phoneBook.at(1), ada);
}

TEST_F(LoadPhoneBook, EmptyFileIs62) {
    writeFile("PNUMBERS.DAT", "");
    EXPECT_EQ(load(), failure(62, Place::phoneBookRead));
}

TEST_F(LoadPhoneBook, ReadOnlyFileIsRead) {
    writeFile("PNUMBERS.DAT", marvin);
    ASSERT_EQ(chmod(path("PNUMBERS.DAT").c_str(), 0444), 0);
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(tables.phoneBook.at(1), marvin);
}

TEST_F(LoadPhoneBook, FileThatCannotBeOpenedIs75) {
    writeFile("PNUMBERS.DAT", marvin);
    ASSERT_EQ(chmod(path("PNUMBERS.DAT").c_str(), 0), 0);
    Outcome outcome = outcomeUnprivileged([&] { loadPhoneBook(tables, dir()); });
    if (couldNotDropPrivileges()) GTEST_SKIP() << "running as root and cannot become nobody";
    EXPECT_EQ(outcome, failure(75, Place::phoneBookOpen));
}

TEST_F(LoadPhoneBook, FailingReadIs57) {
    if (!makeReadFailing("PNUMBERS.DAT")) GTEST_SKIP() << noReadFailingFile;
    EXPECT_EQ(load(), failure(57, Place::phoneBookRead));
}


// The phone books we ship and show: the example game directory's, and the
// examples of the README and the man page. Every entry has a number, and
// its number fits the modem screen's Dial field (19 places, as the name):
// a longer one covers the closing bracket, and stays half visible behind
// the next shorter one.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented lines of the first block after the README's heading, with
// DOS line ends.
std::string readmeExample(const std::string& heading) {
    std::istringstream in(fileText(KALT_SOURCE_DIR "/README.md"));
    std::string book;
    bool underHeading = false;
    for (std::string line; std::getline(in, line);) {
        if (line == heading) underHeading = true;
        if (!underHeading) continue;
        if (line.rfind("    ", 0) == 0)
            book += line.substr(4) + "\r\n";
        else if (!book.empty())
            break;
    }
    return book;
}

// The lines between .nf and .fi after the man page's section heading.
std::string manExample(const std::string& heading) {
    std::istringstream in(fileText(KALT_SOURCE_DIR "/man/kaltstartbord.6"));
    std::string book;
    enum { before, inSection, inExample } where = before;
    for (std::string line; std::getline(in, line);) {
        if (where == before && line == heading) where = inSection;
        else if (where == inSection && line == ".nf") where = inExample;
        else if (where == inExample && line == ".fi") break;
        else if (where == inExample) book += line + "\r\n";
    }
    return book;
}

TEST(ShippedPhoneBooks, EveryEntryHasANumberThatFitsTheDialField) {
    constexpr std::size_t dialFieldWidth = 19;
    const struct {
        const char* name;
        std::string bytes;
    } books[] = {
        {"examples/doom12/PNUMBERS.DAT", fileText(KALT_SOURCE_DIR "/examples/doom12/PNUMBERS.DAT")},
        {"README", readmeExample("### The phone book")},
        {"man page", manExample(".SH PHONE BOOK")},
    };
    for (const auto& book : books) {
        SCOPED_TRACE(book.name);
        Tables tables;
        ASSERT_EQ(outcomeOf([&] { readPhoneBook(book.bytes, tables); }), Outcome{});
        EXPECT_GE(tables.phoneCount, 3);
        for (int i = 1; i <= tables.phoneCount; ++i) {
            const std::string& entry = tables.phoneBook.at(i);
            EXPECT_FALSE(phoneEntryNumber(entry).empty()) << entry;
            EXPECT_LE(phoneEntryNumber(entry).size(), dialFieldWidth) << entry;
        }
    }
}

}  // namespace
