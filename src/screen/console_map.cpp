#include "screen/console_map.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "screen/glyphs.h"
#include "screen/keys.h"

namespace kalt {
namespace {

constexpr std::uint8_t fullBlock = 219;

std::optional<int> scanOfVirtualKey(std::uint16_t virtualKey) {
    switch (virtualKey) {
    case vk::home: return scan::home;
    case vk::up: return scan::up;
    case vk::pageUp: return scan::pageUp;
    case vk::left: return scan::left;
    case vk::right: return scan::right;
    case vk::end: return scan::end;
    case vk::down: return scan::down;
    case vk::pageDown: return scan::pageDown;
    case vk::insert: return scan::insert;
    case vk::del: return scan::del;
    default: break;
    }
    if (virtualKey >= vk::f1 && virtualKey < vk::f1 + 10) return scan::f1 + (virtualKey - vk::f1);
    if (virtualKey == vk::f1 + 10) return scan::f11;
    if (virtualKey == vk::f12) return scan::f12;
    return std::nullopt;
}

}  // namespace

ConsoleCell consoleCellOf(const Cell& cell) noexcept {
    int foreground = cell.attr & 15;
    int background = (cell.attr >> 4) & 7;
    char32_t glyph = cp437ToUnicode(cell.ch);
    if (cell.ch == fullBlock) {
        background = foreground;
        glyph = U' ';
    }
    if (glyph == U' ') foreground = 0;
    return {static_cast<char16_t>(glyph), static_cast<std::uint16_t>(foreground | (background << 4))};
}

std::optional<ConsoleFrame::Region> ConsoleFrame::update(const Screen& screen, int rows) {
    Region changed{rows, -1, screenColumns, -1};
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < screenColumns; ++column) {
            const ConsoleCell cell = consoleCellOf(screen.cell(row + 1, column + 1));
            ConsoleCell& shown = shown_[static_cast<std::size_t>(row * screenColumns + column)];
            if (!repaint_ && shown == cell) continue;
            shown = cell;
            changed.top = std::min(changed.top, row);
            changed.bottom = std::max(changed.bottom, row);
            changed.left = std::min(changed.left, column);
            changed.right = std::max(changed.right, column);
        }
    }
    repaint_ = false;
    if (changed.bottom < 0) return std::nullopt;
    return changed;
}

std::string keyOfConsole(const ConsoleKey& key) {
    const bool alt = (key.controlState & (vk::leftAlt | vk::rightAlt)) != 0;
    const bool ctrl = (key.controlState & (vk::leftCtrl | vk::rightCtrl)) != 0;
    const bool shift = (key.controlState & vk::shift) != 0;
    // Keys with a fixed meaning, whatever character the console gives them
    // (ESC may come without one).
    switch (key.virtualKey) {
    case vk::escape: return keys::escape;
    case vk::enter: return keys::enter;
    case vk::back: return keys::backspace;
    case vk::tab: return shift ? keys::scan(scan::backTab) : std::string{"\t"};
    default: break;
    }
    if (auto code = scanOfVirtualKey(key.virtualKey)) return keys::scan(*code);
    if (key.ch == 0) {
        if (ctrl && key.virtualKey == vk::digit2) return keys::scan(scan::ctrlAt);
        return {};
    }
    // Alt without Ctrl is the Alt combination; Ctrl with Alt is AltGr,
    // which types the character.
    if (alt && !ctrl) {
        if (key.ch >= 0x80) return {};
        if (auto code = altScanCode(static_cast<std::uint8_t>(key.ch))) return keys::scan(*code);
        return {};
    }
    if (key.ch == 0x7F) return keys::backspace;  // as the Unix terminals' DEL
    if (key.ch < 0x80) return std::string(1, static_cast<char>(key.ch));
    if (key.ch >= 0xD800 && key.ch <= 0xDFFF) return {};  // half of a character beyond code page 437
    const std::optional<std::uint8_t> byte = unicodeToCp437(key.ch);
    if (!byte) return {};
    return std::string(1, static_cast<char>(*byte));
}

std::string keyOfConsoleMouse(const ConsoleMouse& record, std::uint32_t& heldBefore) {
    const std::uint32_t before = std::exchange(heldBefore, record.buttons);
    const bool press = record.eventFlags == 0 || record.eventFlags == mouse::doubleClick;
    const bool leftAlone = record.buttons == mouse::leftButton;
    const bool leftWasUp = (before & mouse::leftButton) == 0 || record.eventFlags == mouse::doubleClick;
    if (!press || !leftAlone || !leftWasUp) return {};
    if (record.row < 0 || record.row >= screenRows || record.column < 0 || record.column >= screenColumns) return {};
    return keys::click(record.row + 1, record.column + 1);
}

}  // namespace kalt
