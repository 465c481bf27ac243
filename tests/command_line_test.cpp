// The command line: how each text converts and what each count of
// arguments sets (unit tables, no terminal), then the game run end to end on
// command lines meant to break it, each ending as the rules say with the
// terminal given back: refused with the message alone, or played with the
// settings the command line gave. How the terminal shows a field, clipped or
// at the terminal's own size, is terminal_test's. A core-only build
// (MAZE_CORE_ONLY, no game) has only the unit tables.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#ifndef MAZE_CORE_ONLY
#include "harness.hpp"
#endif

namespace {

TEST(CommandLine, NumbersConvertLikeTheCLibrary) {
    struct Case {
        const char* text;
        std::uint16_t value;
    };
    // Where long has 32 bits (i386, armhf), the C library saturates beyond
    // them: its largest long keeps 65535, its least 0.
    constexpr bool long_32 = sizeof(long) == 4;
    const Case cases[] = {
        {"42", 42},
        {"  42", 42},
        {"\t\n+7", 7},
        {"-1", 65535},
        {"65535", 65535},
        {"65536", 0},
        {"65537", 1},
        {"100000", 34464},
        {"-65535", 1},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"+-3", 0},
        {"0x1F", 0},
        {"007", 7},
        {"4294967297", long_32 ? std::uint16_t{65535} : std::uint16_t{1}},
        {"-2147483649", long_32 ? std::uint16_t{0} : std::uint16_t{65535}},
        // Beyond the range of long the value saturates, as atoi's does.
        {"99999999999999999999", 65535},
        {"-99999999999999999999", 0},
        {" ", 0},
        {"+", 0},
        {"-", 0},
        {"\xff", 0},
        {"4294967296", long_32 ? std::uint16_t{65535} : std::uint16_t{0}},
        {"  -5", 65531},
        {"\t+81", 81},
        {"40 ", 40},
        {"0x10", 0},
        {" 12", 12},
        {"+6", 6},
        {"6 rows", 6},
        {"-40000", 25536},
        {"99999999999", long_32 ? std::uint16_t{65535} : std::uint16_t{59391}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_number(c.text), c.value);
    }
}

TEST(CommandLine, ArgumentCountDecidesWhatIsSet) {
    struct Case {
        std::vector<const char*> args;
        std::uint16_t width, height, divisor, fps, quit_on_pass;
    };
    constexpr std::uint16_t divisor = default_hole_div;
    constexpr std::uint16_t rate = default_fps;
    const Case cases[] = {
        {{}, 80, 24, divisor, rate, 0},
        {{"7"}, 80, 24, 7, rate, 0},
        {{"30", "10"}, 30, 10, divisor, rate, 0},
        {{"30", "10", "5"}, 30, 10, 5, rate, 0},
        {{"30", "10", "5", "100"}, 30, 10, 5, 100, 0},
        {{"30", "10", "5", "100", "-n"}, 30, 10, 5, 100, 1},
        {{"30", "10", "5", "100", "-N"}, 30, 10, 5, 100, 0},
        {{"30", "10", "5", "100", "n"}, 30, 10, 5, 100, 0},
        {{"30", "10", "5", "100", "-n "}, 30, 10, 5, 100, 0},
        {{"30", "10", "5", "100", " -n"}, 30, 10, 5, 100, 0},
        {{"30", "10", "5", "100", "-n", "x"}, 80, 24, divisor, rate, 0},
        {{"1", "2", "3", "4", "5", "6", "7"}, 80, 24, divisor, rate, 0},
        {{"-n"}, 80, 24, 0, rate, 0},
        {{"-n", "10"}, 0, 10, divisor, rate, 0},
        {{"-1", "-2", "0", "0"}, 65535, 65534, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments");
        SCR_X = 80;
        SCR_Y = 24;
        Hole_Div = default_hole_div;
        FPS = default_fps;
        Quit_on_pass = 0;
        std::vector<const char*> argv{"maze"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        apply_command_line(static_cast<int>(argv.size() - 1), argv.data());
        EXPECT_EQ(SCR_X, c.width);
        EXPECT_EQ(SCR_Y, c.height);
        EXPECT_EQ(Hole_Div, c.divisor);
        EXPECT_EQ(FPS, c.fps);
        EXPECT_EQ(Quit_on_pass, c.quit_on_pass);
    }
}

#ifndef MAZE_CORE_ONLY
// A field without holes at the terminal's size.
bool solid_walls_on_screen(const e2e::Terminal& term) {
    return e2e::shows_field(term, e2e::solid_walls(term.cols, term.rows));
}

bool blank_screen(const e2e::Terminal& term) {
    return e2e::only_blank_beyond(term, 0, 0);
}

// How a command line is expected to end, and what it shows before that.
enum class Ends {
    plays_terminal_maze, // the defaults: a maze the size of the terminal
    plays_solid_walls,   // the terminal's size with a divisor above its width
    plays_field,         // a field of the case's width and height
    plays_empty_field,   // no cells: nothing drawn, only q does anything
    refused_divisor,
    refused_rate,
};

struct ArgumentCase {
    std::vector<std::string> args;
    Ends ends;
    int width = 0; // plays_field
    int height = 0;
    int holes = 0; // in each row
};

void expect_ends_as_the_rules_say(const ArgumentCase& c) {
    const int rows = 24;
    const int cols = 80;
    auto term = e2e::launch_game(c.args);
    ASSERT_NE(term, nullptr);
    const auto settled = [&](const std::function<bool()>& shown) {
        return e2e::wait_settled(*term, [&] { return term->altscreen && shown(); });
    };
    int status = -1;
    // Nothing is drawn to the end, however long the game takes to get going.
    const bool draws_nothing = c.ends == Ends::plays_empty_field;
    switch (c.ends) {
    case Ends::plays_terminal_maze:
        ASSERT_TRUE(settled([&] {
            return e2e::maze_on_screen(*term, cols, rows, cols / default_hole_div);
        })) << e2e::screen_print(*term);
        break;
    case Ends::plays_solid_walls:
        ASSERT_TRUE(settled([&] { return solid_walls_on_screen(*term); }))
            << e2e::screen_print(*term);
        break;
    case Ends::plays_field:
        ASSERT_TRUE(settled([&] { return e2e::maze_on_screen(*term, c.width, c.height, c.holes); }))
            << e2e::screen_print(*term);
        break;
    case Ends::plays_empty_field:
        ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term); }))
            << e2e::screen_print(*term);
        e2e::type(*term, "wasd");
        break;
    case Ends::refused_divisor:
    case Ends::refused_rate:
        status = status_usage;
        break;
    }
    if (status < 0) {
        EXPECT_FALSE(term->exited) << e2e::screen_print(*term);
        e2e::type(*term, "q");
        status = status_quit;
    }
    bool stayed_blank = true;
    EXPECT_TRUE(e2e::wait_until(*term, [&] {
        stayed_blank = stayed_blank && (!draws_nothing || blank_screen(*term));
        return term->exited;
    })) << e2e::screen_print(*term);
    EXPECT_EQ(term->status, status) << e2e::screen_print(*term);
    EXPECT_TRUE(e2e::restored(*term));
    if (draws_nothing) {
        EXPECT_TRUE(stayed_blank);
        EXPECT_FALSE(e2e::ever_sent(*term, '#')) << "nothing of the field was drawn";
    }
    const std::string message = c.ends == Ends::refused_divisor ? e2e::no_divisor
                                : c.ends == Ends::refused_rate  ? e2e::no_rate
                                                                : "";
    if (!message.empty()) {
        // Refused before the terminal is touched: the message alone.
        EXPECT_TRUE(e2e::screen_contains(*term, message)) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::screen_contains(*term, e2e::usage_line)) << e2e::screen_print(*term);
        EXPECT_EQ(term->output, e2e::as_sent({message, e2e::usage_line}));
    } else {
        EXPECT_FALSE(e2e::screen_contains(*term, "maze:")) << e2e::screen_print(*term);
    }
}

void run_cases(const std::vector<ArgumentCase>& cases) {
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_ends_as_the_rules_say(c);
    }
}

TEST(Arguments, OneArgumentIsTheHoleDivisorWhateverItHolds) {
    run_cases({
        // How every text converts is the unit table's; these show that it
        // reaches the game. An empty argument reads as 0, and is refused.
        {{""}, Ends::refused_divisor},
        // Wrapped modulo 65536: far wider than the terminal.
        {{"  -5"}, Ends::plays_solid_walls},
        {{"40 "}, Ends::plays_terminal_maze},
        // The manual page's example: twice the default's gaps.
        {{"20"}, Ends::plays_field, 80, 24, 80 / 20},
    });
}

TEST(Arguments, SixAndMoreArgumentsApplyNothing) {
    // Applied, every one of these would be refused or change the field.
    run_cases({
        {{"0", "0", "0", "0", "0", "0"}, Ends::plays_terminal_maze},
        {{"1", "2", "3", "4", "5", "6", "7"}, Ends::plays_terminal_maze},
        {{"10", "2", "40", "60", "-n", "-n"}, Ends::plays_terminal_maze},
        {{"-n", "-n", "-n", "-n", "-n", "-n"}, Ends::plays_terminal_maze},
        {std::vector<std::string>(40, "65535"), Ends::plays_terminal_maze},
    });
}

TEST(Arguments, DashNCountsOnlyAsTheFifthArgument) {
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
        // A fifth argument other than exactly "-n" is ignored: drawn and played.
        {{"30", "9", "5", "60", "-N"}, Ends::plays_field, 30, 9, 30 / 5},
        {{"30", "9", "5", "60", "n"}, Ends::plays_field, 30, 9, 30 / 5},
        {{"30", "9", "5", "60", "-n "}, Ends::plays_field, 30, 9, 30 / 5},
    });
}

TEST(Arguments, SizesOfNoneAndWithTextAfterTheNumberArePlayed) {
    // Sizes far beyond the terminal, wrapped ones among them, are the
    // terminal's clipped view (terminal_test).
    run_cases({
        {{"0", "0"}, Ends::plays_empty_field},
        {{"12abc", "6 rows", "3"}, Ends::plays_field, 12, 6, 4},
    });
}
#endif

} // namespace
