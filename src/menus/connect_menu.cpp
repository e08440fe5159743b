#include <optional>

#include "menus/menus.h"

namespace kalt {

namespace {
constexpr int grey = 7;
constexpr int black = 0;
constexpr std::string_view headline = "SELECT CONNECT TYPE:";
constexpr std::string_view choices[] = {"(1) Network Game", "(2) Modem Game", "(3) Null-Modem Game",
                                        "(4) Single Player Game"};

void drawConnectMenu(MenuContext& context) {
    drawScreenHead(context, FrameParameters{6, 24, 1}, headline);
    int row = 7;
    for (std::string_view choice : choices) writeAt(context.screen, row++, 20, choice);
}

// Opens the setup screen for a menu key; nullopt for keys the menu ignores.
std::optional<ScreenExit> openSetupScreen(MenuContext& context, const std::string& key) {
    if (key == "1") return runNetworkScreen(context);
    if (key == "2") return runModemScreen(context);
    if (key == "3") return runNullModemScreen(context);
    if (key == "4") return runSinglePlayerScreen(context);
    return std::nullopt;
}

}  // namespace

void runConnectMenu(MenuContext& context) {
    for (;;) {
        resetSettings(context.settings);
        drawConnectMenu(context);
        std::optional<ScreenExit> exit;
        while (!exit) {
            std::string key = context.screen.pollKey();
            if (key == keys::escape) {
                context.screen.setColors(grey, black);
                return;
            }
            exit = openSetupScreen(context, key);
        }
        if (*exit == ScreenExit::launched) return;
    }
}

}  // namespace kalt
