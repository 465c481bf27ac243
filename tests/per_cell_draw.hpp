// Painting every cell of the whole field every frame, one curses call
// sequence a cell: the drawing test checks that the game's draw_maze, which
// paints only what changed, puts the same frames on the terminal.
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
