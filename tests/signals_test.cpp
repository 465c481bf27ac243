// End-to-end tests of the signals: every signal that ends a process, at any
// moment of the start too; typed Ctrl-C and Ctrl-\ (quit); signals ignored at the
// start; a lost terminal; Ctrl-Z and fg under a job-control shell; resizes.
// Each ends as the game's rules say, with the terminal given back.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"

namespace {

using e2e::Terminal;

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
    return number == SIGINT || number == SIGTERM || number == SIGHUP ? status_error : 128 + number;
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

TEST(Signals, EveryEndingSignalGivesTheTerminalBackAndEndsAsThatSignalSays) {
    for (const EndingSignal& c : ending_signals()) {
        SCOPED_TRACE(c.name);
        auto term = e2e::launch_game({"30", "9", "5", "60"});
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
        ASSERT_TRUE(e2e::taken_over(*term));
        kill(term->pid, c.number);
        EXPECT_EQ(e2e::wait_exit(*term), status_on(c.number));
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// The first frame of so large a terminal is more than its buffer holds:
// unread, it keeps the game from reaching its frame loop.
TEST(Signals, EarlySignalsGiveTheTerminalBackToo) {
    for (const int number : {SIGHUP, SIGQUIT, SIGSEGV}) {
        SCOPED_TRACE(strsignal(number));
        auto term = e2e::launch_game({}, e2e::Options{300, 500});
        ASSERT_TRUE(e2e::wait_output(*term));
        kill(term->pid, number);
        EXPECT_EQ(e2e::wait_exit(*term), status_on(number));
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
    } cases[] = {{"\x03", status_error}, {"\x1c", 128 + SIGQUIT}};
    for (const auto& c : cases) {
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(c.key) << " run " << run);
            auto term = e2e::launch_game({"30", "9", "200", "65535"});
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
                auto term = e2e::launch_game(start.args, options);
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
            e2e::after_shell(std::string("trap '' ") + c.trap + ";", {"30", "9", "200", "60"}));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }));
        kill(term->pid, c.number);
        // A key taken after the signal: the game has seen the signal by then.
        e2e::type(*term, "w");
        EXPECT_TRUE(e2e::wait_settled(*term, [&] {
            return e2e::count_on_screen(*term, 'P', 30, 8);
        })) << testing::PrintToString(e2e::screen_text(*term));
        EXPECT_FALSE(term->exited) << term->status;
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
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
        auto term =
            e2e::launch(e2e::after_shell(c.commands, {"30", "9", "5", "60"}, "", c.launcher));
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
        close(term->master);
        term->master = -1;
        EXPECT_EQ(e2e::wait_exit(*term, e2e::milliseconds{1000}), status_error);
    }
}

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
        return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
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
    const auto maze_up = [&] { return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6); };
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
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return e2e::count_on_screen(*shell, 'P', 30, 8) == 1;
    })) << screen();
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    expect_status_then_exit(*shell, status_quit);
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
    expect_status_then_exit(*shell, status_quit);
}

TEST(Resize, SmallerAndLargerWindowsKeepTheGameClippedAndWhole) {
    // No holes: solid walls, the goal at the top-left, the player below it in
    // the bottom row, so every cell is known.
    std::vector<std::string> field = e2e::solid_walls(30, 9);
    auto term = e2e::launch_game({"30", "9", "200", "60"});
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    const auto field_shown = [&] {
        const int width = std::min(30, term->cols);
        for (int y = 0; y < std::min(9, term->rows); ++y) {
            if (e2e::row_text(*term, y).substr(0, static_cast<std::size_t>(width)) !=
                field[static_cast<std::size_t>(y)].substr(0, static_cast<std::size_t>(width))) {
                return false;
            }
        }
        return e2e::only_blank_beyond(*term, 30, 9) &&
               e2e::coloured_as_the_game_draws(*term, 30, 9);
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
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(Resize, AfterAStormOfResizesKeysWorkAgain) {
    auto term = e2e::launch_game({"30", "9", "200", "60"});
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
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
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
    auto term = e2e::launch_game({"30", "9", "200", "60"}, options);
    ASSERT_TRUE(
        e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, e2e::solid_walls(30, 9)); }));
    // Told to the game alone: the emulator keeps its size.
    winsize huge{};
    huge.ws_row = 65535;
    huge.ws_col = 65535;
    ioctl(term->master, TIOCSWINSZ, &huge);
    e2e::type(*term, "w");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::count_on_screen(*term, 'P', 30, 8) == 1;
    })) << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_FALSE(term->exited) << term->status;
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

} // namespace
