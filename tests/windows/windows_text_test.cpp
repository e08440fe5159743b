// The boundary between the program's UTF-8 and Windows' UTF-16, against
// the system (under wine in the tests): names with letters beyond ASCII
// through the conversions, the environment, the current directory and the
// file module; the ANSI code page of the emulator's settings; and the
// system's own words for a failed call.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "data/files.h"
#include "settings/command_line.h"
#include "base/failure.h"
#include "base/windows_text.h"

namespace kalt {
namespace {

namespace fs = std::filesystem;

const std::string spiele = "Spiele";
const std::string doom = "D\xC3\xB6om";  // "Döom"
const std::wstring wideDoom = L"D\u00F6om";

TEST(WindowsText, ConvertsBetweenUtf8AndUtf16) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"DOOM.EXE", L"DOOM.EXE"},
        {"C:\\Spiele\\" + doom, L"C:\\Spiele\\" + wideDoom},
        {"\xD0\x94\xD1\x83\xD0\xBC", L"\u0414\u0443\u043C"},  // Cyrillic, in no Western code page
        {"\xF0\x9F\x8E\xAE", L"\xD83C\xDFAE"},                // beyond the BMP: a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wideText(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(utf8Text(c.wide), c.utf8) << c.utf8;
    }
    EXPECT_EQ(wideText("a\xFFz"), L"a\uFFFDz");  // no UTF-8: a stand-in, never a lost name
}

TEST(WindowsText, TheEnvironmentInUtf8) {
    ASSERT_NE(SetEnvironmentVariableW(L"KALT_TEXT_TEST", (L"C:\\Spiele\\" + wideDoom).c_str()), 0);
    EXPECT_EQ(environmentValue("KALT_TEXT_TEST"), std::optional<std::string>("C:\\Spiele\\" + doom));
    const std::wstring longValue(1000, L'\u00F6');  // longer than the first try
    ASSERT_NE(SetEnvironmentVariableW(L"KALT_TEXT_TEST", longValue.c_str()), 0);
    EXPECT_EQ(environmentValue("KALT_TEXT_TEST"), std::optional<std::string>(utf8Text(longValue)));
    ASSERT_NE(SetEnvironmentVariableW(L"KALT_TEXT_TEST", L""), 0);
    EXPECT_EQ(environmentValue("KALT_TEXT_TEST"), std::optional<std::string>(""));
    ASSERT_NE(SetEnvironmentVariableW(L"KALT_TEXT_TEST", nullptr), 0);
    EXPECT_EQ(environmentValue("KALT_TEXT_TEST"), std::nullopt);
}

// A game directory C:\...\Spiele\Döom: entered, named back, and searched
// by the file module with the name in UTF-8.
class NonAsciiGameDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("kalt-text-" + std::to_string(GetCurrentProcessId()));
        game_ = base_ / spiele / wideDoom;
        fs::create_directories(game_);
        std::ofstream(game_ / L"DOOM.EXE") << "MZ";
        start_ = currentDirectoryPath();
    }
    void TearDown() override {
        enterDirectory(start_);
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    std::string gamePath() const { return utf8Text(game_.wstring()); }

    fs::path base_;
    fs::path game_;
    std::string start_;
};

TEST_F(NonAsciiGameDirectory, IsEnteredNamedBackAndSearched) {
    ASSERT_EQ(enterDirectory(gamePath()), 0u);
    EXPECT_EQ(currentDirectoryPath(), gamePath());
    EXPECT_EQ(findOrdinaryFile("DOOM.EXE", Place::saveFileSearch), std::optional<std::string>("DOOM.EXE"));
    // From elsewhere, by its whole path: joined with the system's separator.
    ASSERT_EQ(enterDirectory(start_), 0u);
    EXPECT_EQ(findOrdinaryFile("doom.exe", Place::saveFileSearch, gamePath()),
              std::optional<std::string>(gamePath() + "\\DOOM.EXE"));
    EXPECT_EQ(findOrdinaryFile("DOOM.WAD", Place::saveFileSearch, gamePath()), std::nullopt);
}

// A failed Windows call names the system's error in its own words, never
// an errno text (errno is 0 after a Windows call: "Success").
TEST_F(NonAsciiGameDirectory, AFailureNamesTheWindowsErrorInTheSystemsWords) {
    const std::string missing = gamePath() + "\\nicht da";
    const unsigned long entered = enterDirectory(missing);
    EXPECT_TRUE(entered == ERROR_FILE_NOT_FOUND || entered == ERROR_PATH_NOT_FOUND) << entered;

    std::optional<FatalError> failure;
    try {
        findAllSpellings("DOOM.EXE", Place::saveFileSearch, missing);
    } catch (const FatalError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errnoValue(), 0);
    EXPECT_EQ(failure->windowsError(), static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
    const std::string words = windowsErrorText(ERROR_PATH_NOT_FOUND);
    EXPECT_NE(words, "Windows error 3");
    EXPECT_NE(words.back(), '.');
    EXPECT_EQ(causeText(*failure), words);
    EXPECT_EQ(explanationText(*failure, gamePath()),
              "kaltstartbord: cannot look for the save files: " + missing + ": " + words);
    // A code the system has no words for.
    EXPECT_EQ(windowsErrorText(0x2FFFFFFF), "Windows error 805306367");
}

// The emulator's settings are read in the ANSI code page: a name in it is
// written there byte for byte, a name outside it is refused, not guessed.
TEST(WindowsText, TheAnsiCodePageHoldsWhatItCanAndRefusesTheRest) {
    EXPECT_EQ(ansiText("C:\\DOS\\DOOM12"), std::optional<std::string>("C:\\DOS\\DOOM12"));
    EXPECT_EQ(ansiText(""), std::optional<std::string>(""));
    if (GetACP() != 1252) GTEST_SKIP() << "the rest is for code page 1252, this system's is " << GetACP();
    EXPECT_EQ(ansiText("C:\\Spiele\\" + doom), std::optional<std::string>("C:\\Spiele\\D\xF6om"));
    EXPECT_EQ(ansiText("C:\\\xD0\x94\xD1\x83\xD0\xBC"), std::nullopt);  // Cyrillic
    EXPECT_EQ(ansiText("C:\\\xC4\x80"), std::nullopt);  // U+0100: a best fit would make it "A"
}

// Messages in Windows' own forms: paths with its separator, the README
// for the manual, %NAME% for a variable; nothing of a Unix host's.
TEST(WindowsMessages, UseTheSystemsOwnForms) {
    EXPECT_EQ(explanationText(FatalError(errors::fileNotFound, Place::phoneBookOpen, ENOENT, "PNUMBERS.DAT"),
                              "C:\\Spiele\\" + doom),
              "kaltstartbord: cannot read the phone book: C:\\Spiele\\" + doom +
                  "\\PNUMBERS.DAT: No such file or directory (every game needs it; make one with copy "
                  "doom12\\PNUMBERS.DAT \"C:\\Spiele\\" +
                  doom + "\\PNUMBERS.DAT\" in the folder of the zip; see \"The phone book\" in README.md)");
    EXPECT_EQ(explanationText(FatalError(errors::pastEndOfFile, Place::phoneBookRead, 0, "PNUMBERS.DAT"), "C:\\"),
              "kaltstartbord: cannot read the phone book's entries: C:\\PNUMBERS.DAT: reading past the end of a file "
              "(it holds no entry, or blanks follow its last line end; see \"The phone book\" in README.md)");
    // A whole path stays as it is.
    EXPECT_EQ(explanationText(FatalError(errors::accessRefused, Place::scriptOpen, 0, "D:\\doom\\DSTART.BAT"),
                              "C:\\games"),
              "kaltstartbord: cannot create DSTART.BAT: D:\\doom\\DSTART.BAT: access to the path or file refused "
              "(it is a link or not a regular file, and is never written through; remove it)");
    const std::string help = usageText();
    for (const char* unix : {"man 6", "kaltstartbord(6)", "$KALT_EMULATOR", "$XDG", "~/"})
        EXPECT_EQ(help.find(unix), std::string::npos) << unix;
    EXPECT_NE(help.find("%KALT_EMULATOR%"), std::string::npos);
    EXPECT_NE(help.find("README.md"), std::string::npos);
}

}  // namespace
}  // namespace kalt
