// The failure tables are the one source of what the error numbers mean and
// what the program was doing at each place: every number and place has its
// text, --help, the man page and the README list exactly those, and the
// explanation after the report is built from them, with the file the
// readers and the writer name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/phone_book.h"
#include "data/save_names.h"
#include "file_support.h"
#include "batch/script_file.h"
#include "settings/command_line.h"
#include "base/failure.h"
#include "settings/settings.h"

using namespace kalt;
using namespace kalt::test;

namespace {

using Listing = std::vector<std::pair<int, std::string>>;

Listing numbersInCode() {
    Listing listing;
    for (const ErrorMeaning& e : errorMeanings) listing.emplace_back(e.number, e.meaning);
    return listing;
}

Listing placesInCode() {
    Listing listing;
    for (const PlaceText& p : placeTexts) listing.emplace_back(static_cast<int>(p.place), p.doing);
    return listing;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The ".TP / .B number / text" entries of the man page's subsection that
// starts with `heading`, up to the next subsection or section.
Listing manList(const std::vector<std::string>& man, const std::string& heading) {
    Listing listing;
    std::size_t i = 0;
    while (i < man.size() && man[i].rfind(".SS " + heading, 0) != 0) ++i;
    EXPECT_LT(i, man.size()) << "no subsection " << heading;
    for (++i; i < man.size() && man[i].rfind(".SS", 0) != 0 && man[i].rfind(".SH", 0) != 0; ++i) {
        if (man[i] != ".TP" || i + 2 >= man.size() || man[i + 1].rfind(".B ", 0) != 0) continue;
        listing.emplace_back(std::stoi(man[i + 1].substr(3)), man[i + 2]);
    }
    return listing;
}

// The "| number | text |" rows of the README table under `header`.
Listing readmeTable(const std::vector<std::string>& readme, const std::string& header) {
    Listing listing;
    std::size_t i = 0;
    while (i < readme.size() && readme[i] != header) ++i;
    EXPECT_LT(i, readme.size()) << "no table " << header;
    for (i += 2; i < readme.size() && readme[i].rfind("| ", 0) == 0; ++i) {
        const std::string& row = readme[i];
        const std::size_t bar = row.find(" | ", 2);
        EXPECT_TRUE(bar != std::string::npos && row.size() >= bar + 5 && row.substr(row.size() - 2) == " |") << row;
        if (bar == std::string::npos || row.size() < bar + 5) continue;
        listing.emplace_back(std::stoi(row.substr(2, bar - 2)), row.substr(bar + 3, row.size() - bar - 5));
    }
    return listing;
}

// Each exit status with the text that gives its causes, in lower case: from
// --help's "Exit status:" rows (a row without a number goes on the one
// before) ...
std::map<int, std::string> helpExitCauses(const std::string& help) {
    std::map<int, std::string> causes;
    const std::size_t start = help.find("\nExit status:\n");
    EXPECT_NE(start, std::string::npos);
    std::istringstream rows(help.substr(start + 14));
    int status = -1;
    for (std::string row; std::getline(rows, row) && !row.empty();) {
        if (row.size() > 2 && row[2] != ' ') status = row[2] - '0';
        causes[status] += " " + row.substr(std::min<std::size_t>(row.size(), 5));
    }
    for (auto& [status, text] : causes)
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return causes;
}

// ... and from the man page's EXIT STATUS entries (".TP / .B status /
// text", the font macros of the text left out).
std::map<int, std::string> manExitCauses(const std::vector<std::string>& man) {
    std::map<int, std::string> causes;
    std::size_t i = 0;
    while (i < man.size() && man[i] != ".SH \"EXIT STATUS\"") ++i;
    EXPECT_LT(i, man.size());
    int status = -1;
    for (++i; i < man.size() && man[i].rfind(".SH", 0) != 0 && man[i] != ".PP"; ++i) {
        std::string line = man[i];
        if (line == ".TP") continue;
        if (line.rfind(".B ", 0) == 0 && man[i - 1] == ".TP") {
            status = std::stoi(line.substr(3));
            continue;
        }
        if (line.front() == '.') line = line.substr(std::min(line.size(), line.find(' ') + 1));
        causes[status] += " " + line;
    }
    for (auto& [status, text] : causes)
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return causes;
}

std::optional<FatalError> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(FailureTables, EveryNumberAndPlaceHasItsText) {
    // Every number the system raises: its own findings and those of every
    // errno value the operating system can give.
    std::set<int> raised = {errors::argumentOutOfRange, errors::outOfMemory, errors::indexOutOfRange,
                            errors::pastEndOfFile,      errors::fileNotFound, errors::accessRefused};
    for (int e = 0; e < 4096; ++e) raised.insert(errorNumberFor(e));
    for (int number : raised) {
        const char* meaning = errorMeaning(number);
        ASSERT_NE(meaning, nullptr) << number;
        EXPECT_GT(std::strlen(meaning), 0u) << number;
    }
    // The table in ascending order, each number once.
    for (std::size_t i = 1; i < errorMeanings.size(); ++i)
        EXPECT_LT(errorMeanings[i - 1].number, errorMeanings[i].number) << errorMeanings[i].number;

    // Every place from 1 to the last, in order, each with a text of its own.
    std::set<std::string> texts;
    for (int n = 1; n <= static_cast<int>(Place::memory); ++n) {
        const char* doing = placeText(static_cast<Place>(n));
        ASSERT_NE(doing, nullptr) << n;
        EXPECT_GT(std::strlen(doing), 0u) << n;
        EXPECT_TRUE(texts.insert(doing).second) << "two places read " << doing;
        EXPECT_EQ(static_cast<int>(placeTexts.at(static_cast<std::size_t>(n - 1)).place), n);
    }
    EXPECT_EQ(placeTexts.size(), static_cast<std::size_t>(Place::memory));
    EXPECT_EQ(placeText(static_cast<Place>(0)), nullptr);
    EXPECT_EQ(errorMeaning(0), nullptr);
}

TEST(FailureTables, HelpTheManPageAndTheReadmeListExactlyTheCodesTables) {
    const std::vector<std::string> man = linesOf(KALT_SOURCE_DIR "/man/kaltstartbord.6");
    EXPECT_EQ(manList(man, "\"Error numbers\""), numbersInCode());
    EXPECT_EQ(manList(man, "\"Places"), placesInCode());

    const std::vector<std::string> readme = linesOf(KALT_SOURCE_DIR "/README.md");
    EXPECT_EQ(readmeTable(readme, "| Number | Meaning |"), numbersInCode());
    EXPECT_EQ(readmeTable(readme, "| Place | What the program could not do |"), placesInCode());

    const std::string help = usageText();
    for (const Listing& listing : {numbersInCode(), placesInCode()}) {
        for (const auto& [number, text] : listing) {
            const std::string row = (number < 10 ? "   " : "  ") + std::to_string(number) + "  " + text + "\n";
            EXPECT_NE(help.find(row), std::string::npos) << row;
        }
    }
}

// --help and the man page give every exit status the same causes.
TEST(FailureTables, HelpAndTheManPageGiveTheSameExitStatuses) {
    const std::map<int, std::string> help = helpExitCauses(usageText());
    const std::map<int, std::string> man = manExitCauses(linesOf(KALT_SOURCE_DIR "/man/kaltstartbord.6"));
    ASSERT_EQ(help.size(), 3u);
    ASSERT_EQ(man.size(), 3u);
    const struct {
        int status;
        const char* cause;  // a word both name it by
    } causes[] = {
        {0, "esc"},           {0, "launch"},   {0, "emulator's own"}, {1, "fatal error"},       {1, "terminal"},
        {1, "dir"},           {1, "emulator"}, {1, "mount"},          {1, "238 bytes"},         {1, "program"},
        {1, "port"},          {1, "host"},     {1, "dumb"},           {1, "cannot be written"}, {2, "command line"},
        {2, "settings file"},
    };
    for (const auto& c : causes) {
        SCOPED_TRACE(std::to_string(c.status) + ": " + c.cause);
        ASSERT_TRUE(help.count(c.status) && man.count(c.status));
        EXPECT_NE(help.at(c.status).find(c.cause), std::string::npos) << help.at(c.status);
        EXPECT_NE(man.at(c.status).find(c.cause), std::string::npos) << man.at(c.status);
    }
}

TEST(FailureReport, IsTheDosLineUnchanged) {
    EXPECT_EQ(reportText(FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT")),
              "Error 53 at pgm-ctr: 6");
    EXPECT_EQ(reportText(FatalError(errors::diskFull, Place::scriptWrite)), "Error 61 at pgm-ctr: 10");
}

TEST(FailureExplanation, SaysWhatCouldNotBeDoneToWhichFileAndWhy) {
    const std::string game = "/home/ann/doom";
    const std::string seePhoneBook = "see PHONE BOOK in kaltstartbord(6))";
    struct Case {
        FatalError error;
        std::string directory;
        std::string line;
    } cases[] = {
        // The one command that makes a phone book.
        {FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT"), game,
         "kaltstartbord: cannot read the phone book: /home/ann/doom/PNUMBERS.DAT: No such file or directory "
         "(every game needs it; make one with printf '%-19s%s\\r\\n' Player 555-0100 >'/home/ann/doom/PNUMBERS.DAT', "
         "or copy the example directory's; " +
             seePhoneBook},
        // A quote in the path is quoted for the shell.
        {FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT"), "/home/ann/ann's doom",
         "kaltstartbord: cannot read the phone book: /home/ann/ann's doom/PNUMBERS.DAT: No such file or directory "
         "(every game needs it; make one with printf '%-19s%s\\r\\n' Player 555-0100 >'/home/ann/ann'\\''s "
         "doom/PNUMBERS.DAT', or copy the example directory's; " +
             seePhoneBook},
        // A directory where the phone book should be: no missing file.
        {FatalError(errors::fileNotFound, Place::phoneBookOpen, EISDIR, "pnumbers.dat"), game,
         "kaltstartbord: cannot read the phone book: /home/ann/doom/pnumbers.dat: Is a directory "
         "(the phone book must be a file, not a directory; " +
             seePhoneBook},
        // The system's own finding: the meaning stands for the error text.
        {FatalError(errors::pastEndOfFile, Place::phoneBookRead, 0, "pnumbers.dat"), game,
         "kaltstartbord: cannot read the phone book's entries: /home/ann/doom/pnumbers.dat: reading past the end "
         "of a file (it holds no entry, or blanks follow its last line end; " +
             seePhoneBook},
        {FatalError(errors::indexOutOfRange, Place::phoneBookStore, 0, "PNUMBERS.DAT"), game + "/",
         "kaltstartbord: cannot store a phone book entry: /home/ann/doom/PNUMBERS.DAT: a table index out of "
         "range (it holds more than 20 entries, and a comma also ends one; " +
             seePhoneBook},
        // A path named from another directory (-C) stays as it is.
        {FatalError(errors::accessRefused, Place::scriptOpen, 0, "/srv/doom/DSTART.BAT"), game,
         "kaltstartbord: cannot create DSTART.BAT: /srv/doom/DSTART.BAT: access to the path or file refused "
         "(it is a link or not a regular file, and is never written through; remove it)"},
        {FatalError(errors::accessRefused, Place::scriptOpen, EACCES, "DSTART.BAT"), game,
         "kaltstartbord: cannot create DSTART.BAT: /home/ann/doom/DSTART.BAT: Permission denied "
         "(the game directory must be writable)"},
        // No hint where none helps; no file where none is involved.
        {FatalError(errors::deviceInputOutput, Place::saveFileRead, EIO, "DOOMSAV3.DSG"), game,
         "kaltstartbord: cannot read a save file: /home/ann/doom/DOOMSAV3.DSG: Input/output error"},
        {FatalError(errors::deviceInputOutput, Place::terminal, EIO), game,
         "kaltstartbord: cannot use the terminal: Input/output error"},
        {FatalError(errors::argumentOutOfRange, Place::setColors), game,
         "kaltstartbord: cannot set a colour: an argument out of range (a colour, row or column)"},
        // The game directory unknown: the name as the system used it.
        {FatalError(errors::accessRefused, Place::staleScriptDelete, EPERM, "DSTART.BAT"), "",
         "kaltstartbord: cannot delete the old DSTART.BAT: DSTART.BAT: Operation not permitted "
         "(the game directory must be writable)"},
        // Control bytes of a directory's name (here a window title and a
        // clear screen) reach the terminal as '?', never as commands.
        {FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT"),
         "/tmp/esc\x1b]2;HACKED\a\x1b[2J",
         "kaltstartbord: cannot read the phone book: /tmp/esc?]2;HACKED??[2J/PNUMBERS.DAT: No such file or "
         "directory (every game needs it; make one with printf '%-19s%s\\r\\n' Player 555-0100 "
         ">'/tmp/esc?]2;HACKED??[2J/PNUMBERS.DAT', or copy the example directory's; " +
             seePhoneBook},
        {FatalError(errors::accessRefused, Place::scriptOpen, 0, "/srv/\x1b[31m\x7f/DSTART.BAT"), game,
         "kaltstartbord: cannot create DSTART.BAT: /srv/?[31m?/DSTART.BAT: access to the path or file "
         "refused (it is a link or not a regular file, and is never written through; remove it)"},
        // A failed Windows call: its code in words (the Windows build's are
        // FormatMessage's), never errno 0's, and no hint of the system's
        // own findings.
        {FatalError(errors::accessRefused, Place::scriptOpen, WindowsError{5}, "DSTART.BAT"), game,
         "kaltstartbord: cannot create DSTART.BAT: /home/ann/doom/DSTART.BAT: Windows error 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(explanationText(c.error, c.directory), c.line);
}

// What a message shows of a text from outside: printable UTF-8 as it is,
// every control character and every byte of malformed UTF-8 as '?'.
TEST(FailurePrintable, ShowsControlCharactersAndMalformedUtf8AsQuestionMarks) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ASCII", "/home/ann/doom 1.2", "/home/ann/doom 1.2"},
        {"two-byte UTF-8", "/spiele/D\xc3\xb6om", "/spiele/D\xc3\xb6om"},
        {"no-break space U+00A0, the first after C1", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"three and four bytes, the last code point", "\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"C0 controls and DEL", "\x1b[2J\a\t\n\x7f" "x", "?[2J????x"},
        {"C1 CSI U+009B, one character", "\xc2\x9b" "31m", "?31m"},
        {"C1 U+0080 and U+009F", "\xc2\x80\xc2\x9f", "??"},
        {"a lone 8-bit CSI", "\x9b" "2J", "?2J"},
        {"a cut sequence", "D\xc3", "D?"},
        {"a cut sequence before ASCII", "\xe6\x97" "x", "??x"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xc1\x9b", "???????"},
        {"a surrogate", "\xed\xa0\x80", "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"bytes no sequence has", "\xfe\xff\xf8", "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
}

class FailureFiles : public TempDirTest {};

// The readers and the writer name the file they failed on, as they opened it,
// with the operating system's errno where it gave one.
TEST_F(FailureFiles, NameTheFileTheyFailedOn) {
    std::string twentyOne;
    for (int i = 1; i <= 21; ++i) twentyOne += "Entry " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void(Tables&)> action;
        int number;
        Place place;
        int errnoValue;
        std::string file;  // in the directory
        bool runsHere = true;  // false: this system has no fixture for it
    };
    const Case cases[] = {
        {"missing phone book", [] {}, [&](Tables& t) { loadPhoneBook(t, dir()); }, errors::fileNotFound,
         Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT"},
        {"directory for a phone book", [&] { makeDirectory("PNUMBERS.DAT"); },
         [&](Tables& t) { loadPhoneBook(t, dir()); }, errors::fileNotFound, Place::phoneBookOpen, EISDIR,
         "PNUMBERS.DAT"},
        {"empty phone book", [&] { writeFile("Pnumbers.dat", ""); }, [&](Tables& t) { loadPhoneBook(t, dir()); },
         errors::pastEndOfFile, Place::phoneBookRead, 0, "Pnumbers.dat"},
        {"overfull phone book", [&] { writeFile("PNUMBERS.DAT", twentyOne); },
         [&](Tables& t) { loadPhoneBook(t, dir()); }, errors::indexOutOfRange, Place::phoneBookStore, 0,
         "PNUMBERS.DAT"},
        {"save file whose read fails", [&] { ASSERT_TRUE(makeReadFailing("doomsav3.dsg")); },
         [&](Tables& t) { loadSaveNames(t, dir()); }, errors::deviceInputOutput, Place::saveFileRead, EIO,
         "doomsav3.dsg", readFailingFile() != nullptr},
        {"DSTART.BAT a link", [&] { makeLink("DSTART.BAT", "elsewhere.bat"); },
         [&](Tables&) { writeScript("doom.exe", dir()); }, errors::accessRefused, Place::scriptOpen, 0, "DSTART.BAT"},
    };
    std::string cannotRun;  // the rows this system has no fixture for
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir());
        std::filesystem::create_directory(dir());
        if (!c.runsHere) {
            cannotRun += std::string(cannotRun.empty() ? "" : ", ") + c.name;
            continue;
        }
        c.setUp();
        if (HasFatalFailure()) return;
        Tables tables;
        const std::optional<FatalError> e = failureOf([&] { c.action(tables); });
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->number(), c.number);
        EXPECT_EQ(e->place(), c.place);
        EXPECT_EQ(e->errnoValue(), c.errnoValue);
        EXPECT_EQ(e->file(), path(c.file));
    }
    if (!cannotRun.empty()) GTEST_SKIP() << "not on this system: " << cannotRun;
}
