#pragma once
// The menu screens: the frame and title every screen starts with, the
// connect-type menu and the four setup screens.

#include <string>
#include <string_view>

#include "launch/script_file.h"
#include "screen/screen.h"
#include "settings/settings.h"

namespace kalt {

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
};

// How a setup screen was left.
enum class ScreenExit { backToMenu, launched };

void drawFrame(MenuContext& context);
void drawTitle(MenuContext& context);

// The start every screen shares: its frame parameters, drawFrame, drawTitle
// and the headline at row 5, column 20 in yellow; leaves brown on the frame
// colour set for the labels that follow.
void drawScreenHead(MenuContext& context, FrameParameters frame, std::string_view headline);

// RETURN on a setup screen: builds the start command and writes DSTART.BAT;
// after a launch the colours are grey on black. A refused launch wrote
// nothing and changed nothing on the screen; the screen goes on.
LaunchResult launchFromScreen(MenuContext& context);

// Runs the connect-type menu and the setup screens it opens; returns when the
// system ends, by ESC on the menu or after a launch.
void runConnectMenu(MenuContext& context);

ScreenExit runNetworkScreen(MenuContext& context);
ScreenExit runModemScreen(MenuContext& context);
ScreenExit runNullModemScreen(MenuContext& context);
ScreenExit runSinglePlayerScreen(MenuContext& context);

// The six fields (2) to (7) shared by the three multiplayer screens.
void drawSharedLabels(MenuContext& context);
void showSharedValues(MenuContext& context);
void handleSharedKey(MenuContext& context, const std::string& key);

// The modem screen's row 24, below its frame: the message of a refused
// launch, in white on red from column 20, and the row cleared again (blank,
// grey on black). Both keep the current colours and the cursor.
std::string refusalText(const LaunchResult& refused);
void showRefusal(Screen& screen, const LaunchResult& refused);
void clearRefusal(Screen& screen);
inline constexpr std::string_view dialRefusalText = "The dial number may not hold <, >, | or control characters";

// The number to dial taken from a line typed on the modem screen: leading
// blanks, tabs and line feeds passed over, then a quoted text or everything
// up to the first comma.
std::string firstDialField(std::string_view line);

// One step of a setting's cycle: up by one, past the top back to the bottom.
inline void stepCycle(int& value, int bottom, int top) {
    value += 1;
    if (value > top) value = bottom;
}

// A positioned write followed by its end of line, as every write here is.
void writeAt(Screen& screen, int row, int column, std::string_view text);
void writeNumberAt(Screen& screen, int row, int column, long value);

}  // namespace kalt
