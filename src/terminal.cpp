// The curses front end: starting the session and painting the rendered grid
// on the standard screen. Every curses call of the game is here or in
// main.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>

#include "game.hpp"

void init() {
    initscr();
    SCR_Y = static_cast<std::uint16_t>(getmaxy(stdscr));
    SCR_X = static_cast<std::uint16_t>(getmaxx(stdscr));
    // A failure leaves the grids empty; main reports it after endwin.
    size_grids();
    set_up_screen();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void set_up_screen() {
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
}

bool cursor_addressable() {
    // Curses draws by moving the cursor to each cell; without an absolute
    // move it can only print every frame as one stream of characters.
    const char* move = tigetstr("cup");
    return move != nullptr && move != reinterpret_cast<const char*>(-1);
}

namespace {

// Cells painted with one call: a row of the terminal goes in runs of this many.
constexpr std::size_t run_cells = 256;

// Where painting the visible cells one by one would leave the cursor: just
// after the last of them, on the next line when it ends a line, or on the
// last cell itself when that is the screen's bottom-right corner. Curses
// moves the terminal's cursor there, so the frame sends the same bytes.
void place_cursor(std::size_t shown_x, std::size_t shown_y, std::size_t lines,
                  std::size_t columns) {
    std::size_t y = shown_y - 1;
    std::size_t x = shown_x;
    if (x == columns) {
        if (y + 1 < lines) {
            ++y;
            x = 0;
        } else {
            x = columns - 1;
        }
    }
    wmove(stdscr, static_cast<int>(y), static_cast<int>(x));
}

} // namespace

// Paints only what the terminal shows, a run of cells at a time, each in its
// colour pair and nothing else; a cell outside the terminal is never drawn.
// The terminal may have been resized since start-up, so its size is taken
// anew each frame.
void draw_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    const auto lines = static_cast<std::size_t>(std::max(getmaxy(stdscr), 0));
    const auto columns = static_cast<std::size_t>(std::max(getmaxx(stdscr), 0));
    const std::size_t shown_x = std::min(width, columns);
    const std::size_t shown_y = std::min(height, lines);
    chtype run[run_cells];
    chtype shown[run_cells + 1]; // reading the screen back ends with a 0
    for (std::size_t y = 0; y < shown_y; ++y) {
        const Object* row = rendered + y * width;
        for (std::size_t start = 0; start < shown_x; start += run_cells) {
            const std::size_t count = std::min(run_cells, shown_x - start);
            for (std::size_t i = 0; i < count; ++i) {
                const Object& cell = row[start + i];
                run[i] = static_cast<chtype>(static_cast<unsigned char>(cell.letter)) |
                         static_cast<chtype>(COLOR_PAIR(cell.color));
            }
            // A run the screen already holds is left alone, so that the
            // refresh has nothing there to compare.
            wmove(stdscr, static_cast<int>(y), static_cast<int>(start));
            winchnstr(stdscr, shown, static_cast<int>(count));
            if (std::memcmp(run, shown, count * sizeof(chtype)) != 0) {
                waddchnstr(stdscr, run, static_cast<int>(count));
            }
        }
    }
    if (shown_x > 0 && shown_y > 0) {
        place_cursor(shown_x, shown_y, lines, columns);
    }
    wrefresh(stdscr);
}
