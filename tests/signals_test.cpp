// End-to-end tests of the signals: every signal that ends a process, at any
// moment of the start too; typed Ctrl-C and Ctrl-\ (quit); signals ignored at the
// start; a lost terminal; Ctrl-Z and fg under a job-control shell; a game
// stopped or in the background ended by kill; output held (XOFF, or nobody
// reading) when a signal comes; two signals at once; the restore's bytes;
// resizes, past what curses holds too. Each ends as the game's rules say,
// with the terminal given back. Then the handlers as units, in forked
// children writing to a pipe: a crash's restore, and its bound.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"
#include "shell.hpp"
#include "signals.hpp"

namespace {

using e2e::Terminal;
using shell::at_prompt;
using shell::expect_status_then_exit;
using shell::game_pid;
using shell::held_writing;
using shell::job_control_shell;
using shell::process_state;
using shell::step_up_then_quit;
using shell::stop_output;

// Every signal whose default action ends a process, as the game lists them,
// and how the game ends on it: interrupt, termination and hang-up with
// status 1, the others by the signal itself.
struct EndingSignal {
    std::string name;
    int number;
    bool crash = false; // a fault, restored from inside its handler
};
std::vector<EndingSignal> ending_signals() {
    std::vector<EndingSignal> all;
    const auto add = [&](int number, bool crash) {
        all.push_back({std::string("SIG") + sigabbrev_np(number), number, crash});
    };
    for (const int number : status_signals) {
        add(number, false);
    }
    for (const int number : raised_signals) {
        add(number, false);
    }
    for (const int number : crash_signals) {
        add(number, true);
    }
    all.push_back({"SIGRTMIN", SIGRTMIN});
    all.push_back({"SIGRTMIN+5", SIGRTMIN + 5});
    all.push_back({"SIGRTMAX", SIGRTMAX});
    return all;
}

// qemu-user keeps the host's highest real-time signals for itself, so the
// last of the game's own never reach it behind the emulator.
bool reaches_the_game(int number) {
    return pty_run::emulator.empty() || number < SIGRTMAX - 2;
}

// Behind qemu-user, a signal whose default action dumps core ends with a
// line of the emulator's own ("qemu: uncaught target signal") written to the
// terminal after the game's restore, which held output then holds too.
bool emulator_writes_after(int number) {
    for (const int dumps :
         {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS}) {
        if (number == dumps) {
            return !pty_run::emulator.empty();
        }
    }
    return false;
}

int status_on(int number) {
    const bool with_status = std::find(std::begin(status_signals), std::end(status_signals),
                                       number) != std::end(status_signals);
    return with_status ? status_error : 128 + number;
}

// Whether the pseudo-terminal's child has become the game: its command line
// is the game's, behind the emulator where there is one (whose forked child
// runs the emulator before it has become the game).
bool running_the_game(const Terminal& term) {
    std::ifstream file("/proc/" + std::to_string(term.pid) + "/cmdline", std::ios::binary);
    for (const std::string& word : e2e::game_command()) {
        std::string running;
        if (!std::getline(file, running, '\0') || running != word) {
            return false;
        }
    }
    return true;
}

// What a signal at any moment of the start must leave: the terminal given
// back and the status the signal says. A signal that lands before the game
// has run a line of its own ends it by its default action, which for
// SIGTERM is death by the signal, with nothing sent to the terminal. Behind
// qemu-user, a signal that lands while the game starts, before anything is
// sent, sometimes ends the emulator itself (by that signal or another)
// without the game's handler running, the modes left as curses set them: a
// fault of the emulator's, which the runs without one (amd64, i386) would
// show as the game's; noted, not failed.
void expect_ended_by(Terminal& term, const EndingSignal& sent) {
    const int status = e2e::wait_exit(term);
    if (!pty_run::emulator.empty() && term.output.empty() && status > 128) {
        std::printf("note: the emulator ended by signal %d on %s\n", status - 128,
                    sent.name.c_str());
        return;
    }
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
        if (!reaches_the_game(c.number)) {
            continue;
        }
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
                    const auto end = e2e::Clock::now() + e2e::default_deadline * pty_run::slowdown;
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

// Types the game's command for a 30 x 9 field with gaps at the prompt;
// whether its maze then comes up on the alternate screen.
bool start_game_in_sight(e2e::Terminal& shell) {
    e2e::type(shell, e2e::game_command_line() + " 30 9 5 60\r");
    return e2e::wait_settled(
        shell, [&] { return shell.altscreen && e2e::maze_on_screen(shell, 30, 9, 6); });
}

// The shell a player quits the game from: it says so, and reads the next
// line typed, Enter and all, without the player typing "stty sane" blind.
TEST(Signals, CtrlBackslashUnderAShellSaysQuitAndLeavesTheShellReadingLines) {
    e2e::Options options;
    options.env.emplace_back("PS1", "shell> ");
    auto shell = e2e::launch({"/bin/sh", "-i"}, options);
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    ASSERT_TRUE(at_prompt(*shell)) << screen();

    ASSERT_TRUE(start_game_in_sight(*shell)) << screen();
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

    e2e::type(*shell, e2e::game_command_line() + " 30 9 5 60\r");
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
    step_up_then_quit(*shell);
}

// Curses leaves Ctrl-Z ignored while it paints; at the highest frame rate,
// with a key to paint every frame, that is most of the time.
TEST(Signals, CtrlZStopsTheGameEveryTimeWhateverTheFrameIsDoing) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    const auto stops = [&] {
        int count = 0;
        for (std::size_t at = shell->output.find("Stopped"); at != std::string::npos;
             at = shell->output.find("Stopped", at + 1)) {
            ++count;
        }
        return count;
    };
    // No holes: "w" and "s" step between the start and the corridor above.
    e2e::type(*shell, e2e::game_command_line() + " 30 9 200 65535\r");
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

// A 30 x 9 game of solid walls told of a window of rows x cols, which curses
// is told of only as far as the field reaches: it plays on ("w" steps up),
// and "q" ends it with the terminal given back.
void plays_on_in_window(const e2e::Options& options, unsigned short rows, unsigned short cols) {
    auto term = e2e::launch_game({"30", "9", "200", "60"}, options);
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(
        e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, e2e::solid_walls(30, 9)); }));
    // Told to the game alone: the emulator keeps its size.
    winsize window{};
    window.ws_row = rows;
    window.ws_col = cols;
    ioctl(term->master, TIOCSWINSZ, &window);
    e2e::type(*term, "w");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::count_on_screen(*term, 'P', 30, 8) == 1;
    })) << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_FALSE(term->exited) << term->status;
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// The largest window curses holds, 32767 x 32767, under a small
// address-space limit: curses is told only the field's visible part and a
// line beyond it, whose screens fit, and the game plays on.
TEST(Resize, TheLargestWindowUnderASmallLimitLeavesTheGamePlaying) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    e2e::Options options;
    options.address_space = e2e::small_address_space;
    const auto largest = static_cast<unsigned short>(curses_size_max);
    plays_on_in_window(options, largest, largest);
}

// A 4000 x 4000 field (some 150 MB of grids) under a small address-space
// limit, its window grown to 32767 x 32767: curses' screens for the field's
// visible part would take 256 MB more, past the limit, so they are not
// taken, and the game goes on at the size it has until "q".
TEST(Resize, ScreensThatWouldNotFitAreNotTakenAndTheGamePlaysOn) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    e2e::Options options;
    options.address_space = e2e::small_address_space;
    auto term = e2e::launch_game({"4000", "4000", "65535", "60"}, options);
    ASSERT_NE(term, nullptr);
    const std::vector<std::string> field = e2e::solid_walls(4000, 4000);
    const auto screen = [&] {
        return "status " + std::to_string(term->status) + ", " +
               testing::PrintToString(e2e::screen_text(*term));
    };
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << screen();
    winsize window{};
    window.ws_row = static_cast<unsigned short>(curses_size_max);
    window.ws_col = static_cast<unsigned short>(curses_size_max);
    ioctl(term->master, TIOCSWINSZ, &window);
    // Painted anew at the size it has, in the emulator's 80 x 24.
    const std::size_t painted = term->output.size();
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return term->output.size() > painted && e2e::shows_field(*term, field);
    })) << screen();
    EXPECT_FALSE(term->exited) << screen();
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit) << screen();
    EXPECT_TRUE(e2e::restored(*term));
}

// A figure of /proc/PID/status in kB (VmRSS, VmData), or -1.
long status_kb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// A window of 32767 x 32767, told to the game's terminal alone, with a
// 30 x 9 field: the game costs what the field costs. Its memory stays as it
// was (curses' screens for the whole window would take some 17 GB), keys
// are taken as before, the screen shows the field and nothing beyond it,
// and once the window is back to 80 x 24 the game holds what it held.
TEST(Resize, TheLargestWindowCostsWhatTheFieldCosts) {
    auto term = e2e::launch_game({"30", "9", "200", "60"});
    ASSERT_NE(term, nullptr);
    std::vector<std::string> field = e2e::solid_walls(30, 9);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << screen();
    const long rss = status_kb(term->pid, "VmRSS");
    const long data = status_kb(term->pid, "VmData");
    ASSERT_GT(rss, 0);
    ASSERT_GT(data, 0);
    // What a game may grow by meanwhile, far below any screen of the window.
    constexpr long slack_kb = 16 << 10;
    const auto window = [&](unsigned short rows, unsigned short cols) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = cols;
        ioctl(term->master, TIOCSWINSZ, &size);
    };
    const auto largest = static_cast<unsigned short>(curses_size_max);
    window(largest, largest);
    e2e::type(*term, "w");
    field[8][0] = ' ';
    field[7][0] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << screen();
    EXPECT_LT(status_kb(term->pid, "VmRSS"), rss + slack_kb);
    EXPECT_LT(status_kb(term->pid, "VmData"), data + slack_kb);

    window(24, 80);
    e2e::type(*term, "d");
    field[7][0] = ' ';
    field[7][1] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << screen();
    EXPECT_LT(status_kb(term->pid, "VmRSS"), rss + slack_kb);
    EXPECT_LT(status_kb(term->pid, "VmData"), data + slack_kb);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// ---------------------------------------------------------------------------
// Limits of the terminal: jobs stopped or in the background, held output,
// two signals at once, the restore's bytes, windows past what curses holds.

// Whether the signal waits undelivered for the process.
bool signal_pending(pid_t pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether the program has ended, without reaping it.
bool ended(const Terminal& term) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(term.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == term.pid;
}

// Waits for the condition without reading anything the program sends;
// whether it held within the deadline.
bool until_unread(const std::function<bool()>& condition) {
    const auto end = e2e::Clock::now() + e2e::default_deadline * pty_run::slowdown;
    while (!condition()) {
        if (e2e::Clock::now() > end) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
    return true;
}

// Waits for the program to end without reading anything it sent, then reaps
// it; its status, or -1 when it did not end.
int wait_exit_unread(Terminal& term, e2e::milliseconds deadline = e2e::default_deadline) {
    const auto end = e2e::Clock::now() + deadline * pty_run::slowdown;
    while (!ended(term)) {
        if (e2e::Clock::now() > end) {
            return -1;
        }
        poll(nullptr, 0, 5);
    }
    int status = 0;
    waitpid(term.pid, &status, 0);
    pty_run::note_exit(term, status);
    return term.status;
}

// The bytes the terminal description's sgr0, rmcup and cnorm send, as tput
// expands them.
std::string restore_bytes_of(const std::string& name) {
    std::string bytes;
    for (const char* capability : {"sgr0", "rmcup", "cnorm"}) {
        const shell::Result expanded =
            shell::run("TERMINFO=" E2E_TERMINFO " tput -T " + name + " " + capability);
        EXPECT_EQ(expanded.status, 0) << capability;
        bytes += expanded.output;
    }
    return bytes;
}

// A long rmcup (70 resets before leaving the alternate screen) must come
// whole, and cnorm after it, whether a crash or the frame loop gives the
// terminal back. The cursor stays shown during play, so only the bytes show
// whether cnorm was sent.
TEST(Signals, TheRestoreSendsAllTheDescriptionSaysWhateverItsLength) {
    for (const char* name : {e2e::test_term, "xterm-long-rmcup"}) {
        const std::string expected = restore_bytes_of(name);
        ASSERT_NE(expected.find("\x1b[?1049l"), std::string::npos) << name;
        for (const int number : {SIGSEGV, SIGTERM}) {
            SCOPED_TRACE(testing::Message() << name << " " << sigabbrev_np(number));
            if (emulator_writes_after(number)) {
                continue;
            }
            e2e::Options options;
            options.term = name;
            auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
            ASSERT_TRUE(
                e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
            kill(term->pid, number);
            EXPECT_EQ(e2e::wait_exit(*term), status_on(number));
            EXPECT_TRUE(e2e::restored(*term));
            const std::size_t tail = std::min(term->output.size(), expected.size());
            EXPECT_EQ(term->output.substr(term->output.size() - tail), expected);
        }
    }
}

// With the terminal's output stopped (XOFF) or unread (a first frame larger
// than the terminal's buffer, nobody reading), an ending signal still ends
// the game at once: the modes set back and the restore bytes written as far
// as the terminal takes them. Nothing is read until the game has ended.
TEST(Signals, HeldOutputDoesNotHoldTheEnd) {
    enum class Held { xoff, unread };
    for (const Held held : {Held::xoff, Held::unread}) {
        for (const int number : {SIGTERM, SIGINT, SIGQUIT, SIGSEGV}) {
            SCOPED_TRACE(testing::Message()
                         << (held == Held::xoff ? "XOFF " : "unread ") << sigabbrev_np(number));
            if (emulator_writes_after(number)) {
                continue;
            }
            std::unique_ptr<Terminal> term;
            if (held == Held::xoff) {
                term = e2e::launch_game({"30", "9", "5", "60"});
                ASSERT_TRUE(
                    e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
                ASSERT_TRUE(stop_output(*term));
            } else {
                term = e2e::launch_game({}, e2e::Options{300, 500});
                ASSERT_TRUE(e2e::wait_output(*term));
            }
            kill(term->pid, number);
            EXPECT_EQ(wait_exit_unread(*term), status_on(number));
            EXPECT_TRUE(e2e::same_modes(term->final_modes, e2e::fresh_modes()));
        }
    }
}

// With SIGALRM ignored there is no deadline to fall back on: a game held in
// a write to a terminal whose output is stopped (XOFF), when an ending
// signal comes, is ended by the handler itself, which finds the terminal
// without room. (A pseudo-terminal that nobody reads may report room that no
// write can take, so only XOFF, which leaves it none, shows this surely.)
TEST(Signals, HeldOutputDoesNotHoldTheEndWithoutTheDeadline) {
    for (const int number : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(number));
        if (emulator_writes_after(number)) {
            continue;
        }
        auto term = e2e::launch(e2e::after_shell("trap '' ALRM;", {"30", "9", "5", "60"}));
        ASSERT_NE(term, nullptr);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
        ASSERT_TRUE(stop_output(*term));
        // A step to draw: the game is then held writing it.
        e2e::type(*term, "w");
        const pid_t pid = term->pid;
        ASSERT_TRUE(until_unread([&] { return held_writing(pid); }));
        kill(pid, number);
        EXPECT_EQ(wait_exit_unread(*term), status_on(number));
        EXPECT_TRUE(e2e::same_modes(term->final_modes, e2e::fresh_modes()));
    }
}

// SIGTERM, then SIGUSR1 while the game is still on its way out (held there
// by stopped output for a moment): the first decides, and the second only
// hurries the end. A run where the game was gone before the second signal
// could reach it shows nothing, so the test runs until one shows.
TEST(Signals, OfTwoEndingSignalsTheFirstDecides) {
    bool shown = false;
    for (int run = 0; run < 5 && !shown; ++run) {
        SCOPED_TRACE(run);
        auto term = e2e::launch_game({"30", "9", "5", "60"});
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
        ASSERT_TRUE(stop_output(*term));
        kill(term->pid, SIGTERM);
        const auto end = e2e::Clock::now() + e2e::default_deadline * pty_run::slowdown;
        while (signal_pending(term->pid, SIGTERM) && !ended(*term) && e2e::Clock::now() < end) {
        }
        kill(term->pid, SIGUSR1);
        const char state = process_state(term->pid);
        shown = !ended(*term) && state != 'Z' && state != 0;
        EXPECT_EQ(wait_exit_unread(*term), status_error);
    }
    EXPECT_TRUE(shown) << "the game never stayed long enough for a second signal";
}

// Curses keeps sizes in a signed 16-bit type: a window past 32767 rows or
// columns is followed with curses told no more than the field's visible
// part and a line beyond it, which it holds, and the game goes on.
TEST(Resize, AWindowPastWhatCursesHoldsLeavesTheGamePlaying) {
    const struct {
        unsigned short rows;
        unsigned short cols;
    } sizes[] = {{40000, 80}, {24, 32768}, {65535, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.cols << "x" << size.rows);
        plays_on_in_window(e2e::Options{}, size.rows, size.cols);
    }
}

// A stopped or background job is ended by kill %1 (SIGTERM, then SIGCONT),
// kill -HUP %1 (the same), and kill -SEGV %1 once continued, with the status
// the signal gives, and never writes to the terminal or sets its modes from
// there: it would only be stopped again.
TEST(Signals, AStoppedOrBackgroundGameEndsAtOnceOnAnEndingSignal) {
    struct Case {
        const char* name;
        bool background; // started with &, rather than stopped with Ctrl-Z
        const char* commands;
        int status;
        // Continued in the background first, where it must stop again
        // before it touches the terminal, and stay that way.
        bool bg_first = false;
    };
    const Case cases[] = {
        {"Ctrl-Z, kill %1", false, "kill %1", status_error},
        {"Ctrl-Z, kill -HUP %1", false, "kill -HUP %1", status_error},
        {"Ctrl-Z, kill -SEGV %1, bg", false, "kill -SEGV %1; bg", 128 + SIGSEGV},
        {"&, kill %1", true, "kill %1", status_error},
        {"&, kill -HUP %1", true, "kill -HUP %1", status_error},
        {"&, bg, kill %1", true, "kill %1", status_error, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = job_control_shell();
        ASSERT_NE(shell, nullptr);
        const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
        const std::string game = e2e::game_command_line() + " 30 9 5 60";
        if (c.background) {
            e2e::type(*shell, game + " & echo game-pid=$!\r");
            ASSERT_TRUE(e2e::wait_until(*shell, [&] {
                const pid_t pid = game_pid(*shell);
                return pid > 0 && process_state(pid) == 'T';
            })) << screen();
            if (c.bg_first) {
                const std::size_t before = shell->output.size();
                e2e::type(*shell, "bg; echo continued-$((1 + 1))\r");
                ASSERT_TRUE(e2e::wait_until(*shell, [&] {
                    return shell->output.find("continued-2", before) != std::string::npos &&
                           process_state(game_pid(*shell)) == 'T';
                })) << screen();
            }
        } else {
            ASSERT_TRUE(start_game_in_sight(*shell)) << screen();
            e2e::type(*shell, "\x1a");
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
            })) << screen();
        }
        const std::size_t from = shell->output.size();
        e2e::type(*shell, std::string(c.commands) + "; wait %1\r");
        expect_status_then_exit(*shell, c.status);
        const std::string after = shell->output.substr(from);
        EXPECT_EQ(after.find("\x1b[?1049"), std::string::npos) << testing::PrintToString(after);
        if (c.background) {
            EXPECT_EQ(shell->output.find("\x1b[?1049"), std::string::npos);
        }
    }
}

// Started in the background, the game waits stopped without a byte to the
// terminal; continued there (bg) it stops again; brought to the foreground
// it plays.
TEST(Signals, AGameStartedInTheBackgroundPlaysOnceBroughtToTheForeground) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    e2e::type(*shell, e2e::game_command_line() + " 30 9 200 60 & echo game-pid=$!\r");
    pid_t pid = -1;
    ASSERT_TRUE(e2e::wait_until(*shell, [&] {
        pid = game_pid(*shell);
        return pid > 0 && process_state(pid) == 'T';
    })) << screen();
    e2e::type(*shell, "bg; echo continued-$((1 + 1))\r");
    ASSERT_TRUE(e2e::wait_until(*shell, [&] {
        return e2e::screen_contains(*shell, "continued-2") && process_state(pid) == 'T';
    })) << screen();
    EXPECT_EQ(shell->output.find("\x1b[?1049"), std::string::npos) << "written from the background";
    e2e::type(*shell, "fg\r");
    const std::vector<std::string> field = e2e::solid_walls(30, 9);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::shows_field(*shell, field);
    })) << screen();
    step_up_then_quit(*shell);
}

// Started in the background by a shell that then ends, the game's process
// group is orphaned: no shell will ever bring it to the foreground, and the
// kernel discards the stop it would wait in. It ends at once with status 1,
// saying why, the terminal untouched. The job starts the game only once
// that shell has gone, so that its group is orphaned by then, and says the
// game's process id and then its status.
TEST(Signals, AnOrphanedBackgroundGameEndsAtOnceSayingWhy) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    const std::size_t from = shell->output.size();
    e2e::type(*shell, "bash -c \"set -m; (while kill -0 \\$\\$ 2>/dev/null; do :; done; "
                      "sh -c 'echo game-pid=\\$\\$; exec \\\"\\$0\\\" \\\"\\$@\\\"' " +
                          e2e::game_command_line() + " 20 10; echo orphan-status=\\$?) & exit\"\r");
    const std::string status = "orphan-status=" + std::to_string(status_error);
    const bool ended = e2e::wait_until(
        *shell, [&] { return e2e::screen_contains(*shell, status); }, e2e::milliseconds{2000});
    if (!ended && game_pid(*shell) > 0) {
        kill(game_pid(*shell), SIGKILL); // no shell would ever end it
    }
    ASSERT_TRUE(ended) << screen();
    const std::string after = shell->output.substr(from);
    EXPECT_NE(after.find(e2e::as_sent({e2e::refusal_line(Refusal::orphaned)})), std::string::npos)
        << testing::PrintToString(after);
    EXPECT_EQ(after.find("\x1b[?1049"), std::string::npos) << testing::PrintToString(after);
    e2e::type(*shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(*shell), 0);
}

// The terminal's modes say a read never waits for a key: at most one byte
// and no timeout, so a key gone by the time curses reads it holds nothing.
bool reads_never_wait(const Terminal& term) {
    termios modes{};
    return tcgetattr(term.master, &modes) == 0 && modes.c_cc[VMIN] == 0 && modes.c_cc[VTIME] == 0;
}

// In "-n" mode nothing is drawn, yet the game has the terminal: back from a
// stop it takes it again, modes and alternate screen, with reads that never
// wait, and a key still reaches it.
TEST(Signals, CtrlZInNoDrawModeThenFgTakesTheTerminalBack) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    // Two rows without holes: the goal is right above the player.
    e2e::type(*shell, e2e::game_command_line() + " 10 2 40 60 -n\r");
    const auto taken = [&] { return e2e::taken_over(*shell) && reads_never_wait(*shell); };
    ASSERT_TRUE(e2e::wait_until(*shell, taken)) << screen();
    e2e::type(*shell, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
    })) << screen();
    ASSERT_FALSE(e2e::taken_over(*shell));
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_until(*shell, taken)) << screen();
    e2e::type(*shell, "w");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    expect_status_then_exit(*shell, status_goal);
}

// The handlers as units, each in a forked child whose standard output is a
// pipe the test reads: what the restore sends, and that it never waits.

constexpr const char* restore_bytes_for_test = "<restore>";

// Runs body in a child with its standard output on out, no core dump, and
// the prepared restore of a taken terminal (a pipe is no terminal whose jobs
// the game belongs to, so it counts as in the foreground).
pid_t restoring_child(int out, void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        catch_signals();
        prepare_restore(restore_bytes_for_test);
        mark_terminal_taken(true);
        body();
        _exit(0);
    }
    return pid;
}

// The child's wait status once it has ended within the deadline, or -1 after
// killing it.
int wait_child(pid_t pid, e2e::milliseconds deadline = e2e::milliseconds{10000}) {
    const auto end = e2e::Clock::now() + deadline * pty_run::slowdown;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (e2e::Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 5);
    }
}

// Everything the pipe holds once its writers have gone.
std::string read_to_end(int in) {
    std::string text;
    char block[256];
    ssize_t got = 0;
    while ((got = read(in, block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

// Deeper and deeper until the stack runs out; never returns while keep_on.
volatile bool keep_on = true;
[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return keep_on ? overflow(depth + 1) + frame[0] : 0;
}

// A crash sends the prepared bytes and ends by its signal; so does a stack
// overflow of the main thread, whose handler runs on a stack of its own (a
// thread's overflow has none: the alternate stack is the main thread's).
TEST(Handlers, ACrashRestoresThenEndsByItsSignalAStackOverflowToo) {
    struct Case {
        const char* what;
        void (*body)();
        int signal;
        bool overflows = false;
    };
    const Case cases[] = {
        {"a fault raised", [] { raise(SIGSEGV); }, SIGSEGV},
        {"an abort", [] { std::abort(); }, SIGABRT},
        {"a stack overflow",
         [] {
             // A small stack, so that the overflow comes at once.
             const rlimit small{std::size_t{1} << 20, std::size_t{1} << 20};
             setrlimit(RLIMIT_STACK, &small);
             overflow(0);
         },
         SIGSEGV, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.overflows && e2e::sanitized) {
            continue; // the sanitizer's own handler takes a stack overflow first
        }
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = restoring_child(ends[1], c.body);
        close(ends[1]);
        const std::string sent = read_to_end(ends[0]);
        close(ends[0]);
        const int status = wait_child(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(sent, restore_bytes_for_test);
    }
}

// A terminal that takes nothing more (its reader has stopped) holds the
// restore no longer than its bound: the way out ends all the same.
TEST(Handlers, TheRestoreGivesUpOnATerminalThatTakesNothing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Full, and blocking again: a write now would wait for ever.
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    ssize_t one = 0;
    while ((one = write(ends[1], "x", 1)) > 0) {
    }
    fcntl(ends[1], F_SETFL, flags);
    const pid_t child = restoring_child(ends[1], [] { give_back_now(); });
    close(ends[1]);
    const int status = wait_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ends[0]);
}

// The modes are put back after a signal without waiting for the output to
// drain (TCSANOW): on a terminal that has stopped taking output, a drain
// would hold the way out for ever. A pseudo-terminal never holds a drain,
// so the game's own calls are read through strace, attached once the game
// plays: the modes set with TCSETS, never TCSETSW.
TEST(Signals, TheModesComeBackAfterASignalWithoutWaitingForOutput) {
    if (!pty_run::emulator.empty()) {
        GTEST_SKIP() << "strace would trace the emulator, not the game";
    }
    // The leak check stops the process with ptrace itself, which a traced
    // process cannot be: a sanitized game leaves it out here.
    e2e::Options options;
    options.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / ("maze-strace-" + std::to_string(getpid()));
    std::filesystem::remove(trace);
    const std::string game = std::to_string(term->pid);
    const pid_t strace = fork();
    if (strace == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        execl(STRACE_COMMAND, "strace", "-qq", "-e",
              "trace=ioctl,nanosleep,clock_nanosleep,?clock_nanosleep_time64", "-o", trace.c_str(),
              "-p", game.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Attached once the frame loop's sleep shows in the trace.
    int strace_status = -1;
    const bool attached = e2e::wait_until(*term, [&] {
        if (strace_status == -1 && waitpid(strace, &strace_status, WNOHANG) == 0) {
            strace_status = -1;
        }
        return strace_status != -1 ||
               shell::read_file(trace).find("nanosleep") != std::string::npos;
    });
    if (strace_status != -1 || !attached) {
        kill(strace, SIGKILL);
        e2e::type(*term, "q");
        e2e::wait_exit(*term);
        waitpid(strace, nullptr, 0);
        std::filesystem::remove(trace);
        GTEST_SKIP() << "strace cannot attach to the game here (no ptrace)";
    }
    kill(term->pid, SIGTERM);
    EXPECT_EQ(e2e::wait_exit(*term), status_error);
    EXPECT_TRUE(e2e::restored(*term));
    EXPECT_NE(wait_child(strace), -1);
    const std::string calls = shell::read_file(trace);
    std::filesystem::remove(trace);
    EXPECT_NE(calls.find("TCSETS,"), std::string::npos)
        << calls; // strace may name another ioctl of that number too
    EXPECT_EQ(calls.find("TCSETSW"), std::string::npos) << calls;
}

// The game as a job of an interactive shell, its pid known: started in the
// background, where it waits stopped, then brought to the foreground; its
// maze up, the screen as shown then.
pid_t game_in_sight_by_pid(Terminal& shell, std::vector<std::string>& maze) {
    e2e::type(shell, e2e::game_command_line() + " 30 9 5 60 & echo game-pid=$!\r");
    pid_t pid = -1;
    if (!e2e::wait_until(shell, [&] {
            pid = game_pid(shell);
            return pid > 0 && process_state(pid) == 'T';
        })) {
        return -1;
    }
    e2e::type(shell, "fg\r");
    if (!e2e::wait_settled(
            shell, [&] { return shell.altscreen && e2e::maze_on_screen(shell, 30, 9, 6); })) {
        return -1;
    }
    maze = e2e::screen_text(shell);
    return pid;
}

// After a stop and fg, the terminal is the game's to give back again: an
// interrupt then restores it as before the stop.
TEST(Stops, AnInterruptAfterAStopAndFgGivesTheTerminalBack) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    ASSERT_TRUE(start_game_in_sight(*shell)) << screen();
    const std::vector<std::string> maze = e2e::screen_text(*shell);
    e2e::type(*shell, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
    })) << screen();
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::screen_text(*shell) == maze;
    })) << screen();
    e2e::type(*shell, "\x03");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    EXPECT_TRUE(shell->cursor_visible);
    expect_status_then_exit(*shell, status_error);
}

// A game whose process group is not its own pid (a job of several
// processes, as sh -c with a command after the game makes) is still the
// foreground job, and plays.
TEST(Stops, AGameInAJobOfSeveralProcessesPlaysInTheForeground) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    e2e::type(*shell,
              "sh -c \"" + e2e::game_command_line() + " 30 9 5 60; echo sh-went-on-$((1 + 1))\"\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
    })) << screen();
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return e2e::screen_contains(*shell, "sh-went-on-2");
    })) << screen();
    expect_status_then_exit(*shell, 0);
}

// An ending signal and a stop back to back: the stop does not outlast the
// signal noted before the terminal was given back for it.
TEST(Stops, AStopAndAnEndingSignalBackToBackEndTheGame) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    std::vector<std::string> maze;
    const pid_t pid = game_in_sight_by_pid(*shell, maze);
    ASSERT_GT(pid, 0) << screen();
    // The ending signal first: however the two land, it is noted before the
    // stop is acted on, and must end the game.
    kill(pid, SIGTERM);
    kill(pid, SIGTSTP);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
    expect_status_then_exit(*shell, status_error);
}

// Stopped by SIGSTOP, which it cannot see, then continued in the background
// and brought back: it stops until it is the foreground job, and then
// repaints the whole screen, which the shell has written on meanwhile. Then
// stopped so again and continued in the background and at once in the
// foreground ("bg; fg"), so that it becomes the foreground job while it
// finds itself in the background, or before: it plays on without stopping
// itself in the foreground, and repaints.
TEST(Stops, AGameStoppedUnseenAndContinuedInTheBackgroundRepaintsOnFg) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
    std::vector<std::string> maze;
    const pid_t pid = game_in_sight_by_pid(*shell, maze);
    ASSERT_GT(pid, 0) << screen();
    kill(pid, SIGSTOP);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "Stopped"); }))
        << screen();
    const std::size_t before = shell->output.size();
    e2e::type(*shell, "bg; echo continued-$((1 + 1))\r");
    ASSERT_TRUE(e2e::wait_until(*shell, [&] {
        return shell->output.find("continued-2", before) != std::string::npos &&
               process_state(pid) == 'T';
    })) << screen();
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::screen_text(*shell) == maze;
    })) << screen();
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::size_t playing = shell->output.size();
        kill(pid, SIGSTOP);
        ASSERT_TRUE(e2e::wait_until(*shell, [&] {
            return shell->output.find("Stopped", playing) != std::string::npos;
        })) << screen();
        const std::size_t from = shell->output.size();
        e2e::type(*shell, "bg; fg\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen && e2e::screen_text(*shell) == maze;
        })) << screen();
        EXPECT_EQ(shell->output.find("Stopped", from), std::string::npos) << screen();
    }
    step_up_then_quit(*shell);
}

} // namespace
