// Feeds the key decoder arbitrary byte streams in arbitrary pieces with
// arbitrary time gaps, and checks what must hold for any input:
// - every key is one character, or character 0 and a scan code, or a click
//   on a cell of the 80x25 screen, or a paste of characters and line ends;
// - the decoder never asks to wait longer than the paste window, and nothing
//   is pending once the window has run out and expire() was called;
// - pieces that arrive with no time between them decode exactly like the
//   same bytes in one read (split reads over a slow link);
// - a terminal string (OSC, DCS, SOS, PM or APC) made of the first piece's
//   bytes, ended by ST, by BEL for OSC, or left open until a pause, gives no
//   key and changes nothing of what the rest of the input decodes to;
// - so does a mouse report (SGR or X10) made of the first piece's bytes,
//   except that a left press on the screen gives its one click.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "screen/screen.h"

namespace {

struct Piece {
    int gapMs;
    std::string_view bytes;
};

// Input layout: repeated [gap byte][length byte][length bytes].
std::vector<Piece> splitInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i + 2 <= size) {
        int gap = data[i];
        std::size_t length = data[i + 1];
        i += 2;
        if (length > size - i) length = size - i;
        pieces.push_back({gap, std::string_view(reinterpret_cast<const char*>(data + i), length)});
        i += length;
    }
    return pieces;
}

bool isPasteText(const std::string& key) {
    if (!kalt::keys::isPaste(key) || key.size() == 2) return false;
    for (char c : kalt::keys::pastedText(key)) {
        const auto ch = static_cast<unsigned char>(c);
        if ((ch < 0x20 && c != '\r') || ch == 0x7F) return false;
    }
    return true;
}

bool isClickOnTheScreen(const std::string& key) {
    const auto place = kalt::keys::clickPlace(key);
    return place && place->row >= 1 && place->row <= kalt::screenRows && place->column >= 1 &&
           place->column <= kalt::screenColumns;
}

void checkKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        bool single = key.size() == 1;
        bool scan = key.size() == 2 && key[0] == '\0' && key[1] != kalt::keys::pasteMark;
        if (!single && !scan && !isClickOnTheScreen(key) && !isPasteText(key)) std::abort();
    }
}

std::vector<std::string> decode(const std::vector<Piece>& pieces, bool useGaps, bool utf8) {
    kalt::KeyDecoder decoder(utf8);
    std::vector<std::string> all;
    std::int64_t now = 1000;
    auto append = [&](std::vector<std::string> keys) {
        checkKeys(keys);
        all.insert(all.end(), keys.begin(), keys.end());
    };
    for (const Piece& piece : pieces) {
        if (useGaps) {
            std::int64_t next = now + piece.gapMs;
            // Do what the terminal does: expire when the deadline comes first.
            int wait = decoder.msUntilDeadline(now);
            if (wait > kalt::KeyDecoder::pasteWindowMs) std::abort();
            if (wait >= 0 && now + wait <= next) append(decoder.expire(now + wait));
            now = next;
        }
        append(decoder.feed(piece.bytes, now));
    }
    int wait = decoder.msUntilDeadline(now);
    if (wait > kalt::KeyDecoder::pasteWindowMs) std::abort();
    if (wait >= 0) append(decoder.expire(now + wait));
    if (decoder.pending()) std::abort();
    return all;
}

// The string before the rest of the input: `form` picks the kind and its end.
void checkStringSwallowed(int form, std::string_view payloadBytes, const std::string& rest, bool utf8) {
    static constexpr char kinds[] = {']', 'P', 'X', '^', '_'};
    const char kind = kinds[form % 5];
    const int end = (form / 5) % 3;  // 0 ST, 1 BEL (OSC) or ST, 2 none but a pause
    std::string string{'\x1b', kind};
    for (char c : payloadBytes)
        if (c != '\x1b' && !(kind == ']' && c == '\x07')) string += c;
    const bool empty = string.size() == 2;
    if (end == 0 || (end == 1 && kind != ']')) string += "\x1b\\";
    if (end == 1 && kind == ']') string += '\x07';

    std::vector<std::string> want = decode({Piece{0, rest}}, false, utf8);
    std::vector<std::string> got;
    if (end != 2) {
        got = decode({Piece{0, string + rest}}, false, utf8);
    } else {
        // Open until the window runs out: dropped, except that ESC P and
        // ESC X with nothing after them were Alt-P and Alt-X.
        if (empty && (kind == 'P' || kind == 'X')) want.insert(want.begin(), kalt::keys::scan(kind == 'P' ? 25 : 45));
        got = decode({Piece{0, string}, Piece{kalt::KeyDecoder::escapeWindowMs, rest}}, true, utf8);
    }
    if (got != want) std::abort();
}

// A mouse report before the rest of the input, its numbers from the first
// piece's bytes, whole or split after every byte: at most the one click of a
// left press on the screen, then exactly what the rest decodes to.
void checkMouseReportSwallowed(std::string_view bytes, const std::string& rest, bool utf8) {
    auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0; };
    const bool sgr = (at(4) & 1) == 0, press = (at(4) & 2) == 0;
    // A left press often; the X10 form's button byte holds 224 codes.
    const int button = at(0) % 4 == 0 ? 0 : (sgr ? at(1) : at(1) % 224);
    const int column = at(2) % 100, row = at(3) % 30;
    std::string report;
    if (sgr) {
        report = "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" + std::to_string(row) +
                 (press ? "M" : "m");
    } else {
        report = {'\x1b', '[', 'M', static_cast<char>(32 + button), static_cast<char>(32 + column),
                  static_cast<char>(32 + row)};
    }
    std::vector<std::string> want = decode({Piece{0, rest}}, false, utf8);
    const bool clicks = button == 0 && (press || !sgr) && column >= 1 && column <= kalt::screenColumns &&
                        row >= 1 && row <= kalt::screenRows;
    if (clicks) want.insert(want.begin(), kalt::keys::click(row, column));
    std::vector<Piece> pieces;
    for (char& c : report) pieces.push_back(Piece{0, std::string_view(&c, 1)});
    pieces.push_back(Piece{0, rest});
    if (decode(pieces, false, utf8) != want) std::abort();
    if (decode({Piece{0, report + rest}}, false, utf8) != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool utf8 = (data[0] & 1) == 0;
    std::vector<Piece> pieces = splitInput(data + 1, size - 1);
    decode(pieces, true, utf8);

    std::string joined;
    for (const Piece& piece : pieces) joined += piece.bytes;
    std::vector<std::string> split = decode(pieces, false, utf8);
    std::vector<std::string> whole = decode({Piece{0, joined}}, false, utf8);
    if (split != whole) std::abort();

    if (!pieces.empty()) {
        std::string rest;
        for (std::size_t i = 1; i < pieces.size(); ++i) rest += pieces[i].bytes;
        checkStringSwallowed(data[0] >> 1, pieces.front().bytes, rest, utf8);
        checkMouseReportSwallowed(pieces.front().bytes, rest, utf8);
    }
    return 0;
}
