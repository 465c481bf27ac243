// The terminal front end. First the game's draw_maze, which paints only what
// changed, against painting every cell of the field every frame: both show
// the same games (steps, a walk to the goal and the next maze, the terminal
// resized mid-game), frame after frame, in two curses screens on two
// pseudo-terminals of one size, each screen of the size the game tells
// curses. Every frame must send the terminal the same bytes, leave the same
// character and colour in every cell of curses' screen, and show the
// playfield in a terminal emulator of the terminal's size fed those bytes,
// with nothing beyond the field.
// Then the real game end to end: the maze in its shape and colours, clipped
// to the terminal, for fields larger and smaller than it (the command line's
// largest and wrapped sizes among them); the default size, the window's or
// the one LINES and COLUMNS give, and a size past what curses holds; terminal
// descriptions without colour, with few cursor moves, unknown or unset; and
// the terminal facts the start check reads, each reaching it from the real
// terminal: standard input and output a terminal, the same one and each
// open the right way. And the description's trial in its child: SIGCHLD
// inherited ignored, one descriptor free, no child to be had, a slow read,
// a stop or an ending signal during it, and a data limit that leaves it
// short of memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "game.hpp"
#include "game_reset.hpp"
#include "harness.hpp"
#include "look.hpp"
#include "maze_rows.hpp"
#include "memory.hpp"
#include "per_cell_draw.hpp"
#include "pty_screen.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"
#include "terminal.hpp"

// In a sanitizer build this program, which calls curses itself (reading
// every description of the database as the game does), is leak-checked
// less what curses keeps inside its own calls, as the game is.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0:suppressions=" E2E_LSAN_SUPPRESSIONS;
}

namespace {

struct Size {
    int rows;
    int cols;
};

struct DrawCase {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
};

// All on a 12 x 40 terminal, the bottom-right corner included whenever the
// field reaches it.
constexpr Size terminal{12, 40};
constexpr DrawCase draw_cases[] = {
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

// The emulator shows the field's visible part in the game's colours, and
// nothing beyond it.
void expect_emulator_shows_field(const e2e::Emulator& emulator, Size size) {
    for (int y = 0; y < size.rows; ++y) {
        for (int x = 0; x < size.cols; ++x) {
            const e2e::Cell cell = e2e::cell(emulator, y, x);
            const char shown = cell.ch;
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
            ASSERT_EQ(cell.fg, colours->fg) << "at " << x << "," << y;
            ASSERT_EQ(cell.bg, colours->bg) << "at " << x << "," << y;
        }
    }
}

class Draw : public ::testing::Test {
protected:
    void SetUp() override { setenv("TERMINFO", E2E_TERMINFO, 1); }
    void TearDown() override { stop(); }

    // Two fresh screens on terminals of the test's size, each as large as
    // the game tells curses for the field (SCR_X x SCR_Y), set up as the
    // game's.
    void start() {
        size = terminal;
        emulator = std::make_unique<e2e::Emulator>();
        e2e::start_emulator(*emulator, terminal.rows, terminal.cols);
        tell_screen_size(static_cast<std::size_t>(terminal.rows),
                         static_cast<std::size_t>(terminal.cols));
        per_cell = pty_screen::open_screen(terminal.rows, terminal.cols, "xterm-norep", true);
        ASSERT_NE(per_cell, nullptr);
        set_up_screen();
        fast = pty_screen::open_screen(terminal.rows, terminal.cols, "xterm-norep", true);
        ASSERT_NE(fast, nullptr);
        set_up_screen();
        unsetenv("LINES");
        unsetenv("COLUMNS");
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
        // Curses' screen: the field and a line beyond it, within the terminal.
        EXPECT_EQ(getmaxy(stdscr), std::max(1, std::min(size.rows, static_cast<int>(SCR_Y) + 1)));
        EXPECT_EQ(cols, std::max(1, std::min(size.cols, static_cast<int>(SCR_X) + 1)));
        for (std::size_t i = 0; i < fast_cells.size(); ++i) {
            const int y = static_cast<int>(i) / cols;
            const int x = static_cast<int>(i) % cols;
            ASSERT_EQ(fast_cells[i], per_cell_cells[i]) << "at " << x << "," << y;
            ASSERT_EQ(fast_cells[i], expected_cell(y, x)) << "at " << x << "," << y;
        }
        e2e::feed(*emulator, fast_bytes);
        expect_emulator_shows_field(*emulator, size);
    }

    void resize(Size to) {
        size = to;
        for (pty_screen::Screen* screen : {per_cell.get(), fast.get()}) {
            pty_screen::resize(*screen, to.rows, to.cols);
            fit_screen(static_cast<std::size_t>(to.rows), static_cast<std::size_t>(to.cols));
        }
        e2e::resize_emulator(*emulator, to.rows, to.cols);
    }

    std::unique_ptr<pty_screen::Screen> per_cell;
    std::unique_ptr<pty_screen::Screen> fast;
    std::unique_ptr<e2e::Emulator> emulator;
    Size size = terminal;
};

TEST_F(Draw, SameFramesAsCellByCellWhateverTheFieldAndTerminalSizes) {
    for (const DrawCase& c : draw_cases) {
        SCOPED_TRACE(c.name);
        stop();
        reset_game();
        SCR_X = c.width;
        SCR_Y = c.height;
        Hole_Div = 5;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(fitted_field());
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
                ASSERT_TRUE(next_maze());
            }
            ASSERT_NO_FATAL_FAILURE(check_frame(key == walk.back() ? "the next maze" : "a step"));
        }
        if (walk.empty()) {
            ASSERT_TRUE(next_maze());
            ASSERT_NO_FATAL_FAILURE(check_frame("the next maze"));
        }
        resize({7, 22});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made smaller"));
        for (const char key : std::string("w") + std::string(30, 'd') + std::string(30, 'a')) {
            inchar = key;
            handle_key();
            ASSERT_NO_FATAL_FAILURE(check_frame("a step on the smaller terminal"));
        }
        // One way at a time: the columns or rows newly in sight are painted.
        resize({7, 60});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made wider alone"));
        resize({20, 60});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made taller alone"));
        resize({20, 75});
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal made larger"));
        resize(terminal);
        ASSERT_NO_FATAL_FAILURE(check_frame("terminal back to its first size"));
        ASSERT_NO_FATAL_FAILURE(check_frame("nothing changed since"));
    }
}

// The colour pairs set_up_screen gives curses are the look's: each cell
// character's, the floor's being curses' own pair 0, and the border pair's,
// which no frame shows.
TEST(Screen, EveryColourPairIsSetUpInTheLooksColours) {
    setenv("TERMINFO", E2E_TERMINFO, 1);
    const auto screen = pty_screen::open_screen(terminal.rows, terminal.cols, e2e::test_term);
    ASSERT_NE(screen, nullptr);
    set_up_screen();
    std::vector<look::Colours> pairs(std::begin(look::shown_colours),
                                     std::end(look::shown_colours));
    pairs.push_back(look::border_colours);
    for (const look::Colours& colours : pairs) {
        SCOPED_TRACE(testing::Message() << "pair " << colours.pair);
        short fg = -1;
        short bg = -1;
        ASSERT_EQ(pair_content(static_cast<short>(colours.pair), &fg, &bg), OK);
        EXPECT_EQ(fg, colours.fg);
        EXPECT_EQ(bg, colours.bg);
    }
}

// The field from the terminal's top-left corner in the game's colours, as far
// as the terminal shows it, and nothing beyond it (nothing in the border
// pair either), whether the field is smaller or larger than the terminal,
// either way. Where the field has no holes every cell is known, the bottom
// right one included.
TEST(Screen, TheFieldIsDrawnInItsShapeAndColoursClippedToTheTerminal) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Size terminal;
        int width;
        int height;
        int holes;          // in each row
        int player_row;     // where the whole maze is in view, or -1
        bool solid = false; // no holes: e2e::solid_walls
    };
    const Case cases[] = {
        {"smaller both ways", {"30", "9", "5", "500"}, {12, 40}, 30, 9, 6, 8},
        // No holes: the goal at the top-left, the player far below.
        {"larger both ways", {"100", "41", "200", "500"}, {11, 30}, 100, 41, 0, -1, true},
        // Far larger than the terminal, yet small in memory.
        {"far wider, one row", {"65535", "1"}, {24, 80}, 65535, 1, 1638, -1},
        {"one column, far taller", {"1", "65535"}, {24, 80}, 1, 65535, 0, -1},
        // The command line wraps the width modulo 65536.
        {"wider by a wrapped width", {"100000", "24"}, {24, 80}, 34464, 24, 861, -1},
    };
    // A failed wait ends its case alone.
    const auto expect_drawn = [](const Case& c) {
        auto term = e2e::launch_game(c.args, e2e::Options{c.terminal.rows, c.terminal.cols});
        ASSERT_NE(term, nullptr);
        const std::vector<std::string> field =
            c.solid ? e2e::solid_walls(c.width, c.height) : std::vector<std::string>{};
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return term->altscreen && e2e::maze_on_screen(*term, c.width, c.height, c.holes) &&
                   (c.player_row < 0 ||
                    e2e::maze_shown(*term, c.width, c.height, c.player_row, 0)) &&
                   (!c.solid || e2e::shows_field(*term, field));
        })) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::coloured_as_the_game_draws(*term, c.width, c.height));
        // Beyond the field nothing is drawn.
        for (int y = 0; y < c.terminal.rows; ++y) {
            for (int x = 0; x < c.terminal.cols; ++x) {
                if (x >= c.width || y >= c.height) {
                    EXPECT_EQ(e2e::cell(*term, y, x).ch, ' ') << x << "," << y;
                }
                const e2e::Cell shown = e2e::cell(*term, y, x);
                EXPECT_FALSE(look::in_border_colours(shown.fg, shown.bg))
                    << "nothing is drawn in the border pair";
            }
        }
        if (c.solid) {
            for (int y = 0; y < std::min(c.height, c.terminal.rows); ++y) {
                EXPECT_EQ(e2e::row_text(*term, y),
                          field[static_cast<std::size_t>(y)].substr(
                              0, static_cast<std::size_t>(c.terminal.cols)))
                    << "row " << y;
            }
            const int bottom = c.terminal.rows - 1;
            const int right = c.terminal.cols - 1;
            if (bottom < c.height && right < c.width) {
                const char expected =
                    field[static_cast<std::size_t>(bottom)][static_cast<std::size_t>(right)];
                const e2e::Cell corner = e2e::cell(*term, bottom, right);
                EXPECT_EQ(corner.ch, expected);
                EXPECT_EQ(corner.bg, look::colours_of(expected)->bg);
            }
        }
        EXPECT_FALSE(term->exited) << e2e::screen_print(*term);
        EXPECT_FALSE(e2e::screen_contains(*term, "maze:")) << e2e::screen_print(*term);
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::restored(*term));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_drawn(c);
    }
}

// Without a size on the command line the field is the terminal's size: its
// window's, or the one LINES and COLUMNS give, which curses takes before the
// window's. Curses keeps sizes in a signed 16-bit type: a start on a window
// past 32767 rows or columns, or told so by LINES or COLUMNS, is refused
// with a message that names the size, before the terminal is touched. Up to
// the limit the game plays.
TEST(Screen, TheTerminalsSizeIsTheDefaultAndPastWhatCursesHoldsIsRefused) {
    struct Case {
        const char* name;
        std::string commands; // run by the shell before the game
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        int cols; // the field played, or the size refused
        int rows;
        int holes; // in each row of the field played, or -1: refused
    };
    const std::vector<std::string> field_30x9{"30", "9", "5", "60"};
    const Case cases[] = {
        {"the window's size", "", {}, {}, 80, 24, 80 / default_hole_div},
        {"LINES and COLUMNS", "", {{"LINES", "9"}, {"COLUMNS", "30"}}, {"5"}, 30, 9, 30 / 5},
        {"LINES=32767", "", {{"LINES", "32767"}}, field_30x9, 30, 9, 6},
        {"LINES=32768", "", {{"LINES", "32768"}}, field_30x9, 80, 32768, -1},
        {"COLUMNS=65535", "", {{"COLUMNS", "65535"}}, field_30x9, 65535, 24, -1},
        {"a window 40000 rows high", "stty rows 40000;", {}, field_30x9, 80, 40000, -1},
        {"a window 65535 columns wide", "stty cols 65535;", {}, field_30x9, 65535, 24, -1},
    };
    // A failed wait ends its case alone.
    const auto expect_started_or_refused = [](const Case& c) {
        e2e::Options options;
        options.env.insert(options.env.end(), c.env.begin(), c.env.end());
        auto term = c.commands.empty() ? e2e::launch_game(c.args, options)
                                       : e2e::launch(e2e::after_shell(c.commands, c.args), options);
        ASSERT_NE(term, nullptr);
        if (c.holes >= 0) {
            ASSERT_TRUE(e2e::wait_settled(*term, [&] {
                return e2e::maze_shown(*term, c.cols, c.rows, c.rows - 1, 0);
            })) << e2e::screen_print(*term);
            EXPECT_TRUE(e2e::maze_on_screen(*term, c.cols, c.rows, c.holes))
                << e2e::screen_print(*term);
            EXPECT_TRUE(e2e::coloured_as_the_game_draws(*term, c.cols, c.rows));
            e2e::type(*term, "q");
            EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        } else {
            EXPECT_EQ(e2e::wait_exit(*term), status_error);
            EXPECT_EQ(term->output, e2e::as_sent({e2e::too_large_for_curses(c.cols, c.rows)}));
        }
        EXPECT_TRUE(e2e::restored(*term));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_started_or_refused(c);
    }
}

// Curses is told of the field's visible part and a line beyond it from the
// start: in a window of the most rows curses holds, or of the most columns,
// set on the game's terminal alone by stty (the emulator keeps 80 x 24), a
// 30 x 9 field costs what it costs in an 80 x 24 window. Curses' screens for
// the whole window would take some 80 MB more.
TEST(Screen, AStartInAHugeWindowCostsWhatTheFieldCosts) {
    struct Memory {
        long rss = -1;
        long data = -1;
    };
    // The game's memory once its field is up, then "q".
    const auto memory_in = [](const std::string& window) {
        Memory memory;
        auto term = e2e::launch(e2e::after_shell(window, {"30", "9", "200", "60"}));
        EXPECT_NE(term, nullptr);
        if (term == nullptr) {
            return memory;
        }
        EXPECT_TRUE(e2e::wait_settled(*term, [&] {
            return e2e::shows_field(*term, e2e::solid_walls(30, 9));
        })) << e2e::screen_print(*term);
        memory.rss = e2e::status_kb(term->pid, "VmRSS");
        memory.data = e2e::status_kb(term->pid, "VmData");
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        EXPECT_TRUE(e2e::restored(*term));
        return memory;
    };
    const Memory usual = memory_in("");
    ASSERT_GT(usual.rss, 0);
    ASSERT_GT(usual.data, 0);
    const std::string most = std::to_string(curses_size_max);
    for (const std::string& window :
         {"stty rows " + most + " cols 200;", "stty rows 200 cols " + most + ";"}) {
        SCOPED_TRACE(window);
        const Memory huge = memory_in(window);
        EXPECT_GT(huge.rss, 0);
        EXPECT_LT(huge.rss, usual.rss + e2e::memory_slack_kb);
        EXPECT_LT(huge.data, usual.data + e2e::memory_slack_kb);
    }
}

// Curses sets the terminal's scroll region to its screen, here the field's
// 10 rows, and the region outlives the game: once the game has quit, lines
// a shell prints from the fifth row on scroll the whole window, not only the
// rows the field took.
TEST(Screen, AfterTheGameTheWholeWindowScrolls) {
    auto term = e2e::launch_game({"30", "9", "5", "60"});
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
        << e2e::screen_print(*term);
    e2e::type(*term, "q");
    ASSERT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::whole_window_scrolls(*term)) << e2e::screen_print(*term);
}

TEST(Screen, HiddenPartOfTheFieldIsStillPlayed) {
    // Wider than the terminal, without holes: the player walks along the
    // corridor above the start, out of sight and part of the way back.
    auto term = e2e::launch_game({"100", "9", "200", "500"}, e2e::Options{11, 30});
    std::vector<std::string> field = e2e::solid_walls(100, 9);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
    e2e::type(*term, std::string("w").append(60, 'd'));
    field[8][0] = ' ';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << "the player is out of sight\n"
        << e2e::screen_print(*term);
    // From column 60, 35 steps back lead to column 25, in sight again.
    e2e::type(*term, std::string(35, 'a'));
    field[7][25] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

e2e::Options on_terminal(const std::string& name) {
    e2e::Options options;
    options.term = name;
    return options;
}

// The test terminfo directory stays in TERMINFO for these: curses searches it
// first and the system's descriptions after it.
TEST(Terminals, WithoutColourTheMazeShowsByItsCharactersAlone) {
    auto term = e2e::launch_game({"30", "9", "5", "60"}, on_terminal("vt100"));
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
        << e2e::screen_print(*term);
    for (int y = 0; y < term->rows; ++y) {
        for (int x = 0; x < term->cols; ++x) {
            const e2e::Cell cell = e2e::cell(*term, y, x);
            EXPECT_EQ(cell.fg, e2e::default_color) << x << "," << y;
            EXPECT_EQ(cell.bg, e2e::default_color) << x << "," << y;
        }
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// A terminal the game cannot drive is refused from what its description
// says, before the terminal is touched: not one byte reaches it but the
// message.
TEST(Terminals, ATerminalTheGameCannotDriveIsRefusedWithTheTerminalUntouched) {
    e2e::Options unset;
    unset.term = "";
    e2e::Options empty;
    empty.term = "";
    empty.env.emplace_back("TERM", "");
    const struct {
        const char* name;
        e2e::Options options;
        std::string message;
    } cases[] = {
        {"unset", unset, e2e::no_terminal_type},
        {"empty", empty, e2e::unknown_terminal("")},
        {"unknown", on_terminal("no-such-terminal"), e2e::unknown_terminal("no-such-terminal")},
        {"without cursor moves", on_terminal("dumb"), e2e::no_cursor("dumb")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto term = e2e::launch_game({"30", "9", "5", "60"}, c.options);
        EXPECT_EQ(e2e::wait_exit(*term), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({c.message}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// A TERM holding control sequences (the alternate screen, a hidden cursor,
// a cleared screen) is repeated escaped: not one ESC reaches the terminal.
TEST(Terminals, ATerminalTypeHoldingControlsIsShownAsText) {
    const std::string type = "\x1b[?1049h\x1b[?25l\x1b[2J\x9b" + std::string(80, 'x');
    e2e::Options options = on_terminal(type);
    auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(e2e::wait_exit(*term), status_error);
    EXPECT_EQ(term->output, e2e::as_sent({e2e::unknown_terminal(shown_as_text(type))}));
    EXPECT_EQ(term->output.find('\x1b'), std::string::npos) << testing::PrintToString(term->output);
    EXPECT_TRUE(e2e::restored(*term));
}

// Hard-copy (lpr, tty33) and generic (unknown, ibm327x) terminals are known:
// refused as unable to move the cursor, as dumb is. With no descriptor free
// to open a description with, the start says so rather than that the
// terminal is unknown.
TEST(Terminals, HardCopyGenericAndNoDescriptorAreRefusedEachForItsReason) {
    const struct {
        std::string name;
        std::string commands;
        std::string message;
    } cases[] = {
        {"lpr", "", e2e::no_cursor("lpr")},
        {"tty33", "", e2e::no_cursor("tty33")},
        {"unknown", "", e2e::no_cursor("unknown")},
        {"ibm327x", "", e2e::no_cursor("ibm327x")},
        {e2e::test_term, "ulimit -n 3;", e2e::refusal_line(Refusal::no_descriptor)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.commands);
        if (!c.commands.empty() && (!pty_run::emulator.empty() || MAZE_STATIC_BUILD == 0)) {
            continue; // the emulator, or the loader of a dynamic game, needs descriptors itself
        }
        auto term =
            e2e::launch(e2e::after_shell(c.commands, {"30", "9", "5", "60"}), on_terminal(c.name));
        ASSERT_NE(term, nullptr);
        EXPECT_EQ(e2e::wait_exit(*term), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({c.message}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// The stack a process starts with holds its environment: with 100 KB of it
// under a 200 KiB stack limit, too little is left for curses' reader of
// descriptions, and the start is refused naming the stack, before any
// description is tried or loaded.
TEST(Terminals, ASmallStackWithALargeEnvironmentIsRefusedForTheStack) {
    if (!e2e::limits_reach_the_game()) {
        GTEST_SKIP() << e2e::unlimited_under_emulator;
    }
    e2e::Options options;
    options.env.emplace_back("MAZE_TEST_FILLER", std::string(100000, 'x'));
    auto term = e2e::launch(e2e::after_shell("ulimit -s 200;", {"30", "9", "5", "60"}), options);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(e2e::wait_exit(*term), status_error);
    EXPECT_EQ(term->output,
              e2e::as_sent({e2e::refusal_line(Refusal::no_stack_for_description, {"200"})}));
    EXPECT_TRUE(e2e::restored(*term));
}

// Every description of the system's database (toe -a, with ncurses-term)
// through the game's own reading of it, in this one process: each is known,
// and each either starts or is refused as unable to move the cursor; every
// hard-copy (hc) and generic (gn) one, as infocmp shows its flags, is
// refused so.
TEST(Terminals, EveryDescriptionOfTheDatabaseStartsOrCannotMoveTheCursor) {
    const shell::Result listed = shell::run("toe -a");
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::set<std::string> names;
    for (const std::string& line : shell::lines_of(listed.output)) {
        if (!line.empty() && line[0] != '#') {
            names.insert(line.substr(0, line.find_first_of(" \t")));
        }
    }
    const shell::Result flagged =
        shell::run("toe -a | grep -v '^#' | cut -f1 | sort -u | while read -r name; do "
                   "infocmp -1 \"$name\" | grep -Eq '^\\s(hc|gn),$' && echo \"$name\"; done");
    const std::vector<std::string> cannot_move = shell::lines_of(flagged.output);
    // The hard-copy lpr and the generic unknown are ncurses-term's and
    // ncurses-base's.
    ASSERT_TRUE(names.contains("lpr") && names.contains("unknown")) << listed.output;
    ASSERT_TRUE(std::find(cannot_move.begin(), cannot_move.end(), "lpr") != cannot_move.end() &&
                std::find(cannot_move.begin(), cannot_move.end(), "unknown") != cannot_move.end())
        << flagged.output;
    const Settings settings{30, 9, 5, 60};
    const MemoryFigures memory{false, 8 << 20, no_limit, no_limit};
    const auto verdict = [&](const std::string& name) {
        TerminalCheck check;
        check.terminal = check.same_terminal = true;
        check.input_readable = check.output_writable = true;
        check.descriptor_free = check.term_set = true;
        check.term = name;
        std::string restore;
        read_description(name.c_str(), check, restore);
        EXPECT_TRUE(check.known) << name;
        return check_start(settings, check, memory).refusal;
    };
    std::size_t started = 0;
    for (const std::string& name : names) {
        const Refusal refusal = verdict(name);
        EXPECT_TRUE(refusal == Refusal::none || refusal == Refusal::no_cursor)
            << name << ": " << refusal_message(refusal);
        started += refusal == Refusal::none ? 1 : 0;
    }
    for (const std::string& name : cannot_move) {
        EXPECT_EQ(verdict(name), Refusal::no_cursor) << name;
    }
    EXPECT_GT(started, names.size() / 2);
}

// The test terminal's compiled description, whole.
std::string test_description() {
    return shell::read_file(std::string(E2E_TERMINFO) + "/x/" + e2e::test_term);
}

// What became of the game on the test terminal whose description is the
// bytes given, in a TERMINFO folder of their own: refused, with its status
// and all it sent, or played ("q" typed once it has drawn, and its status).
// Never a signal or a hang.
struct DescriptionRun {
    bool played = false;
    int status = -1;
    std::string output;
    bool restored = false; // the terminal as it was once the game had ended
};
// The game started by the shell given once it has run the commands: what
// goes before the game's own words.
std::vector<std::string> shell_first(const char* shell, const std::string& commands) {
    return {shell, "-c", commands + " exec \"$0\" \"$@\""};
}

// A TERMINFO folder of the test's own holding the test terminal's
// description as the bytes given, removed with it.
struct DescriptionFolder {
    const TempDir scratch;
    const std::string directory = scratch.path.string();
    explicit DescriptionFolder(const std::string& bytes) {
        EXPECT_FALSE(scratch.path.empty());
        std::filesystem::create_directory(directory + "/x");
        std::FILE* file = std::fopen(description().c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    DescriptionFolder(const DescriptionFolder&) = delete;
    DescriptionFolder& operator=(const DescriptionFolder&) = delete;
    std::string description() const { return directory + "/x/" + e2e::test_term; }
};

// The game on a 30 x 9 field with the folder's description, started by
// the words before it (none: itself).
std::unique_ptr<e2e::Terminal> launch_on(const DescriptionFolder& folder,
                                         const std::vector<std::string>& before = {},
                                         const std::string& cgroup_procs = "") {
    e2e::Options options;
    options.cgroup_procs = cgroup_procs;
    options.env.emplace_back("TERMINFO", folder.directory);
    // The leak check stops the process with ptrace itself, which a process
    // strace traces cannot be.
    options.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const std::vector<std::string> args{"30", "9", "5", "60"};
    std::vector<std::string> argv = before;
    for (const std::vector<std::string>& words : {e2e::game_command(), args}) {
        argv.insert(argv.end(), words.begin(), words.end());
    }
    return before.empty() ? e2e::launch_game(args, options) : e2e::launch(argv, options);
}

// What became of the game: refused, with its status and all it sent, or
// played ("q" typed once it has drawn, and its status).
DescriptionRun run_outcome(std::unique_ptr<e2e::Terminal> term) {
    DescriptionRun run;
    if (term == nullptr) {
        ADD_FAILURE() << "the game did not start";
        return run;
    }
    EXPECT_TRUE(e2e::wait_until(*term, [&] {
        return term->exited || e2e::ever_sent(*term, wall_char);
    })) << testing::PrintToString(term->output);
    run.played = !term->exited;
    if (run.played) {
        e2e::type(*term, "q");
    }
    run.status = e2e::wait_exit(*term);
    run.output = term->output;
    run.restored = e2e::restored(*term);
    return run;
}

DescriptionRun run_on_description(const std::string& bytes,
                                  const std::vector<std::string>& before = {}) {
    const DescriptionFolder folder(bytes);
    return run_outcome(launch_on(folder, before));
}

// The terminal as a refusal of the description leaves it: its message
// alone, with status 1.
std::string damaged_description() {
    return e2e::as_sent({e2e::refusal_line(Refusal::damaged_description, {e2e::test_term})});
}
std::string unknown_description() {
    return e2e::as_sent({e2e::unknown_terminal(e2e::test_term)});
}

// Where in a compiled description its parts begin: the header's six 16-bit
// counts, then the names, the flags, the numbers (aligned), the strings'
// offsets, the string table, then the extended capabilities.
struct DescriptionParts {
    std::size_t offsets;
    std::size_t table;
    std::size_t extended;
};
DescriptionParts parts_of(const std::string& whole) {
    const auto count = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(whole[at]) |
                                        static_cast<unsigned char>(whole[at + 1]) << 8);
    };
    const std::size_t offsets = ((12 + count(2) + count(4) + 1) & ~std::size_t{1}) + 2 * count(6);
    const std::size_t table = offsets + 2 * count(8);
    return {offsets, table, (table + count(10) + 1) & ~std::size_t{1}};
}

// Bytes given in hexadecimal digits.
std::string from_hex(const char* digits) {
    std::string bytes;
    for (; digits[0] != '\0' && digits[1] != '\0'; digits += 2) {
        bytes += static_cast<char>(std::stoi(std::string(digits, 2), nullptr, 16));
    }
    return bytes;
}

// The test terminal's description with its extended strings damaged where
// curses crashed on them, from start_color, when the game loaded it itself.
std::string crashing_description() {
    std::string damaged = test_description();
    damaged.replace(
        parts_of(damaged).extended + 357, 40,
        from_hex(
            "569456e793d65bc9607564bd5dbe6043dd7c7259ec1ef3dcf00f22027963a22275066b2a3da68aeb"));
    return damaged;
}

// A damaged compiled description is refused with its message alone, with
// not one byte of it sent to the terminal: where curses reports the damage
// ("corrupt data found") or crashes on it (as it did, from start_color,
// after sending the restore of a screen it had never taken), the
// description is damaged; where curses takes it for no description at all
// (its header, or the file cut short), the terminal type is unknown. Forty
// random bytes at a random place, for many seeds, are refused so or played.
TEST(Terminals, ADamagedDescriptionIsRefusedOrPlayedNeverACrash) {
    const std::string whole = test_description();
    ASSERT_GT(whole.size(), 3000u);
    const auto [offsets, table, extended] = parts_of(whole);
    const auto pattern = [](unsigned step, unsigned first) {
        std::string bytes;
        for (unsigned i = 0; i < 40; ++i) {
            bytes += static_cast<char>((i * step + first) & 0xffu);
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::size_t at;
        std::string bytes;
        std::string refused; // "": played
    } fixed[] = {
        {"the strings' offsets scrambled", offsets, pattern(37, 11), damaged_description()},
        {"the strings' offsets scrambled further on", offsets + 200, pattern(91, 5),
         damaged_description()},
        {"the header's counts", 2, std::string(10, '\x7f'), unknown_description()},
        {"the extended part's header", extended, pattern(37, 11), unknown_description()},
        {"a string table of zeros", table + 40, std::string(40, '\0'), ""},
    };
    {
        SCOPED_TRACE("the extended strings, where curses crashed from start_color");
        const DescriptionRun run = run_on_description(crashing_description());
        EXPECT_FALSE(run.played);
        EXPECT_EQ(run.status, status_error);
        EXPECT_EQ(run.output, damaged_description());
    }
    for (const auto& c : fixed) {
        SCOPED_TRACE(c.what);
        std::string damaged = whole;
        damaged.replace(c.at, c.bytes.size(), c.bytes);
        const DescriptionRun run = run_on_description(damaged);
        EXPECT_EQ(run.played, c.refused.empty());
        EXPECT_EQ(run.status, c.refused.empty() ? status_quit : status_error);
        if (!c.refused.empty()) {
            EXPECT_EQ(run.output, c.refused);
        }
    }
    {
        SCOPED_TRACE("cut short in its strings' offsets");
        const DescriptionRun run = run_on_description(whole.substr(0, offsets + 20));
        EXPECT_EQ(run.status, status_error);
        EXPECT_EQ(run.output, unknown_description());
    }
    for (std::uint32_t seed = 1; seed <= 64; ++seed) {
        SCOPED_TRACE("forty random bytes, seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::string damaged = whole;
        const std::size_t at = 12 + random() % (whole.size() - 12 - 40);
        for (std::size_t i = 0; i < 40; ++i) {
            damaged[at + i] = static_cast<char>(random() & 0xffu);
        }
        const DescriptionRun run = run_on_description(damaged);
        EXPECT_EQ(run.status, run.played ? status_quit : status_error) << at;
        if (!run.played) {
            EXPECT_TRUE(run.output == damaged_description() || run.output == unknown_description())
                << at << " " << testing::PrintToString(run.output);
        }
    }
}

// A description that is no file but a FIFO nobody writes to, or a device
// (a link to /dev/zero, which reads as endless zeros), is refused as one
// that cannot be read, at once rather than after the trial's bound.
TEST(Terminals, ADescriptionThatIsNoFileIsRefusedAtOnce) {
    const struct {
        const char* what;
        std::string term;
        bool fifo; // else a link to the device
    } cases[] = {
        {"a FIFO", e2e::test_term, true},
        {"a character device", "zz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string directory = scratch.path.string();
        const std::string folder = directory + "/" + c.term.substr(0, 1);
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/" + c.term;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
        e2e::Options options = on_terminal(c.term);
        options.env.emplace_back("TERMINFO", directory);
        const auto started = e2e::Clock::now();
        auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
        ASSERT_NE(term, nullptr);
        EXPECT_EQ(e2e::wait_exit(*term, e2e::milliseconds{1000}), status_error);
        EXPECT_LT(e2e::Clock::now() - started, e2e::milliseconds{1000} * pty_run::slowdown);
        EXPECT_EQ(term->output,
                  e2e::as_sent({e2e::refusal_line(Refusal::damaged_description, {c.term})}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// Whether the game's process ignores SIGCHLD (its SigIgn in
// /proc/PID/status, a mask of signals in hexadecimal).
bool ignores_sigchld(pid_t pid) {
    std::istringstream status(shell::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (SIGCHLD - 1)) & 1u) != 0;
        }
    }
    return false;
}

// With SIGCHLD ignored when the game starts, as a parent that set it so
// before exec leaves it, the kernel would reap the trial's child unseen: a
// description curses crashes on is refused all the same, a sound one
// plays, and SIGCHLD is ignored again once the trial is over.
TEST(Trial, WithSigchldInheritedIgnoredTheTrialStillJudges) {
    // bash passes an ignored SIGCHLD on to what it runs; dash does not.
    const std::vector<std::string> ignored = shell_first("/bin/bash", "trap '' CHLD;");
    const DescriptionRun crashing = run_on_description(crashing_description(), ignored);
    EXPECT_FALSE(crashing.played);
    EXPECT_EQ(crashing.status, status_error);
    EXPECT_EQ(crashing.output, damaged_description());

    std::vector<std::string> argv = ignored;
    for (const std::vector<std::string>& words : {e2e::game_command(), {"30", "9", "5", "60"}}) {
        argv.insert(argv.end(), words.begin(), words.end());
    }
    auto term = e2e::launch(argv);
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
        << e2e::screen_print(*term);
    // The shell replaced itself with the game, same process.
    EXPECT_TRUE(ignores_sigchld(term->pid));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// With one descriptor free beside those the game holds, which curses opens
// the description with, the trial still runs: a sound description plays
// and one curses crashes on is refused. None free is refused for that
// (above).
TEST(Trial, WithOneDescriptorFreeASoundDescriptionPlaysAndADamagedOneIsRefused) {
    if (!pty_run::emulator.empty() || MAZE_STATIC_BUILD == 0) {
        GTEST_SKIP() << "the emulator, or the loader of a dynamic game, needs descriptors itself";
    }
    // The limit one above the lowest descriptor not open, whatever the test
    // runner leaves open beside the terminal's three.
    const std::vector<std::string> one_free = shell_first(
        "/bin/sh", "free=0; while [ -e /proc/$$/fd/$free ]; do free=$((free + 1)); done; "
                   "ulimit -n $((free + 1));");
    const DescriptionRun sound = run_on_description(test_description(), one_free);
    EXPECT_TRUE(sound.played) << testing::PrintToString(sound.output);
    EXPECT_EQ(sound.status, status_quit);
    const DescriptionRun crashing = run_on_description(crashing_description(), one_free);
    EXPECT_FALSE(crashing.played);
    EXPECT_EQ(crashing.status, status_error);
    EXPECT_EQ(crashing.output, damaged_description());
}

// A pids cgroup of the test's own that lets in one process and no more, made
// below the test's own (cgroup v1's pids hierarchy, or v2 with the pids
// controller enabled below it) and removed after it; reason says why none
// could be made.
struct OneProcessCgroup {
    std::string directory;
    std::string reason;
    OneProcessCgroup() {
        if (geteuid() != 0) {
            reason = "only root may make a cgroup";
            return;
        }
        std::istringstream lines(shell::read_file("/proc/self/cgroup"));
        std::string parent;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.find(':');
            const std::size_t second = line.find(':', colon + 1);
            if (colon == std::string::npos || second == std::string::npos) {
                continue;
            }
            const std::string controllers = line.substr(colon + 1, second - colon - 1);
            const std::string path = line.substr(second + 1);
            if (controllers == "pids") {
                parent = "/sys/fs/cgroup/pids" + path;
                break;
            }
            if (controllers.empty() && shell::contains(shell::read_file("/sys/fs/cgroup" + path +
                                                                        "/cgroup.subtree_control"),
                                                       "pids")) {
                parent = "/sys/fs/cgroup" + path;
            }
        }
        if (parent.empty()) {
            reason = "no pids controller is mounted or enabled below the test's cgroup";
            return;
        }
        const std::string made = parent + "/maze-trial-" + std::to_string(getpid());
        if (mkdir(made.c_str(), 0755) != 0) {
            reason = "cannot make " + made;
            return;
        }
        directory = made;
        std::FILE* limit = std::fopen((directory + "/pids.max").c_str(), "w");
        if (limit == nullptr || std::fputs("1", limit) < 0 || std::fclose(limit) != 0) {
            reason = "cannot limit " + directory;
        }
    }
    OneProcessCgroup(const OneProcessCgroup&) = delete;
    OneProcessCgroup& operator=(const OneProcessCgroup&) = delete;
    ~OneProcessCgroup() {
        if (!directory.empty()) {
            rmdir(directory.c_str());
        }
    }
};

// Where no child can be had, the game has no trial: a sound description
// plays, loaded by the game itself; one that curses crashes on ends the
// game by that fault, the terminal given back as far as that description
// says how, before a byte of the maze was sent.
TEST(Trial, WithNoChildToBeHadTheGameLoadsTheDescriptionItself) {
    if (!pty_run::emulator.empty()) {
        GTEST_SKIP() << "the emulator's own threads count against a pids limit";
    }
    const OneProcessCgroup cgroup;
    if (!cgroup.reason.empty()) {
        GTEST_SKIP() << "no pids cgroup could be made: " << cgroup.reason;
    }
    const std::string procs = cgroup.directory + "/cgroup.procs";
    const DescriptionFolder sound(test_description());
    const DescriptionRun run = run_outcome(launch_on(sound, {}, procs));
    EXPECT_TRUE(run.played) << testing::PrintToString(run.output);
    EXPECT_EQ(run.status, status_quit);
    if (e2e::sanitized) {
        return; // the sanitizer reports curses' fault itself, before the crash
    }
    const DescriptionFolder crashing(crashing_description());
    const DescriptionRun crashed = run_outcome(launch_on(crashing, {}, procs));
    EXPECT_FALSE(crashed.played);
    // The fault curses meets: a crash here, glibc's check of its heap on
    // i386.
    EXPECT_TRUE(crashed.status == 128 + SIGSEGV || crashed.status == 128 + SIGABRT)
        << crashed.status << " " << testing::PrintToString(crashed.output);
    EXPECT_TRUE(crashed.restored);
    EXPECT_EQ(crashed.output.find(wall_char), std::string::npos);
}

// Why the game cannot be run under strace here, or null where it can.
const char* no_strace() {
    if (!pty_run::emulator.empty()) {
        return "strace would trace the emulator, not the game";
    }
    if (shell::run(std::string(STRACE_COMMAND) + " -qq -o /dev/null true").status != 0) {
        return "strace cannot trace a program here (no ptrace)";
    }
    return nullptr;
}

// The words that run the game under strace with every read of the file
// delayed by delay_ms before it is made, as a cold network home directory
// or a throttled disk delays it; with first_only, only the first read of
// it (the trial's child makes that one).
std::vector<std::string> with_slow_reads(const std::string& file, long delay_ms, bool first_only) {
    std::string inject = "inject=read:delay_enter=" + std::to_string(delay_ms * 1000);
    if (first_only) {
        inject += ":when=1";
    }
    return {STRACE_COMMAND, "-f", "-qq",        "-o", "/dev/null", "-P",
            file,           "-e", "trace=read", "-e", inject};
}

// A description that takes a second to read, in every read of it, is tried
// and played: the bound is a few seconds.
TEST(Trial, AReadThatEndsWithinTheBoundIsNoHang) {
    if (const char* why = no_strace()) {
        GTEST_SKIP() << why;
    }
    static_assert(description_trial_ms > 2000, "a slow read of a second fits the bound");
    const DescriptionFolder folder(test_description());
    const DescriptionRun run =
        run_outcome(launch_on(folder, with_slow_reads(folder.description(), 1000, false)));
    EXPECT_TRUE(run.played) << testing::PrintToString(run.output);
    EXPECT_EQ(run.status, status_quit);
}

// The game opens the description itself only as curses starts, once both
// trials have passed it: whatever else the start check learns of it comes
// from the first trial's child, so that curses never reads it in the game
// where no trial has read it from the same state first.
TEST(Trial, TheGameItselfOpensTheDescriptionOnlyAsCursesStarts) {
    if (const char* why = no_strace()) {
        GTEST_SKIP() << why;
    }
    const DescriptionFolder folder(test_description());
    const TempDir scratch;
    const std::string log = scratch.path.string() + "/calls";
    const DescriptionRun run = run_outcome(
        launch_on(folder, {STRACE_COMMAND, "-f", "-qq", "-o", log, "-e", "trace=execve,openat"}));
    EXPECT_TRUE(run.played) << testing::PrintToString(run.output);
    EXPECT_EQ(run.status, status_quit);
    // Each line of strace -f starts with the pid; the game is the one that
    // ran the game's program.
    std::istringstream calls(shell::read_file(log));
    std::string game;
    std::size_t opened_by_game = 0;
    std::size_t opened_by_children = 0;
    for (std::string line; std::getline(calls, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        if (line.find("execve(") != std::string::npos && line.find("= 0") != std::string::npos) {
            game = pid;
        } else if (line.find("openat(") != std::string::npos &&
                   line.find(folder.description()) != std::string::npos) {
            ++(pid == game ? opened_by_game : opened_by_children);
        }
    }
    EXPECT_FALSE(game.empty()) << shell::read_file(log);
    EXPECT_EQ(opened_by_game, 1u) << shell::read_file(log);
    EXPECT_GE(opened_by_children, 2u) << shell::read_file(log);
}

// Where the trial's child can have no file in memory for curses' reports
// (memfd_create refused, as an old kernel or a system-call filter refuses
// it), a description curses crashes on is still refused, never loaded by
// the game, and a sound one plays.
TEST(Trial, WithoutAFileInMemoryACrashIsStillRefused) {
    if (const char* why = no_strace()) {
        GTEST_SKIP() << why;
    }
    const std::vector<std::string> refused{STRACE_COMMAND,
                                           "-f",
                                           "-qq",
                                           "-o",
                                           "/dev/null",
                                           "-e",
                                           "trace=memfd_create",
                                           "-e",
                                           "inject=memfd_create:error=ENOSYS"};
    const DescriptionFolder crashing(crashing_description());
    const DescriptionRun crashed = run_outcome(launch_on(crashing, refused));
    EXPECT_FALSE(crashed.played);
    EXPECT_EQ(crashed.status, status_error);
    EXPECT_EQ(crashed.output, damaged_description());
    const DescriptionFolder sound(test_description());
    const DescriptionRun run = run_outcome(launch_on(sound, refused));
    EXPECT_TRUE(run.played) << testing::PrintToString(run.output);
    EXPECT_EQ(run.status, status_quit);
}

// The first process of pid's children, or -1.
pid_t first_child(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::istringstream children(shell::read_file("/proc/" + id + "/task/" + id + "/children"));
    pid_t child = -1;
    return children >> child ? child : -1;
}

// Whether the process is stopped, by a signal or for its tracer.
bool stopped(pid_t pid) {
    std::istringstream status(shell::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        const std::size_t at = line.find_first_not_of(" \t", 6);
        if (line.rfind("State:", 0) == 0 && at != std::string::npos) {
            return line[at] == 'T' || line[at] == 't';
        }
    }
    return false;
}

// The game stopped while its trial runs, for longer than the trial's
// bound, then continued, as Ctrl-Z and fg a while later do, plays: the
// time it spends stopped does not count. The trial's first read is slowed
// so that it is still under way when the stop comes. The whole job is
// stopped with SIGSTOP, as its group, which strace leads, has no shell to
// stop it for Ctrl-Z.
TEST(Trial, TimeTheGameSpendsStoppedDoesNotCount) {
    if (const char* why = no_strace()) {
        GTEST_SKIP() << why;
    }
    const DescriptionFolder folder(test_description());
    auto term = launch_on(folder, with_slow_reads(folder.description(), 2000, true));
    ASSERT_NE(term, nullptr);
    // strace's child is the game, and the game's is the trial.
    pid_t game = -1;
    ASSERT_TRUE(e2e::wait_until(*term, [&] {
        game = first_child(term->pid);
        return game > 0 && first_child(game) > 0;
    })) << testing::PrintToString(term->output);
    ASSERT_EQ(kill(-term->pid, SIGSTOP), 0);
    ASSERT_GT(first_child(game), 0) << "the trial was over before the stop";
    // The stop must outlast the bound: only the clock can say it has.
    const auto stopped = e2e::Clock::now();
    const auto past_bound = e2e::milliseconds{description_trial_ms + 1000};
    e2e::wait_until(
        *term, [&] { return e2e::Clock::now() - stopped > past_bound; }, past_bound * 2);
    ASSERT_EQ(kill(-term->pid, SIGCONT), 0);
    const DescriptionRun run = run_outcome(std::move(term));
    EXPECT_TRUE(run.played) << testing::PrintToString(run.output);
    EXPECT_EQ(run.status, status_quit);
}

// A signal that ends the game during the trial, however long the trial
// may still take, ends it at once, the trial's child with it: SIGTERM's
// status 1, and nothing sent to the terminal.
// The trial's child is stopped at its first read of the description, so
// that the trial lasts until the signal comes.
TEST(Trial, AnEndingSignalDuringTheTrialEndsTheGameAtOnce) {
    if (const char* why = no_strace()) {
        GTEST_SKIP() << why;
    }
    const DescriptionFolder folder(test_description());
    auto term = launch_on(folder, {STRACE_COMMAND, "-f", "-qq", "-o", "/dev/null", "-P",
                                   folder.description(), "-e", "trace=read", "-e",
                                   "inject=read:signal=SIGSTOP:when=1"});
    ASSERT_NE(term, nullptr);
    pid_t game = -1;
    ASSERT_TRUE(e2e::wait_until(*term, [&] {
        game = first_child(term->pid);
        const pid_t trial = game > 0 ? first_child(game) : -1;
        return trial > 0 && stopped(trial);
    })) << testing::PrintToString(term->output);
    ASSERT_EQ(kill(game, SIGTERM), 0);
    const auto sent = e2e::Clock::now();
    // strace ends with the status of the game it ran.
    EXPECT_EQ(e2e::wait_exit(*term, e2e::milliseconds{1000}), status_error);
    EXPECT_LT(e2e::Clock::now() - sent, e2e::milliseconds{1000} * pty_run::slowdown);
    EXPECT_EQ(term->output, "");
    EXPECT_TRUE(e2e::restored(*term));
}

// Under a data limit (ulimit -d) near what the game needs, the trial of a
// sound description is short of memory for curses: the start is refused
// for the memory, never as a damaged description, or plays, whatever the
// environment takes (a launcher such as python adds some variables). Each
// limit and size of environment over a range that reaches from the one to
// the other.
TEST(Trial, UnderADataLimitAShortTrialIsRefusedForTheMemory) {
    if (!e2e::limits_reach_the_game()) {
        GTEST_SKIP() << e2e::unlimited_under_emulator;
    }
    if (e2e::sanitized) {
        GTEST_SKIP() << "the sanitizer's own reservations exceed any data limit";
    }
    if (MAZE_STATIC_BUILD == 0) {
        GTEST_SKIP() << "a dynamic game's loader runs out first, before main, and says so itself";
    }
    constexpr std::uint64_t kib = 1024;
    int refused = 0;
    int played = 0;
    for (std::size_t extra = 0; extra <= 4096; extra += 512) {
        for (std::uint64_t limit = 240 * kib; limit <= 560 * kib; limit += 16 * kib) {
            SCOPED_TRACE(testing::Message() << "ulimit -d " << limit / kib << ", " << extra
                                            << " bytes more environment");
            e2e::Options options;
            options.limits = {{RLIMIT_DATA, limit}};
            options.env.emplace_back("MAZE_TEST_FILLER", std::string(extra, 'x'));
            const DescriptionRun run = run_outcome(e2e::launch_game({"10", "10"}, options));
            if (run.played) {
                ++played;
                EXPECT_EQ(run.status, status_quit);
                continue;
            }
            ++refused;
            EXPECT_EQ(run.status, status_error);
            EXPECT_TRUE(run.output.starts_with(e2e::not_enough_memory))
                << testing::PrintToString(run.output);
        }
    }
    EXPECT_GT(refused, 0) << "the range reaches below what the game needs";
    EXPECT_GT(played, 0) << "the range reaches above what the game needs";
}

// A TERMINFO folder of the test's own holding the descriptions of a
// terminfo source, compiled by tic, removed with it.
struct CompiledFolder {
    const TempDir scratch;
    const std::string directory = scratch.path.string();
    bool compiled = false;
    explicit CompiledFolder(const char* source) {
        const std::string file = directory + "/source.terminfo";
        std::FILE* out = scratch.path.empty() ? nullptr : std::fopen(file.c_str(), "w");
        if (out == nullptr) {
            return;
        }
        std::fputs(source, out);
        std::fclose(out);
        compiled = std::system(("tic -x -o " + directory + " " + file).c_str()) == 0;
    }
};

// Descriptions compiled for the test: xterm less its absolute cursor move;
// less every move but one cell at a time, on which curses garbles the
// frame; and less every way up.
constexpr const char* moving_terminals =
    "maze-rows-columns|xterm moving by row and column only,\n"
    "\tcup@, rep@, use=xterm-256color,\n"
    "maze-steps|xterm moving one cell at a time,\n"
    "\tcup@, hpa@, vpa@, cuu@, cud@, cuf@, cub@, rep@, use=xterm-256color,\n"
    "maze-no-up|xterm that cannot move up,\n"
    "\tcup@, vpa@, cuu@, cuu1@, home@, rep@, use=xterm-256color,\n";

// The game asks what curses itself needs to reach every cell: it can do
// without an absolute move, not without moves by row and column.
TEST(Terminals, WhereverCursesCanMoveTheCursorTheMazeIsPlayed) {
    const CompiledFolder folder(moving_terminals);
    ASSERT_TRUE(folder.compiled);
    const std::string& directory = folder.directory;
    {
        const char* name = "maze-rows-columns";
        SCOPED_TRACE(name);
        e2e::Options options = on_terminal(name);
        options.env.emplace_back("TERMINFO", directory);
        // Holes in every wall row, and steps along the corridors, so that
        // every kind of move is made.
        auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
            << e2e::screen_print(*term);
        e2e::type(*term, "w" + std::string(29, 'd'));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return e2e::count_on_screen(*term, 'P', 30, 9) == 1 &&
                   e2e::cell(*term, 7, 29).ch == 'P' &&
                   e2e::coloured_as_the_game_draws(*term, 30, 9);
        })) << e2e::screen_print(*term);
        e2e::type(*term, std::string(29, 'a'));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return e2e::count_on_screen(*term, 'P', 30, 9) == 1 &&
                   e2e::cell(*term, 7, 0).ch == 'P' &&
                   e2e::coloured_as_the_game_draws(*term, 30, 9);
        })) << e2e::screen_print(*term);
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        EXPECT_TRUE(e2e::restored(*term));
    }
    for (const char* name : {"maze-steps", "maze-no-up"}) {
        SCOPED_TRACE(name);
        e2e::Options options = on_terminal(name);
        options.env.emplace_back("TERMINFO", directory);
        auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
        EXPECT_EQ(e2e::wait_exit(*term), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({e2e::no_cursor(name)}));
    }
}

// xterm whose scroll region asks for padding, as 51 descriptions of the
// database do (ncr260vt300an among them, from ncurses-term).
constexpr const char* padded_terminal = "maze-padded|xterm with padding after its scroll region,\n"
                                        "\tcsr=\\E[%i%p1%d;%p2%dr$<5>, rep@, use=xterm-256color,\n";

// Padding ("$<5>") in the description is what the terminal must wait, never
// text: in "-n" mode, where nothing is drawn, the screen stays blank, no
// byte of padding syntax is sent, and once the game has quit the whole
// window scrolls, as the region sent through tputs says.
TEST(Terminals, PaddingInTheDescriptionIsNeverSentAsText) {
    const CompiledFolder folder(padded_terminal);
    ASSERT_TRUE(folder.compiled);
    const std::string& directory = folder.directory;
    for (const char* name : {"maze-padded", "ncr260vt300an"}) {
        SCOPED_TRACE(name);
        e2e::Options options = on_terminal(name);
        options.env.emplace_back("TERMINFO", directory);
        auto term = e2e::launch_game({"10", "4", "40", "60", "-n"}, options);
        ASSERT_NE(term, nullptr);
        // Taken, and the region of the whole 24-row window sent, which is
        // the last of the start.
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            termios modes{};
            return tcgetattr(term->master, &modes) == 0 && (modes.c_lflag & ECHO) == 0 &&
                   term->output.find("\x1b[1;24r") != std::string::npos;
        })) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::only_blank_beyond(*term, 0, 0)) << e2e::screen_print(*term);
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        EXPECT_EQ(term->output.find("$<"), std::string::npos)
            << testing::PrintToString(term->output);
        EXPECT_TRUE(e2e::whole_window_scrolls(*term)) << e2e::screen_print(*term);
    }
}

// Keys must come from the terminal and the maze must go to it: otherwise
// "q" could never be typed, or the maze would land in a file.
TEST(Refusals, StandardInputAndOutputMustBeTheTerminal) {
    const char* redirections[] = {"</dev/null", "<&-", ">/dev/null", ">&-",
                                  "</dev/null >/dev/null"};
    for (const char* redirection : redirections) {
        SCOPED_TRACE(redirection);
        auto term = e2e::launch(e2e::after_shell("", {"30", "9", "5", "60"}, redirection));
        EXPECT_EQ(e2e::wait_exit(*term), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({e2e::not_a_terminal}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// Keys are read from standard input and the maze written to standard
// output: the terminal opened the other way round for either (by /dev/tty,
// or by its own name) is refused, saying which.
TEST(Refusals, StandardInputMustBeReadableAndOutputWritable) {
    const struct {
        const char* redirection;
        Refusal refusal;
    } cases[] = {
        {"0>/dev/tty", Refusal::input_not_readable},
        {"</dev/tty >&0", Refusal::output_not_writable},
        {"0>\"$(tty)\"", Refusal::input_not_readable},
        {"<\"$(tty)\" >&0", Refusal::output_not_writable},
        {"0<>\"$(tty)\" 0>\"$(tty)\" 1<\"$(tty)\"", Refusal::input_not_readable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirection);
        auto term = e2e::launch(e2e::after_shell("", {"30", "9", "5", "60"}, c.redirection));
        ASSERT_NE(term, nullptr);
        EXPECT_EQ(e2e::wait_exit(*term), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({e2e::refusal_line(c.refusal)}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}
// Keys from one terminal and the maze on another cannot be played: curses
// would set the modes of one and read the other. Refused, with neither
// terminal changed; the same terminal by another name plays.
TEST(Refusals, StandardInputAndOutputMustBeOneTerminal) {
    int other_master = -1;
    int other_slave = -1;
    ASSERT_EQ(openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
    fcntl(other_master, F_SETFL, fcntl(other_master, F_GETFL) | O_NONBLOCK);
    const std::string other = ttyname(other_slave);
    const struct {
        std::string redirection;
        bool refused;
    } cases[] = {{">" + other, true},
                 {"<" + other, true},
                 {"</dev/tty", false},
                 {">/dev/tty", false},
                 {"</dev/tty >" + other, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirection);
        auto term = e2e::launch(e2e::after_shell("", {"30", "9", "5", "60"}, c.redirection));
        ASSERT_NE(term, nullptr);
        if (c.refused) {
            EXPECT_EQ(e2e::wait_exit(*term), status_error);
            EXPECT_EQ(term->output, e2e::as_sent({e2e::not_one_terminal}));
        } else {
            ASSERT_TRUE(e2e::wait_settled(*term, [&] {
                return e2e::maze_on_screen(*term, 30, 9, 6);
            })) << e2e::screen_print(*term);
            e2e::type(*term, "q");
            EXPECT_EQ(e2e::wait_exit(*term), 0);
        }
        EXPECT_TRUE(e2e::restored(*term));
        termios modes{};
        ASSERT_EQ(tcgetattr(other_master, &modes), 0);
        EXPECT_TRUE(e2e::same_modes(modes, e2e::fresh_modes()));
        char byte = 0;
        EXPECT_LT(read(other_master, &byte, 1), 1) << "the other terminal was written to";
    }
    close(other_slave);
    close(other_master);
}

} // namespace
