// The curses front end: starting the session and painting the rendered grid
// on the standard screen. Every curses call of the game is here or in
// main.cpp.
#include <cstdlib>
#include <ctime>
#include <curses.h>

#include "game.hpp"

void init() {
    initscr();
    SCR_Y = static_cast<std::uint16_t>(getmaxy(stdscr));
    SCR_X = static_cast<std::uint16_t>(getmaxx(stdscr));
    // A failure leaves the grids empty; main reports it after endwin.
    size_grids();
    noecho();
    nodelay(stdscr, TRUE);
    start_color();
    // Pair 0 is asked for like the others; curses keeps its own unless
    // default colours are on, and the floor is then drawn in that.
    init_pair(static_cast<short>(blank_color), COLOR_WHITE, COLOR_WHITE);
    init_pair(static_cast<short>(wall_color), COLOR_BLACK, COLOR_RED);
    init_pair(static_cast<short>(goal_color), COLOR_BLACK, COLOR_GREEN);
    init_pair(static_cast<short>(player_color), COLOR_BLACK, COLOR_YELLOW);
    init_pair(static_cast<short>(border_color), COLOR_WHITE, COLOR_BLUE);
    wattr_on(stdscr, static_cast<attr_t>(COLOR_PAIR(blank_color)), nullptr);
    wclear(stdscr);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

bool cursor_addressable() {
    // Curses draws by moving the cursor to each cell; without an absolute
    // move it can only print every frame as one stream of characters.
    const char* move = tigetstr("cup");
    return move != nullptr && move != reinterpret_cast<const char*>(-1);
}

void draw_maze() {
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
