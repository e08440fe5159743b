#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "data/phone_book.h"
#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "MODEM SETUP:";
constexpr Field comPort{7, "(1) COM [   ]"};
constexpr Field answer{20, "(8) Answer [ ]"};
constexpr Field dial{21, "(9) Dial [                   ]"};
constexpr Field name{22, "(A) Name [                   ]"};
constexpr int startRow = 23;
constexpr Field ownFields[] = {comPort, answer, dial, name};  // besides the shared ones

ClickAreas clickAreas() {
    ClickAreas areas = clickAreasOf(ownFields, startRow);
    for (const Field& field : sharedFields()) areas.push_back(clickAreaOf(field));
    return areas;
}

const std::string& currentEntry(const MenuContext& context) {
    return context.tables.phoneBook.at(context.settings.phoneIndex);
}

// The phone book keeps of a number too long to hold what writing it here leaves.
static_assert(dial.row == dialFieldPlace.row && dial.valueColumn() == dialFieldPlace.column);

void showEntryNumber(MenuContext& context) {
    const std::size_t index = static_cast<std::size_t>(context.settings.phoneIndex);
    const std::optional<TextImprint>& imprint = context.tables.phoneNumberImprint.at(index);
    if (!imprint) return showValue(context.screen, dial, phoneEntryNumber(currentEntry(context)));
    context.screen.moveCursor(dial.row, dial.valueColumn());
    writeImprint(context.screen, *imprint);
    context.screen.endLine();
}

// The number part of the current entry as the number to dial.
void dialCurrentEntry(MenuContext& context) {
    context.settings.dialNumber = phoneEntryNumber(currentEntry(context));
    context.settings.dialNumberRest =
        context.tables.phoneBookRest.at(static_cast<std::size_t>(context.settings.phoneIndex));
}

// In the value colours, as the blanks the line editor types over.
void blankDialAndName(MenuContext& context) {
    useValueColors(context);
    showValue(context.screen, dial, std::string(dial.width(), ' '));
    showValue(context.screen, name, std::string(name.width(), ' '));
}

// Whether `write` changes a cell outside the Dial field: a number longer
// than the field covers its closing bracket and the frame, and a long one
// runs on into the rows below.
bool spillsPastDialField(const Screen& screen, const std::function<void()>& write) {
    std::array<Cell, screenRows * screenColumns> before{};
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column)
            before[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)] = screen.cell(row, column);
    write();
    const int first = dial.valueColumn();
    const int last = first + static_cast<int>(dial.width()) - 1;
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) {
            if (row == dial.row && column >= first && column <= last) continue;
            if (screen.cell(row, column) != before[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)])
                return true;
        }
    return false;
}

// The frame, the title and the labels, on a cleared screen.
void drawScreen(MenuContext& context) {
    Screen& screen = context.screen;
    // The frame's last row is row 24: drawing it scrolls the frame up to rows 4..23.
    drawScreenHead(context, FrameParameters{19, 42, 1}, headline);
    useLabelColors(context);
    drawLabel(screen, comPort);
    drawSharedLabels(context);
    for (const Field& field : {answer, dial, name}) drawLabel(screen, field);
    writeAt(screen, startRow, labelColumn, startLine);
}

// The values. `dialSpilled`: something written into the Dial field since
// the screen was drawn reached past it. The Dial field shows what RETURN
// will dial: the current entry while the phone book is the source, blanked
// first, and nothing in answer mode; before either the screen is drawn
// again whole if the Dial field spilled, so that no tail of a longer text
// stays. A typed number (or the blanks of key 8) is left as it stands.
void showValues(MenuContext& context, bool& dialSpilled) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    const bool showsEntry = s.answerMode == 0 && s.usePhoneBook == 1;
    if ((showsEntry || s.answerMode == 1) && std::exchange(dialSpilled, false)) drawScreen(context);
    showSharedValues(context);
    useValueColors(context);
    if (showsEntry) {
        blankDialAndName(context);
        if (spillsPastDialField(screen, [&context] { showEntryNumber(context); })) dialSpilled = true;
        showValue(screen, name, phoneEntryName(currentEntry(context)));
    }
    showNumber(screen, comPort, s.comPort);
    showValue(screen, answer, markOf(s.answerMode));
}

}  // namespace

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
    drawScreen(context);
    s.answerMode = 0;
    bool dialSpilled = false;
    showValues(context, dialSpilled);

    auto show = [&context, &dialSpilled] { showValues(context, dialSpilled); };
    auto fromPhoneBook = [&] {
        s.usePhoneBook = 1;
        s.answerMode = 0;
        showValue(screen, answer, markOf(s.answerMode));
        stepCycle(s.phoneIndex, 1, context.tables.phoneCount);
        show();
    };
    bool refusalShown = false;
    ScreenKeys table{cycleKey("1", s.comPort, 1, 4, show)};
    addSharedKeys(context, table);
    table.push_back(settingKey("8", [&] {
        stepCycle(s.answerMode, 0, 1);
        blankDialAndName(context);
        s.dialNumber.clear();
        s.dialNumberRest = {};
        show();
    }));
    table.push_back(settingKey("9", [&] {
        s.usePhoneBook = 0;
        s.answerMode = 0;
        blankDialAndName(context);
        showValue(screen, answer, markOf(s.answerMode));
        screen.moveCursor(dial.row, dial.valueColumn());
        std::string line;
        if (spillsPastDialField(screen, [&] { line = screen.readLine(); })) dialSpilled = true;
        s.dialNumber = firstDialField(line);
        s.dialNumberRest = {};
    }));
    table.push_back(settingKey("a", fromPhoneBook));
    table.push_back(settingKey("A", fromPhoneBook));
    table.push_back({keys::enter, [&]() -> std::optional<ScreenExit> {
                         if (s.usePhoneBook == 1) dialCurrentEntry(context);
                         return launchOrRefuse(context, refusalShown);
                     }});
    return runScreenKeys(screen, table, clickAreas(), refusalClearer(screen, refusalShown));
}

}  // namespace kalt
