#include "data/save_names.h"

#include "data/files.h"

namespace kalt {

void loadSaveNames(Tables& tables, const std::string& directory) {
    for (int slot = 0; slot <= 5; ++slot) {
        std::string name = "DOOMSAV";
        name += static_cast<char>('0' + slot);
        name += ".DSG";
        std::string description = emptySlotText;
        if (std::optional<std::string> path = findOrdinaryFile(name, Place::saveFileSearch, directory)) {
            // A name that stopped being an ordinary file between the search
            // and the open counts as absent, like one never found.
            FileDescriptor file(openOrdinaryForReading(*path, Place::saveFileOpen));
            if (file.get() >= 0) description = readBytes(file.get(), saveDescriptionLength, Place::saveFileRead, *path);
        }
        tables.saveNames.at(slot) = std::move(description);
    }
    tables.saveNames.at(6) = noSaveText;
}

}  // namespace kalt
