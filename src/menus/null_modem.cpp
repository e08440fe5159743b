#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "NULL-MODEM SETUP:";
constexpr Field comPort{7, "(1) COM [   ]"};
constexpr int startRow = 20;

ClickAreas clickAreas() {
    ClickAreas areas = clickAreasOf(std::span<const Field>(&comPort, 1), startRow);
    for (const Field& field : sharedFields()) areas.push_back(clickAreaOf(field));
    return areas;
}

void showValues(MenuContext& context) {
    showSharedValues(context);
    useValueColors(context);
    showNumber(context.screen, comPort, context.settings.comPort);
}
}  // namespace

ScreenExit runNullModemScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 0;
    s.singlePlayer = 0;
    s.nullModem = 1;
    drawScreenHead(context, FrameParameters{15, 42, 1}, headline);
    useLabelColors(context);
    drawLabel(screen, comPort);
    drawSharedLabels(context);
    writeAt(screen, startRow, labelColumn, startLine);
    showValues(context);

    auto show = [&context] { showValues(context); };
    ScreenKeys table{cycleKey("1", s.comPort, 1, 4, show)};
    addSharedKeys(context, table);
    bool refusalShown = false;
    table.push_back(launchKey(context, refusalShown));
    return runScreenKeys(screen, table, clickAreas(), refusalClearer(screen, refusalShown));
}

}  // namespace kalt
