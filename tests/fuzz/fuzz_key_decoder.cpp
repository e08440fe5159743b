// Feeds the key decoder arbitrary byte streams in arbitrary pieces with
// arbitrary time gaps, and checks what must hold for any input:
// - every key is one character, or character 0 and a scan code;
// - the decoder never asks to wait longer than the ESC window, and nothing
//   is pending once the window has run out and expire() was called;
// - pieces that arrive with no time between them decode exactly like the
//   same bytes in one read (split reads over a slow link);
// - a terminal string (OSC, DCS, SOS, PM or APC) made of the first piece's
//   bytes, ended by ST, by BEL for OSC, or left open until a pause, gives no
//   key and changes nothing of what the rest of the input decodes to.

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

void checkKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        bool single = key.size() == 1;
        bool scan = key.size() == 2 && key[0] == '\0';
        if (!single && !scan) std::abort();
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
            if (wait > kalt::KeyDecoder::escapeWindowMs) std::abort();
            if (wait >= 0 && now + wait <= next) append(decoder.expire(now + wait));
            now = next;
        }
        append(decoder.feed(piece.bytes, now));
    }
    int wait = decoder.msUntilDeadline(now);
    if (wait > kalt::KeyDecoder::escapeWindowMs) std::abort();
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
    }
    return 0;
}
