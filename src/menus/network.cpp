#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "NETWORK SETUP:";
constexpr Field players{7, "(1) Number of Players [   ]"};
constexpr Field ipxPort{20, "(8) Port # [   ]"};
constexpr int startRow = 22;
constexpr Field ownFields[] = {players, ipxPort};  // besides the shared ones

ClickAreas clickAreas() {
    ClickAreas areas = clickAreasOf(ownFields, startRow);
    for (const Field& field : sharedFields()) areas.push_back(clickAreaOf(field));
    return areas;
}

void showValues(MenuContext& context) {
    showSharedValues(context);
    useValueColors(context);
    showNumber(context.screen, players, context.settings.players);
    showNumber(context.screen, ipxPort, context.settings.ipxPort);
}
}  // namespace

ScreenExit runNetworkScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 1;
    s.singlePlayer = 0;
    s.nullModem = 0;
    drawScreenHead(context, FrameParameters{17, 42, 1}, headline);
    useLabelColors(context);
    drawLabel(screen, players);
    drawSharedLabels(context);
    drawLabel(screen, ipxPort);
    writeAt(screen, startRow, labelColumn, startLine);
    s.players = 2;
    s.ipxPort = 0;
    showValues(context);

    auto show = [&context] { showValues(context); };
    ScreenKeys table{cycleKey("1", s.players, 2, 4, show)};
    addSharedKeys(context, table);
    table.push_back(cycleKey("8", s.ipxPort, 0, 9, show));
    bool refusalShown = false;
    table.push_back(launchKey(context, refusalShown));
    return runScreenKeys(screen, table, clickAreas(), refusalClearer(screen, refusalShown));
}

}  // namespace kalt
