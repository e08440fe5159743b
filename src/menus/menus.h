#pragma once
// The menu screens: the frame and title every screen starts with, the
// connect-type menu and the four setup screens.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/script_file.h"
#include "screen/screen.h"
#include "settings/settings.h"

namespace kalt {

// The colours of the menus, DOS palette indices.
namespace color {
inline constexpr int black = 0;
inline constexpr int blue = 1;
inline constexpr int red = 4;
inline constexpr int brown = 6;
inline constexpr int grey = 7;
inline constexpr int yellow = 14;
inline constexpr int white = 15;
}  // namespace color

// Set by each screen just before drawFrame.
struct FrameParameters {
    int frameHeight = 0;  // rows below the frame's top row (row 5)
    int frameWidth = 0;   // columns from column 19
    int frameColor = 1;   // block colour, background of every text on the frame
};

// What the screens work on: the one screen, the one settings record and the
// one set of tables (all owned by main), and the frame parameters.
struct MenuContext {
    Screen& screen;
    LaunchSettings& settings;
    Tables& tables;
    FrameParameters frame{};
    std::string directory = ".";  // the game directory the launch writes into
    bool play = false;            // --play: the emulator runs the launched game
    // With --play, a joiner's question to its host at RETURN, once the
    // launch is otherwise good: the refusal naming the host's game and what
    // to change when the pick does not match it, std::nullopt to launch.
    std::function<std::optional<std::string>(const LaunchSettings&)> checkHost = {};
};

// How a setup screen was left.
enum class ScreenExit { backToMenu, launched };

// Every text on the frame starts at column 20, one right of its left edge.
inline constexpr int labelColumn = 20;

// The last line of every setup screen.
inline constexpr std::string_view startLine = "RETURN to Start the Game";

// A label on the frame with its value between brackets: the value is
// written from the first place inside them. The label starts with the key
// of the field in parentheses, "(4) Skill [...]".
struct Field {
    // A label without its key or its brackets does not compile.
    consteval Field(int labelRow, std::string_view labelText) : row(labelRow), label(labelText) {
        if (label.size() < 4 || label[0] != '(' || label[2] != ')' || label[3] != ' ')
            throw "a field's label starts with its key in parentheses";
        if (label.find('[') == std::string_view::npos || label.find(']') < label.find('['))
            throw "a field's label holds the brackets of its value";
    }
    int row;
    std::string_view label;
    constexpr int valueColumn() const { return labelColumn + static_cast<int>(label.find('[')) + 1; }
    // The places between the brackets.
    constexpr std::size_t width() const { return label.find(']') - label.find('[') - 1; }
    // The key that steps the field.
    std::string key() const { return std::string(1, label[1]); }
};

// Cells of the screen that a left click on acts on as a key: `width` cells
// from (row, column). A screen takes them from the texts it draws, so a
// click on a text is the key the text names.
struct ClickArea {
    int row;
    int column;
    int width;
    std::string key;
    bool holds(keys::Place place) const {
        return place.row == row && place.column >= column && place.column < column + width;
    }
};
using ClickAreas = std::vector<ClickArea>;

// The cells drawLabel writes a field's label on, its value among them.
ClickArea clickAreaOf(const Field& field);
// A text written at labelColumn on `row` that stands for `key`.
ClickArea clickAreaOf(int row, std::string_view text, std::string key);
// The labels of `fields` and "RETURN to Start the Game" on `startRow`.
ClickAreas clickAreasOf(std::span<const Field> fields, int startRow);

// The key an input stands for on a screen with these areas: a click on one
// of them is its key; a click anywhere else and a paste are nothing (the
// empty text); every other key is itself.
std::string keyOfInput(std::string input, const ClickAreas& areas);

void drawFrame(MenuContext& context);
void drawTitle(MenuContext& context);

// The start every screen shares: its frame parameters, drawFrame, drawTitle
// and the headline at row 5, column 20 in yellow on the frame colour.
void drawScreenHead(MenuContext& context, FrameParameters frame, std::string_view headline);

// The colours of the texts on the frame: labels brown, values white, both
// on the frame colour.
void useLabelColors(MenuContext& context);
void useValueColors(MenuContext& context);

// A positioned write followed by its end of line, as every write here is.
void writeAt(Screen& screen, int row, int column, std::string_view text);
void writeNumberAt(Screen& screen, int row, int column, long value);

// A field's label at labelColumn, and its value inside the brackets.
void drawLabel(Screen& screen, const Field& field);
void showValue(Screen& screen, const Field& field, std::string_view text);
void showNumber(Screen& screen, const Field& field, long value);

// What writeText of the text that `imprint` was taken from leaves on the
// screen, with the cursor and colours at the imprint's place: the same
// cells, the same cursor and colours, and the bells up to imprintBells.
void writeImprint(Screen& screen, const TextImprint& imprint);
inline constexpr std::uint64_t imprintBells = 1000;

// The mark of a setting that is on (1, "*") or off (0, "-").
std::string_view markOf(int flag);

// One key a setup screen acts on. An action that ends the screen (a launch)
// returns how; every other returns nothing and the screen goes on.
struct ScreenKey {
    std::string key;
    std::function<std::optional<ScreenExit>()> act;
};
using ScreenKeys = std::vector<ScreenKey>;

// A key that changes settings and shows them; the screen goes on.
ScreenKey settingKey(std::string key, std::function<void()> change);
// A key that steps `value` one place on in its cycle bottom..top, then shows.
ScreenKey cycleKey(std::string key, int& value, int bottom, int top, std::function<void()> show);

// The entry of `key`, or nullptr for a key the screen ignores.
const ScreenKey* findScreenKey(const ScreenKeys& table, const std::string& key);

// The key loop of a setup screen: ESC goes back to the menu, a key of the
// table (or a click on the area of one, keyOfInput) runs its action (after
// `beforeAction`, if there is one), every other key is ignored.
ScreenExit runScreenKeys(Screen& screen, const ScreenKeys& table, const ClickAreas& areas,
                         const std::function<void()>& beforeAction = {});

// RETURN on a setup screen: the checks of the launch (launchRefusal), then
// the host's game (MenuContext::checkHost), then the start command built
// and DSTART.BAT written; after a launch the colours are grey on black. A
// refused launch wrote nothing and changed nothing on the screen; the
// screen goes on.
LaunchResult launchFromScreen(MenuContext& context);

// RETURN as the single-player screen takes it: the launch, which ends the
// screen unless it was refused.
ScreenKey launchKey(MenuContext& context);

// RETURN as the multiplayer screens take it: the launch, or its refusal
// shown on row 24 (showRefusal) and `refusalShown` set until
// refusalClearer, run before the action of every key of the screen,
// clears it again.
std::optional<ScreenExit> launchOrRefuse(MenuContext& context, bool& refusalShown);
ScreenKey launchKey(MenuContext& context, bool& refusalShown);
std::function<void()> refusalClearer(Screen& screen, bool& refusalShown);

// Runs the connect-type menu and the setup screens it opens; returns when the
// system ends, by ESC on the menu (false) or after a launch (true).
bool runConnectMenu(MenuContext& context);

ScreenExit runNetworkScreen(MenuContext& context);
ScreenExit runModemScreen(MenuContext& context);
ScreenExit runNullModemScreen(MenuContext& context);
ScreenExit runSinglePlayerScreen(MenuContext& context);

// The six fields (2) to (7) shared by the three multiplayer screens: their
// labels in the label colours, their values in the value colours, and their
// keys, each of which steps its setting and shows the six values again.
void drawSharedLabels(MenuContext& context);
std::span<const Field> sharedFields();
void showSharedValues(MenuContext& context);
void addSharedKeys(MenuContext& context, ScreenKeys& table);

// Row 24 of a multiplayer setup screen, below its frame: the message of a
// refused launch, in white on red from column 20 (further left for one that
// would not end by column 80), and the row cleared again (blank, grey on
// black). Both keep the current colours and the cursor.
std::string refusalText(const LaunchResult& refused);
void showRefusal(Screen& screen, const LaunchResult& refused);
void clearRefusal(Screen& screen);
inline constexpr std::string_view noDialNumberRefusalText = "No number to dial: type one with 9 or pick one with A";
inline constexpr std::string_view dialRefusalText = "The dial number may not hold <, >, |, &, ^ or control characters";
inline constexpr std::string_view playDialRefusalText = "With --play the number to dial must be host or host:port";

// The number to dial taken from a line typed on the modem screen: leading
// blanks, tabs and line feeds passed over, then a quoted text or everything
// up to the first comma.
std::string firstDialField(std::string_view line);

// One step of a setting's cycle: up by one, past the top back to the bottom.
inline void stepCycle(int& value, int bottom, int top) {
    value += 1;
    if (value > top) value = bottom;
}

}  // namespace kalt
