// The modem setup screen: phone book, answer and dial modes, the typed
// number, the refused unsafe number.

#include <gtest/gtest.h>

#include <limits>

#include "data/phone_book.h"
#include "batch/script_file.h"
#include "menu_support.h"
#include "screen_support.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class ModemScreen : public MenuTest {};

const std::string modem = "2";
const std::string serial = "sersetup.exe -devparm -skill 3 -warp 1 1 -com2";
const std::string blanks19(19, ' ');
const char block = static_cast<char>(219);
// The unsafe-number refusal is too long to start under the labels at column
// 20: it starts at 17 and ends on column 80.
constexpr int dialRefusalColumn = 17;

// Keys, then what the marker, the Dial field and the Name field show, then
// the line that RETURN writes.
struct Dialling {
    std::vector<std::string> book;
    Script keys;
    std::string marker, dial, name, line;
};

void runDialling(ModemScreen& test, const Dialling& c) {
    std::filesystem::remove(test.path("DSTART.BAT"));
    test.screen = Screen{};
    test.setPhoneBook(c.book);
    Script script{modem};
    script.insert(script.end(), c.keys.begin(), c.keys.end());
    script.push_back(act([&c](Screen& s) {
        EXPECT_TRUE(cellsAre(s, 20, 32, c.marker, whiteOnBlue));
        EXPECT_TRUE(cellsAre(s, 21, 30, c.dial));
        EXPECT_TRUE(cellsAre(s, 22, 30, c.name));
    }));
    script.push_back(keys::enter);
    ASSERT_TRUE(test.run(script));
    EXPECT_EQ(test.batchFile(), c.line + "\r\n");
}

const std::vector<std::string> threeEntries = {carla, otto, notruf};
const std::vector<std::string> oneEntry = {carla};

TEST_F(ModemScreen, PhoneBookAnswerAndDialModes) {
    const std::string carlaName = phoneEntryName(carla), ottoName = phoneEntryName(otto);
    const Dialling cases[] = {
        // RETURN right after entry dials entry 1.
        {threeEntries, {}, "-", "5551234" + std::string(12, ' '), carlaName, serial + " -dial 5551234"},
        // "a" and "A" step through three entries and back to 1; the fields
        // are blanked first, so a shorter number shows alone, as dialled.
        {threeEntries, {"a"}, "-", "0049301234567      ", ottoName, serial + " -dial 0049301234567"},
        {threeEntries, {"a", "A"}, "-", "112" + std::string(16, ' '), "Notruf             ", serial + " -dial 112"},
        {threeEntries, {"a", "A", "a"}, "-", "5551234" + std::string(12, ' '), carlaName, serial + " -dial 5551234"},
        {oneEntry, {"a"}, "-", "5551234" + std::string(12, ' '), carlaName, serial + " -dial 5551234"},
        {oneEntry, {"A", "a", "A"}, "-", "5551234" + std::string(12, ' '), carlaName, serial + " -dial 5551234"},
        // Key 8 answers with blank fields; again, it dials the entry.
        {threeEntries, {"8"}, "*", blanks19, blanks19, serial + " -answer"},
        {threeEntries, {"8", "8"}, "-", "5551234" + std::string(12, ' '), carlaName, serial + " -dial 5551234"},
        {threeEntries, {"8", "a"}, "-", "0049301234567      ", ottoName, serial + " -dial 0049301234567"},
        {threeEntries, {"8", "9", typed("42"), keys::enter}, "-", "42" + std::string(17, ' '), blanks19,
         serial + " -dial 42"},
        // A typed number, then a redraw: the Dial field keeps showing the
        // typed number, which is what RETURN dials, and the Name field stays
        // blank; "a" takes the phone book again.
        {threeEntries, {"9", typed("777"), keys::enter, "1"}, "-", "777" + std::string(16, ' '), blanks19,
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial 777"},
        {threeEntries, {"9", typed("0049301234567"), keys::enter, "1", "1", "1", "1"}, "-",
         "0049301234567      ", blanks19, serial + " -dial 0049301234567"},
        {threeEntries, {"9", typed("777"), keys::enter, "a"}, "-", "0049301234567      ", ottoName,
         serial + " -dial 0049301234567"},
        {threeEntries, {"9", typed("777"), keys::enter, "8", "a"}, "-", "0049301234567      ", ottoName,
         serial + " -dial 0049301234567"},
        // Keys 2 to 7 leave the port, the marker and both fields as they stand.
        {threeEntries, {"9", typed("777"), keys::enter, "5", "2"}, "-", "777" + std::string(16, ' '), blanks19,
         "sersetup.exe -devparm -skill 3 -warp 2 1 -com2 -dial 777 -loadgame 0"},
    };
    for (const Dialling& c : cases) {
        SCOPED_TRACE(c.line);
        runDialling(*this, c);
    }
}

// Whether two screens look the same: the same glyphs on the same
// backgrounds, and the same foregrounds but of blanks, which show none.
::testing::AssertionResult lookAlike(const std::vector<Cell>& got, const std::vector<Cell>& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        const bool blank = want[i].ch == ' ' && got[i].ch == ' ';
        const std::uint8_t shown = blank ? 0x70 : 0xFF;  // a blank shows its background only
        if ((got[i].attr & shown) == (want[i].attr & shown) && got[i].ch == want[i].ch) continue;
        return ::testing::AssertionFailure() << "row " << i / 80 + 1 << " column " << i % 80 + 1 << ": glyph "
                                             << int{got[i].ch} << " attr " << int{got[i].attr} << ", expected glyph "
                                             << int{want[i].ch} << " attr " << int{want[i].attr};
    }
    return ::testing::AssertionSuccess();
}

// A number written into the Dial field that reached past it (a long entry,
// a long typed line, even one erased again) leaves no tail: the next redraw
// that shows an entry or the answer mode draws the whole screen again, as a
// fresh visit with the same values shows it. A redraw that keeps a typed
// number leaves the screen as it stands, and so does one after nothing
// spilled.
TEST_F(ModemScreen, ASpilledDialFieldIsDrawnAgainWhole) {
    const std::string longNumber = "bbs.example.net:23230";  // 21: over the bracket and the frame
    const std::string longEntry = phoneEntry("Nodebox BBS", longNumber);
    const std::string longTyped = "1234567890123456789012345";
    // The mark a whole redraw clears: a glyph on row 25, which nothing of
    // the screen writes.
    const Step mark = act([](Screen& s) {
        s.moveCursor(25, 1);
        s.writeText("#");
        s.moveCursor(21, 30);
    });
    struct Case {
        const char* name;
        std::vector<std::string> book;
        Script keys;  // after entry and the mark
        std::vector<std::string> freshBook;  // a fresh visit that must look the same, after freshKeys
        Script freshKeys;
        bool redrawn;
        std::string line;
    } cases[] = {
        {"long entry, then the next", {longEntry, carla}, {"a"}, {carla, longEntry}, {}, true,
         serial + " -dial 5551234"},
        {"long entry, then answer", {longEntry, carla}, {"8"}, {carla}, {"8"}, true, serial + " -answer"},
        {"long entry, answer and back", {longEntry, carla}, {"8", "8"}, {longEntry, carla}, {}, true,
         serial + " -dial " + longNumber},
        {"long entry, then the port", {longEntry}, {"1"}, {longEntry}, {"1"}, true,
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial " + longNumber},
        {"long line typed, then the phone book", {carla, otto}, {"9", typed(longTyped), keys::enter, "a"},
         {otto, carla}, {}, true, serial + " -dial 0049301234567"},
        {"long line typed and erased", {carla, otto},
         {"9", typed(longTyped), keys::escape, typed("42"), keys::enter, "a"}, {otto, carla}, {}, true,
         serial + " -dial 0049301234567"},
        {"long line typed, then answer", {carla, otto}, {"9", typed(longTyped), keys::enter, "8"}, {carla},
         {"8"}, true, serial + " -answer"},
        {"long line typed, kept by the port, then the phone book", {carla, otto},
         {"9", typed(longTyped), keys::enter, "1", "a"}, {otto, carla}, {"1"}, true,
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial 0049301234567"},
        // Nothing spilled: the fields are blanked and written, nothing else.
        {"19 characters typed, then the phone book", {carla, otto},
         {"9", typed(longTyped.substr(0, 19)), keys::enter, "a"}, {otto, carla}, {}, false,
         serial + " -dial 0049301234567"},
        {"short entries", {carla, otto}, {"a", "8", "8", "a"}, {carla, otto}, {}, false, serial + " -dial 5551234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Cell> fresh;
        screen = Screen{};
        setPhoneBook(c.freshBook);
        Script freshScript{modem};
        freshScript.insert(freshScript.end(), c.freshKeys.begin(), c.freshKeys.end());
        freshScript.push_back(act([&fresh](Screen& s) { fresh = snapshot(s); }));
        EXPECT_FALSE(run(freshScript));

        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        setPhoneBook(c.book);
        Script script{modem, mark};
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        script.push_back(act([&](Screen& s) {
            EXPECT_EQ(s.cell(25, 1).ch, c.redrawn ? ' ' : '#');
            std::vector<Cell> seen = snapshot(s);
            seen[24 * 80] = fresh[24 * 80];
            EXPECT_TRUE(lookAlike(seen, fresh));
        }));
        script.push_back(keys::enter);
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), c.line + "\r\n");
    }
}

// A typed line longer than the field stays as it stands through a redraw
// that keeps it, tail and all: it is what RETURN dials.
TEST_F(ModemScreen, ALongTypedNumberStaysThroughARedrawThatKeepsIt) {
    const std::string longTyped = "1234567890123456789012345";
    ASSERT_TRUE(run({modem, "9", typed(longTyped), keys::enter, "1", "5", act([&](Screen& s) {
                         EXPECT_TRUE(cellsAre(s, 21, 30, longTyped, whiteOnBlue));
                         EXPECT_TRUE(cellsAre(s, 22, 30, blanks19, whiteOnBlue));
                         EXPECT_TRUE(cellsAre(s, 7, 29, " 3 ", whiteOnBlue));
                     }),
                     keys::enter}));
    EXPECT_EQ(batchFile(), "sersetup.exe -devparm -skill 3 -warp 2 1 -com3 -dial " + longTyped + "\r\n");
}

TEST_F(ModemScreen, TypedLineGivesItsFirstField) {
    struct Case {
        Script typing;
        std::string dialNumber, shown;
    } cases[] = {
        {{typed("555,1234")}, "555", "555,1234" + std::string(11, ' ')},
        {{typed("\"555,1234\" x")}, "555,1234", "\"555,1234\" x" + std::string(7, ' ')},
        {{typed("\"12,3")}, "12,3", "\"12,3" + std::string(14, ' ')},
        {{typed("   555 1234 ,9")}, "555 1234 ", "   555 1234 ,9     "},
        {{typed("5556"), keys::backspace, typed("7")}, "5557", "5557" + std::string(15, ' ')},
        {{typed("5556"), keys::scan(75), typed("7")}, "5557", "5557" + std::string(15, ' ')},
        {{typed("999"), keys::escape, typed("123")}, "123", "123" + std::string(16, ' ')},
        // Longer than 19: past the closing bracket into the frame.
        {{typed("1234567890123456789012345")}, "1234567890123456789012345", "1234567890123456789012345" + std::string(1, block)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dial number " + c.dialNumber);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        Script script{modem, "9"};
        script.insert(script.end(), c.typing.begin(), c.typing.end());
        script.push_back(keys::enter);
        script.push_back(act([&](Screen& s) {
            EXPECT_EQ(settings.dialNumber, c.dialNumber);
            EXPECT_TRUE(cellsAre(s, 21, 30, c.shown));
            EXPECT_TRUE(cellsAre(s, 22, 30, blanks19, whiteOnBlue));
            EXPECT_TRUE(cellsAre(s, 20, 32, "-", whiteOnBlue));
        }));
        script.push_back(keys::enter);
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), serial + " -dial " + c.dialNumber + "\r\n");
    }
}

TEST_F(ModemScreen, LongPhoneNumbersRunPastTheBracket) {
    const std::string name = "Weit Weg";
    const std::string shortLong = "0123456789012345678901234";  // 25: to column 54
    const std::string tooLong(60, '7');                         // does not fit after column 30
    struct Expect {
        int row, column;
        std::string text;
    };
    struct Case {
        std::string number;
        std::vector<Expect> cells;
    } cases[] = {
        {shortLong, {{21, 30, shortLong + block}, {22, 30, phoneEntryName(phoneEntry(name, ""))}}},
        // Placed by the fit rule: row 22 from column 1, the name over it.
        {tooLong,
         {{21, 20, "(9) Dial [" + blanks19 + "]"},
          {22, 1, std::string(29, '7') + phoneEntryName(phoneEntry(name, "")) + std::string(12, '7') + " "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        setPhoneBook({phoneEntry(name, c.number)});
        ASSERT_TRUE(run({modem, act([&c](Screen& s) {
                             for (const Expect& e : c.cells) EXPECT_TRUE(cellsAre(s, e.row, e.column, e.text));
                         }),
                         keys::enter}));
        EXPECT_EQ(batchFile(), serial + " -dial " + c.number + "\r\n");
    }
}

// An unsafe number is refused on row 24; keys the screen ignores leave the
// message, the next key it acts on clears the row, and a safe launch works.
TEST_F(ModemScreen, UnsafeNumberIsRefusedAndTheScreenGoesOn) {
    // The refusal, too long to start under the labels, ends on column 80,
    // with the start of row 24 as it was: blue on black from the frame's
    // scroll, or grey on black once a key had cleared the row.
    auto refusalOver = [&](std::uint8_t rest) {
        return act([&, rest](Screen& s) {
            EXPECT_FALSE(batchFile().has_value());
            EXPECT_TRUE(cellsAre(s, 24, 1, std::string(dialRefusalColumn - 1, ' '), rest));
            EXPECT_TRUE(cellsAre(s, 24, dialRefusalColumn, dialRefusalText, makeAttr(15, 4)));
            EXPECT_EQ(rowText(s, 24).size(), 80U);
            EXPECT_EQ(s.currentAttr(), whiteOnBlue);
        });
    };
    const Step refusalShown = refusalOver(makeAttr(1, 0));
    auto rowCleared = act([](Screen& s) {
        EXPECT_TRUE(cellsAre(s, 24, 1, std::string(80, ' '), greyOnBlack));
        EXPECT_EQ(s.currentAttr(), whiteOnBlue);
    });
    const Step retype[] = {typed("5551234"), keys::enter, keys::enter};
    struct Case {
        Script after;  // after the refusal, up to the launch
        std::string line;
    } cases[] = {
        {{"x", refusalShown, keys::scan(72), refusalShown, "9", rowCleared, retype[0], retype[1], retype[2]},
         serial + " -dial 5551234"},
        {{"5", rowCleared, "9", retype[0], retype[1], retype[2]},
         "sersetup.exe -devparm -skill 3 -warp 2 1 -com2 -dial 5551234"},
        {{"1", rowCleared, "9", retype[0], retype[1], retype[2]},
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial 5551234"},
        {{"2", rowCleared, "9", retype[0], retype[1], retype[2]}, serial + " -dial 5551234 -loadgame 0"},
        {{"3", rowCleared, "9", retype[0], retype[1], retype[2]}, serial + " -dial 5551234 -deathmatch"},
        {{"4", rowCleared, "9", retype[0], retype[1], retype[2]}, serial + " -dial 5551234 -nomonsters"},
        {{"6", rowCleared, "9", retype[0], retype[1], retype[2]}, "sersetup.exe -devparm -skill 3 -warp 1 2 -com2 -dial 5551234"},
        {{"7", rowCleared, "9", retype[0], retype[1], retype[2]}, "sersetup.exe -devparm -skill 4 -warp 1 1 -com2 -dial 5551234"},
        {{"A", rowCleared, keys::enter}, serial + " -dial 0049301234567"},
        {{"a", rowCleared, keys::enter}, serial + " -dial 0049301234567"},
        {{"8", rowCleared, keys::enter}, serial + " -answer"},
        // 8 twice empties the number: refused as nothing to dial, until "a".
        {{keys::enter, refusalOver(greyOnBlack), "8", "8", keys::enter,
          act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 20, noDialNumberRefusalText, makeAttr(15, 4))); }), "a",
          rowCleared, keys::enter},
         serial + " -dial 0049301234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        Script script{modem, "9", typed("555>DOOM.WAD"), keys::enter, keys::enter, refusalShown};
        script.insert(script.end(), c.after.begin(), c.after.end());
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), c.line + "\r\n");
    }
}

// RETURN with nothing to dial (an empty line after 9, a number emptied by 8
// twice, a phone book entry without a number part, or blanks only) is
// refused on row 24 from column 20, before any other refusal: nothing is
// written, the fields stay, a key the screen ignores leaves the message and
// the next key it acts on clears it.
TEST_F(ModemScreen, NothingToDialIsRefusedAndTheScreenGoesOn) {
    const std::string rest(80 - 19 - noDialNumberRefusalText.size(), ' ');
    const auto refused = [&](const std::string& dialShown) {
        return act([&, dialShown](Screen& s) {
            EXPECT_FALSE(batchFile().has_value());
            EXPECT_TRUE(cellsAre(s, 24, 20, noDialNumberRefusalText, makeAttr(15, 4)));
            EXPECT_EQ(rowText(s, 24).substr(19 + noDialNumberRefusalText.size()), rest);
            EXPECT_TRUE(cellsAre(s, 21, 30, dialShown));
            EXPECT_TRUE(cellsAre(s, 20, 32, "-", whiteOnBlue));
            EXPECT_EQ(s.currentAttr(), whiteOnBlue);
        });
    };
    const Step cleared = act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 1, std::string(80, ' '), greyOnBlack)); });
    const std::string withoutNumber = phoneEntry("Ada Quist", "");
    const std::string blanksOnly = phoneEntry("Ada Quist", "   ");
    struct Case {
        const char* name;
        std::vector<std::string> book;
        bool play;
        Script keys;  // up to and after the refusal
        std::string line;
    } cases[] = {
        {"empty line", threeEntries, false,
         {"9", keys::enter, keys::enter, refused(blanks19), "x", refused(blanks19), "9", cleared, typed("555"),
          keys::enter, keys::enter},
         serial + " -dial 555"},
        {"blanks typed", threeEntries, false,
         {"9", typed("   "), keys::enter, keys::enter, refused("   " + std::string(16, ' ')), "a", cleared,
          keys::enter},
         serial + " -dial 0049301234567"},
        {"blanks in quotes", threeEntries, false,
         {"9", typed("\"  \""), keys::enter, keys::enter, refused("\"  \"" + std::string(15, ' ')), "8", cleared,
          keys::enter},
         serial + " -answer"},
        {"8 twice after typing", threeEntries, false,
         {"9", typed("777"), keys::enter, "8", "8", keys::enter, refused(blanks19), "A", cleared, keys::enter},
         serial + " -dial 0049301234567"},
        {"entry without a number", {withoutNumber, carla}, false,
         {keys::enter, refused(blanks19), "3", cleared, "a", keys::enter},
         serial + " -dial 5551234 -deathmatch"},
        {"entry of blanks only", {blanksOnly, carla}, false,
         {keys::enter, refused(blanks19), "a", cleared, keys::enter}, serial + " -dial 5551234"},
        // Before the check of --play's host:port.
        {"under --play", threeEntries, true,
         {"9", keys::enter, keys::enter, refused(blanks19), "9", cleared, typed("localhost"), keys::enter,
          keys::enter},
         serial + " -dial localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        play = c.play;
        setPhoneBook(c.book);
        Script script{modem};
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), c.line + "\r\n");
    }
}

TEST(LaunchRefusal, NothingToDialSaysHowToGetANumber) {
    EXPECT_EQ(refusalText(LaunchResult{LaunchResult::Refusal::noDialNumber}),
              "No number to dial: type one with 9 or pick one with A");
}

// A number that would make the command tail longer than DOS passes on is
// refused the same way, saying how many characters must go; typed or from
// the phone book alike.
TEST_F(ModemScreen, ANumberTooLongForDosIsRefused) {
    const std::string fits(85, '7');  // the longest: a tail of 126 with the defaults
    const auto refusal = [](const std::string& text) {
        return act([text](Screen& s) {
            EXPECT_TRUE(cellsAre(s, 24, 20, text, makeAttr(15, 4)));
            EXPECT_TRUE(cellsAre(s, 24, 20 + static_cast<int>(text.size()), " ", makeAttr(1, 0)));
        });
    };
    Script script{modem, "9", typed(fits + "7"), keys::enter, keys::enter,
                  refusal("The dial number is 1 characters too long for DOS"),
                  act([&](Screen&) { EXPECT_FALSE(batchFile().has_value()); }),
                  "3", act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 1, std::string(80, ' '), greyOnBlack)); }),
                  "3", "9", typed(fits), keys::enter, keys::enter};
    ASSERT_TRUE(run(script));
    EXPECT_EQ(batchFile(), serial + " -dial " + fits + "\r\n");

    std::filesystem::remove(path("DSTART.BAT"));
    screen = Screen{};
    setPhoneBook({phoneEntry("Weit weg", std::string(200, '1'))});
    EXPECT_FALSE(run({modem, keys::enter}));
    EXPECT_FALSE(batchFile().has_value());
    EXPECT_TRUE(cellsAre(screen, 24, 20, "The dial number is 115 characters too long for DOS", makeAttr(15, 4)));
}

TEST_F(ModemScreen, UnsafePhoneBookNumberIsRefusedToo) {
    setPhoneBook({phoneEntry("Boese", "555|del")});
    EXPECT_FALSE(run({modem, keys::enter}));
    EXPECT_FALSE(batchFile().has_value());
    EXPECT_TRUE(cellsAre(screen, 24, dialRefusalColumn, dialRefusalText, makeAttr(15, 4)));
}

// Under --play the emulator's modem dials: a number that is no host or
// host:port is refused on row 24 like an unsafe one; the next key the screen
// acts on clears it, and a host, typed or from the phone book, launches.
TEST_F(ModemScreen, UnderPlayTheNumberMustBeHostOrHostAndPort) {
    play = true;
    setPhoneBook({carla, phoneEntry("Local host", "127.0.0.1:19213"), phoneEntry("Bad port", "bbs.example:0")});
    const auto refused = [&](const std::string& rest) {
        return act([&, rest](Screen& s) {
            EXPECT_FALSE(batchFile().has_value());
            EXPECT_TRUE(cellsAre(s, 24, 20, playDialRefusalText, makeAttr(15, 4)));
            EXPECT_EQ(rowText(s, 24).substr(19 + playDialRefusalText.size()), rest);
            EXPECT_EQ(s.currentAttr(), whiteOnBlue);
        });
    };
    const std::string rest(80 - 19 - playDialRefusalText.size(), ' ');
    const Step cleared = act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 1, std::string(80, ' '), greyOnBlack)); });
    struct Case {
        Script keys;
        std::string line;
    } cases[] = {
        {{keys::enter, refused(rest), "a", cleared, keys::enter}, serial + " -dial 127.0.0.1:19213"},
        {{"a", "a", keys::enter, refused(rest), "9", cleared, typed("bbs.example.net:2323"), keys::enter, keys::enter},
         serial + " -dial bbs.example.net:2323"},
        {{"9", typed("555 0142"), keys::enter, keys::enter, refused(rest), "9", typed("localhost"), keys::enter,
          keys::enter},
         serial + " -dial localhost"},
        // The unsafe number keeps its own message.
        {{"9", typed("a|b"), keys::enter, keys::enter,
          act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, dialRefusalColumn, dialRefusalText, makeAttr(15, 4))); }), "8",
          keys::enter},
         serial + " -answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        Script script{modem};
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), c.line + "\r\n");
    }

    // Without --play the same number launches.
    play = false;
    std::filesystem::remove(path("DSTART.BAT"));
    screen = Screen{};
    ASSERT_TRUE(run({modem, keys::enter}));
    EXPECT_EQ(batchFile(), serial + " -dial 5551234\r\n");
}

TEST(LaunchRefusal, UnderPlayNamesHostOrHostAndPort) {
    EXPECT_EQ(refusalText(LaunchResult{LaunchResult::Refusal::dialNotHost}),
              "With --play the number to dial must be host or host:port");
}

// The number typed on an earlier visit stays in dialNumber but never reaches
// a launch line: the next visit dials from the phone book again.
TEST_F(ModemScreen, EarlierVisitsTypedNumberIsNotDialled) {
    ASSERT_TRUE(run({modem, "9", typed("777"), keys::enter, keys::escape,
                     act([&](Screen&) { EXPECT_EQ(settings.dialNumber, "777"); }), modem, keys::enter}));
    EXPECT_EQ(batchFile(), serial + " -dial 5551234\r\n");
}

// "" when every cell off row 24 is as in `before`, else the first changed one.
std::string firstChangeOutsideRow24(const Screen& screen, const std::vector<Cell>& before) {
    for (int row = 1; row <= screenRows; ++row) {
        if (row == 24) continue;
        for (int column = 1; column <= screenColumns; ++column)
            if (screen.cell(row, column) != before[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)])
                return "row " + std::to_string(row) + " column " + std::to_string(column);
    }
    return "";
}

// The refusal on row 24 and its clearing touch nothing else and leave the
// colours and the cursor as they were.
TEST(LaunchRefusal, IsShownAndClearedOnRow24Only) {
    const LaunchResult refused{LaunchResult::Refusal::unsafeDialNumber};
    const std::string message(dialRefusalText);
    EXPECT_EQ(refusalText(refused), message);
    Screen screen;
    screen.setColors(14 + 16, 1);  // blinking yellow on blue
    screen.moveCursor(21, 30);
    const auto before = snapshot(screen);

    showRefusal(screen, refused);
    EXPECT_EQ(screen.currentAttr(), makeAttr(14, 1, true));
    EXPECT_EQ(screen.cursorRow(), 21);
    EXPECT_EQ(screen.cursorColumn(), 30);
    EXPECT_EQ(rowText(screen, 24), std::string(dialRefusalColumn - 1, ' ') + message);
    for (int column = 1; column <= 80; ++column) {
        const bool inMessage = column >= dialRefusalColumn;
        EXPECT_EQ(screen.cell(24, column).attr, inMessage ? makeAttr(15, 4) : before[23 * 80 + column - 1].attr)
            << "column " << column;
    }
    EXPECT_EQ(firstChangeOutsideRow24(screen, before), "");  // nothing else written, nothing scrolled

    screen.setColors(6, 1);
    screen.moveCursor(12, 5);
    clearRefusal(screen);
    EXPECT_EQ(screen.currentAttr(), makeAttr(6, 1));
    EXPECT_EQ(screen.cursorRow(), 12);
    EXPECT_EQ(screen.cursorColumn(), 5);
    EXPECT_FALSE(screen.wrapPending());
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(screen.cell(24, column), (Cell{' ', makeAttr(7, 0)}));
    EXPECT_EQ(firstChangeOutsideRow24(screen, before), "");
}

// A launch from a screen leaves every cell and the cursor as they were and
// the colours grey on black; a refused one leaves the colours too.
TEST_F(ModemScreen, LaunchFromScreenChangesOnlyTheColours) {
    struct Case {
        const char* name;
        std::string dialNumber;
        bool launched;
        std::uint8_t attr;
    } cases[] = {
        {"launched", "5551234", true, greyOnBlack},
        {"refused", "555>DOOM.WAD", false, whiteOnBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("DSTART.BAT"));
        resetSettings(settings);
        settings.usePhoneBook = 0;
        settings.dialNumber = c.dialNumber;
        screen = Screen{};
        screen.setColors(15, 1);
        screen.moveCursor(23, 44);
        const auto before = snapshot(screen);
        MenuContext context{screen, settings, tables, FrameParameters{}, dir()};
        EXPECT_EQ(launchFromScreen(context).launched(), c.launched);
        EXPECT_EQ(batchFile().has_value(), c.launched);
        EXPECT_EQ(screen.currentAttr(), c.attr);
        EXPECT_EQ(snapshot(screen), before);
        EXPECT_EQ(screen.cursorRow(), 23);
        EXPECT_EQ(screen.cursorColumn(), 44);
    }
}

TEST(FirstDialField, TakesTheFirstFieldOfTheLine) {
    struct Case {
        std::string line, field;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\n ", ""},
        {"555", "555"},
        {"555,1234", "555"},
        {"555 ,1234", "555 "},
        {"  555  ", "555  "},
        {" \t\n555", "555"},
        {",555", ""},
        {"5\t5", "5\t5"},
        {"\"5,5\",9", "5,5"},
        {"\"5,5\" rest", "5,5"},
        {"\"5,5", "5,5"},
        {"\"\"", ""},
        {"  \"a b\"", "a b"},
        {"5\"5\",6", "5\"5\""},
        {"555>DOOM.WAD", "555>DOOM.WAD"},
    };
    for (const Case& c : cases) EXPECT_EQ(firstDialField(c.line), c.field) << testing::PrintToString(c.line);
}

}  // namespace

// Entries longer than the reader holds: held in part they show, dial and
// are refused exactly as held whole, also when what decides lies in the part
// not held. Read here with the fewest bytes held (100), so that every entry
// below is held in part, and with all of it held.
class LongEntries : public ModemScreen {
public:
    // The screen after each step: entry by entry RETURN, then "a" to the next.
    std::vector<std::vector<Cell>> visit(const std::string& book, std::size_t held) {
        screen = Screen{};
        fillFixedTables(tables);
        readPhoneBook(book, tables, held);
        std::vector<std::vector<Cell>> seen;
        const auto look = act([&seen](Screen& s) { seen.push_back(snapshot(s)); });
        Script script{modem, look};
        for (int i = 1; i <= tables.phoneCount; ++i) script.insert(script.end(), {keys::enter, look, "a", look});
        script.insert(script.end(), {"8", look, "8", look, keys::enter, look});
        EXPECT_FALSE(run(script));
        EXPECT_FALSE(batchFile().has_value());
        return seen;
    }
};

TEST_F(LongEntries, ShowAndAreRefusedAsWhenHeldWhole) {
    const std::string name = "Lang Lang          ";
    const std::string digits(300, '1');
    // 41 characters of tail before the number with the defaults.
    const auto over = [](std::size_t number) { return std::to_string(41 + number - 126); };
    struct Case {
        const char* name;
        std::string number;  // as it stands in the file, after the name
        std::string refusal;
    };
    const Case cases[] = {
        {"unsafe byte only where nothing is held", digits + "|", std::string(dialRefusalText)},
        {"control byte only where nothing is held", digits + "\x01" + digits, std::string(dialRefusalText)},
        {"zero bytes", std::string(5000, '\0'), std::string(dialRefusalText)},
        {"counted as the program gets it, a '%' once", digits + "%%%" + digits,
         "The dial number is " + over(603) + " characters too long for DOS"},
        {"many screens long", std::string(50'000, '9'),
         "The dial number is " + over(50'000) + " characters too long for DOS"},
        {"blanks only", std::string(400, ' '), std::string(noDialNumberRefusalText)},
        {"a digit only where nothing is held", std::string(400, ' ') + "7",
         "The dial number is " + over(401) + " characters too long for DOS"},
        {"screen controls in an enclosed entry", "\x1e\x1e\v" + digits + "\f" + digits + "\x1d\a\r\n\t" + digits,
         std::string(dialRefusalText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool enclosed = c.name == std::string("screen controls in an enclosed entry");
        const std::string entry = enclosed ? "\"" + name + c.number + "\"" : name + c.number;
        const std::string book = entry + "\r\n" + phoneEntry("Kurz", "555|1") + "\r\n";
        const auto whole = visit(book, std::numeric_limits<std::size_t>::max());
        ASSERT_FALSE(tables.phoneNumberImprint.at(1).has_value());
        const auto inPart = visit(book, 100);
        ASSERT_TRUE(tables.phoneNumberImprint.at(1).has_value());
        EXPECT_EQ(tables.phoneBookRest.at(1).length, c.number.size() + 19 - 100);
        ASSERT_EQ(inPart.size(), whole.size());
        for (std::size_t step = 0; step < whole.size(); ++step) EXPECT_EQ(inPart[step], whole[step]) << "step " << step;
        // RETURN on the long entry (the second look) shows the refusal.
        std::string row24;
        for (std::size_t column = 0; column < 80; ++column) row24 += static_cast<char>(inPart[1][23 * 80 + column].ch);
        EXPECT_NE(row24.find(c.refusal), std::string::npos) << row24;
    }
}
