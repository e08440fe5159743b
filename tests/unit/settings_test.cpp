#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "base/failure.h"
#include "settings/settings.h"

using namespace kalt;

TEST(NumberText, IsOneSignPlaceAndTheDigits) {
    struct Case {
        long value;
        const char* text;
    } cases[] = {{0, " 0"}, {3, " 3"}, {20, " 20"}, {-1, "-1"}, {-40, "-40"},
#if LONG_MAX > INT_MAX
                 {LONG_MAX, " 9223372036854775807"}, {LONG_MIN, "-9223372036854775808"}};
#else  // 32-bit long (Windows)
                 {LONG_MAX, " 2147483647"}, {LONG_MIN, "-2147483648"}};
#endif
    for (const Case& c : cases) EXPECT_EQ(NumberText(c.value).text, c.text) << c.value;
}

// The record's numeric fields: the eight that the reset puts back to the
// value every visit of a setup screen starts with, and those the screens
// set themselves on entry, which the reset leaves as they are. Each starts
// at another value of its range.
TEST(Settings, ResetPutsBackTheEightDefaultsAndTouchesNothingElse) {
    constexpr int kept = -1;
    struct Field {
        const char* name;
        int LaunchSettings::*member;
        int other;  // in range, not the default
        int reset;  // the default, or kept
    } fields[] = {
        {"saveSlot", &LaunchSettings::saveSlot, 0, 6},
        {"deathmatch", &LaunchSettings::deathmatch, 1, 0},
        {"noMonsters", &LaunchSettings::noMonsters, 1, 0},
        {"episode", &LaunchSettings::episode, 3, 1},
        {"map", &LaunchSettings::map, 9, 1},
        {"skill", &LaunchSettings::skill, 5, 3},
        {"comPort", &LaunchSettings::comPort, 4, 2},
        {"phoneIndex", &LaunchSettings::phoneIndex, 7, 1},
        {"players", &LaunchSettings::players, 4, kept},
        {"ipxPort", &LaunchSettings::ipxPort, 9, kept},
        {"answerMode", &LaunchSettings::answerMode, 1, kept},
        {"usePhoneBook", &LaunchSettings::usePhoneBook, 0, kept},
        {"network", &LaunchSettings::network, 1, kept},
        {"nullModem", &LaunchSettings::nullModem, 1, kept},
        {"singlePlayer", &LaunchSettings::singlePlayer, 1, kept},
    };
    LaunchSettings s;
    for (const Field& f : fields) s.*f.member = f.other;
    s.dialNumber = "555";
    s.dialNumberRest.add("12345");
    resetSettings(s);
    for (const Field& f : fields) EXPECT_EQ(s.*f.member, f.reset == kept ? f.other : f.reset) << f.name;
    EXPECT_EQ(s.dialNumber, "555");
    EXPECT_EQ(s.dialNumberRest.length, 5u);
}

TEST(Tables, FixedTextsAndBounds) {
    Tables t;
    fillFixedTables(t);
    EXPECT_EQ(t.skillNames.at(3), "Hurt me plenty      ");
    EXPECT_EQ(t.skillNames.at(4), "Ultra-Violence !    ");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(t.skillNames.at(i).size(), 20u) << i;
    EXPECT_EQ(t.comArgs.at(2), " -com2");
    EXPECT_EQ(t.skillNames.at(0), "");
    EXPECT_EQ(t.skillNames.at(10), "");  // filled or not, 0..10 is in bounds
    EXPECT_EQ(t.phoneBook.at(20), "");

    auto errorOf = [](const std::function<void()>& lookup) {
        try {
            lookup();
        } catch (const FatalError& e) {
            return e.number();
        }
        return 0;
    };
    EXPECT_EQ(errorOf([&] { (void)t.skillNames.at(11); }), 9);
    EXPECT_EQ(errorOf([&] { (void)t.saveNames.at(-1); }), 9);
    EXPECT_EQ(errorOf([&] { (void)t.phoneBook.at(21); }), 9);
}

TEST(Failure, OperatingSystemErrorsMapToTheReportedNumbers) {
    struct Case {
        int err;
        int number;
    } cases[] = {
        {ENOENT, 53}, {ENOTDIR, 76}, {ENAMETOOLONG, 76}, {EACCES, 75}, {EPERM, 75},  {EISDIR, 75},
        {EROFS, 70},  {ETXTBSY, 70}, {ENOSPC, 61},       {EFBIG, 61},  {EMFILE, 67},
        {ENFILE, 67}, {EIO, 57},     {ENXIO, 68},        {ENODEV, 68}, {ENOMEM, 7},
        {EINVAL, 51}, {EBUSY, 51},   {0, 51},
        // A link refused by O_NOFOLLOW, as each system reports it.
        {ELOOP, 75},  {EMLINK, 75},
        // Only some systems have these.
#ifdef EDQUOT
        {EDQUOT, 61},
#endif
#ifdef ENOMEDIUM
        {ENOMEDIUM, 71},
#endif
#ifdef EFTYPE
        {EFTYPE, 75},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(errorNumberFor(c.err), c.number) << c.err;
}

TEST(Failure, WindowsSystemErrorsMapToTheReportedNumbers) {
    struct Case {
        unsigned long error;  // as winerror.h numbers it
        int number;
    } cases[] = {
        {2, 53},   {3, 76},    {123, 76},  {161, 76},  {267, 76},  {206, 76}, {53, 76},  {5, 75},
        {1920, 75}, {19, 70},  {32, 70},   {33, 70},   {112, 61},  {39, 61},  {1295, 61}, {223, 61},
        {4, 67},   {23, 72},   {25, 72},   {27, 72},   {29, 57},   {30, 57},  {31, 57},  {1117, 57},
        {15, 68},  {20, 68},   {55, 68},   {21, 71},   {8, 7},     {14, 7},   {1, 51},   {0, 51},
    };
    for (const Case& c : cases) EXPECT_EQ(errorNumberForWindowsError(c.error), c.number) << c.error;
}
