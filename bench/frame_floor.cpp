// The floor of maze's frame: a curses program that does only what every frame
// of the game must do, so that the black-box benchmark can set the game's
// frame beside it. A frame reads at most one key without waiting; "d" and "a"
// step a player along the field's bottom row, painting the two cells a step
// changes; then it refreshes and sleeps 1000000 / FPS microseconds. It first
// draws the visible part of a plain maze of the given size, so that its first
// screen is of the same kind as the game's, and "q" ends it with status 0.
// With "-n", as the game's no-draw mode, it draws and paints nothing: a frame
// is the key read and the sleep.
//
//     frame_floor WIDTH HEIGHT HOLE_DIVISOR FPS [-n]
//
// Start at main.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <curses.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "floor.hpp"
#include "game.hpp"

namespace {

using floor_program::cell;

// Paints one cell; one outside the terminal is skipped, as the game skips it.
void paint(std::size_t x, std::size_t y, char letter, std::uint16_t color) {
    if (wmove(stdscr, static_cast<int>(y), static_cast<int>(x)) != ERR) {
        waddch(stdscr, cell(letter, color));
    }
}

// Wall rows with a gap every hole_divisor cells between full corridors, the
// goal in the top row and the player in the bottom one, as far as they show.
void draw_first_screen(std::size_t width, std::size_t height, std::size_t hole_divisor,
                       std::size_t player_column) {
    const floor_program::Shown view = floor_program::shown(width, height);
    std::vector<char> field(view.x * view.y);
    for (std::size_t y = 0; y < view.y; ++y) {
        char* row = field.data() + y * view.x;
        for (std::size_t x = 0; x < view.x; ++x) {
            const bool wall = y % 2 == 0 && x % hole_divisor != hole_divisor / 2;
            row[x] = wall ? wall_char : blank_char;
        }
        if (y == 0 && view.x > 0) {
            row[0] = goal_char;
        }
        if (y == height - 1 && player_column < view.x) {
            row[player_column] = player_char;
        }
    }
    floor_program::draw_first_screen(field.data(), view.x, width, height);
}

} // namespace

int main(int argc, char** argv) {
    const bool no_draw = argc == 6 && std::string(argv[5]) == "-n";
    if (argc != 5 && !no_draw) {
        std::fprintf(stderr, "usage: frame_floor WIDTH HEIGHT HOLE_DIVISOR FPS [-n]\n");
        return 2;
    }
    const std::size_t width = floor_program::setting(argv[1]);
    const std::size_t height = floor_program::setting(argv[2]);
    const std::size_t hole_divisor = floor_program::setting(argv[3]);
    const std::uint16_t fps = floor_program::setting(argv[4]);
    if (width == 0 || height == 0 || hole_divisor == 0 || fps == 0) {
        std::fprintf(stderr, "frame_floor: every setting must be a number from 1 to 65535\n");
        return 2;
    }
    floor_program::start_curses(static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height));
    set_up_screen();
    const std::size_t bottom_row = height - 1;
    std::size_t column = width / 2;
    if (!no_draw) {
        draw_first_screen(width, height, hole_divisor, column);
    }

    const auto frame_time = static_cast<useconds_t>(1000000 / fps);
    for (;;) {
        const int key = wgetch(stdscr);
        if (key == 'q') {
            break;
        }
        if (no_draw) {
            usleep(frame_time);
            continue;
        }
        std::size_t to = column;
        if (key == 'd' && column + 1 < width) {
            to = column + 1;
        } else if (key == 'a' && column > 0) {
            to = column - 1;
        }
        if (to != column) {
            paint(column, bottom_row, blank_char, blank_color);
            paint(to, bottom_row, player_char, player_color);
            column = to;
            floor_program::place_cursor(width, height);
        }
        wrefresh(stdscr);
        usleep(frame_time);
    }
    endwin();
    return 0;
}
