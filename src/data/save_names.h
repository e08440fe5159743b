#pragma once
// The save-slot descriptions: the first 23 bytes of each of the game's six
// save files DOOMSAV0.DSG .. DOOMSAV5.DSG.

#include <string>

#include "settings/settings.h"

namespace kalt {

// Length of a save description, and of the two fixed texts below.
inline constexpr std::size_t saveDescriptionLength = 23;
inline constexpr const char* emptySlotText = "---------EMPTY---------";
inline constexpr const char* noSaveText = "DON'T LOAD A SAVEDGAME!";

// Fills saveNames 0..5 from the save files in `directory`, slot by slot, with
// up to 23 bytes of each present file taken as they are (zero bytes
// included) or emptySlotText for a slot without one, and entry 6 with
// noSaveText. One save file is open at a time and none is left open. A file
// that is present but cannot be opened or read stops the system.
void loadSaveNames(Tables& tables, const std::string& directory = ".");

}  // namespace kalt
