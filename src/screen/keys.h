#pragma once
// Turns the bytes a terminal sends for key presses into the key texts that
// pollKey returns: one character, or character 0 and the DOS scan code for a
// key without one.
//
// The decoder is pure: bytes go in with the time they arrived (milliseconds
// of any steady clock, passed in by the caller), keys come out. An ESC that
// is not followed by another byte within escapeWindowMs is the ESC key; the
// caller asks msUntilDeadline() how long it may wait for more input and calls
// expire() when that time has come.
//
// Understood: xterm (CSI and SS3 forms, modifier parameters dropped), VT220
// and tmux (ESC [ 1 ~ Home, ESC [ 4 ~ End), rxvt (ESC [ 7 ~ / 8 ~, ESC [ 11 ~
// F1, the ^ $ @ endings, lowercase shifted arrows), the Linux console
// (ESC [ [ A .. E for F1 to F5), application keypad (ESC O p .. y), Alt with
// a letter or digit (ESC then the key). Every other escape sequence is
// swallowed whole, up to its final byte, and gives no key. So are the
// strings a terminal sends in replies and pastes (OSC ESC ], DCS ESC P, SOS
// ESC X, PM ESC ^, APC ESC _), up to their terminator ST (ESC \), or BEL
// for OSC; an ESC inside one that does not begin ST ends it and begins a
// sequence of its own, and one left unterminated is dropped when its window
// runs out (ESC P and ESC X alone then are Alt-P and Alt-X). Ctrl-@ (byte 0)
// is the key without a character of scan code 3, as on DOS. Typed UTF-8
// characters that code page 437 holds give that byte; others are dropped.
//
// Mouse reports, SGR (ESC [ < button ; column ; row M or m) and X10 (ESC [ M
// and three raw bytes), are taken whole, split across reads too, and never
// give a key: a left press without modifiers on a cell of the 80x25 screen
// gives the click text of that cell (keys::click), every other report
// nothing. A bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) gives one paste
// text (keys::paste) of its characters, decoded as typed keys are, with CR,
// LF and CR LF as one line end and control characters dropped; nothing of
// it is a key. The end of a paste may take up to pasteWindowMs between
// reads; a paste whose end never comes ends after that pause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

// DOS scan codes of the keys without a character.
namespace scan {
inline constexpr int f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67, f10 = 68;
inline constexpr int f11 = 133, f12 = 134;
inline constexpr int home = 71, up = 72, pageUp = 73, left = 75, right = 77, end = 79, down = 80, pageDown = 81;
inline constexpr int insert = 82, del = 83, backTab = 15;
inline constexpr int ctrlAt = 3;  // Ctrl-@: character 0, scan code 3 on DOS
}  // namespace scan

// The DOS scan code of Alt with an ASCII letter (either case), a digit, '-'
// or '='; nullopt for any other byte.
std::optional<int> altScanCode(std::uint8_t byte);

class KeyDecoder {
public:
    // Short enough that ESC answers within 50 ms, long enough for a sequence
    // split across reads on a slow link.
    static constexpr int escapeWindowMs = 40;
    // A paste arrives as fast as the link carries it; a pause this long
    // inside one means its end was lost.
    static constexpr int pasteWindowMs = 1000;
    // Characters of a paste beyond these are dropped (a line takes 255).
    static constexpr std::size_t longestPaste = 4096;

    // utf8: whether bytes from 0x80 up are UTF-8; if not, they are dropped.
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    // Bytes read at time nowMs; returns the keys they complete, in order. A
    // pending ESC whose window ended before nowMs is reported first.
    std::vector<std::string> feed(std::string_view bytes, std::int64_t nowMs);

    // Milliseconds from nowMs until expire() must run (0 when due already,
    // at most pasteWindowMs), or -1 when no escape sequence is pending and
    // the caller may wait without a timeout.
    int msUntilDeadline(std::int64_t nowMs) const;

    // Ends a pending escape sequence whose window has run out by nowMs: a
    // lone ESC becomes the ESC key, ESC O becomes Alt-O (and an empty ESC P
    // or ESC X string Alt-P or Alt-X), a paste gives what arrived of it, any
    // other partial sequence or string is dropped.
    std::vector<std::string> expire(std::int64_t nowMs);

    // Whether an escape sequence is waiting for more bytes.
    bool pending() const;

private:
    enum class State { ground, escape, csi, linuxFunction, ss3, mouse, string, stringEscape, paste };

    void take(std::uint8_t byte, std::vector<std::string>& out);
    void takeGround(std::uint8_t byte, std::vector<std::string>& out);
    void takeEscape(std::uint8_t byte, std::vector<std::string>& out);
    void takeCsi(std::uint8_t byte, std::vector<std::string>& out);
    void takeSs3(std::uint8_t byte, std::vector<std::string>& out);
    void takeString(std::uint8_t byte);
    void startPaste();
    void endPaste(std::vector<std::string>& out);
    void takePaste(std::uint8_t byte, bool afterCr, std::vector<std::string>& out);
    void takePasted(std::uint8_t byte, bool afterCr);
    int windowMs() const;  // the pause that ends what is pending
    void takeUtf8(std::uint8_t byte, std::vector<std::string>& out);
    void startUtf8(std::uint8_t byte);
    void appendParameter(std::uint8_t byte);

    bool utf8_;
    State state_ = State::ground;
    std::string sequence_;      // parameter and intermediate bytes after ESC [ or ESC O
    bool overlong_ = false;     // more of them than any key needs: unknown
    int mouseBytesLeft_ = 0;    // the three raw bytes of an X10 mouse report
    std::array<std::uint8_t, 3> mouseBytes_{};
    std::string pasted_;        // the characters of a paste so far
    std::size_t pasteEndMatched_ = 0;  // bytes of a paste's end seen so far
    std::uint8_t stringKind_ = 0; // the byte after ESC that began the string
    bool stringEmpty_ = false;  // no byte of the string's own yet
    std::int64_t lastByteMs_ = 0;
    bool afterCr_ = false;      // the byte before was a carriage return
    char32_t codePoint_ = 0;    // a UTF-8 character being assembled
    char32_t codePointMin_ = 0; // smallest value its length may encode
    int utf8BytesLeft_ = 0;
    bool dropCharacter_ = false; // Alt with a non-ASCII character: swallowed
};

}  // namespace kalt
