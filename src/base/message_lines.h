#pragma once
// The program's own lines on the terminal (its messages, the status lines
// of --play, the host's panel) fit the terminal's width, at most 80
// columns: a longer one goes on in the next line at its last blank within
// the width, indented two more than the line, never inside a word. A word
// longer than the whole width stays whole on a line of its own (a path is
// copied as one piece; the terminal folds it).

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

// The widest a line is made: the 80 columns of the game's own screen.
inline constexpr std::size_t messageWidth = 80;

// How far a continuation line is indented beyond the line it continues.
inline constexpr std::size_t continuationIndent = 2;

// The characters of UTF-8 `text` as the terminal shows them: every byte
// that does not continue a UTF-8 sequence.
std::size_t shownWidth(std::string_view text);

// One line (without its line end) as lines of at most `width` characters.
// A continuation starts with the line's own indentation (its leading
// blanks, at most half the width) and continuationIndent more; the blanks
// where a line is broken are dropped.
std::vector<std::string> wrappedLines(std::string_view line, std::size_t width = messageWidth);

// Every line of `text` (lines ended by '\n'; the last may be unended)
// wrapped as wrappedLines does, each ended by '\n' as in `text`.
std::string wrappedText(std::string_view text, std::size_t width = messageWidth);

// The width lines written to `stream` are wrapped at: the terminal's
// columns when `stream` is a terminal narrower than messageWidth (at
// least 20), messageWidth otherwise.
std::size_t messageColumns(std::FILE* stream);

// writeMessage of `text` wrapped at messageColumns(stream) when `stream`
// is a terminal; into a file or pipe as it is.
void writeWrapped(std::FILE* stream, std::string_view text);

}  // namespace kalt
