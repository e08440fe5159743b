// libFuzzer target for the screen model and the renderer together: the
// input is a script of screen operations (writes of any bytes, colours,
// positions, line ends, numbers, edited lines) with frames between them.
// Every frame is fed to libvterm, an 80x25 terminal with auto-wrap off as
// the terminal set-up leaves it, which must then show exactly the model:
// every cell's glyph, colours and blink, and the cursor where the model has
// it, shown or hidden as there. The renderer's bytes never hold a control
// byte outside the sequences it means to send.

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screen/glyphs.h"
#include "screen/render.h"
#include "screen/screen.h"
#include "base/failure.h"
#include "support/text.h"

namespace {

constexpr std::uint8_t fullBlock = 219;

void check(bool condition) {
    if (!condition) std::abort();
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The DOS colour of a libvterm colour, or -1 (a default colour or another
// value). The tests' own palette, so that a fault in the renderer's table
// cannot hide itself.
int dosColorOf(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return kalt::test::dosColorOfAnsiIndex(c.indexed.idx);
    return kalt::test::dosColorOfRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// Only CSI sequences with the final bytes the renderer uses, BEL for the
// bells, and printable text (valid UTF-8 without C1 code points, or ASCII
// when the terminal is not UTF-8).
void checkBytes(std::string_view out, bool utf8) {
    for (std::size_t i = 0; i < out.size();) {
        const auto byte = static_cast<std::uint8_t>(out[i]);
        if (byte == 0x1B) {
            check(i + 1 < out.size() && out[i + 1] == '[');
            i += 2;
            while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';' || out[i] == '?')) ++i;
            check(i < out.size() && std::string_view("mHJhl").find(out[i]) != std::string_view::npos);
            ++i;
        } else if (byte == 0x07) {
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            check(false);
        } else if (byte < 0x80) {
            ++i;
        } else {
            check(utf8);
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
            check(length >= 2 && i + static_cast<std::size_t>(length) <= out.size());
            char32_t cp = byte & (0x7F >> length);
            for (int k = 1; k < length; ++k) {
                const auto more = static_cast<std::uint8_t>(out[i + static_cast<std::size_t>(k)]);
                check((more & 0xC0) == 0x80);
                cp = (cp << 6) | (more & 0x3F);
            }
            check(cp >= 0xA0);  // neither C1 nor an overlong form
            i += static_cast<std::size_t>(length);
        }
    }
}

class Terminal {
public:
    Terminal() {
        vt_ = vterm_new(kalt::screenRows, kalt::screenColumns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Terminal*>(self)->cursorVisible_ = value->boolean != 0;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        feed("\x1b[?25l\x1b[?7l");  // what the terminal set-up sends first
    }
    ~Terminal() { vterm_free(vt_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    // The terminal shows the model: cells, and the cursor when it is shown.
    void checkShows(const kalt::Screen& screen, bool utf8) const {
        for (int row = 1; row <= kalt::screenRows; ++row) {
            for (int column = 1; column <= kalt::screenColumns; ++column) checkCell(screen, row, column, utf8);
        }
        check(cursorVisible_ == screen.cursorVisible());
        if (screen.cursorVisible()) {
            VTermPos at{};
            vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
            check(at.row + 1 == screen.cursorRow() && at.col + 1 == screen.cursorColumn());
        }
    }

    // Where the closing frame leaves the cursor: at the model's position.
    void checkCursorAt(const kalt::Screen& screen) const {
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
        check(at.row + 1 == screen.cursorRow() && at.col + 1 == screen.cursorColumn());
    }

private:
    void checkCell(const kalt::Screen& screen, int row, int column, bool utf8) const {
        const kalt::Cell& model = screen.cell(row, column);
        int foreground = model.attr & 15;
        int background = (model.attr >> 4) & 7;
        const bool blink = (model.attr & 0x80) != 0;
        char32_t glyph = utf8 ? kalt::cp437ToUnicode(model.ch) : static_cast<char32_t>(kalt::asciiGlyph(model.ch));
        if (model.ch == fullBlock && !blink) {  // a steady block shows as a blank on its colour
            glyph = U' ';
            background = foreground;
        }
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        const char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
        check(cell.width == 1);
        check(!cell.attrs.bold && !cell.attrs.reverse && !cell.attrs.underline && !cell.attrs.italic);
        check(dosColorOf(cell.bg) == background);
        check(shown == glyph);
        if (glyph == U' ') return;  // a blank has no foreground to see
        check(dosColorOf(cell.fg) == foreground);
        check((cell.attrs.blink != 0) == blink);
    }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool cursorVisible_ = true;
};

std::string textOf(Script& script, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && !script.done(); ++i) text += static_cast<char>(script.next());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    const std::uint8_t options = script.next();
    const bool utf8 = (options & 1) == 0;
    kalt::Renderer renderer(kalt::RenderOptions{utf8, (options & 2) != 0});
    kalt::Screen screen;
    Terminal terminal;
    auto frame = [&](int bells) {
        const std::string out = renderer.frame(screen, bells);
        checkBytes(out, utf8);
        terminal.feed(out);
        terminal.checkShows(screen, utf8);
    };
    frame(0);
    while (!script.done()) {
        switch (script.next() % 10) {
        case 0: screen.clearScreen(); break;
        case 1: {
            const std::uint8_t f = script.next();
            const std::uint8_t b = script.next();
            screen.setColors(f < 224 ? std::optional<int>(f % 32) : std::nullopt,
                             b < 224 ? std::optional<int>(b % 16) : std::nullopt);
            break;
        }
        case 2: {
            const int row = 1 + script.next() % kalt::screenRows;
            screen.moveCursor(row, 1 + script.next() % kalt::screenColumns);
            break;
        }
        case 3: screen.writeText(textOf(script, script.next() % 120)); break;
        case 4: screen.endLine(); break;
        case 5: {
            const int high = script.next();
            screen.writeNumber(static_cast<std::int16_t>(high << 8 | script.next()));
            break;
        }
        case 6: {
            // Typed keys, a key without a character among them, then RETURN.
            for (int keys = script.next() % 8; keys > 0; --keys) {
                const std::uint8_t key = script.next();
                screen.queueKey(key == 0 ? std::string{'\0', static_cast<char>(script.next())}
                                         : std::string(1, static_cast<char>(key)));
            }
            screen.queueKey("\r");
            screen.readLine();
            break;
        }
        case 7: frame(script.next() % 3); break;
        case 8: renderer.invalidate(); break;
        case 9: {
            const std::string out = renderer.closing(screen);
            checkBytes(out, utf8);
            terminal.feed(out);
            terminal.checkCursorAt(screen);
            terminal.feed("\x1b[?25l");  // taken up again: the set-up hides the cursor
            renderer.invalidate();
            break;
        }
        }
    }
    frame(0);
    return 0;
}
