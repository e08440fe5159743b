#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "data/save_names.h"
#include "file_support.h"
#include "settings/settings.h"

using namespace kalt;
using kalt::test::failure;
using kalt::test::Outcome;
using kalt::test::outcomeOf;
using kalt::test::TempDirTest;

namespace {

using namespace std::string_literals;

const std::string empty = "---------EMPTY---------";
const std::string noSave = "DON'T LOAD A SAVEDGAME!";
const std::string padded = "E1M3 before the lift\0\0\0"s;

// 1000 bytes running through every byte value, zero included.
std::string everyByte() {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 256);
    return bytes;
}

class SaveNames : public TempDirTest {
public:
    Outcome load() {
        return outcomeOf([&] { loadSaveNames(tables, dir()); });
    }
    Tables tables;
};

TEST_F(SaveNames, NoSaveFilesGiveSixEmptySlots) {
    ASSERT_EQ(load(), Outcome{});
    for (int slot = 0; slot <= 5; ++slot) EXPECT_EQ(tables.saveNames.at(slot), empty) << "slot " << slot;
    EXPECT_EQ(tables.saveNames.at(6), noSave);
}

TEST_F(SaveNames, EachSlotFromItsOwnFileAndNoOthers) {
    for (int slot = 0; slot <= 9; ++slot)
        writeFile("DOOMSAV" + std::to_string(slot) + ".DSG", "slot " + std::to_string(slot) + " game");
    ASSERT_EQ(load(), Outcome{});
    for (int slot = 0; slot <= 5; ++slot)
        EXPECT_EQ(tables.saveNames.at(slot), "slot " + std::to_string(slot) + " game");
    EXPECT_EQ(tables.saveNames.at(6), noSave);
    for (int index = 7; index <= 10; ++index) EXPECT_EQ(tables.saveNames.at(index), "") << "index " << index;
}

// One way of setting up slot 3 and the description it must give.
struct SlotCase {
    const char* name;
    std::function<void(const TempDirTest&)> setUp;
    std::string description;
    friend void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }
};

const SlotCase slotCases[] = {
    {"Missing", [](const TempDirTest&) {}, empty},
    {"LongFileGivesFirst23Bytes", [](const TempDirTest& t) { t.writeFile("DOOMSAV3.DSG", everyByte()); },
     everyByte().substr(0, 23)},
    {"Exactly23Bytes", [](const TempDirTest& t) { t.writeFile("DOOMSAV3.DSG", "E2M4 deimos lab, 3 keys"); },
     "E2M4 deimos lab, 3 keys"},
    {"ShortFileGivesAllItsBytes", [](const TempDirTest& t) { t.writeFile("DOOMSAV3.DSG", "E1M1 start"); },
     "E1M1 start"},
    {"EmptyFileGivesEmptyText", [](const TempDirTest& t) { t.writeFile("DOOMSAV3.DSG", ""); }, ""},
    {"ZeroBytesKept", [](const TempDirTest& t) { t.writeFile("DOOMSAV3.DSG", padded + "\x01\x02rest of the save"); },
     padded},
    {"ReadOnlyFile",
     [](const TempDirTest& t) {
         t.writeFile("DOOMSAV3.DSG", "read only game");
         ASSERT_EQ(chmod(t.path("DOOMSAV3.DSG").c_str(), 0444), 0);
     },
     "read only game"},
    {"LowerCaseName", [](const TempDirTest& t) { t.writeFile("doomsav3.dsg", "lower case name"); }, "lower case name"},
    {"MixedCaseName", [](const TempDirTest& t) { t.writeFile("DoomSav3.Dsg", "mixed case name"); }, "mixed case name"},
    {"ExactUpperCaseWins",
     [](const TempDirTest& t) {
         t.writeFile("doomsav3.dsg", "lower");
         t.writeFile("DOOMSAV3.DSG", "upper");
         t.writeFile("DoomSav3.DSG", "mixed");
     },
     "upper"},
    {"WithoutUpperCaseFirstInByteOrderWins",
     [](const TempDirTest& t) {
         t.writeFile("doomsav3.dsg", "lower");
         t.writeFile("DoomSav3.DSG", "mixed");
     },
     "mixed"},
    {"UpperCaseDirectoryLeavesOtherSpelling",
     [](const TempDirTest& t) {
         t.makeDirectory("DOOMSAV3.DSG");
         t.writeFile("doomsav3.dsg", "lower");
     },
     "lower"},
    {"Directory", [](const TempDirTest& t) { t.makeDirectory("DOOMSAV3.DSG"); }, empty},
    {"FifoIsNotOpened", [](const TempDirTest& t) { t.makeFifo("DOOMSAV3.DSG"); }, empty},
    {"DanglingLink", [](const TempDirTest& t) { t.makeLink("DOOMSAV3.DSG", "gone.dsg"); }, empty},
    {"LinkLoop", [](const TempDirTest& t) { t.makeLink("DOOMSAV3.DSG", "DOOMSAV3.DSG"); }, empty},
    {"LinkToDirectory",
     [](const TempDirTest& t) {
         t.makeDirectory("saves");
         t.makeLink("DOOMSAV3.DSG", "saves");
     },
     empty},
    {"LinkToFile",
     [](const TempDirTest& t) {
         t.writeFile("game.bin", "linked game");
         t.makeLink("DOOMSAV3.DSG", "game.bin");
     },
     "linked game"},
};

class SaveSlot : public SaveNames, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SaveSlot, GivesItsDescription) {
    GetParam().setUp(*this);
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(tables.saveNames.at(3), GetParam().description);
    for (int slot : {0, 1, 2, 4, 5}) EXPECT_EQ(tables.saveNames.at(slot), empty) << "slot " << slot;
    EXPECT_EQ(tables.saveNames.at(6), noSave);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveSlot, ::testing::ValuesIn(slotCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveNames, FileThatCannotBeOpenedStops) {
    writeFile("DOOMSAV2.DSG", "locked away");
    ASSERT_EQ(chmod(path("DOOMSAV2.DSG").c_str(), 0), 0);
    Outcome outcome = outcomeUnprivileged([&] { loadSaveNames(tables, dir()); });
    if (couldNotDropPrivileges()) GTEST_SKIP() << "running as root and cannot become nobody";
    EXPECT_EQ(outcome, failure(75, Place::saveFileOpen));
}

TEST_F(SaveNames, FailingReadStops) {
    if (!makeReadFailing("DOOMSAV4.DSG")) GTEST_SKIP() << noReadFailingFile;
    EXPECT_EQ(load(), failure(57, Place::saveFileRead));
}

TEST_F(SaveNames, FailingDirectorySearchStops) {
    writeFile("notadir", "");
    EXPECT_EQ(outcomeOf([&] { loadSaveNames(tables, path("notadir")); }), failure(76, Place::saveFileSearch));
}

// The lowest descriptor number not in use: the one the next open gets.
int lowestFreeDescriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
}

TEST_F(SaveNames, LeavesNoFileOpen) {
    for (int slot = 0; slot <= 5; ++slot) writeFile("DOOMSAV" + std::to_string(slot) + ".DSG", "game");
    int before = lowestFreeDescriptor();
    ASSERT_EQ(load(), Outcome{});
    EXPECT_EQ(lowestFreeDescriptor(), before);
    if (!makeReadFailing("doomsav0.dsg")) GTEST_SKIP() << noReadFailingFile;
    ASSERT_EQ(unlink(path("DOOMSAV0.DSG").c_str()), 0);
    ASSERT_EQ(load(), failure(57, Place::saveFileRead));
    EXPECT_EQ(lowestFreeDescriptor(), before);
}

TEST_F(SaveNames, OpensOneFileAtATime) {
    for (int slot = 0; slot <= 5; ++slot)
        writeFile("DOOMSAV" + std::to_string(slot) + ".DSG", "game " + std::to_string(slot));
    // Room for exactly one more descriptor: a second file opened while one is
    // still open would fail with "too many open files". Nothing but the load
    // runs under the limit (a sanitizer's own checks need descriptors too).
    const std::string directory = dir();
    Tables& filled = tables;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    Outcome outcome = outcomeOf([&] { loadSaveNames(filled, directory); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(outcome, Outcome{});
    EXPECT_EQ(tables.saveNames.at(5), "game 5");
}

}  // namespace
