#include "batch/game_line.h"
#include "menus/menus.h"

namespace kalt {

ScreenKey settingKey(std::string key, std::function<void()> change) {
    return {std::move(key), [change = std::move(change)]() -> std::optional<ScreenExit> {
                change();
                return std::nullopt;
            }};
}

ScreenKey cycleKey(std::string key, int& value, int bottom, int top, std::function<void()> show) {
    return settingKey(std::move(key), [&value, bottom, top, show = std::move(show)] {
        stepCycle(value, bottom, top);
        show();
    });
}

const ScreenKey* findScreenKey(const ScreenKeys& table, const std::string& key) {
    for (const ScreenKey& entry : table)
        if (entry.key == key) return &entry;
    return nullptr;
}

ClickArea clickAreaOf(const Field& field) { return clickAreaOf(field.row, field.label, field.key()); }

ClickArea clickAreaOf(int row, std::string_view text, std::string key) {
    return {row, labelColumn, static_cast<int>(text.size()), std::move(key)};
}

ClickAreas clickAreasOf(std::span<const Field> fields, int startRow) {
    ClickAreas areas;
    for (const Field& field : fields) areas.push_back(clickAreaOf(field));
    areas.push_back(clickAreaOf(startRow, startLine, keys::enter));
    return areas;
}

std::string keyOfInput(std::string input, const ClickAreas& areas) {
    if (keys::isPaste(input)) return {};
    const std::optional<keys::Place> place = keys::clickPlace(input);
    if (!place) return input;
    for (const ClickArea& area : areas)
        if (area.holds(*place)) return area.key;
    return {};
}

ScreenExit runScreenKeys(Screen& screen, const ScreenKeys& table, const ClickAreas& areas,
                         const std::function<void()>& beforeAction) {
    for (;;) {
        const std::string key = keyOfInput(screen.pollKey(), areas);
        if (key == keys::escape) return ScreenExit::backToMenu;
        const ScreenKey* entry = findScreenKey(table, key);
        if (entry == nullptr) continue;
        if (beforeAction) beforeAction();
        if (std::optional<ScreenExit> exit = entry->act()) return *exit;
    }
}

LaunchResult launchFromScreen(MenuContext& context) {
    LaunchResult result = launchRefusal(context.settings, context.tables, context.play);
    if (result.launched() && context.checkHost) {
        if (std::optional<std::string> text = context.checkHost(context.settings)) {
            result.refusal = LaunchResult::Refusal::hostGame;
            result.text = std::move(*text);
        }
    }
    if (!result.launched()) return result;
    writeScript(batchLine(context.settings, context.tables), context.directory);
    context.screen.setColors(color::grey, color::black);
    return result;
}

ScreenKey launchKey(MenuContext& context) {
    return {keys::enter, [&context]() -> std::optional<ScreenExit> {
                if (launchFromScreen(context).launched()) return ScreenExit::launched;
                return std::nullopt;
            }};
}

}  // namespace kalt
