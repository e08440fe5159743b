#include "support/screen_fixture.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/text.h"

namespace kalt::test {

ScreenFixture::ScreenFixture(const std::string& name) : name_(name) {
    std::ifstream in(std::string(KALT_FIXTURE_DIR) + "/" + name);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::map<char, std::pair<int, int>> legend;
    std::vector<std::u32string> glyphRows;
    std::vector<std::string> colourRows;
    enum class Section { none, glyphs, colours } section = Section::none;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const bool barred = line.size() >= 2 && line.front() == '|' && line.back() == '|';
        if (line.rfind("legend ", 0) == 0) {
            std::istringstream fields(line.substr(7));
            char key = 0;
            int foreground = 0, background = 0;
            fields >> key >> foreground >> background;
            legend[key] = {foreground, background};
        } else if (line == "glyphs") {
            section = Section::glyphs;
        } else if (line == "colours") {
            section = Section::colours;
        } else if (barred && section == Section::glyphs) {
            glyphRows.push_back(decodeUtf8(line.substr(1, line.size() - 2)));
        } else if (barred && section == Section::colours) {
            colourRows.push_back(line.substr(1, line.size() - 2));
        } else {
            throw std::runtime_error("fixture " + name + ": stray line " + line);
        }
    }
    if (glyphRows.size() != rows || colourRows.size() != rows)
        throw std::runtime_error("fixture " + name + ": needs 25 glyph and 25 colour rows");
    for (int row = 1; row <= rows; ++row) {
        const std::u32string& glyphs = glyphRows[static_cast<std::size_t>(row - 1)];
        const std::string& colours = colourRows[static_cast<std::size_t>(row - 1)];
        if (glyphs.size() != columns || colours.size() != columns)
            throw std::runtime_error("fixture " + name + ": row " + std::to_string(row) + " is not 80 cells");
        for (int column = 1; column <= columns; ++column) {
            const char key = colours[static_cast<std::size_t>(column - 1)];
            const auto colour = legend.find(key);
            if (colour == legend.end()) throw std::runtime_error("fixture " + name + ": no legend for " + key);
            cells_[static_cast<std::size_t>((row - 1) * columns + column - 1)] =
                FixtureCell{glyphs[static_cast<std::size_t>(column - 1)], colour->second.first, colour->second.second};
        }
    }
}

const FixtureCell& ScreenFixture::at(int row, int column) const {
    if (row < 1 || row > rows || column < 1 || column > columns) throw std::out_of_range("fixture cell off the screen");
    return cells_[static_cast<std::size_t>((row - 1) * columns + column - 1)];
}

}  // namespace kalt::test
