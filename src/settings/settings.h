#pragma once
// The launch settings record and the text tables.

#include <array>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/held_text.h"
#include "base/number_text.h"

namespace kalt {

struct LaunchSettings {
    int saveSlot = 6;      // 0..5 a save slot, 6 no saved game
    int episode = 1;       // 1..3
    int map = 1;           // 1..9
    int skill = 3;         // 1..5, index into skillNames
    int noMonsters = 0;    // 0/1
    int deathmatch = 0;    // 0/1
    int comPort = 2;       // 1..4, index into comArgs
    int phoneIndex = 1;    // 1..phoneCount
    int players = 2;       // 2..4
    int ipxPort = 0;       // 0..9
    int answerMode = 0;    // 1 answer, 0 dial
    int usePhoneBook = 1;  // 1 dial the phone book entry, 0 dialNumber
    std::string dialNumber;
    // Connect flags; a modem game has all three at 0.
    int network = 0;
    int nullModem = 0;
    int singlePlayer = 0;
    // What dialNumber does not hold of a phone book number too long to hold
    // (see Tables::phoneBookRest); nothing for a number held whole, as every
    // typed one is.
    TextRest dialNumberRest;
};

// Puts the eight defaults of every visit back, in their fixed order.
void resetSettings(LaunchSettings& settings);

// A text table with fixed index bounds 0..Top; every entry starts empty and
// an index outside the bounds stops the system with error 9.
template <int Top>
class TextTable {
public:
    const std::string& at(int index) const { return entries_[checked(index)]; }
    std::string& at(int index) { return entries_[checked(index)]; }
    static constexpr int top = Top;

private:
    static std::size_t checked(int index) {
        if (index < 0 || index > Top) throw FatalError(errors::indexOutOfRange, Place::tableLookup);
        return static_cast<std::size_t>(index);
    }
    std::array<std::string, Top + 1> entries_{};
};

struct Tables {
    TextTable<10> skillNames;  // 1..5
    TextTable<10> comArgs;     // 1..4
    TextTable<10> saveNames;   // 0..6
    TextTable<20> phoneBook;   // 1..phoneCount
    int phoneCount = 0;
    // Of a phone book entry longer than the reader holds (phoneEntryHeld),
    // phoneBook holds its first bytes; here is what is known of the rest,
    // and what writing its number part in the Dial field leaves on the
    // screen. Empty for an entry held whole.
    std::array<TextRest, 21> phoneBookRest{};
    std::array<std::optional<TextImprint>, 21> phoneNumberImprint{};
};

// Fills skillNames 1..5 and comArgs 1..4 with their fixed texts.
void fillFixedTables(Tables& tables);

}  // namespace kalt
