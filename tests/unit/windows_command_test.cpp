// How a program is found and started on Windows, as text: the files that
// may be the emulator of a name, and the command line that hands it its
// arguments. Plain code, so it runs in every build; the Windows build also
// reads the lines back with the system's own parser (tests/windows/).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "play/emulator/windows_command.h"

using namespace kalt;

namespace {

using Files = std::vector<std::string>;

TEST(WindowsCommand, ProgramFileGetsExeUnlessItNamesAnotherKind) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
    } cases[] = {
        {"dosbox", "dosbox.exe"},
        {"dosbox.exe", "dosbox.exe"},
        {"DOSBox.EXE", "DOSBox.EXE"},
        {"dosbox-x", "dosbox-x.exe"},
        {"C:\\Program Files\\DOSBox-0.74\\DOSBox", "C:\\Program Files\\DOSBox-0.74\\DOSBox.exe"},
        {"C:\\emu.d\\dosbox", "C:\\emu.d\\dosbox.exe"},
        {"dosbox.bat", std::nullopt},
        {"dosbox.cmd", std::nullopt},
        {"C:\\emu\\dosbox.com", std::nullopt},
        {"dosbox.", std::nullopt},
        {".exe", std::nullopt},
        {"C:\\emu\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsProgramFile(c.name), c.file) << c.name;
}

TEST(WindowsCommand, ProgramLookedForOnPathWithSemicolons) {
    const std::string here = "C:\\games\\doom12";
    struct Case {
        const char* name;
        const char* path;
        Files candidates;
    } cases[] = {
        {"dosbox", "C:\\DOSBox;D:\\tools\\", {"C:\\DOSBox\\dosbox.exe", "D:\\tools\\dosbox.exe"}},
        {"dosbox.exe", "C:\\DOSBox", {"C:\\DOSBox\\dosbox.exe"}},
        // Quotes around an entry go, empty entries count for nothing, a
        // relative entry counts from the current directory.
        {"dosbox",
         "\"C:\\Program Files\\DOSBox\";;emu",
         {"C:\\Program Files\\DOSBox\\dosbox.exe", "C:\\games\\doom12\\emu\\dosbox.exe"}},
        {"dosbox", "\\\\server\\tools", {"\\\\server\\tools\\dosbox.exe"}},
        {"dosbox", "", {}},
        {"dosbox", nullptr, {}},
        {"dosbox.bat", "C:\\DOSBox", {}},
        // A name with a path is that one file.
        {"C:\\DOSBox\\dosbox", "C:\\elsewhere", {"C:\\DOSBox\\dosbox.exe"}},
        {"D:/emu/dosbox.exe", "C:\\elsewhere", {"D:/emu/dosbox.exe"}},
        {"emu\\dosbox", "C:\\elsewhere", {"C:\\games\\doom12\\emu\\dosbox.exe"}},
        {".\\dosbox", "C:\\elsewhere", {"C:\\games\\doom12\\.\\dosbox.exe"}},
        {"D:dosbox", "C:\\elsewhere", {"D:dosbox.exe"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowsProgramCandidates(c.name, c.path, here), c.candidates)
            << c.name << " on " << (c.path != nullptr ? c.path : "(no PATH)");
    EXPECT_EQ(windowsProgramCandidates("dosbox", "emu", "C:\\"), Files{"C:\\emu\\dosbox.exe"});
}

// The rules of CommandLineToArgvW and the C run-time: backslashes are
// literal except in runs before a '"'.
TEST(WindowsCommand, ArgumentsQuotedByTheRulesTheyAreReadBackWith) {
    struct Case {
        const wchar_t* argument;
        const wchar_t* quoted;
    } cases[] = {
        {L"-conf", L"-conf"},
        {L"C:\\dir\\file.conf", L"C:\\dir\\file.conf"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
        {L"C:\\My Dir\\\\", L"\"C:\\My Dir\\\\\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\"", L"\"\\\"\""},
        {L"a&b|c>d^e%f%", L"a&b|c>d^e%f%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << testing::PrintToString(std::wstring(c.argument));
}

TEST(WindowsCommand, CommandLineHasTheProgramInPlainQuotes) {
    EXPECT_EQ(windowsCommandLine({L"C:\\Program Files\\DOSBox-0.74\\DOSBox.exe", L"-userconf", L"-conf",
                                  L"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\kaltstartbord-1a-2b\\emulator.conf"}),
              L"\"C:\\Program Files\\DOSBox-0.74\\DOSBox.exe\" -userconf -conf "
              L"\"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\kaltstartbord-1a-2b\\emulator.conf\"");
    // Backslashes of the program's name are never doubled.
    EXPECT_EQ(windowsCommandLine({L"C:\\emu\\"}), L"\"C:\\emu\\\"");
}

}  // namespace
