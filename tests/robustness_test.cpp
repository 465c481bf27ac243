// End-to-end tests of the game under hostile conditions: command lines meant
// to break it, signals, a stop and a resume under a job-control shell, window
// resizes, and terminals without colour, without cursor addressing or
// unknown. Each ends as the game's rules say, with the terminal restored.
// Helpers first, then one group of tests per condition.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "maze_rows.hpp"

namespace {

using e2e::Terminal;

using e2e::count_on_screen;
using e2e::launch_game;
using e2e::no_divisor;
using e2e::no_rate;
using e2e::usage_line;

bool only_blank_beyond(const Terminal& term, int width, int height) {
    for (int y = 0; y < term.rows; ++y) {
        for (int x = 0; x < term.cols; ++x) {
            if ((x >= width || y >= height) && e2e::cell(term, y, x).ch != ' ') {
                return false;
            }
        }
    }
    return true;
}

// A new width x height maze with holes gaps a row, as far as the terminal
// shows it, and nothing beyond the field.
bool maze_on_screen(const Terminal& term, int width, int height, int holes) {
    const maze_rows::Shape shape{static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                 static_cast<std::size_t>(holes)};
    return maze_rows::maze_fault(e2e::field_rows(term, width, height), shape).empty() &&
           only_blank_beyond(term, width, height);
}

// A field without holes at the terminal's size.
bool solid_walls_on_screen(const Terminal& term) {
    return e2e::shows_field(term, e2e::solid_walls(term.cols, term.rows));
}

bool blank_screen(const Terminal& term) {
    return only_blank_beyond(term, 0, 0);
}

// How a command line is expected to end, and what it shows before that.
enum class Ends {
    plays_terminal_maze, // the defaults: a maze the size of the terminal, 2 gaps a row
    plays_solid_walls,   // the terminal's size with a divisor above its width
    plays_field,         // a field of the case's width and height
    plays_empty_field,   // no cells: nothing drawn, only q does anything
    refused_divisor,
    refused_rate,
    no_memory,
};

struct ArgumentCase {
    std::vector<std::string> args;
    Ends ends;
    int width = 0; // plays_field
    int height = 0;
    int holes = 0;                   // in each row
    std::uint64_t address_space = 0; // the game's limit, when set
};

void expect_ends_as_the_rules_say(const ArgumentCase& c) {
    const int rows = 24;
    const int cols = 80;
    e2e::Options options;
    options.address_space = c.address_space;
    auto term = launch_game(c.args, options);
    ASSERT_NE(term, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    const auto settled = [&](const std::function<bool()>& shown) {
        return e2e::wait_settled(*term, [&] { return term->altscreen && shown(); });
    };
    int status = -1;
    // Nothing is drawn to the end, however long the game takes to get going.
    const bool draws_nothing = c.ends == Ends::plays_empty_field;
    switch (c.ends) {
    case Ends::plays_terminal_maze:
        ASSERT_TRUE(settled([&] { return maze_on_screen(*term, cols, rows, 2); })) << screen();
        break;
    case Ends::plays_solid_walls:
        ASSERT_TRUE(settled([&] { return solid_walls_on_screen(*term); })) << screen();
        break;
    case Ends::plays_field:
        ASSERT_TRUE(settled([&] { return maze_on_screen(*term, c.width, c.height, c.holes); }))
            << screen();
        break;
    case Ends::plays_empty_field:
        ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term); })) << screen();
        e2e::type(*term, "wasd");
        break;
    case Ends::refused_divisor:
    case Ends::refused_rate:
        status = 2;
        break;
    case Ends::no_memory:
        status = 1;
        break;
    }
    if (status < 0) {
        EXPECT_FALSE(term->exited) << "status " << term->status << "\n" << screen();
        e2e::type(*term, "q");
        status = 0;
    }
    bool stayed_blank = true;
    EXPECT_TRUE(e2e::wait_until(*term, [&] {
        stayed_blank = stayed_blank && (!draws_nothing || blank_screen(*term));
        return term->exited;
    })) << screen();
    EXPECT_EQ(term->status, status) << screen();
    EXPECT_TRUE(e2e::restored(*term));
    if (draws_nothing) {
        EXPECT_TRUE(stayed_blank);
        EXPECT_FALSE(e2e::ever_sent(*term, '#')) << "nothing of the field was drawn";
    }
    const std::string message = c.ends == Ends::refused_divisor ? no_divisor
                                : c.ends == Ends::refused_rate  ? no_rate
                                                                : "";
    if (!message.empty()) {
        EXPECT_TRUE(e2e::screen_contains(*term, message)) << screen();
        EXPECT_TRUE(e2e::screen_contains(*term, usage_line)) << screen();
    } else if (c.ends == Ends::no_memory) {
        EXPECT_TRUE(e2e::screen_contains(*term, "maze: not enough memory for a ")) << screen();
        EXPECT_FALSE(e2e::screen_contains(*term, usage_line)) << screen();
    } else {
        EXPECT_FALSE(e2e::screen_contains(*term, "maze:")) << screen();
    }
}

void run_cases(const std::vector<ArgumentCase>& cases) {
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_ends_as_the_rules_say(c);
    }
}

TEST(HostileArguments, OneArgumentIsTheHoleDivisorWhateverItHolds) {
    run_cases({
        {{""}, Ends::refused_divisor},
        {{" "}, Ends::refused_divisor},
        {{"+"}, Ends::refused_divisor},
        {{"-"}, Ends::refused_divisor},
        {{"\xff"}, Ends::refused_divisor},
        {{"65536"}, Ends::refused_divisor},
        {{"4294967296"}, Ends::refused_divisor},
        {{"-99999999999999999999"}, Ends::refused_divisor},
        // Wrapped modulo 65536: far wider than the terminal. How every
        // text converts is the unit tests' table; this shows it reaches the game.
        {{"  -5"}, Ends::plays_solid_walls},
        {{"40 "}, Ends::plays_terminal_maze},
    });
}

TEST(HostileArguments, SixAndMoreArgumentsApplyNothing) {
    // Applied, every one of these would be refused or change the field.
    run_cases({
        {{"0", "0", "0", "0", "0", "0"}, Ends::plays_terminal_maze},
        {{"1", "2", "3", "4", "5", "6", "7"}, Ends::plays_terminal_maze},
        {{"10", "2", "40", "60", "-n", "-n"}, Ends::plays_terminal_maze},
        {{"-n", "-n", "-n", "-n", "-n", "-n"}, Ends::plays_terminal_maze},
        {std::vector<std::string>(40, "65535"), Ends::plays_terminal_maze},
    });
}

TEST(HostileArguments, DashNCountsOnlyAsTheFifthArgument) {
    // Elsewhere it reads as the number 0.
    run_cases({
        {{"-n"}, Ends::refused_divisor},
        {{"-n", "5"}, Ends::plays_empty_field},
        {{"10", "-n"}, Ends::plays_empty_field},
        {{"-n", "10", "10"}, Ends::plays_empty_field},
        {{"10", "10", "-n"}, Ends::refused_divisor},
        {{"10", "10", "5", "-n"}, Ends::refused_rate},
        {{"-n", "-n", "-n", "-n", "-n"}, Ends::refused_divisor},
        {{"-n", "10", "5", "60", "-n"}, Ends::plays_empty_field},
    });
}

TEST(HostileArguments, SizesAndRatesAtAndBeyondTheirRange) {
    run_cases({
        {{"0", "0"}, Ends::plays_empty_field},
        {{"12abc", "6 rows", "3"}, Ends::plays_field, 12, 6, 4},
        {{"10", "10", "5", "65536"}, Ends::refused_rate},
        // Far larger than the terminal, yet small in memory: drawn clipped.
        {{"65535", "1"}, Ends::plays_field, 65535, 1, 1638},
        {{"1", "65535"}, Ends::plays_field, 1, 65535, 0},
        {{"100000", "24"}, Ends::plays_field, 34464, 24, 861},
        {{"65535", "65535", "0"}, Ends::refused_divisor},
    });
}

TEST(HostileArguments, FieldsBeyondTheAddressSpaceLimitAreRefused) {
    if (e2e::sanitized) {
        GTEST_SKIP() << "a sanitized game cannot start under an address-space limit";
    }
    constexpr std::uint64_t limit = e2e::small_address_space;
    run_cases({
        // Some 47 GB of grids: refused before anything is touched.
        {{"65535", "65535"}, Ends::no_memory, 0, 0, 0, limit},
        {{"-1", "-1"}, Ends::no_memory, 0, 0, 0, limit},
        {{"65535", "65535", "1", "1", "-n"}, Ends::no_memory, 0, 0, 0, limit},
        // About 1.1 GB: within the memory of any machine that builds the game,
        // not within the limit.
        {{"10000", "10000"}, Ends::no_memory, 0, 0, 0, limit},
        // About 90 MB fits, and is played.
        {{"4000", "2000", "40", "10"}, Ends::plays_field, 4000, 2000, 100, limit},
    });
}

TEST(Signals, EachEndingSignalRestoresTheTerminalAndEndsAsThatSignalWould) {
    struct Case {
        const char* name;
        int signal;      // sent with kill, or 0
        const char* key; // typed, when no signal is sent
        int status;
        bool early = false; // sent before the first frame is out, not once the maze is up
    };
    // An interrupt, a termination and a hang-up end with status 1; a quit is
    // raised again once the terminal is restored, so the shell can say so.
    const int quit_status = 128 + SIGQUIT;
    const Case cases[] = {
        {"Ctrl-C typed", 0, "\x03", 1},
        {"SIGINT", SIGINT, nullptr, 1},
        {"SIGTERM", SIGTERM, nullptr, 1},
        {"SIGHUP", SIGHUP, nullptr, 1},
        {"Ctrl-\\ typed", 0, "\x1c", quit_status},
        {"SIGQUIT", SIGQUIT, nullptr, quit_status},
        {"SIGHUP before the first frame", SIGHUP, nullptr, 1, true},
        {"SIGQUIT before the first frame", SIGQUIT, nullptr, quit_status, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.early) {
            // The first frame of so large a terminal is more than its buffer
            // holds: unread, it keeps the game from reaching its frame loop.
            auto term = launch_game({}, e2e::Options{300, 500});
            ASSERT_TRUE(e2e::wait_output(*term));
            kill(term->pid, c.signal);
            EXPECT_EQ(e2e::wait_exit(*term), c.status);
            EXPECT_TRUE(e2e::restored(*term));
            continue;
        }
        auto term = launch_game({"30", "9", "5", "60"});
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }));
        ASSERT_TRUE(term->altscreen);
        if (c.signal != 0) {
            kill(term->pid, c.signal);
        } else {
            e2e::type(*term, c.key);
        }
        EXPECT_EQ(e2e::wait_exit(*term), c.status);
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// A window closed under the game hangs its terminal up.
TEST(Signals, ClosingTheTerminalEndsTheGameWithOne) {
    auto term = launch_game({"30", "9", "5", "60"});
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }));
    close(term->master);
    term->master = -1;
    EXPECT_EQ(e2e::wait_exit(*term), 1);
}

// The shell a player quits the game from: it says so, and reads the next
// line typed, Enter and all, without the player typing "stty sane" blind.
TEST(Signals, CtrlBackslashUnderAShellSaysQuitAndLeavesTheShellReadingLines) {
    e2e::Options options;
    options.env.emplace_back("PS1", "shell> ");
    auto shell = e2e::launch({"/bin/sh", "-i"}, options);
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "shell> "); }))
        << screen();

    e2e::type(*shell, std::string(MAZE_BINARY) + " 30 9 5 60\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && maze_on_screen(*shell, 30, 9, 6);
    })) << screen();
    e2e::type(*shell, "\x1c");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return !shell->altscreen && e2e::screen_contains(*shell, "Quit");
    })) << screen();
    EXPECT_TRUE(shell->cursor_visible);
    e2e::type(*shell, "echo maze-status=$?\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return e2e::screen_contains(*shell, "maze-status=" + std::to_string(128 + SIGQUIT));
    })) << screen();
    e2e::type(*shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(*shell), 0);
}

// A stop signal is discarded for a process group without job control, so the
// game runs under an interactive shell that has it, as a player's would.
TEST(Signals, CtrlZStopsWithTheTerminalRestoredAndFgBringsTheMazeBack) {
    e2e::Options options;
    options.env.emplace_back("PS1", "shell> ");
    options.env.emplace_back("HISTFILE", "/dev/null");
    auto shell = e2e::launch({"/bin/bash", "--norc", "--noprofile", "-i"}, options);
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    const auto prompt_on_row = [&](int row) {
        return e2e::row_text(*shell, row).rfind("shell> ", 0) == 0;
    };
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return prompt_on_row(0); })) << screen();

    e2e::type(*shell, std::string(MAZE_BINARY) + " 30 9 5 60\r");
    const auto maze_up = [&] { return shell->altscreen && maze_on_screen(*shell, 30, 9, 6); };
    ASSERT_TRUE(e2e::wait_settled(*shell, maze_up)) << screen();
    const std::vector<std::string> maze = e2e::screen_text(*shell);

    e2e::type(*shell, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
    })) << screen();
    EXPECT_TRUE(shell->cursor_visible);
    // The shell has the terminal again and reads a line of its own.
    e2e::type(*shell, "echo back-$((1 + 1))\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "back-2"); }))
        << screen();
    EXPECT_FALSE(shell->exited);

    // The game paints only what changed, and nothing has; the emulator
    // clears the alternate screen when it is entered again. So the maze comes
    // back, in its colours, only because curses repaints its whole screen
    // when it resumes from the stop.
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return maze_up() && e2e::screen_text(*shell) == maze &&
               e2e::coloured_as_the_game_draws(*shell, 30, 9);
    })) << screen();
    // Still played: the corridor above the start is always open.
    e2e::type(*shell, "w");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return count_on_screen(*shell, 'P', 30, 8) == 1; }))
        << screen();
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    e2e::type(*shell, "echo maze-status=$?\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return e2e::screen_contains(*shell, "maze-status=0");
    })) << screen();
    e2e::type(*shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(*shell), 0);
}

TEST(Resize, SmallerAndLargerWindowsKeepTheGameClippedAndWhole) {
    // No holes: solid walls, the goal at the top-left, the player below it in
    // the bottom row, so every cell is known.
    std::vector<std::string> field = e2e::solid_walls(30, 9);
    auto term = launch_game({"30", "9", "200", "60"});
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    const auto field_shown = [&] {
        const int width = std::min(30, term->cols);
        for (int y = 0; y < std::min(9, term->rows); ++y) {
            if (e2e::row_text(*term, y).substr(0, static_cast<std::size_t>(width)) !=
                field[static_cast<std::size_t>(y)].substr(0, static_cast<std::size_t>(width))) {
                return false;
            }
        }
        return only_blank_beyond(*term, 30, 9) && e2e::coloured_as_the_game_draws(*term, 30, 9);
    };
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << screen();

    // Smaller than the field: the player's row goes out of sight, and steps
    // are drawn within what is left.
    e2e::resize(*term, 8, 20);
    e2e::type(*term, "w");
    field[8][0] = ' ';
    field[7][0] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << screen();
    e2e::type(*term, std::string(25, 'd'));
    field[7][0] = ' ';
    field[7][25] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << screen();
    EXPECT_FALSE(term->exited);

    // Larger than the field: all of it is back as it now stands, and nothing
    // beyond it.
    e2e::resize(*term, 30, 100);
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << screen();
    e2e::type(*term, "a");
    field[7][25] = ' ';
    field[7][24] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << screen();

    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
    EXPECT_TRUE(e2e::restored(*term));
}

e2e::Options on_terminal(const std::string& name) {
    e2e::Options options;
    options.term = name;
    return options;
}

// The test terminfo directory stays in TERMINFO for these: curses searches it
// first and the system's descriptions after it.
TEST(Terminals, WithoutColourTheMazeShowsByItsCharactersAlone) {
    auto term = launch_game({"30", "9", "5", "60"}, on_terminal("vt100"));
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }))
        << testing::PrintToString(e2e::screen_text(*term));
    for (int y = 0; y < term->rows; ++y) {
        for (int x = 0; x < term->cols; ++x) {
            const e2e::Cell cell = e2e::cell(*term, y, x);
            EXPECT_EQ(cell.fg, e2e::default_color) << x << "," << y;
            EXPECT_EQ(cell.bg, e2e::default_color) << x << "," << y;
        }
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(Terminals, AnUnknownTerminalEndsWithCursesOwnMessageAndTheTerminalUntouched) {
    struct Case {
        const char* name;
        e2e::Options options;
        std::string message;
    };
    e2e::Options empty = on_terminal("");
    empty.env.emplace_back("TERM", "");
    const Case cases[] = {
        {"unknown name", on_terminal("no-such-terminal"),
         "Error opening terminal: no-such-terminal."},
        {"empty", empty, "Error opening terminal: unknown."},
        {"unset", on_terminal(""), "Error opening terminal: unknown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto term = launch_game({"30", "9", "5", "60"}, c.options);
        EXPECT_EQ(e2e::wait_exit(*term), 1);
        EXPECT_TRUE(e2e::restored(*term));
        // Only the message: not one control sequence reached the terminal.
        EXPECT_EQ(term->output, c.message + "\r\n");
    }
}

TEST(Terminals, ATerminalThatCannotMoveTheCursorIsRefusedWithTheTerminalRestored) {
    auto term = launch_game({"30", "9", "5", "60"}, on_terminal("dumb"));
    EXPECT_EQ(e2e::wait_exit(*term), 1);
    EXPECT_TRUE(e2e::restored(*term));
    EXPECT_TRUE(
        e2e::screen_contains(*term, "maze: this terminal cannot move the cursor (TERM=dumb)"))
        << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_EQ(term->output.find('#'), std::string::npos) << "no maze was printed";
}

// The leak check that every run of a sanitizer build ends with must see the
// blocks that only a global points to: without the suppressions, curses' own
// are reported and the status says so.
TEST(Leaks, TheLeakCheckSeesBlocksHeldOnlyByGlobals) {
    if (!e2e::sanitized) {
        GTEST_SKIP() << "only a sanitizer build checks for leaks";
    }
    e2e::Options options;
    options.env.emplace_back("LSAN_OPTIONS", "use_globals=0:fast_unwind_on_malloc=0");
    auto term = launch_game({"30", "9", "5", "60"}, options);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), e2e::leak_status);
    EXPECT_NE(term->output.find("LeakSanitizer: detected memory leaks"), std::string::npos);
}

} // namespace
