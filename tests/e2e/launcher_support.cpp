#include "e2e/launcher_support.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <sstream>

#include "base/message_lines.h"

namespace kalt::e2e {

std::string unwrapped(std::string_view output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output.compare(i, 4, "\r\n  ") == 0) {
            i = output.find_first_not_of(' ', i + 2);
            text += ' ';
            if (i == std::string_view::npos) break;
        }
        text += output[i];
    }
    return text;
}

std::string asShown(std::string_view text) {
    const std::string wrapped = wrappedText(text, messageWidth);
    std::string shown;
    for (char c : wrapped) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

namespace {

std::string describe(char32_t ch) {
    std::ostringstream os;
    os << "U+" << std::hex << std::uppercase << static_cast<unsigned>(ch);
    if (ch >= 0x20 && ch < 0x7F) os << " '" << static_cast<char>(ch) << "'";
    return os.str();
}

// Whether `c` is DOS colour `dos` sent in the expected form.
bool colorIs(const Color& c, int dos, ColorForm form) {
    if (c.dos() != dos) return false;
    if (form == ColorForm::truecolor) return c.kind == Color::Kind::Rgb;
    return c.kind == Color::Kind::Indexed && c.index < 16;
}

bool isBlank(char32_t ch) { return ch == U' ' || ch == U'\u00A0'; }

}  // namespace

ExpectedScreen::ExpectedScreen() { cells_.fill(Want{}); }

ExpectedScreen::ExpectedScreen(const kalt::test::ScreenFixture& fixture) {
    for (int row = 1; row <= rowCount; ++row) {
        for (int col = 1; col <= columnCount; ++col) {
            const kalt::test::FixtureCell& cell = fixture.at(row, col);
            if (cell.glyph == U'\u2588') {
                at(row, col) = Want{Kind::block, cell.glyph, cell.foreground, cell.foreground};
            } else if (isBlank(cell.glyph)) {
                at(row, col) = Want{Kind::blank, U' ', cell.foreground, cell.background};
            } else {
                at(row, col) = Want{Kind::glyph, cell.glyph, cell.foreground, cell.background};
            }
        }
    }
}

ExpectedScreen::Want& ExpectedScreen::at(int row, int col) {
    if (row < 1 || row > rowCount || col < 1 || col > columnCount) {
        throw std::out_of_range("expected cell off the screen");
    }
    return cells_[static_cast<std::size_t>((row - 1) * columnCount + (col - 1))];
}

ExpectedScreen& ExpectedScreen::glyphs(int row, int col, std::string_view utf8, int fg, int bg) {
    for (char32_t ch : decodeUtf8(utf8)) {
        Want& w = at(row, col++);
        w.kind = isBlank(ch) ? Kind::blank : Kind::glyph;
        w.ch = isBlank(ch) ? U' ' : ch;
        w.fg = fg;
        w.bg = bg;
    }
    return *this;
}

::testing::AssertionResult ExpectedScreen::shownBy(const PtySession& s, ColorForm form, int rows) const {
    if (s.rows() < rows || s.cols() < columnCount) {
        return ::testing::AssertionFailure()
               << "terminal is " << s.rows() << "x" << s.cols() << ", checking " << rows << "x" << columnCount;
    }
    for (int r = 1; r <= s.rows(); ++r) {
        for (int c = 1; c <= s.cols(); ++c) {
            const bool inside = r <= rowCount && c <= columnCount;
            if (inside && r > rows) continue;  // not shown by a shorter terminal
            const Cell got = s.cell(r, c);
            Want want;  // outside the DOS screen: blank, any background
            if (inside) want = cells_[static_cast<std::size_t>((r - 1) * columnCount + (c - 1))];
            bool ok = true;
            std::string expected;
            switch (want.kind) {
            case Kind::blank:
                ok = isBlank(got.ch) && (!inside || colorIs(got.reverse ? got.fg : got.bg, want.bg, form));
                expected = inside ? "a blank on " + std::to_string(want.bg) : "a blank";
                break;
            case Kind::glyph:
                ok = got.ch == want.ch && !got.reverse && !got.blink && colorIs(got.fg, want.fg, form) &&
                     colorIs(got.bg, want.bg, form);
                expected = describe(want.ch) + " in " + std::to_string(want.fg) + " on " + std::to_string(want.bg);
                break;
            case Kind::block: {
                const bool blank = isBlank(got.ch);
                const Color& paint = blank == got.reverse ? got.fg : got.bg;
                ok = (blank || got.ch == U'\u2588') && colorIs(paint, want.fg, form);
                expected = "a solid block of " + std::to_string(want.fg);
                break;
            }
            }
            if (!ok) {
                return ::testing::AssertionFailure()
                       << "cell (" << r << ", " << c << ") shows " << describe(got.ch) << " fg " << got.fg << " bg "
                       << got.bg << (got.reverse ? " reverse" : "") << (got.blink ? " blink" : "") << ", expected "
                       << expected << " (DOS colours, " << (form == ColorForm::truecolor ? "24-bit" : "16-colour")
                       << ")\n"
                       << s.screenDump();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

ExpectedScreen connectMenu() { return ExpectedScreen(kalt::test::ScreenFixture("connect_menu.txt")); }

ExpectedScreen singlePlayerScreen() { return ExpectedScreen(kalt::test::ScreenFixture("single_player.txt")); }

ExpectedScreen modemScreen() {
    // The fixture's phone book starts with another entry than phoneBook.
    ExpectedScreen m(kalt::test::ScreenFixture("modem.txt"));
    m.glyphs(21, 30, "555-0199           ", dos::white, dos::blue);
    m.glyphs(22, 30, "Ada Quist          ", dos::white, dos::blue);
    return m;
}

PtySession startLauncher(const GameDir& dir, const Start& start) {
    PtyOptions o = kaltOptions(dir.path(), start.rows, start.cols);
    o.argv = start.under;
    o.argv.push_back(kaltBinary());
    o.argv.insert(o.argv.end(), start.arguments.begin(), start.arguments.end());
    if (start.form == ColorForm::truecolor) o.env.emplace_back("COLORTERM", "truecolor");
    o.stdinIsTerminal = start.stdinIsTerminal;
    o.stdoutIsTerminal = start.stdoutIsTerminal;
    o.fileSizeLimit = start.fileSizeLimit;
    return PtySession(o);
}

::testing::AssertionResult waitForScreen(PtySession& s, const ExpectedScreen& want, ColorForm form, int rows) {
    if (s.waitFor([&](const PtySession& p) { return static_cast<bool>(want.shownBy(p, form, rows)); })) {
        return ::testing::AssertionSuccess();
    }
    return want.shownBy(s, form, rows);
}

::testing::AssertionResult openFromMenu(PtySession& s, std::string_view menuKey, const ExpectedScreen& want) {
    if (::testing::AssertionResult menu = waitForScreen(s, connectMenu()); !menu) return menu << " (the menu)";
    s.send(menuKey);
    return waitForScreen(s, want);
}

::testing::AssertionResult spanShown(const PtySession& s, int row, int col, std::string_view utf8, int fg, int bg) {
    const std::u32string want = decodeUtf8(utf8);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const int c = col + static_cast<int>(i);
        if (row < 1 || row > s.rows() || c < 1 || c > s.cols()) {
            return ::testing::AssertionFailure() << "(" << row << ", " << c << ") is off the screen";
        }
        const Cell got = s.cell(row, c);
        const bool blank = isBlank(want[i]);
        const bool ok = blank ? isBlank(got.ch) : got.ch == want[i];
        const bool fgOk = blank || fg == PtySession::anyColor || got.fg.dos() == fg;
        const bool bgOk = bg == PtySession::anyColor || got.bg.dos() == bg;
        if (!ok || !fgOk || !bgOk) {
            return ::testing::AssertionFailure()
                   << "\"" << utf8 << "\" at (" << row << ", " << col << "): cell (" << row << ", " << c << ") shows "
                   << describe(got.ch) << " fg " << got.fg << " bg " << got.bg << ", expected " << describe(want[i])
                   << " fg " << fg << " bg " << bg << "\nrow " << row << ": |" << s.rowText(row) << "|";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForSpan(PtySession& s, int row, int col, std::string_view utf8, int fg, int bg) {
    if (s.waitFor([&](const PtySession& p) { return static_cast<bool>(spanShown(p, row, col, utf8, fg, bg)); })) {
        return ::testing::AssertionSuccess();
    }
    return spanShown(s, row, col, utf8, fg, bg) << "\n" << s.screenDump();
}

std::vector<std::string> rowsShown(const PtySession& s, int first, int last) {
    std::vector<std::string> rows;
    for (int row = first; row <= last; ++row) {
        const std::string text = s.rowText(row);
        rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
}

char lastPrivateMode(const std::string& output, std::string_view mode) {
    const std::string set = "\x1b[?" + std::string(mode) + "h";
    const std::string reset = "\x1b[?" + std::string(mode) + "l";
    const std::size_t atSet = output.rfind(set);
    const std::size_t atReset = output.rfind(reset);
    if (atSet == std::string::npos && atReset == std::string::npos) return 0;
    if (atReset == std::string::npos) return 'h';
    if (atSet == std::string::npos) return 'l';
    return atSet > atReset ? 'h' : 'l';
}

void expectTerminalGivenBack(const PtySession& s) {
    EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
    EXPECT_EQ(lastPrivateMode(s.output(), "7"), 'h') << "auto-wrap left off";
    EXPECT_EQ(lastPrivateMode(s.output(), "25"), 'h') << "cursor left hidden";
    for (std::string_view mode : {"1000", "1006", "2004"})
        EXPECT_NE(lastPrivateMode(s.output(), mode), 'h') << "mode " << mode << " (mouse reports, pastes) left on";
    EXPECT_TRUE(s.cursorVisible());
}

void expectQuitFromMenu(PtySession& s) {
    s.send("\x1b");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(0)) << st;
    EXPECT_EQ(s.cursor(), (CursorPos{12, 1}));
    expectTerminalGivenBack(s);
}

std::vector<std::string> emulatorLogs(const Home& home) {
    std::vector<std::string> names;
    const std::filesystem::path directory = home.dir.pathOf(".local/state/kaltstartbord");
    if (!std::filesystem::is_directory(directory)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

PtyOptions playerOptions(const GameDir& game, const Home& home, const std::vector<std::string>& arguments, int rows) {
    PtyOptions o = kaltOptions(game.path(), rows, 80);
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    home.apply(o);
    return o;
}

void writeStandInEmulator(const GameDir& game, const std::string& script) {
    game.write("emulator", "#!/bin/sh\n" + script);
    game.setMode("emulator", 0755);
}

void writeDosboxEmulator(const GameDir& game, const std::string& body) {
    writeStandInEmulator(game, "[ \"$1\" = --version ] && echo 'DOSBox version 0.74-3' && exit 0\n" + body);
}

std::vector<std::string> withStandIn(const GameDir& game, const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"--play", "--emulator", game.pathOf("emulator")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

}  // namespace kalt::e2e
