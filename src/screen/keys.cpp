#include "screen/keys.h"

#include <array>
#include <optional>
#include <utility>

#include "screen/glyphs.h"
#include "screen/screen.h"

namespace kalt {
namespace {

constexpr std::uint8_t escapeByte = 0x1B;
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;
constexpr std::uint8_t backspaceByte = 0x08;
constexpr std::uint8_t deleteByte = 0x7F;
constexpr std::uint8_t bellByte = 0x07;
constexpr std::uint8_t osc = ']';  // ESC ] operating system command, the one BEL may end
constexpr std::size_t longestParameters = 16;
// What a terminal sends around a paste in bracketed paste mode.
constexpr std::string_view pasteStart = "200";  // ESC [ 200 ~
constexpr std::string_view pasteEnd = "\x1b[201~";
// X10 and SGR mouse reports: the button code of a left press without
// Shift, Alt or Ctrl, and the offset of the X10 form's raw bytes.
constexpr int leftPress = 0;
constexpr int x10Offset = 32;

// Alt with a letter: the DOS scan code of the letter's key, 'a' to 'z'.
constexpr std::array<int, 26> altLetter{
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a-m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n-z
};

// Alt with a digit or the two keys right of the digits.
std::optional<int> altDigitScan(std::uint8_t byte) {
    if (byte >= '1' && byte <= '9') return 120 + (byte - '1');
    switch (byte) {
    case '0': return 129;
    case '-': return 130;
    case '=': return 131;
    default: return std::nullopt;
    }
}

// The final letter of ESC [ ... and ESC O ... cursor and function keys.
std::optional<int> letterScan(std::uint8_t final) {
    switch (final) {
    case 'A': case 'a': return scan::up;
    case 'B': case 'b': return scan::down;
    case 'C': case 'c': return scan::right;
    case 'D': case 'd': return scan::left;
    case 'H': return scan::home;
    case 'F': return scan::end;
    case 'P': return scan::f1;
    case 'Q': return scan::f2;
    case 'R': return scan::f3;
    case 'S': return scan::f4;
    default: return std::nullopt;
    }
}

// The number of ESC [ number ~ (VT220, xterm, rxvt).
std::optional<int> tildeScan(int number) {
    switch (number) {
    case 1: case 7: return scan::home;
    case 2: return scan::insert;
    case 3: return scan::del;
    case 4: case 8: return scan::end;
    case 5: return scan::pageUp;
    case 6: return scan::pageDown;
    case 11: return scan::f1;
    case 12: return scan::f2;
    case 13: return scan::f3;
    case 14: return scan::f4;
    case 15: return scan::f5;
    case 17: return scan::f6;
    case 18: return scan::f7;
    case 19: return scan::f8;
    case 20: return scan::f9;
    case 21: return scan::f10;
    case 23: return scan::f11;
    case 24: return scan::f12;
    default: return std::nullopt;
    }
}

// Application keypad keys, ESC O final, that have a character.
std::optional<char> keypadCharacter(std::uint8_t final) {
    if (final >= 'p' && final <= 'y') return static_cast<char>('0' + (final - 'p'));
    switch (final) {
    case 'M': return '\r';
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return std::nullopt;
    }
}

// Decimal parameters separated by ';' (empty ones count as absent). Nothing
// when the text holds anything else (private markers, sub-parameters,
// intermediates).
std::optional<std::vector<int>> parameters(std::string_view text) {
    std::vector<int> values;
    int value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value > 9999) return std::nullopt;
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            values.push_back(any ? value : 1);
            value = 0;
            any = false;
        } else {
            return std::nullopt;
        }
    }
    if (any || !text.empty()) values.push_back(any ? value : 1);
    return values;
}

// The key of a complete ESC [ parameters final, if it is one.
std::optional<std::string> csiKey(std::string_view text, std::uint8_t final) {
    const auto params = parameters(text);
    if (!params) return std::nullopt;
    const std::size_t count = params->size();
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        // '~' may carry a modifier (xterm); the rxvt endings are the modifier.
        if (count == 0 || count > (final == '~' ? 2u : 1u)) return std::nullopt;
        if (auto code = tildeScan(params->front())) return keys::scan(*code);
        return std::nullopt;
    }
    if (final == 'Z' && count == 0) return keys::scan(scan::backTab);
    if (final >= 'a' && final <= 'd' && count != 0) return std::nullopt;  // rxvt shifted arrows only bare
    // ESC [ A, or ESC [ 1 ; modifier A.
    if (count > 2 || (count >= 1 && params->front() != 1)) return std::nullopt;
    if (auto code = letterScan(final)) return keys::scan(*code);
    return std::nullopt;
}

std::optional<std::string> ss3Key(std::string_view text, std::uint8_t final) {
    if (!parameters(text)) return std::nullopt;
    if (auto code = letterScan(final)) return keys::scan(*code);
    if (auto character = keypadCharacter(final)) return std::string(1, *character);
    return std::nullopt;
}

// The byte after ESC that begins a string: OSC, DCS, SOS, PM, APC.
bool beginsString(std::uint8_t byte) {
    return byte == osc || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

bool isFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool isParameter(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool isIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }

// The click of a mouse report's button code and its 1-based cell, if it is a
// left press on the screen; any other button, the wheel, a movement or a
// release, and a cell outside the screen, are none.
std::optional<std::string> clickOf(int button, int column, int row) {
    if (button != leftPress || row < 1 || row > screenRows || column < 1 || column > screenColumns)
        return std::nullopt;
    return keys::click(row, column);
}

// ESC [ < button ; column ; row M (a press; m is a release).
std::optional<std::string> sgrClick(std::string_view text, std::uint8_t final) {
    if (final != 'M') return std::nullopt;
    const auto params = parameters(text.substr(1));
    if (!params || params->size() != 3) return std::nullopt;
    return clickOf((*params)[0], (*params)[1], (*params)[2]);
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<int> altScanCode(std::uint8_t byte) {
    const std::uint8_t lower = static_cast<std::uint8_t>(byte | 0x20);
    if (lower >= 'a' && lower <= 'z') return altLetter[static_cast<std::size_t>(lower - 'a')];
    return altDigitScan(byte);
}

bool KeyDecoder::pending() const { return state_ != State::ground; }

int KeyDecoder::windowMs() const { return state_ == State::paste ? pasteWindowMs : escapeWindowMs; }

int KeyDecoder::msUntilDeadline(std::int64_t nowMs) const {
    if (!pending()) return -1;
    const std::int64_t left = lastByteMs_ + windowMs() - nowMs;
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<std::string> KeyDecoder::expire(std::int64_t nowMs) {
    std::vector<std::string> out;
    if (!pending() || nowMs - lastByteMs_ < windowMs()) return out;
    if (state_ == State::paste) {
        endPaste(out);  // its end never came: what arrived is the paste
        return out;
    }
    if (state_ == State::escape) out.push_back(keys::escape);
    if (state_ == State::ss3 && sequence_.empty()) out.push_back(keys::scan(altLetter['o' - 'a']));
    if (state_ == State::string && stringEmpty_ && (stringKind_ == 'P' || stringKind_ == 'X'))
        out.push_back(keys::scan(altLetter[(stringKind_ | 0x20) - 'a']));
    if (state_ == State::stringEscape) out.push_back(keys::escape);
    state_ = State::ground;
    return out;
}

std::vector<std::string> KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs) {
    std::vector<std::string> out = expire(nowMs);
    for (char c : bytes) take(static_cast<std::uint8_t>(c), out);
    if (!bytes.empty()) lastByteMs_ = nowMs;
    return out;
}

void KeyDecoder::take(std::uint8_t byte, std::vector<std::string>& out) {
    const bool afterCr = afterCr_;
    afterCr_ = false;
    switch (state_) {
    case State::ground:
        if (byte == lineFeed && afterCr) return;  // CR LF is one RETURN
        takeGround(byte, out);
        afterCr_ = byte == carriageReturn;
        return;
    case State::escape: takeEscape(byte, out); return;
    case State::csi: takeCsi(byte, out); return;
    case State::ss3: takeSs3(byte, out); return;
    case State::linuxFunction:
        state_ = State::ground;
        if (byte >= 'A' && byte <= 'E') {
            out.push_back(keys::scan(scan::f1 + (byte - 'A')));
        } else if (!isFinal(byte)) {
            take(byte, out);  // not part of the sequence: a key of its own
        }
        return;
    case State::mouse:
        mouseBytes_[static_cast<std::size_t>(3 - mouseBytesLeft_)] = byte;
        if (--mouseBytesLeft_ == 0) {
            state_ = State::ground;
            if (auto click = clickOf(mouseBytes_[0] - x10Offset, mouseBytes_[1] - x10Offset,
                                     mouseBytes_[2] - x10Offset))
                out.push_back(*click);
        }
        return;
    case State::paste: takePaste(byte, afterCr, out); return;
    case State::string: takeString(byte); return;
    case State::stringEscape:
        // ESC \ ends the string. ESC with anything else ends it as well, and
        // is the start of a sequence of its own.
        state_ = State::ground;
        if (byte != '\\') takeEscape(byte, out);
        return;
    }
}

void KeyDecoder::takeGround(std::uint8_t byte, std::vector<std::string>& out) {
    if (utf8BytesLeft_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            takeUtf8(byte, out);
            return;
        }
        utf8BytesLeft_ = 0;  // cut short: the partial character is dropped
        dropCharacter_ = false;
    }
    if (byte == escapeByte) {
        state_ = State::escape;
    } else if (byte == carriageReturn || byte == lineFeed) {
        out.push_back(keys::enter);
    } else if (byte == deleteByte || byte == backspaceByte) {
        out.push_back(keys::backspace);
    } else if (byte == 0) {
        out.push_back(keys::scan(scan::ctrlAt));
    } else if (byte < 0x80) {
        out.emplace_back(1, static_cast<char>(byte));
    } else if (utf8_) {
        startUtf8(byte);
    }
}

void KeyDecoder::startUtf8(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        codePoint_ = byte & 0x1F;
        codePointMin_ = 0x80;
        utf8BytesLeft_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        codePoint_ = byte & 0x0F;
        codePointMin_ = 0x800;
        utf8BytesLeft_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        codePoint_ = byte & 0x07;
        codePointMin_ = 0x10000;
        utf8BytesLeft_ = 3;
    } else {
        dropCharacter_ = false;  // not a lead byte: ignored
    }
}

void KeyDecoder::takeUtf8(std::uint8_t byte, std::vector<std::string>& out) {
    codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
    if (--utf8BytesLeft_ > 0) return;
    const bool drop = dropCharacter_;
    dropCharacter_ = false;
    const bool valid = codePoint_ >= codePointMin_ && codePoint_ <= 0x10FFFF &&
                       !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
    if (!valid || drop) return;
    // Only characters above ASCII: the graphic glyphs of bytes 1 to 31 and
    // 127 would arrive as control keys.
    if (auto cp437 = unicodeToCp437(codePoint_); cp437 && *cp437 >= 0x80)
        out.emplace_back(1, static_cast<char>(*cp437));
}

void KeyDecoder::takeEscape(std::uint8_t byte, std::vector<std::string>& out) {
    sequence_.clear();
    overlong_ = false;
    state_ = State::ground;
    if (byte == escapeByte) {
        out.push_back(keys::escape);  // ESC ESC: the first one was a key
        state_ = State::escape;
    } else if (byte == '[') {
        state_ = State::csi;
    } else if (byte == 'O') {
        state_ = State::ss3;
    } else if (beginsString(byte)) {
        state_ = State::string;
        stringKind_ = byte;
        stringEmpty_ = true;
    } else if (auto code = altScanCode(byte)) {
        out.push_back(keys::scan(*code));
    } else if (byte >= 0x80 && utf8_) {
        dropCharacter_ = true;  // Alt with a non-ASCII character: no DOS key
        startUtf8(byte);
    }
    // Anything else after ESC is an Alt combination without a DOS key.
}

void KeyDecoder::appendParameter(std::uint8_t byte) {
    if (sequence_.size() < longestParameters) {
        sequence_.push_back(static_cast<char>(byte));
    } else {
        overlong_ = true;
    }
}

void KeyDecoder::takeCsi(std::uint8_t byte, std::vector<std::string>& out) {
    if (sequence_.empty() && !overlong_) {
        if (byte == '[') {
            state_ = State::linuxFunction;
            return;
        }
        if (byte == 'M') {  // X10 mouse report: three raw bytes follow
            state_ = State::mouse;
            mouseBytesLeft_ = 3;
            return;
        }
    }
    if (isParameter(byte) || (isIntermediate(byte) && !(byte == '$' && allDigits(sequence_)))) {
        appendParameter(byte);
        return;
    }
    state_ = State::ground;
    if (isFinal(byte) || byte == '$') {  // rxvt ends shifted keys with '$'
        if (overlong_) return;
        if (byte == '~' && sequence_ == pasteStart) {
            startPaste();
        } else if (!sequence_.empty() && sequence_.front() == '<') {
            if (auto click = sgrClick(sequence_, byte)) out.push_back(*click);
        } else if (auto key = csiKey(sequence_, byte)) {
            out.push_back(*key);
        }
        return;
    }
    // A byte that cannot be part of the sequence ends it unfinished; the
    // byte itself is input of its own.
    take(byte, out);
}

void KeyDecoder::takeSs3(std::uint8_t byte, std::vector<std::string>& out) {
    if (isParameter(byte)) {
        appendParameter(byte);
        return;
    }
    state_ = State::ground;
    if (isFinal(byte)) {
        if (overlong_) return;
        if (auto key = ss3Key(sequence_, byte)) out.push_back(*key);
        return;
    }
    take(byte, out);
}

void KeyDecoder::startPaste() {
    state_ = State::paste;
    pasted_.clear();
    pasteEndMatched_ = 0;
    utf8BytesLeft_ = 0;
    dropCharacter_ = false;
}

void KeyDecoder::endPaste(std::vector<std::string>& out) {
    state_ = State::ground;
    utf8BytesLeft_ = 0;  // a character cut short by the end is dropped
    dropCharacter_ = false;
    afterCr_ = false;
    if (!pasted_.empty()) out.push_back(keys::paste(pasted_));
    pasted_.clear();
}

void KeyDecoder::takePaste(std::uint8_t byte, bool afterCr, std::vector<std::string>& out) {
    if (byte == static_cast<std::uint8_t>(pasteEnd[pasteEndMatched_])) {
        if (++pasteEndMatched_ == pasteEnd.size()) endPaste(out);
        return;
    }
    // Not the end after all: what was taken for its start is pasted text
    // (but its ESC, a control character).
    const std::size_t matched = std::exchange(pasteEndMatched_, 0);
    for (std::size_t i = 1; i < matched; ++i) takePasted(static_cast<std::uint8_t>(pasteEnd[i]), false);
    if (byte == escapeByte) {
        pasteEndMatched_ = 1;
        return;
    }
    takePasted(byte, afterCr && matched == 0);
}

void KeyDecoder::takePasted(std::uint8_t byte, bool afterCr) {
    afterCr_ = byte == carriageReturn;
    if (byte == lineFeed && afterCr) return;  // CR LF is one line end
    std::vector<std::string> typed;
    takeGround(byte, typed);
    for (const std::string& key : typed) {
        const auto ch = static_cast<unsigned char>(key.front());
        // The characters and line ends; control keys are no text.
        const bool text = key.size() == 1 && (key == keys::enter || (ch >= 0x20 && ch != deleteByte));
        if (text && pasted_.size() < longestPaste) pasted_.push_back(key.front());
    }
}

void KeyDecoder::takeString(std::uint8_t byte) {
    if (byte == escapeByte) {
        state_ = State::stringEscape;
    } else if (byte == bellByte && stringKind_ == osc) {
        state_ = State::ground;
    } else {
        stringEmpty_ = false;
    }
}

}  // namespace kalt
