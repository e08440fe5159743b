#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/keys.h"
#include "screen/screen.h"

using namespace kalt;
using namespace std::string_literals;

namespace {

using Keys = std::vector<std::string>;

const std::string up = keys::scan(72), down = keys::scan(80), left = keys::scan(75), right = keys::scan(77);
const std::string home = keys::scan(71), end = keys::scan(79), pageUp = keys::scan(73), pageDown = keys::scan(81);
const std::string ins = keys::scan(82), del = keys::scan(83);
std::string f(int n) { return keys::scan(n <= 10 ? 58 + n : 122 + n); }  // F1-F10 59-68, F11 133, F12 134
std::string alt(int scan) { return keys::scan(scan); }

// Feeds the pieces one after another, 1 ms apart, then lets any window run out.
Keys decode(const std::vector<std::string>& pieces, bool utf8 = true) {
    KeyDecoder decoder{utf8};
    Keys out;
    std::int64_t now = 0;
    for (const std::string& piece : pieces) {
        for (std::string& key : decoder.feed(piece, now)) out.push_back(key);
        ++now;
    }
    for (std::string& key : decoder.expire(now + KeyDecoder::pasteWindowMs)) out.push_back(key);
    EXPECT_FALSE(decoder.pending());
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Keys expected;
};

}  // namespace

TEST(KeyDecoder, DecodesWhatTerminalsSend) {
    const std::vector<Case> cases{
        {"plain letter", {"a"}, {"a"}},
        {"several in one read", {"1a "}, {"1", "a", " "}},
        {"xterm up", {"\x1b[A"}, {up}},
        {"xterm down", {"\x1b[B"}, {down}},
        {"xterm right", {"\x1b[C"}, {right}},
        {"xterm left", {"\x1b[D"}, {left}},
        {"SS3 up", {"\x1bOA"}, {up}},
        {"SS3 left", {"\x1bOD"}, {left}},
        {"ctrl-up modifier dropped", {"\x1b[1;5A"}, {up}},
        {"xterm home", {"\x1b[H"}, {home}},
        {"xterm end", {"\x1b[F"}, {end}},
        {"SS3 home", {"\x1bOH"}, {home}},
        {"SS3 end", {"\x1bOF"}, {end}},
        {"VT220/tmux home", {"\x1b[1~"}, {home}},
        {"VT220/tmux end", {"\x1b[4~"}, {end}},
        {"rxvt home", {"\x1b[7~"}, {home}},
        {"rxvt end", {"\x1b[8~"}, {end}},
        {"insert", {"\x1b[2~"}, {ins}},
        {"delete", {"\x1b[3~"}, {del}},
        {"ctrl-delete", {"\x1b[3;5~"}, {del}},
        {"page up", {"\x1b[5~"}, {pageUp}},
        {"page down", {"\x1b[6~"}, {pageDown}},
        {"SS3 F1-F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {f(1), f(2), f(3), f(4)}},
        {"xterm shift-F1", {"\x1b[1;2P"}, {f(1)}},
        {"rxvt F1-F5", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"}, {f(1), f(2), f(3), f(4), f(5)}},
        {"F6-F10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, {f(6), f(7), f(8), f(9), f(10)}},
        {"F11 F12", {"\x1b[23~\x1b[24~"}, {f(11), f(12)}},
        {"Linux console F1-F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, {f(1), f(2), f(3), f(4), f(5)}},
        {"rxvt ctrl-insert", {"\x1b[2^"}, {ins}},
        {"rxvt shift-delete", {"\x1b[3$"}, {del}},
        {"rxvt shift-up", {"\x1b[a"}, {up}},
        {"rxvt ctrl-left", {"\x1bOd"}, {left}},
        {"back tab", {"\x1b[Z"}, {keys::scan(15)}},
        {"keypad application digits and enter", {"\x1bOq\x1bOy\x1bOM"}, {"1", "9", "\r"}},
        {"alt-q lower", {"\x1bq"}, {alt(16)}},
        {"alt-q upper", {"\x1bQ"}, {alt(16)}},
        {"alt-1", {"\x1b" "1"}, {alt(120)}},
        {"alt with a key without DOS code: swallowed", {"\x1b,x"}, {"x"}},
        {"backspace DEL", {"\x7f"}, {"\b"}},
        {"backspace BS", {"\x08"}, {"\b"}},
        {"tab", {"\t"}, {"\t"}},
        {"return CR", {"\r"}, {"\r"}},
        {"return LF", {"\n"}, {"\r"}},
        {"CR LF is one return", {"\r\n"}, {"\r"}},
        {"CR LF split is one return", {"\r", "\n"}, {"\r"}},
        {"two LF are two returns", {"\n\n"}, {"\r", "\r"}},
        {"LF CR are two returns", {"\n\r"}, {"\r", "\r"}},
        {"CR x LF are three keys", {"\rx\n"}, {"\r", "x", "\r"}},
        {"NUL is Ctrl-@, scan code 3", {std::string("\0a", 2)}, {keys::scan(3), "a"}},
        // Sequences split over reads, as over ssh.
        {"split after ESC", {"\x1b", "[A"}, {up}},
        {"split in parameters", {"\x1b[", "1;5", "A"}, {up}},
        {"split F12", {"\x1b[2", "4~"}, {f(12)}},
        {"split SS3", {"\x1bO", "P"}, {f(1)}},
        {"split Linux console", {"\x1b[", "[", "C"}, {f(3)}},
        {"split UTF-8", {"\xc3", "\xa9"}, {"\x82"}},
        // ESC windows.
        {"lone ESC", {"\x1b"}, {"\x1b"}},
        {"ESC ESC", {"\x1b\x1b"}, {"\x1b", "\x1b"}},
        {"ESC then a sequence", {"\x1b\x1b[A"}, {"\x1b", up}},
        {"ESC O alone is Alt-O", {"\x1bO"}, {alt(24)}},
        {"ESC [ alone is swallowed", {"\x1b["}, {}},
        {"unfinished CSI swallowed", {"\x1b[1;"}, {}},
        // Unknown sequences go whole, without a key.
        {"bracketed paste", {"\x1b[200~hi\x1b[201~"}, {keys::paste("hi")}},
        {"SGR mouse release", {"\x1b[<0;10;5m"}, {}},
        {"X10 mouse release", {"\x1b[M#!\"x"}, {"x"}},
        {"device attributes reply", {"\x1b[?1;2c"}, {}},
        {"unknown tilde code", {"\x1b[99~x"}, {"x"}},
        {"erase display", {"\x1b[2J"}, {}},
        {"kitty key", {"\x1b[97;5u"}, {}},
        {"arrow with a count", {"\x1b[2A"}, {}},
        {"unknown SS3", {"\x1bOZ"}, {}},
        {"overlong parameters", {"\x1b[1111111111111111111111111~z"}, {"z"}},
        {"split unknown", {"\x1b[20", "0~"}, {}},
        {"CSI cut by a control byte", {"\x1b[1\r"}, {"\r"}},
        {"CSI cut by ESC", {"\x1b[1\x1b[B"}, {down}},
        // UTF-8: characters code page 437 holds arrive as that byte.
        {"e acute", {"\xc3\xa9"}, {"\x82"}},
        {"u umlaut", {"\xc3\xbc"}, {"\x81"}},
        {"sharp s", {"\xc3\x9f"}, {"\xe1"}},
        {"light shade", {"\xe2\x96\x91"}, {"\xb0"}},
        {"no-break space", {"\xc2\xa0"}, {"\xff"}},
        {"euro sign not in the code page", {"\xe2\x82\xac"}, {}},
        {"smiley would be a control key", {"\xe2\x98\xba"}, {}},
        {"four-byte character", {"\xf0\x9f\x98\x80"}, {}},
        {"invalid byte", {"\xff" "a"}, {"a"}},
        {"stray continuation", {"\x80" "a"}, {"a"}},
        {"cut-short character", {"\xc3" "a"}, {"a"}},
        {"overlong encoding", {"\xc0\xaf\xe0\x80\xaf"}, {}},
        {"surrogate", {"\xed\xa0\x80"}, {}},
        {"alt with a non-ASCII character", {"\x1b\xc3\xa9" "a"}, {"a"}},
        // Strings (replies, pastes, title reports) are swallowed up to ST, or BEL for OSC.
        {"OSC 52 ended by ST", {"\x1b]52;c;AAAA\x1b\\2"}, {"2"}},
        {"OSC ended by BEL", {"\x1b]11;rgb:0000/0000/0000\x07" "1"}, {"1"}},
        {"DCS ended by ST", {"\x1bP1$r0m\x1b\\1"}, {"1"}},
        {"DCS not ended by BEL", {"\x1bP1\x07" "2\x1b\\3"}, {"3"}},
        {"SOS", {"\x1bX12\x1b\\4"}, {"4"}},
        {"PM", {"\x1b^12\x1b\\4"}, {"4"}},
        {"APC", {"\x1b_G1;2\x1b\\4"}, {"4"}},
        {"string with control and high bytes", {"\x1b]0;\r\n\x03\xc3\xa9\x9c\x07" "a"}, {"a"}},
        {"string split over reads", {"\x1b", "]52;c;", "AA", "AA\x1b", "\\", "2"}, {"2"}},
        {"ESC in a string begins a sequence", {"\x1b]52;c\x1b[A"}, {up}},
        {"ESC ESC in a string", {"\x1bPab\x1b\x1b"}, {"\x1b", "\x1b"}},
        {"unterminated OSC dropped", {"\x1b]52;c;AAAA"}, {}},
        {"lone ESC ] dropped", {"\x1b]"}, {}},
        {"ESC P alone is Alt-P", {"\x1bP"}, {alt(25)}},
        {"ESC X alone is Alt-X", {"\x1bX"}, {alt(45)}},
        {"ESC at the end of a string is the ESC key", {"\x1b_x\x1b"}, {"\x1b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.pieces), c.expected) << c.name;
}

// A byte of a mouse report is never a key: a left press on a cell of the
// screen is the click of that cell, every other report nothing.
TEST(KeyDecoder, TakesMouseReportsWhole) {
    const std::string x10 = "\x1b[M";
    auto raw = [](int button, int column, int row) {
        return std::string{static_cast<char>(button + 32), static_cast<char>(column + 32), static_cast<char>(row + 32)};
    };
    const std::vector<Case> cases{
        {"SGR left press", {"\x1b[<0;10;5M"}, {keys::click(5, 10)}},
        {"SGR press and release", {"\x1b[<0;20;7M\x1b[<0;20;7m"}, {keys::click(7, 20)}},
        {"SGR bottom-right cell", {"\x1b[<0;80;25M"}, {keys::click(25, 80)}},
        {"SGR release", {"\x1b[<0;10;5m"}, {}},
        {"SGR middle button", {"\x1b[<1;10;5M"}, {}},
        {"SGR right button", {"\x1b[<2;10;5M"}, {}},
        {"SGR wheel up and down", {"\x1b[<64;10;5M\x1b[<65;10;5M"}, {}},
        {"SGR drag and movement", {"\x1b[<32;10;5M\x1b[<35;11;5M"}, {}},
        {"SGR shift, alt and ctrl left press", {"\x1b[<4;10;5M\x1b[<8;10;5M\x1b[<16;10;5M"}, {}},
        {"SGR right of the screen", {"\x1b[<0;81;5M"}, {}},
        {"SGR below the screen", {"\x1b[<0;10;26M"}, {}},
        {"SGR cell 0", {"\x1b[<0;0;5M\x1b[<0;10;0M"}, {}},
        {"SGR huge cell", {"\x1b[<0;99999;99999M"}, {}},
        {"SGR too few parameters", {"\x1b[<0;10M"}, {}},
        {"SGR too many parameters", {"\x1b[<0;10;5;1M"}, {}},
        {"SGR with a key on each side", {"1\x1b[<0;1;1M2"}, {"1", keys::click(1, 1), "2"}},
        {"SGR split at every byte", {"\x1b", "[", "<", "0", ";", "1", "0", ";", "5", "M"}, {keys::click(5, 10)}},
        {"SGR split before its end", {"\x1b[<0;3", "0;9M", "a"}, {keys::click(9, 30), "a"}},
        {"SGR cut short by its window", {"\x1b[<0;10;"}, {}},
        {"SGR several in one read", {"\x1b[<0;1;7M\x1b[<0;1;7m\x1b[<0;2;8M"}, {keys::click(7, 1), keys::click(8, 2)}},
        {"X10 left press", {x10 + raw(0, 10, 5)}, {keys::click(5, 10)}},
        {"X10 release and right button", {x10 + raw(3, 10, 5) + x10 + raw(2, 10, 5)}, {}},
        {"X10 wheel", {x10 + raw(64, 10, 5)}, {}},
        {"X10 split at every byte", {x10, raw(0, 1, 2).substr(0, 1), raw(0, 1, 2).substr(1, 1), raw(0, 1, 2).substr(2)},
         {keys::click(2, 1)}},
        {"X10 outside the screen", {x10 + "\x20\xff\xff" + "q"}, {"q"}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.pieces), c.expected) << c.name;
}

TEST(KeyDecoder, TakesAPasteAsOneText) {
    const std::vector<Case> cases{
        {"two lines, CR LF", {"\x1b[200~host.example:23\r\n555-1234 (office)\r\n\x1b[201~"},
         {keys::paste("host.example:23\r555-1234 (office)\r")}},
        {"LF and CR alone", {"\x1b[200~a\nb\rc\r\rd\x1b[201~"}, {keys::paste("a\rb\rc\r\rd")}},
        {"keys around it", {"1\x1b[200~2\x1b[201~3"}, {"1", keys::paste("2"), "3"}},
        {"split across reads", {"\x1b[20", "0~ab", "c\x1b[2", "01~", "x"}, {keys::paste("abc"), "x"}},
        {"split at every byte of its end", {"\x1b[200~a", "\x1b", "[", "2", "0", "1", "~"}, {keys::paste("a")}},
        {"CR LF split across reads", {"\x1b[200~a\r", "\nb\x1b[201~"}, {keys::paste("a\rb")}},
        {"control characters dropped", {"\x1b[200~a\tb\x7f\x08\x01" "c\x00\x1b[201~"s}, {keys::paste("abc")}},
        {"a key's sequence is text", {"\x1b[200~a\x1b[Ab\x1b[201~"}, {keys::paste("a[Ab")}},
        {"a mouse report is text", {"\x1b[200~\x1b[<0;1;1M\x1b[201~"}, {keys::paste("[<0;1;1M")}},
        {"a start of its end that is none", {"\x1b[200~a\x1b[20x\x1b\x1b[201~"}, {keys::paste("a[20x")}},
        {"UTF-8 in code page 437", {"\x1b[200~\xc3\xa9\xe2\x96\x88\xe2\x82\xac\x1b[201~"}, {keys::paste("\x82\xdb")}},
        {"UTF-8 split across reads", {"\x1b[200~\xc3", "\xa9\x1b[201~"}, {keys::paste("\x82")}},
        {"empty", {"\x1b[200~\x1b[201~"}, {}},
        {"an end without a start", {"\x1b[201~z"}, {"z"}},
        {"a paste inside a paste is text", {"\x1b[200~a\x1b[200~b\x1b[201~c"}, {keys::paste("a[200~b"), "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.pieces), c.expected) << c.name;
}

TEST(KeyDecoder, KeepsALongPasteUpToItsLimit) {
    const std::string text(KeyDecoder::longestPaste + 100, 'x');
    EXPECT_EQ(decode({"\x1b[200~" + text + "\x1b[201~1"}),
              (Keys{keys::paste(text.substr(0, KeyDecoder::longestPaste)), "1"}));
}

TEST(KeyDecoder, APasteWaitsLongerForItsEndThanAnEscape) {
    constexpr int window = KeyDecoder::pasteWindowMs;
    static_assert(window > KeyDecoder::escapeWindowMs);
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b[200~ab", 0).empty());
    EXPECT_EQ(decoder.msUntilDeadline(0), window);
    EXPECT_TRUE(decoder.expire(window - 1).empty());
    EXPECT_TRUE(decoder.feed("c", window - 1).empty()) << "still inside the paste";
    // Its end never comes: after the pause what came is the paste, and
    // what follows keys again.
    EXPECT_EQ(decoder.expire(2 * window - 1), Keys{keys::paste("abc")});
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(decoder.feed("1", 2 * window), Keys{"1"});
}

TEST(KeyDecoder, AltWithEveryLetterGivesItsDosScanCode) {
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
    const std::vector<int> codes{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                 33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const char lower = letters[i];
        const char upper = static_cast<char>(lower - 'a' + 'A');
        EXPECT_EQ(decode({std::string{'\x1b', lower}}), Keys{alt(codes[i])}) << lower;
        EXPECT_EQ(decode({std::string{'\x1b', upper}}), Keys{alt(codes[i])}) << upper;
    }
}

TEST(KeyDecoder, NonUtf8TerminalDropsHighBytes) {
    EXPECT_EQ(decode({"\xe9" "a\xc3\xa9"}, false), Keys{"a"});
}

TEST(KeyDecoder, LoneEscIsReportedWhenItsWindowEnds) {
    constexpr int window = KeyDecoder::escapeWindowMs;
    static_assert(window > 0 && window < 50, "ESC must answer within 50 ms");
    KeyDecoder decoder;
    EXPECT_EQ(decoder.msUntilDeadline(0), -1);
    EXPECT_TRUE(decoder.feed("\x1b", 1000).empty());
    EXPECT_EQ(decoder.msUntilDeadline(1000), window);
    EXPECT_EQ(decoder.msUntilDeadline(1000 + window - 1), 1);
    EXPECT_TRUE(decoder.expire(1000 + window - 1).empty());
    EXPECT_EQ(decoder.msUntilDeadline(1000 + window + 1), 0);
    EXPECT_EQ(decoder.expire(1000 + window), Keys{"\x1b"});
    EXPECT_EQ(decoder.msUntilDeadline(1000 + window), -1);
    EXPECT_TRUE(decoder.expire(2000).empty());
}

TEST(KeyDecoder, ByteWithinTheWindowContinuesTheSequence) {
    constexpr int window = KeyDecoder::escapeWindowMs;
    struct Timing {
        std::int64_t second;
        std::string bytes;
        Keys expected;
    };
    const std::vector<Timing> timings{
        {window - 1, "[A", {up}},
        {window, "[A", {"\x1b", "[", "A"}},  // too late: ESC was a key of its own
        {window - 1, "a", {alt(30)}},
        {window, "a", {"\x1b", "a"}},
    };
    for (const Timing& t : timings) {
        KeyDecoder decoder;
        EXPECT_TRUE(decoder.feed("\x1b", 0).empty());
        EXPECT_EQ(decoder.feed(t.bytes, t.second), t.expected) << t.bytes << " at " << t.second;
    }
}

TEST(KeyDecoder, WindowRunsFromTheLastByteOfAPartialSequence) {
    constexpr int window = KeyDecoder::escapeWindowMs;
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b[", 0).empty());
    EXPECT_TRUE(decoder.feed("1;5", 30).empty());
    EXPECT_EQ(decoder.msUntilDeadline(30), window);
    EXPECT_TRUE(decoder.expire(30 + window - 1).empty());
    EXPECT_EQ(decoder.feed("A", 30 + window - 1), Keys{up});
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, AnUnterminatedStringCostsNothingAfterTheWindow) {
    constexpr int window = KeyDecoder::escapeWindowMs;
    for (const char* start : {"\x1b]", "\x1b]52;c;AAAA", "\x1bPq#0", "\x1b_", "\x1b^x", "\x1bX1"}) {
        KeyDecoder decoder;
        EXPECT_TRUE(decoder.feed(start, 0).empty()) << start;
        EXPECT_EQ(decoder.msUntilDeadline(0), window) << start;
        EXPECT_TRUE(decoder.feed("1", window - 1).empty()) << start << ": still inside the string";
        EXPECT_EQ(decoder.feed("2\x1b[A", 2 * window), (Keys{"2", up})) << start;
        EXPECT_FALSE(decoder.pending());
    }
}

TEST(KeyDecoder, NothingPendingAfterCompleteInput) {
    KeyDecoder decoder;
    decoder.feed("a\x1b[A\xc3", 0);  // a partial UTF-8 character needs no window
    EXPECT_EQ(decoder.msUntilDeadline(0), -1);
    EXPECT_EQ(decoder.feed("\xa9", 500), Keys{"\x82"});
}
