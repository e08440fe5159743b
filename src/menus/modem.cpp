#include <cstdint>

#include "data/phone_book.h"
#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "MODEM SETUP:";
constexpr std::string_view fieldBlanks = "                   ";  // the 19 places of Dial and Name
constexpr int refusalRow = 24;  // the blank row below the frame
constexpr int refusalColumn = 20;

const std::string& currentEntry(const MenuContext& context) {
    return context.tables.phoneBook.at(context.settings.phoneIndex);
}

void showValues(MenuContext& context) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    showSharedValues(context);  // leaves white on the frame colour
    if (s.answerMode == 0) {
        // Nothing is cleared first: the tail of a longer earlier text stays.
        writeAt(screen, 21, 30, phoneEntryNumber(currentEntry(context)));
        writeAt(screen, 22, 30, phoneEntryName(currentEntry(context)));
    }
    writeNumberAt(screen, 7, 29, s.comPort);
    if (s.answerMode == 1) writeAt(screen, 20, 32, "*");
    if (s.answerMode == 0) writeAt(screen, 20, 32, "-");
}

void blankDialAndName(Screen& screen) {
    writeAt(screen, 21, 30, fieldBlanks);
    writeAt(screen, 22, 30, fieldBlanks);
}

bool isModemKey(const std::string& key) {
    static const std::string named[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "A", keys::enter};
    for (const std::string& k : named)
        if (key == k) return true;
    return false;
}
// Keeps the colours and cursor position of the screen and puts them back.
class KeepCursorAndColors {
public:
    explicit KeepCursorAndColors(Screen& screen)
        : screen_(screen), row_(screen.cursorRow()), column_(screen.cursorColumn()), attr_(screen.currentAttr()) {}
    void restore() {
        screen_.setColors((attr_ & 0x0F) + ((attr_ & 0x80) != 0 ? 16 : 0), (attr_ >> 4) & 0x07);
        screen_.moveCursor(row_, column_);
    }

private:
    Screen& screen_;
    int row_;
    int column_;
    std::uint8_t attr_;
};
}  // namespace

std::string refusalText(const LaunchResult& refused) {
    switch (refused.refusal) {
    case LaunchResult::Refusal::unsafeDialNumber:
        return std::string(dialRefusalText);
    case LaunchResult::Refusal::tailTooLong:
        return "The dial number is " + std::to_string(refused.count) + " characters too long for DOS";
    case LaunchResult::Refusal::none:
        break;
    }
    return {};
}

void showRefusal(Screen& screen, const LaunchResult& refused) {
    KeepCursorAndColors kept(screen);
    screen.setColors(15, 4);
    screen.moveCursor(refusalRow, refusalColumn);
    // No end of line: on row 24 it would scroll the screen.
    screen.writeText(refusalText(refused));
    kept.restore();
}

void clearRefusal(Screen& screen) {
    KeepCursorAndColors kept(screen);
    screen.setColors(7, 0);
    screen.moveCursor(refusalRow, 1);
    // The 80 blanks end on column 80 with the wrap still pending; moving the
    // cursor back settles it without a scroll.
    screen.writeText(std::string(screenColumns, ' '));
    kept.restore();
}

std::string firstDialField(std::string_view line) {
    std::size_t start = line.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    if (line.front() == '"') {
        line.remove_prefix(1);
        return std::string(line.substr(0, line.find('"')));
    }
    return std::string(line.substr(0, line.find(',')));
}

ScreenExit runModemScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 0;
    s.singlePlayer = 0;
    s.nullModem = 0;
    s.usePhoneBook = 1;
    // The frame's last row is row 24: drawing it scrolls the frame up to rows 4..23.
    drawScreenHead(context, FrameParameters{19, 42, 1}, headline);
    writeAt(screen, 7, 20, "(1) COM [   ]");
    drawSharedLabels(context);
    writeAt(screen, 20, 20, "(8) Answer [ ]");
    writeAt(screen, 21, 20, "(9) Dial [                   ]");
    writeAt(screen, 22, 20, "(A) Name [                   ]");
    writeAt(screen, 23, 20, "RETURN to Start the Game");
    s.answerMode = 0;
    showValues(context);

    bool refusalShown = false;
    for (;;) {
        std::string key = screen.pollKey();
        if (key == keys::escape) return ScreenExit::backToMenu;
        if (refusalShown && isModemKey(key)) {
            clearRefusal(screen);
            refusalShown = false;
        }
        if (key == "1") {
            stepCycle(s.comPort, 1, 4);
            showValues(context);
            continue;
        }
        handleSharedKey(context, key);
        if (key == "8") {
            stepCycle(s.answerMode, 0, 1);
            blankDialAndName(screen);
            s.dialNumber.clear();
            showValues(context);
        } else if (key == "9") {
            s.usePhoneBook = 0;
            s.answerMode = 0;
            blankDialAndName(screen);
            writeAt(screen, 20, 32, "-");
            screen.moveCursor(21, 30);
            s.dialNumber = firstDialField(screen.readLine());
        } else if (key == "a" || key == "A") {
            s.usePhoneBook = 1;
            s.answerMode = 0;
            writeAt(screen, 20, 32, "-");
            stepCycle(s.phoneIndex, 1, context.tables.phoneCount);
            showValues(context);
        } else if (key == keys::enter) {
            if (s.usePhoneBook == 1) s.dialNumber = phoneEntryNumber(currentEntry(context));
            const LaunchResult result = launchFromScreen(context);
            if (result.launched()) return ScreenExit::launched;
            showRefusal(screen, result);
            refusalShown = true;
        }
    }
}

}  // namespace kalt
