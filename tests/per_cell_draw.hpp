// The drawing as the game first did it, one curses call sequence per cell of
// the whole field: the benchmark measures the game's draw_maze against it and
// the drawing test checks that both put the same frame on the terminal.
#pragma once

#include <cstddef>
#include <curses.h>

#include "game.hpp"

inline void draw_maze_per_cell() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const Object& cell = rendered[y * width + x];
            const auto pair = static_cast<attr_t>(COLOR_PAIR(cell.color));
            wattr_on(stdscr, pair, nullptr);
            // A cell outside the terminal fails the move and is skipped.
            if (wmove(stdscr, static_cast<int>(y), static_cast<int>(x)) != ERR) {
                waddch(stdscr, static_cast<chtype>(static_cast<unsigned char>(cell.letter)));
            }
            wattr_off(stdscr, pair, nullptr);
        }
    }
    wrefresh(stdscr);
}
