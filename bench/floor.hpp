// What the two floor programs of the benchmark share: reading their numbers
// and painting cells in the game's colour pairs with the cursor left where
// the game leaves it. Start with frame_floor.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <curses.h>

#include "game.hpp"

namespace floor_program {

// A whole number from 1 to 65535 as the game takes its settings, or 0 when the
// text is anything else.
inline std::uint16_t setting(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 65535) {
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

inline chtype cell(char letter, std::uint16_t color) {
    return static_cast<chtype>(static_cast<unsigned char>(letter)) |
           static_cast<chtype>(COLOR_PAIR(color));
}

// The cursor where the game leaves it, so that the floors' frames send what
// the game's send.
inline void place_cursor(std::size_t width, std::size_t height) {
    const auto lines = static_cast<std::size_t>(std::max(getmaxy(stdscr), 0));
    const auto columns = static_cast<std::size_t>(std::max(getmaxx(stdscr), 0));
    const std::size_t shown_x = std::min(width, columns);
    const std::size_t shown_y = std::min(height, lines);
    if (shown_x > 0 && shown_y > 0) {
        ::place_cursor(shown_x, shown_y, lines, columns);
    }
}

} // namespace floor_program
