// The game's draw_maze, which paints only what changed, against painting
// every cell of the field every frame: both show the same games (steps, a
// walk to the goal and the next maze, the terminal resized mid-game), frame
// after frame, in two curses screens on two pseudo-terminals of one size.
// Every frame must send the terminal the same bytes, leave the same character
// and colour in every cell of curses' screen, and show the playfield in a
// terminal emulator fed those bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "game.hpp"
#include "game_reset.hpp"
#include "look.hpp"
#include "maze_rows.hpp"
#include "per_cell_draw.hpp"
#include "pty_screen.hpp"

namespace {

struct Size {
    int rows;
    int cols;
};

struct Case {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
};

// All on a 12 x 40 terminal, the bottom-right corner included whenever the
// field reaches it.
constexpr Size terminal{12, 40};
constexpr Case cases[] = {
    {"fills the terminal", 40, 12}, {"larger both ways", 70, 30}, {"smaller both ways", 25, 7},
    {"as wide, shorter", 40, 7},    {"wider, shorter", 60, 7},    {"narrower, as tall", 25, 12},
    {"narrower, taller", 25, 20},   {"one cell", 1, 1},           {"no columns", 0, 5},
};

// What a frame must leave in a cell of curses' screen: the playfield's
// character in its colour pair inside the field, blank floor outside.
chtype expected_cell(int y, int x) {
    if (static_cast<std::size_t>(x) >= SCR_X || static_cast<std::size_t>(y) >= SCR_Y) {
        return ' ';
    }
    const Object& cell =
        rendered[static_cast<std::size_t>(y) * SCR_X + static_cast<std::size_t>(x)];
    return static_cast<chtype>(static_cast<unsigned char>(cell.letter)) |
           static_cast<chtype>(COLOR_PAIR(cell.color));
}

// Where two frames' bytes part, with a little of each from there.
std::string first_difference(const std::string& fast, const std::string& per_cell) {
    std::size_t at = 0;
    while (at < fast.size() && at < per_cell.size() && fast[at] == per_cell[at]) {
        ++at;
    }
    const std::size_t from = at < 16 ? 0 : at - 16;
    return "the terminal is sent other bytes from byte " + std::to_string(at) +
           ":\n  fast:     " + testing::PrintToString(fast.substr(from, 48)) +
           "\n  per cell: " + testing::PrintToString(per_cell.substr(from, 48));
}

// Every cell of the current screen, without moving its cursor.
std::vector<chtype> screen_cells() {
    int cursor_y = 0;
    int cursor_x = 0;
    getyx(stdscr, cursor_y, cursor_x);
    std::vector<chtype> cells;
    for (int y = 0; y < getmaxy(stdscr); ++y) {
        for (int x = 0; x < getmaxx(stdscr); ++x) {
            cells.push_back(mvwinch(stdscr, y, x));
        }
    }
    wmove(stdscr, cursor_y, cursor_x);
    return cells;
}

struct Emulator {
    VTerm* vt;
    VTermScreen* screen;
    explicit Emulator(Size size) {
        vt = vterm_new(size.rows, size.cols);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    ~Emulator() { vterm_free(vt); }
};

int colour(const VTermColor& c) {
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

// The emulator shows the field's visible part in the game's colours, and
// nothing beyond it.
void expect_emulator_shows_field(const Emulator& emulator, Size size) {
    for (int y = 0; y < size.rows; ++y) {
        for (int x = 0; x < size.cols; ++x) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(emulator.screen, VTermPos{y, x}, &cell);
            const char shown = cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
            const bool inside =
                static_cast<std::size_t>(x) < SCR_X && static_cast<std::size_t>(y) < SCR_Y;
            const char letter =
                inside
                    ? playfield[static_cast<std::size_t>(y) * SCR_X + static_cast<std::size_t>(x)]
                    : ' ';
            ASSERT_EQ(shown, letter) << "at " << x << "," << y;
            if (!inside) {
                continue;
            }
            const auto colours = look::colours_of(letter);
            ASSERT_TRUE(colours) << "at " << x << "," << y;
            ASSERT_EQ(colour(cell.fg), colours->fg) << "at " << x << "," << y;
            ASSERT_EQ(colour(cell.bg), colours->bg) << "at " << x << "," << y;
        }
    }
}

// The playfield as rows of characters.
maze_rows::Rows playfield_rows() {
    maze_rows::Rows rows;
    for (std::size_t y = 0; y < SCR_Y; ++y) {
        rows.emplace_back(playfield + y * SCR_X, SCR_X);
    }
    return rows;
}

class Draw : public ::testing::Test {
protected:
    void SetUp() override { setenv("TERMINFO", E2E_TERMINFO, 1); }
    void TearDown() override { stop(); }

    // Two fresh screens of the test's terminal size, set up as the game's.
    void start() {
        stop();
        size = terminal;
        emulator = std::make_unique<Emulator>(terminal);
        per_cell = pty_screen::open_screen(terminal.rows, terminal.cols, "xterm-norep");
        ASSERT_NE(per_cell, nullptr);
        set_up_screen();
        fast = pty_screen::open_screen(terminal.rows, terminal.cols, "xterm-norep");
        ASSERT_NE(fast, nullptr);
        set_up_screen();
    }

    void stop() {
        fast.reset();
        per_cell.reset();
        emulator.reset();
        free_grids();
    }

    // Paints the rendered grid both ways and checks the two frames.
    void check_frame(const char* what) {
        SCOPED_TRACE(what);
        render_maze();
        set_term(per_cell->screen);
        draw_maze_per_cell();
        std::string per_cell_bytes;
        ASSERT_TRUE(pty_screen::take_frame(*per_cell, per_cell_bytes));
        const std::vector<chtype> per_cell_cells = screen_cells();
        set_term(fast->screen);
        draw_maze();
        std::string fast_bytes;
        ASSERT_TRUE(pty_screen::take_frame(*fast, fast_bytes));
        const std::vector<chtype> fast_cells = screen_cells();

        EXPECT_TRUE(fast_bytes == per_cell_bytes) << first_difference(fast_bytes, per_cell_bytes);
        ASSERT_EQ(fast_cells.size(), per_cell_cells.size());
        const int cols = getmaxx(stdscr);
        for (std::size_t i = 0; i < fast_cells.size(); ++i) {
            const int y = static_cast<int>(i) / cols;
            const int x = static_cast<int>(i) % cols;
            ASSERT_EQ(fast_cells[i], per_cell_cells[i]) << "at " << x << "," << y;
            ASSERT_EQ(fast_cells[i], expected_cell(y, x)) << "at " << x << "," << y;
        }
        vterm_input_write(emulator->vt, fast_bytes.data(), fast_bytes.size());
        expect_emulator_shows_field(*emulator, size);
    }

    void resize(Size to) {
        size = to;
        pty_screen::resize(*per_cell, to.rows, to.cols);
        pty_screen::resize(*fast, to.rows, to.cols);
        vterm_set_size(emulator->vt, to.rows, to.cols);
    }

    std::unique_ptr<pty_screen::Screen> per_cell;
    std::unique_ptr<pty_screen::Screen> fast;
    std::unique_ptr<Emulator> emulator;
    Size size = terminal;
};

TEST_F(Draw, SameFramesAsCellByCellWhateverTheFieldAndTerminalSizes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start());
        reset_game();
        SCR_X = c.width;
        SCR_Y = c.height;
        Hole_Div = 5;
        ASSERT_TRUE(size_grids());
        std::srand(17);
        generate_maze();
        ASSERT_NO_FATAL_FAILURE(check_frame("first frame"));
        // Steps: some move the player, some run into walls or edges.
        for (const char key : std::string("wwaddsaw")) {
            inchar = key;
            handle_key();
            ASSERT_NO_FATAL_FAILURE(check_frame("after a key"));
        }
        ASSERT_NO_FATAL_FAILURE(check_frame("nothing changed"));
        // All the way to the goal, out of the terminal's view and into it
        // where the field is larger; the goal brings the next maze.
        const std::string walk = maze_rows::route(playfield_rows());
        for (const char key : walk) {
            inchar = key;
            if (handle_key() == key_goal) {
                orient = orient == 0 ? 1 : 0;
                generate_maze();
            }
            ASSERT_NO_FATAL_FAILURE(check_frame(key == walk.back() ? "the next maze" : "a step"));
        }
        if (walk.empty()) {
            orient = orient == 0 ? 1 : 0;
            generate_maze();
            ASSERT_NO_FATAL_FAILURE(check_frame("the next maze"));
        }
        resize({7, 22});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made smaller"));
        for (const char key : std::string("w") + std::string(30, 'd') + std::string(30, 'a')) {
            inchar = key;
            handle_key();
            ASSERT_NO_FATAL_FAILURE(check_frame("a step on the smaller terminal"));
        }
        resize({20, 75});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made larger"));
        resize(terminal);
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal back to its first size"));
        ASSERT_NO_FATAL_FAILURE(check_frame("nothing changed since"));
    }
}

} // namespace
