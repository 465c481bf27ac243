// End-to-end tests of the game under hostile conditions: command lines meant
// to break it, every signal that ends a process, signals ignored at the
// start, a lost terminal, a stop and a resume under a job-control shell,
// resize storms, refused starts (settings, memory, standard input or output
// not a terminal) and terminals without colour, without cursor addressing or
// unknown. Each ends as the game's rules say, with the terminal given back.
// Helpers first, then one group of tests per condition.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <pty.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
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

// The game started by a shell that first runs the given commands (traps,
// redirections) and then replaces itself with the game, same process.
std::vector<std::string> after_shell(const std::string& commands,
                                     const std::vector<std::string>& args,
                                     const std::string& redirections = "",
                                     const std::string& launcher = "") {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  commands + " exec " + launcher + " \"$0\" \"$@\" " + redirections,
                                  MAZE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Each line as the terminal shows what was written to it.
std::string as_sent(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// Every signal whose default action ends a process, and how the game ends on
// it: interrupt, termination and hang-up with status 1, the others by the
// signal itself.
struct EndingSignal {
    std::string name;
    int number;
    bool crash = false; // a fault, restored from inside its handler
};
std::vector<EndingSignal> ending_signals() {
    return {{"SIGINT", SIGINT},         {"SIGTERM", SIGTERM},       {"SIGHUP", SIGHUP},
            {"SIGQUIT", SIGQUIT},       {"SIGILL", SIGILL, true},   {"SIGTRAP", SIGTRAP, true},
            {"SIGABRT", SIGABRT, true}, {"SIGBUS", SIGBUS, true},   {"SIGFPE", SIGFPE, true},
            {"SIGUSR1", SIGUSR1},       {"SIGSEGV", SIGSEGV, true}, {"SIGUSR2", SIGUSR2},
            {"SIGPIPE", SIGPIPE},       {"SIGALRM", SIGALRM},       {"SIGSTKFLT", SIGSTKFLT},
            {"SIGXCPU", SIGXCPU},       {"SIGXFSZ", SIGXFSZ},       {"SIGVTALRM", SIGVTALRM},
            {"SIGPROF", SIGPROF},       {"SIGIO", SIGIO},           {"SIGPWR", SIGPWR},
            {"SIGSYS", SIGSYS, true},   {"SIGRTMIN", SIGRTMIN},     {"SIGRTMIN+5", SIGRTMIN + 5},
            {"SIGRTMAX", SIGRTMAX}};
}

int status_on(int number) {
    return number == SIGINT || number == SIGTERM || number == SIGHUP ? 1 : 128 + number;
}

// Whether the pseudo-terminal's child has become the game.
bool running_the_game(const Terminal& term) {
    std::error_code error;
    const auto running =
        std::filesystem::read_symlink("/proc/" + std::to_string(term.pid) + "/exe", error);
    return !error && running == std::filesystem::canonical(MAZE_BINARY, error);
}

// What a signal at any moment of the start must leave: the terminal given
// back and the status the signal says. A signal that lands before the game
// has run a line of its own ends it by its default action, which for
// SIGTERM is death by the signal, with nothing sent to the terminal.
void expect_ended_by(Terminal& term, const EndingSignal& sent) {
    const int status = e2e::wait_exit(term);
    if (!(status == 128 + sent.number && term.output.empty())) {
        EXPECT_EQ(status, status_on(sent.number));
    }
    EXPECT_TRUE(e2e::restored(term))
        << "status " << status << ", alternate screen " << term.altscreen << ", cursor shown "
        << term.cursor_visible << "\n"
        << testing::PrintToString(term.output);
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
        // The manual page's example: twice the default's gaps.
        {{"20"}, Ends::plays_field, 80, 24, 4},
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

TEST(Signals, EveryEndingSignalGivesTheTerminalBackAndEndsAsThatSignalSays) {
    for (const EndingSignal& c : ending_signals()) {
        SCOPED_TRACE(c.name);
        auto term = launch_game({"30", "9", "5", "60"});
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }));
        ASSERT_TRUE(e2e::taken_over(*term));
        kill(term->pid, c.number);
        EXPECT_EQ(e2e::wait_exit(*term), status_on(c.number));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

TEST(Signals, TypedAndEarlySignalsGiveTheTerminalBackToo) {
    struct Case {
        const char* name;
        int signal;      // sent with kill, or 0
        const char* key; // typed, when no signal is sent
        int status;
        bool early = false; // sent before the first frame is out, not once the maze is up
    };
    const Case cases[] = {
        {"Ctrl-C typed", 0, "\x03", 1},
        {"Ctrl-\\ typed", 0, "\x1c", 128 + SIGQUIT},
        {"SIGHUP before the first frame", SIGHUP, nullptr, 1, true},
        {"SIGQUIT before the first frame", SIGQUIT, nullptr, 128 + SIGQUIT, true},
        {"SIGSEGV before the first frame", SIGSEGV, nullptr, 128 + SIGSEGV, true},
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
        e2e::type(*term, c.key);
        EXPECT_EQ(e2e::wait_exit(*term), c.status);
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// Typed while the game is taking a stream of steps: the typed signal empties
// the terminal's input queue under a read that may have seen a key waiting.
TEST(Signals, CtrlCAndCtrlBackslashWhileSteppingEndTheGameAtOnce) {
    std::string steps;
    for (int i = 0; i < 1000; ++i) {
        steps += "ws";
    }
    const struct {
        const char* key;
        int status;
    } cases[] = {{"\x03", 1}, {"\x1c", 128 + SIGQUIT}};
    for (const auto& c : cases) {
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(c.key) << " run " << run);
            auto term = launch_game({"30", "9", "200", "65535"});
            ASSERT_TRUE(e2e::wait_settled(
                *term, [&] { return e2e::shows_field(*term, e2e::solid_walls(30, 9)); }));
            const std::size_t sent = term->output.size();
            e2e::type(*term, steps);
            ASSERT_TRUE(e2e::wait_until(*term, [&] { return term->output.size() > sent; }));
            e2e::type(*term, c.key);
            EXPECT_EQ(e2e::wait_exit(*term, e2e::milliseconds{2000}), c.status);
            EXPECT_TRUE(e2e::restored(*term));
        }
    }
}

// The moments are drawn at random: within the first milliseconds of a small
// game (before, while and after curses takes the terminal) and within the
// start-up of a large field, while the first maze is built. One more is the
// very moment curses has changed the terminal's modes, which is before it
// has sent anything and, left to itself, before it catches any signal.
TEST(Signals, FaultsAndTerminationAtAnyMomentOfTheStartGiveTheTerminalBack) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 draw(seed);
    constexpr int as_modes_change = -1;
    struct Start {
        std::vector<std::string> args;
        int within_us; // the latest moment drawn, or as_modes_change
        int runs;
    };
    // Before main, a sanitizer's own handlers would report a fault; the
    // game's are what is tested.
    e2e::Options options;
    options.env.emplace_back("ASAN_OPTIONS", std::string(e2e::asan_options) +
                                                 ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
    const Start starts[] = {{{"30", "9", "5", "60"}, 4000, 8},
                            {{"30", "9", "5", "60"}, as_modes_change, 4},
                            {{"6000", "6000"}, 400000, 2}};
    for (const EndingSignal& c : ending_signals()) {
        if (!c.crash && c.number != SIGTERM) {
            continue;
        }
        for (const Start& start : starts) {
            for (int run = 0; run < start.runs; ++run) {
                const int moment =
                    start.within_us == as_modes_change
                        ? as_modes_change
                        : std::uniform_int_distribution<int>(0, start.within_us)(draw);
                SCOPED_TRACE(testing::Message() << c.name << " at " << moment << " us into "
                                                << testing::PrintToString(start.args));
                auto term = launch_game(start.args, options);
                // From the moment the game runs: before, a signal lands in the
                // test's own child.
                ASSERT_TRUE(e2e::wait_until(*term, [&] { return running_the_game(*term); }));
                if (moment == as_modes_change) {
                    // Read as fast as the modes can be read, without pumping:
                    // nothing has been sent yet at that moment.
                    const auto end = e2e::Clock::now() + e2e::default_deadline;
                    termios modes{};
                    while (e2e::Clock::now() < end &&
                           !(tcgetattr(term->master, &modes) == 0 && (modes.c_lflag & ECHO) == 0)) {
                    }
                } else {
                    // Choosing the moment, not waiting for the screen.
                    std::this_thread::sleep_for(std::chrono::microseconds(moment));
                }
                kill(term->pid, c.number);
                expect_ended_by(*term, c);
            }
        }
    }
}

TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
    struct Case {
        const char* trap; // as the shell names it
        int number;
    };
    const Case cases[] = {{"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"INT", SIGINT},
                          {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"PIPE", SIGPIPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trap);
        const std::vector<std::string> field = e2e::solid_walls(30, 9);
        // No holes: the corridor above the start is open and known.
        auto term = e2e::launch(
            after_shell(std::string("trap '' ") + c.trap + ";", {"30", "9", "200", "60"}));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }));
        kill(term->pid, c.number);
        // A key taken after the signal: the game has seen the signal by then.
        e2e::type(*term, "w");
        EXPECT_TRUE(e2e::wait_settled(*term, [&] { return count_on_screen(*term, 'P', 30, 8); }))
            << testing::PrintToString(e2e::screen_text(*term));
        EXPECT_FALSE(term->exited) << term->status;
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), 0);
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// A window closed under the game hangs its terminal up. With the hang-up
// ignored (nohup), or in a session of its own where the terminal is not its
// controlling one (so that no hang-up is sent), the game sees its terminal
// gone all the same.
TEST(Signals, ALostTerminalEndsTheGameWithOne) {
    struct Case {
        const char* name;
        std::string commands;
        std::string launcher;
    };
    const Case cases[] = {{"with a hang-up", "", ""},
                          {"with the hang-up ignored", "trap '' HUP;", ""},
                          {"without a hang-up", "trap '' HUP;", "setsid --wait"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto term = e2e::launch(after_shell(c.commands, {"30", "9", "5", "60"}, "", c.launcher));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }));
        close(term->master);
        term->master = -1;
        EXPECT_EQ(e2e::wait_exit(*term, e2e::milliseconds{1000}), 1);
    }
}

namespace {

// An interactive bash, which has job control as a player's shell does, with
// the prompt "shell> " and no history written.
std::unique_ptr<e2e::Terminal> job_control_shell() {
    e2e::Options options;
    options.env.emplace_back("PS1", "shell> ");
    options.env.emplace_back("HISTFILE", "/dev/null");
    return e2e::launch({"/bin/bash", "--norc", "--noprofile", "-i"}, options);
}

// The shell says what status the game ended with, then ends itself.
void expect_status_then_exit(e2e::Terminal& shell, int status) {
    e2e::type(shell, "echo maze-status=$?\r");
    EXPECT_TRUE(e2e::wait_settled(shell, [&] {
        return e2e::screen_contains(shell, "maze-status=" + std::to_string(status));
    })) << testing::PrintToString(e2e::screen_text(shell));
    e2e::type(shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(shell), 0);
}

} // namespace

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
    expect_status_then_exit(*shell, 128 + SIGQUIT);
}

// A stop signal is discarded for a process group without job control, so the
// game runs under an interactive shell that has it, as a player's would.
TEST(Signals, CtrlZStopsWithTheTerminalRestoredAndFgBringsTheMazeBack) {
    auto shell = job_control_shell();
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
    expect_status_then_exit(*shell, 0);
}

// Curses leaves Ctrl-Z ignored while it paints; at the highest frame rate,
// with a key to paint every frame, that is most of the time.
TEST(Signals, CtrlZStopsTheGameEveryTimeWhateverTheFrameIsDoing) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "shell> "); }))
        << screen();
    const auto stops = [&] {
        int count = 0;
        for (std::size_t at = shell->output.find("Stopped"); at != std::string::npos;
             at = shell->output.find("Stopped", at + 1)) {
            ++count;
        }
        return count;
    };
    // No holes: "w" and "s" step between the start and the corridor above.
    e2e::type(*shell, std::string(MAZE_BINARY) + " 30 9 200 65535\r");
    const std::vector<std::string> field = e2e::solid_walls(30, 9);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::shows_field(*shell, field); }))
        << screen();
    std::string steps;
    for (int i = 0; i < 1000; ++i) {
        steps += "ws";
    }
    for (int round = 1; round <= 60; ++round) {
        SCOPED_TRACE(round);
        // Once the game is painting the steps, so that the stop comes while
        // a frame is under way.
        const std::size_t sent = shell->output.size();
        e2e::type(*shell, steps);
        ASSERT_TRUE(e2e::wait_until(*shell, [&] { return shell->output.size() > sent; }));
        e2e::type(*shell, "\x1a");
        ASSERT_TRUE(e2e::wait_until(
            *shell, [&] { return stops() == round && !shell->altscreen; }, e2e::milliseconds{3000}))
            << screen();
        e2e::type(*shell, "fg\r");
        ASSERT_TRUE(e2e::wait_until(*shell, [&] { return shell->altscreen; })) << screen();
    }
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    expect_status_then_exit(*shell, 0);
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

TEST(Resize, AfterAStormOfResizesKeysWorkAgain) {
    auto term = launch_game({"30", "9", "200", "60"});
    std::vector<std::string> field = e2e::solid_walls(30, 9);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }));
    std::mt19937 draw(15);
    for (int i = 0; i < 1000; ++i) {
        e2e::resize(*term, std::uniform_int_distribution<int>(5, 60)(draw),
                    std::uniform_int_distribution<int>(10, 200)(draw));
        // Paced so that the resizes fall among the game's frames.
        e2e::pump(*term, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    e2e::resize(*term, 24, 80);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
    e2e::type(*term, "w");
    field[8][0] = ' ';
    field[7][0] = 'P';
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
    EXPECT_TRUE(e2e::restored(*term));
}

// Curses' screens for the largest window a terminal can report take some
// 70 GB: far beyond the limit, so the game stays at the size it had.
TEST(Resize, AWindowTooLargeForCursesScreensLeavesTheGamePlaying) {
    if (e2e::sanitized) {
        GTEST_SKIP() << "a sanitized game cannot start under an address-space limit";
    }
    e2e::Options options;
    options.address_space = e2e::small_address_space;
    auto term = launch_game({"30", "9", "200", "60"}, options);
    ASSERT_TRUE(
        e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, e2e::solid_walls(30, 9)); }));
    // Told to the game alone: the emulator keeps its size.
    winsize huge{};
    huge.ws_row = 65535;
    huge.ws_col = 65535;
    ioctl(term->master, TIOCSWINSZ, &huge);
    e2e::type(*term, "w");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return count_on_screen(*term, 'P', 30, 8) == 1; }))
        << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_FALSE(term->exited) << term->status;
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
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

// A refused start never takes the terminal, whatever TERM names: not one
// byte reaches it but the message, so no alternate screen and no clearing.
// The command line is refused first; then a terminal curses cannot drive;
// then a field that does not fit.
TEST(Refusals, ARefusedStartSendsTheMessageAloneWhateverTheTerminal) {
    enum class Refused { setting, terminal };
    struct Case {
        std::vector<std::string> args;
        Refused refused;
        std::vector<std::string> message; // for a setting, or a field beyond the limit
        bool limited = false;             // under the test's address-space limit
    };
    const std::vector<std::string> divisor{e2e::no_divisor, e2e::usage_line};
    const std::vector<std::string> rate{e2e::no_rate, e2e::usage_line};
    const Case cases[] = {
        {{"0"}, Refused::setting, divisor},
        {{"--help"}, Refused::setting, divisor},
        {{"10", "10", "0"}, Refused::setting, divisor},
        {{"65535", "65535", "0"}, Refused::setting, divisor},
        {{"10", "10", "x", "0"}, Refused::setting, divisor},
        {{"10", "10", "5", "0"}, Refused::setting, rate},
        {{"10", "10", "5", "fast", "-n"}, Refused::setting, rate},
        {{"30", "9", "5", "60"}, Refused::terminal, {}},
        // About 1.1 GB and 47 GB of grids: each fits some machine's memory,
        // and neither fits the limit.
        {{"10000", "10000"}, Refused::terminal, {e2e::no_memory(10000, 10000)}, true},
        {{"65535", "65535"}, Refused::terminal, {e2e::no_memory(65535, 65535)}, true},
        {{"-1", "-1", "40", "60", "-n"}, Refused::terminal, {e2e::no_memory(65535, 65535)}, true},
    };
    struct Kind {
        std::string term;
        std::string refusal; // of the terminal itself, if any
    };
    const Kind kinds[] = {{"xterm-256color", ""},
                          {"dumb", e2e::no_cursor("dumb")},
                          {"no-such-terminal", e2e::unknown_terminal("no-such-terminal")}};
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(kind.term + " " + testing::PrintToString(c.args));
            if (c.limited && e2e::sanitized) {
                continue; // a sanitized game cannot start under an address-space limit
            }
            std::vector<std::string> expected = c.message;
            if (c.refused == Refused::terminal && !kind.refusal.empty()) {
                expected = {kind.refusal};
            }
            if (expected.empty()) {
                continue; // played, on a terminal curses drives
            }
            e2e::Options options;
            options.term = kind.term;
            options.address_space = c.limited ? e2e::small_address_space : 0;
            auto term = launch_game(c.args, options);
            const int status = e2e::wait_exit(*term);
            EXPECT_EQ(status, expected.size() == 2 ? 2 : 1);
            EXPECT_EQ(term->output, as_sent(expected));
            EXPECT_TRUE(e2e::restored(*term));
        }
    }
}

TEST(Refusals, WithoutTerminalTypeTheStartIsRefusedWithTheTerminalUntouched) {
    e2e::Options unset;
    unset.term = "";
    e2e::Options empty;
    empty.term = "";
    empty.env.emplace_back("TERM", "");
    const struct {
        const char* name;
        e2e::Options options;
        std::string message;
    } cases[] = {{"unset", unset, e2e::no_terminal_type},
                 {"empty", empty, e2e::unknown_terminal("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto term = launch_game({"30", "9", "5", "60"}, c.options);
        EXPECT_EQ(e2e::wait_exit(*term), 1);
        EXPECT_EQ(term->output, as_sent({c.message}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// Keys must come from the terminal and the maze must go to it: otherwise
// "q" could never be typed, or the maze would land in a file.
TEST(Refusals, StandardInputAndOutputMustBeTheTerminal) {
    const char* redirections[] = {"</dev/null", "<&-", ">/dev/null", ">&-",
                                  "</dev/null >/dev/null"};
    for (const char* redirection : redirections) {
        SCOPED_TRACE(redirection);
        auto term = e2e::launch(after_shell("", {"30", "9", "5", "60"}, redirection));
        EXPECT_EQ(e2e::wait_exit(*term), 1);
        EXPECT_EQ(term->output, as_sent({e2e::not_a_terminal}));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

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
    char directory[] = "/tmp/maze-terminfo-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string source = std::string(directory) + "/moving.terminfo";
    {
        std::FILE* file = std::fopen(source.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(moving_terminals, file);
        std::fclose(file);
    }
    const std::string compile = "tic -x -o " + std::string(directory) + " " + source;
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    {
        const char* name = "maze-rows-columns";
        SCOPED_TRACE(name);
        e2e::Options options = on_terminal(name);
        options.env.emplace_back("TERMINFO", directory);
        // Holes in every wall row, and steps along the corridors, so that
        // every kind of move is made.
        auto term = launch_game({"30", "9", "5", "60"}, options);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_on_screen(*term, 30, 9, 6); }))
            << testing::PrintToString(e2e::screen_text(*term));
        e2e::type(*term, "w" + std::string(29, 'd'));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return count_on_screen(*term, 'P', 30, 9) == 1 && e2e::cell(*term, 7, 29).ch == 'P' &&
                   e2e::coloured_as_the_game_draws(*term, 30, 9);
        })) << testing::PrintToString(e2e::screen_text(*term));
        e2e::type(*term, std::string(29, 'a'));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return count_on_screen(*term, 'P', 30, 9) == 1 && e2e::cell(*term, 7, 0).ch == 'P' &&
                   e2e::coloured_as_the_game_draws(*term, 30, 9);
        })) << testing::PrintToString(e2e::screen_text(*term));
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), 0);
        EXPECT_TRUE(e2e::restored(*term));
    }
    for (const char* name : {"maze-steps", "maze-no-up"}) {
        SCOPED_TRACE(name);
        e2e::Options options = on_terminal(name);
        options.env.emplace_back("TERMINFO", directory);
        auto term = launch_game({"30", "9", "5", "60"}, options);
        EXPECT_EQ(e2e::wait_exit(*term), 1);
        EXPECT_EQ(term->output, as_sent({e2e::no_cursor(name)}));
    }
    std::filesystem::remove_all(directory);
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
