#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "SELECT CONNECT TYPE:";
constexpr int firstChoiceRow = 7;

// The choices in their order on the screen, each with its key and screen.
struct Choice {
    std::string_view key;
    std::string_view text;
    ScreenExit (*run)(MenuContext&);
};
constexpr Choice choices[] = {
    {"1", "(1) Network Game", runNetworkScreen},
    {"2", "(2) Modem Game", runModemScreen},
    {"3", "(3) Null-Modem Game", runNullModemScreen},
    {"4", "(4) Single Player Game", runSinglePlayerScreen},
};

void drawConnectMenu(MenuContext& context) {
    drawScreenHead(context, FrameParameters{6, 24, 1}, headline);
    useLabelColors(context);
    int row = firstChoiceRow;
    for (const Choice& choice : choices) writeAt(context.screen, row++, labelColumn, choice.text);
}

// Where drawConnectMenu writes each choice: a click there is its key.
ClickAreas choiceAreas() {
    ClickAreas areas;
    int row = firstChoiceRow;
    for (const Choice& choice : choices) areas.push_back(clickAreaOf(row++, choice.text, std::string(choice.key)));
    return areas;
}

// The choice of a menu key; nullptr for keys the menu ignores.
const Choice* choiceOf(const std::string& key) {
    for (const Choice& choice : choices)
        if (choice.key == key) return &choice;
    return nullptr;
}

}  // namespace

bool runConnectMenu(MenuContext& context) {
    const ClickAreas areas = choiceAreas();
    for (;;) {
        resetSettings(context.settings);
        drawConnectMenu(context);
        const Choice* choice = nullptr;
        while (choice == nullptr) {
            const std::string key = keyOfInput(context.screen.pollKey(), areas);
            if (key == keys::escape) {
                context.screen.setColors(color::grey, color::black);
                return false;
            }
            choice = choiceOf(key);
        }
        if (choice->run(context) == ScreenExit::launched) return true;
    }
}

}  // namespace kalt
