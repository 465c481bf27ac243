// What the two floor programs of the benchmark share: reading their numbers,
// painting cells in the game's colour pairs, the first screen, and the
// cursor left where the game leaves it. Start with frame_floor.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "game.hpp"
#include "terminal.hpp"

namespace floor_program {

// Starts curses on the terminal as the game does: told no more of the
// window than a width x height field shows and a line beyond it (the
// game's rule, which reads the field's size from SCR_X and SCR_Y).
inline void start_curses(std::uint16_t width, std::uint16_t height) {
    SCR_X = width;
    SCR_Y = height;
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
        tell_screen_size(window.ws_row, window.ws_col);
    }
    initscr();
}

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

// How much of a width x height field the terminal shows, from its top-left.
struct Shown {
    std::size_t x;
    std::size_t y;
    std::size_t lines; // the terminal's size
    std::size_t columns;
};

inline Shown shown(std::size_t width, std::size_t height) {
    const auto lines = static_cast<std::size_t>(std::max(getmaxy(stdscr), 0));
    const auto columns = static_cast<std::size_t>(std::max(getmaxx(stdscr), 0));
    return {std::min(width, columns), std::min(height, lines), lines, columns};
}

// The cursor where the game leaves it, so that the floors' frames send what
// the game's send.
inline void place_cursor(std::size_t width, std::size_t height) {
    const Shown view = shown(width, height);
    if (view.x > 0 && view.y > 0) {
        ::place_cursor(view.x, view.y, view.lines, view.columns);
    }
}

// Paints the visible part of a width x height field once, as the game's
// first frame shows it, and refreshes: row y of the field starts at
// field + y * stride.
inline void draw_first_screen(const char* field, std::size_t stride, std::size_t width,
                              std::size_t height) {
    const Shown view = shown(width, height);
    std::vector<chtype> run(view.x + 1);
    for (std::size_t y = 0; y < view.y; ++y) {
        const char* row = field + y * stride;
        for (std::size_t x = 0; x < view.x; ++x) {
            run[x] = cell(row[x], color_of(row[x]));
        }
        mvwaddchnstr(stdscr, static_cast<int>(y), 0, run.data(), static_cast<int>(view.x));
    }
    place_cursor(width, height);
    wrefresh(stdscr);
}

} // namespace floor_program
