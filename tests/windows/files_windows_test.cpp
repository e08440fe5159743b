// The file module on Windows: names found whatever their case on a file
// system that ignores case, hidden and system files not counted, the stale
// DSTART.BAT removed even when read-only, the start command written with
// CR LF, a DSTART.BAT that is a reparse point refused with error 75, and
// one that another program holds open refused with error 70.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/files.h"
#include "data/phone_book.h"
#include "file_support.h"
#include "batch/script_file.h"
#include "base/failure.h"
#include "settings/settings.h"

namespace kalt {
namespace {

namespace fs = std::filesystem;
using test::failure;
using test::outcomeOf;

class GameDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kalt-" + std::to_string(GetCurrentProcessId()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir_);
    }
    std::string path() const { return dir_.string(); }
    fs::path at(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void setAttributes(const std::string& name, DWORD attributes) const {
        ASSERT_NE(SetFileAttributesW(at(name).c_str(), attributes), 0) << name;
    }

    fs::path dir_;
};

TEST_F(GameDirectory, FindsANameWhateverItsCaseAndOnlyOrdinaryFiles) {
    write("pnumbers.dat", "x");
    write("DoomSav1.dsg", "x");
    write("DOOMSAV2.DSG", "x");
    setAttributes("DOOMSAV2.DSG", FILE_ATTRIBUTE_HIDDEN);
    write("DOOMSAV3.DSG", "x");
    setAttributes("DOOMSAV3.DSG", FILE_ATTRIBUTE_SYSTEM);
    write("DOOMSAV4.DSG", "x");
    setAttributes("DOOMSAV4.DSG", FILE_ATTRIBUTE_READONLY);
    fs::create_directory(at("DOOMSAV5.DSG"));
    struct Case {
        const char* name;
        std::optional<std::string> found;
    } cases[] = {
        {"PNUMBERS.DAT", "pnumbers.dat"}, {"DOOMSAV1.DSG", "DoomSav1.dsg"}, {"DOOMSAV2.DSG", std::nullopt},
        {"DOOMSAV3.DSG", std::nullopt},   {"DOOMSAV4.DSG", "DOOMSAV4.DSG"}, {"DOOMSAV5.DSG", std::nullopt},
        {"DOOMSAV0.DSG", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = findOrdinaryFile(c.name, Place::saveFileSearch, path());
        const std::optional<std::string> want =
            c.found ? std::optional<std::string>(joinPath(path(), *c.found)) : std::nullopt;
        EXPECT_EQ(got, want) << c.name;
    }
    EXPECT_EQ(outcomeOf([&] { findOrdinaryFile("X", Place::saveFileSearch, path() + "/missing"); }),
              failure(76, Place::saveFileSearch));
}

TEST_F(GameDirectory, ReadsThePhoneBookByteForByte) {
    write("Pnumbers.Dat", "Ada Quist          555-0199\r\nNodebox BBS        bbs.example.net:2323\r\n\x1a junk");
    Tables tables;
    loadPhoneBook(tables, path());
    ASSERT_EQ(tables.phoneCount, 2);
    EXPECT_EQ(phoneEntryNumber(tables.phoneBook.at(2)), "bbs.example.net:2323");
}

TEST_F(GameDirectory, TheStaleScriptGoesInAnyCaseAndReadOnlyAndADirectoryStays) {
    write("dstart.bat", "old\r\n");
    setAttributes("dstart.bat", FILE_ATTRIBUTE_READONLY);
    removeStaleScript(path());
    EXPECT_FALSE(fs::exists(at("DSTART.BAT")));

    fs::create_directory(at("DSTART.BAT"));
    removeStaleScript(path());
    EXPECT_TRUE(fs::is_directory(at("DSTART.BAT")));
    EXPECT_EQ(outcomeOf([&] { writeScript("doom.exe", path()); }),
              failure(75, Place::scriptOpen));
}

TEST_F(GameDirectory, TheStartCommandGoesInWithCrLfAndIsAppended) {
    writeScript("doom.exe -devparm -warp 1 1 -skill 3", path());
    EXPECT_EQ(read("DSTART.BAT"), "doom.exe -devparm -warp 1 1 -skill 3\r\n");
    writeScript("sersetup.exe -dial 555>%%", path());
    EXPECT_EQ(read("DSTART.BAT"), "doom.exe -devparm -warp 1 1 -skill 3\r\nsersetup.exe -dial 555>%%\r\n");
}

TEST_F(GameDirectory, AScriptLockedByAnotherProgramIsRefusedAndKeptAsItWas) {
    write("DSTART.BAT", "keep\r\n");
    const HANDLE other = CreateFileW(at("DSTART.BAT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(outcomeOf([&] { writeScript("doom.exe", path()); }),
              failure(70, Place::scriptOpen));
    CloseHandle(other);
    EXPECT_EQ(read("DSTART.BAT"), "keep\r\n");
}

TEST_F(GameDirectory, AScriptThatIsAReparsePointIsRefusedAndNotWrittenThrough) {
    write("target.txt", "target\r\n");
    fs::create_directory(at("folder"));
    struct Case {
        const char* what;
        const char* target;
        DWORD flags;
    } cases[] = {
        {"link to a file", "target.txt", 0},
        {"link to a missing file", "missing.txt", 0},
        {"link to a directory", "folder", SYMBOLIC_LINK_FLAG_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring link = at("DSTART.BAT").wstring();
        const std::wstring target = at(c.target).wstring();
        const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        ASSERT_NE(CreateSymbolicLinkW(link.c_str(), target.c_str(), c.flags | unprivileged), 0) << GetLastError();
        const DWORD attributes = GetFileAttributesW(link.c_str());
        // wine 8 answers the call without making a link.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            GTEST_SKIP() << "no symbolic links on this system";
        EXPECT_EQ(outcomeOf([&] { writeScript("doom.exe", path()); }),
                  failure(75, Place::scriptOpen));
        EXPECT_EQ(read("target.txt"), "target\r\n");
        EXPECT_FALSE(fs::exists(at("missing.txt")));
        if (c.flags != 0) RemoveDirectoryW(link.c_str());
        else DeleteFileW(link.c_str());
    }
}

}  // namespace
}  // namespace kalt
