// The refusal of a launch on row 24 of a setup screen, below its frame,
// until the next key of the screen.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "menus/menus.h"

namespace kalt {

namespace {

constexpr int refusalRow = 24;  // below the frame of every setup screen

// A refusal starts under the labels, or as far left as it needs to end on
// column 80: a text past column 80 would wrap and scroll row 24.
int refusalColumn(std::string_view text) {
    return std::max(1, std::min(labelColumn, screenColumns + 1 - static_cast<int>(text.size())));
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
    case LaunchResult::Refusal::noDialNumber:
        return std::string(noDialNumberRefusalText);
    case LaunchResult::Refusal::unsafeDialNumber:
        return std::string(dialRefusalText);
    case LaunchResult::Refusal::tailTooLong:
        return "The dial number is " + std::to_string(refused.count) + " characters too long for DOS";
    case LaunchResult::Refusal::dialNotHost:
        return std::string(playDialRefusalText);
    case LaunchResult::Refusal::hostGame:
        return refused.text;
    case LaunchResult::Refusal::none:
        break;
    }
    return {};
}

void showRefusal(Screen& screen, const LaunchResult& refused) {
    KeepCursorAndColors kept(screen);
    screen.setColors(color::white, color::red);
    const std::string text = refusalText(refused).substr(0, screenColumns);
    screen.moveCursor(refusalRow, refusalColumn(text));
    // No end of line: on row 24 it would scroll the screen.
    screen.writeText(text);
    kept.restore();
}

void clearRefusal(Screen& screen) {
    KeepCursorAndColors kept(screen);
    screen.setColors(color::grey, color::black);
    screen.moveCursor(refusalRow, 1);
    // The 80 blanks end on column 80 with the wrap still pending; moving the
    // cursor back settles it without a scroll.
    screen.writeText(std::string(screenColumns, ' '));
    kept.restore();
}

std::optional<ScreenExit> launchOrRefuse(MenuContext& context, bool& refusalShown) {
    const LaunchResult result = launchFromScreen(context);
    if (result.launched()) return ScreenExit::launched;
    showRefusal(context.screen, result);
    refusalShown = true;
    return std::nullopt;
}

ScreenKey launchKey(MenuContext& context, bool& refusalShown) {
    return {keys::enter, [&context, &refusalShown] { return launchOrRefuse(context, refusalShown); }};
}

std::function<void()> refusalClearer(Screen& screen, bool& refusalShown) {
    return [&screen, &refusalShown] {
        if (std::exchange(refusalShown, false)) clearRefusal(screen);
    };
}

}  // namespace kalt
