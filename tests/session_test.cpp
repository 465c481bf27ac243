// End-to-end tests of the session: a lost terminal; Ctrl-Z and fg under a
// job-control shell, a game started, stopped or continued in the background,
// ended there by kill, or orphaned; resizes, past what curses holds and
// under small limits too, one between curses' screens for the field and for
// the window among them; and the scroll region the game leaves to the shell
// after resizes, stops and fg. Each plays on or ends as the game's rules
// say, with the terminal given back. Then the session's returns to the
// terminal: the window's size read again after a stop; a background game
// that the terminal would let write (SIGTTOU ignored or blocked) waiting
// without writing or spinning; the first process of a PID namespace, which
// no stop signal stops; and a terminal left non-blocking, made blocking
// while the game holds it and put back as found whatever ends the game.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"
#include "shell.hpp"

namespace {

using e2e::process_state;
using e2e::Terminal;
using shell::expect_status_then_exit;
using shell::game_in_background;
using shell::game_pid;
using shell::job_control_shell;
using shell::start_game_in_sight;
using shell::step_up_then_quit;
using shell::stopped_by_ctrl_z;
using shell::stops_again_after_bg;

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

// A stop signal is discarded for a process group without job control, so the
// game runs under an interactive shell that has it, as a player's would.
TEST(Signals, CtrlZStopsWithTheTerminalRestoredAndFgBringsTheMazeBack) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    const auto prompt_on_row = [&](int row) {
        return e2e::row_text(*shell, row).rfind("shell> ", 0) == 0;
    };
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return prompt_on_row(0); }))
        << e2e::screen_print(*shell);

    e2e::type(*shell, e2e::game_command_line() + " 30 9 5 60\r");
    const auto maze_up = [&] { return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6); };
    ASSERT_TRUE(e2e::wait_settled(*shell, maze_up)) << e2e::screen_print(*shell);
    const std::vector<std::string> maze = e2e::screen_text(*shell);

    ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
    EXPECT_TRUE(shell->cursor_visible);
    // The shell has the terminal again and reads a line of its own.
    e2e::type(*shell, "echo back-$((1 + 1))\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "back-2"); }))
        << e2e::screen_print(*shell);
    EXPECT_FALSE(shell->exited);

    // The game paints only what changed, and nothing has; the emulator
    // clears the alternate screen when it is entered again. So the maze comes
    // back, in its colours, only because curses repaints its whole screen
    // when it resumes from the stop.
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return maze_up() && e2e::screen_text(*shell) == maze &&
               e2e::coloured_as_the_game_draws(*shell, 30, 9);
    })) << e2e::screen_print(*shell);
    step_up_then_quit(*shell);
}

// Curses leaves Ctrl-Z ignored while it paints; at the highest frame rate,
// with a key to paint every frame, that is most of the time.
TEST(Signals, CtrlZStopsTheGameEveryTimeWhateverTheFrameIsDoing) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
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
        << e2e::screen_print(*shell);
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
            << e2e::screen_print(*shell);
        e2e::type(*shell, "fg\r");
        ASSERT_TRUE(e2e::wait_until(*shell, [&] { return shell->altscreen; }))
            << e2e::screen_print(*shell);
    }
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
        << e2e::screen_print(*shell);
    expect_status_then_exit(*shell, status_quit);
}

TEST(Resize, SmallerAndLargerWindowsKeepTheGameClippedAndWhole) {
    // No holes: solid walls, the goal at the top-left, the player below it in
    // the bottom row, so every cell is known.
    std::vector<std::string> field = e2e::solid_walls(30, 9);
    auto term = e2e::launch_game({"30", "9", "200", "60"});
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
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << e2e::screen_print(*term);

    // Smaller than the field: the player's row goes out of sight, and steps
    // are drawn within what is left.
    e2e::resize(*term, 8, 20);
    e2e::type(*term, "w");
    field[8][0] = ' ';
    field[7][0] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << e2e::screen_print(*term);
    e2e::type(*term, std::string(25, 'd'));
    field[7][0] = ' ';
    field[7][25] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited);

    // Larger than the field: all of it is back as it now stands, and nothing
    // beyond it.
    e2e::resize(*term, 30, 100);
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << e2e::screen_print(*term);
    e2e::type(*term, "a");
    field[7][25] = ' ';
    field[7][24] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, field_shown)) << e2e::screen_print(*term);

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
        << e2e::screen_print(*term);
    e2e::type(*term, "w");
    field[8][0] = ' ';
    field[7][0] = 'P';
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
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
    pty_run::set_window_size(term->master, rows, cols);
    EXPECT_TRUE(e2e::steps_up_then_quits(*term)) << e2e::screen_print(*term);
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
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
    const auto largest = static_cast<int>(curses_size_max);
    pty_run::set_window_size(term->master, largest, largest);
    // Painted anew at the size it has, in the emulator's 80 x 24.
    const std::size_t painted = term->output.size();
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return term->output.size() > painted && e2e::shows_field(*term, field);
    })) << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited) << e2e::screen_print(*term);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit) << e2e::screen_print(*term);
    EXPECT_TRUE(e2e::restored(*term));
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
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
    const long rss = e2e::status_kb(term->pid, "VmRSS");
    const long data = e2e::status_kb(term->pid, "VmData");
    ASSERT_GT(rss, 0);
    ASSERT_GT(data, 0);
    constexpr long slack_kb = e2e::memory_slack_kb;
    // In a window of rows x cols the key is taken, the field then shown, and
    // the game holds what it held.
    const auto plays_in_window_as_before = [&](int rows, int cols, const std::string& key) {
        pty_run::set_window_size(term->master, rows, cols);
        e2e::type(*term, key);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
            << e2e::screen_print(*term);
        EXPECT_LT(e2e::status_kb(term->pid, "VmRSS"), rss + slack_kb);
        EXPECT_LT(e2e::status_kb(term->pid, "VmData"), data + slack_kb);
    };
    const auto largest = static_cast<int>(curses_size_max);
    field[8][0] = ' ';
    field[7][0] = 'P';
    ASSERT_NO_FATAL_FAILURE(plays_in_window_as_before(largest, largest, "w"));
    field[7][0] = ' ';
    field[7][1] = 'P';
    ASSERT_NO_FATAL_FAILURE(plays_in_window_as_before(24, 80, "d"));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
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
        std::unique_ptr<Terminal> shell;
        pid_t pid = -1;
        if (c.background) {
            shell::BackgroundGame job = game_in_background("30 9 5 60");
            ASSERT_GT(job.pid, 0);
            pid = job.pid;
            shell = std::move(job.shell);
            if (c.bg_first) {
                ASSERT_TRUE(stops_again_after_bg(*shell, job.pid)) << e2e::screen_print(*shell);
            }
        } else {
            shell = job_control_shell();
            ASSERT_NE(shell, nullptr);
            ASSERT_TRUE(start_game_in_sight(*shell)) << e2e::screen_print(*shell);
            ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
        }
        const std::size_t from = shell->output.size();
        // bash's wait for a job it still holds stopped, before it has seen
        // the continue its kill sent, returns at once with the stop's status
        // (128 + SIGSTOP to SIGTTOU): waited for again until it gives
        // another, the game's own. A game that stopped again would hold the
        // shell here, and fail the wait for its status.
        e2e::type(*shell, std::string(c.commands) +
                              "; until wait %1; s=$?; case $s in 147|148|149|150) false;; esac; "
                              "do :; done; (exit $s)\r");
        expect_status_then_exit(*shell, c.status);
        if (HasFailure() && pid > 0) {
            // Where the game still is, the signals it holds: for a failure
            // seen only now and then.
            std::cerr << shell::read_file("/proc/" + std::to_string(pid) + "/status");
        }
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
    auto [shell, pid] = game_in_background("30 9 200 60");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(stops_again_after_bg(*shell, pid)) << e2e::screen_print(*shell);
    EXPECT_EQ(shell->output.find("\x1b[?1049"), std::string::npos) << "written from the background";
    e2e::type(*shell, "fg\r");
    const std::vector<std::string> field = e2e::solid_walls(30, 9);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::shows_field(*shell, field);
    })) << e2e::screen_print(*shell);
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
    ASSERT_TRUE(ended) << e2e::screen_print(*shell);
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
    // Two rows without holes: the goal is right above the player.
    e2e::type(*shell, e2e::game_command_line() + " 10 2 40 60 -n\r");
    const auto taken = [&] { return e2e::taken_over(*shell) && reads_never_wait(*shell); };
    ASSERT_TRUE(e2e::wait_until(*shell, taken)) << e2e::screen_print(*shell);
    ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
    ASSERT_FALSE(e2e::taken_over(*shell));
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_until(*shell, taken)) << e2e::screen_print(*shell);
    e2e::type(*shell, "w");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
        << e2e::screen_print(*shell);
    expect_status_then_exit(*shell, status_goal);
}

// Brings the game, a 30 x 9 field with gaps stopped in the background, to
// the foreground; whether its maze then comes up on the alternate screen.
bool brought_to_sight(Terminal& shell) {
    e2e::type(shell, "fg\r");
    return e2e::wait_settled(
        shell, [&] { return shell.altscreen && e2e::maze_on_screen(shell, 30, 9, 6); });
}

// After a stop and fg, the terminal is the game's to give back again: an
// interrupt then restores it as before the stop.
TEST(Stops, AnInterruptAfterAStopAndFgGivesTheTerminalBack) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(start_game_in_sight(*shell)) << e2e::screen_print(*shell);
    const std::vector<std::string> maze = e2e::screen_text(*shell);
    ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::screen_text(*shell) == maze;
    })) << e2e::screen_print(*shell);
    e2e::type(*shell, "\x03");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
        << e2e::screen_print(*shell);
    EXPECT_TRUE(shell->cursor_visible);
    expect_status_then_exit(*shell, status_error);
}

// A game whose process group is not its own pid (a job of several
// processes, as sh -c with a command after the game makes) is still the
// foreground job, and plays.
TEST(Stops, AGameInAJobOfSeveralProcessesPlaysInTheForeground) {
    auto shell = job_control_shell();
    ASSERT_NE(shell, nullptr);
    e2e::type(*shell,
              "sh -c \"" + e2e::game_command_line() + " 30 9 5 60; echo sh-went-on-$((1 + 1))\"\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
    })) << e2e::screen_print(*shell);
    e2e::type(*shell, "q");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return e2e::screen_contains(*shell, "sh-went-on-2");
    })) << e2e::screen_print(*shell);
    expect_status_then_exit(*shell, 0);
}

// An ending signal and a stop back to back: the stop does not outlast the
// signal noted before the terminal was given back for it.
TEST(Stops, AStopAndAnEndingSignalBackToBackEndTheGame) {
    auto [shell, pid] = game_in_background("30 9 5 60");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(brought_to_sight(*shell)) << e2e::screen_print(*shell);
    // The ending signal first: however the two land, it is noted before the
    // stop is acted on, and must end the game.
    kill(pid, SIGTERM);
    kill(pid, SIGTSTP);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
        << e2e::screen_print(*shell);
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
    auto [shell, pid] = game_in_background("30 9 5 60");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(brought_to_sight(*shell)) << e2e::screen_print(*shell);
    const std::vector<std::string> maze = e2e::screen_text(*shell);
    kill(pid, SIGSTOP);
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return e2e::screen_contains(*shell, "Stopped"); }))
        << e2e::screen_print(*shell);
    ASSERT_TRUE(stops_again_after_bg(*shell, pid)) << e2e::screen_print(*shell);
    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return shell->altscreen && e2e::screen_text(*shell) == maze;
    })) << e2e::screen_print(*shell);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::size_t playing = shell->output.size();
        kill(pid, SIGSTOP);
        ASSERT_TRUE(e2e::wait_until(*shell, [&] {
            return shell->output.find("Stopped", playing) != std::string::npos;
        })) << e2e::screen_print(*shell);
        const std::size_t from = shell->output.size();
        e2e::type(*shell, "bg; fg\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen && e2e::screen_text(*shell) == maze;
        })) << e2e::screen_print(*shell);
        EXPECT_EQ(shell->output.find("Stopped", from), std::string::npos)
            << e2e::screen_print(*shell);
    }
    step_up_then_quit(*shell);
}

struct Size {
    int rows;
    int cols;
};

// Curses sets the scroll region to its own screen as it starts and on every
// return from a stop, and the region outlives the game: whatever the game
// went through, the shell it quits to scrolls the whole window as it is
// then, not the rows of the window it started in nor the rows the field
// took. Under a shell in an 80 x 24 window, a field without holes, resized
// as listed, stopped with Ctrl-Z and brought back with fg where asked.
TEST(Session, TheShellScrollsTheWholeWindowAfterResizesAndStops) {
    struct Case {
        const char* what;
        int width;
        int height;
        std::vector<Size> windows; // the sizes the window is given, in turn
        bool stop;
    };
    const Case cases[] = {
        {"a field larger than the window, made 120x40, Ctrl-Z, fg", 200, 100, {{40, 120}}, true},
        {"a field smaller than the window, made 120x40, Ctrl-Z, fg", 30, 9, {{40, 120}}, true},
        {"a field smaller than the window, made 120x40", 30, 9, {{40, 120}}, false},
        {"Ctrl-Z, fg in the window it started in", 30, 9, {}, true},
    };
    // A failed wait ends its case alone.
    const auto expect_whole_window = [](const Case& c) {
        auto shell = job_control_shell();
        ASSERT_NE(shell, nullptr);
        const std::vector<std::string> field = e2e::solid_walls(c.width, c.height);
        const auto field_up = [&] { return shell->altscreen && e2e::shows_field(*shell, field); };
        e2e::type(*shell, e2e::game_command_line() + " " + std::to_string(c.width) + " " +
                              std::to_string(c.height) + " 65535 60\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << e2e::screen_print(*shell);
        for (const Size& window : c.windows) {
            e2e::resize(*shell, window.rows, window.cols);
            ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << e2e::screen_print(*shell);
        }
        if (c.stop) {
            ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
            e2e::type(*shell, "fg\r");
            ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << e2e::screen_print(*shell);
        }
        e2e::type(*shell, "q");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
            << e2e::screen_print(*shell);
        expect_status_then_exit(*shell, status_quit);
        EXPECT_TRUE(e2e::whole_window_scrolls(*shell)) << e2e::screen_print(*shell);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_whole_window(c);
    }
}

// A resize under an address-space limit that lies between curses' screens
// for the field's visible part and its screens for the whole window: the
// field's are taken, so the field is painted as far as the terminal now
// shows it. For a field far wider than tall, in a window grown to the most
// rows curses holds, and for one far taller than wide, in a window grown to
// the most columns; the emulator holds the screen curses is to take, and the
// game starts in a window narrower or shorter than it (stty), so that the
// part newly in sight shows whether curses' screen followed.
TEST(Resize, UnderALimitBetweenTheFieldsScreensAndTheWindowsTheFieldIsFollowed) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    const auto most = static_cast<unsigned short>(curses_size_max);
    const struct {
        const char* what;
        int width;
        int height;
        Size emulator;
        const char* start; // the game's window as it starts
        winsize window;    // told to the game alone
    } cases[] = {
        {"far wider than tall", 30000, 9, {24, 1000}, "stty cols 600;", {most, 1000, 0, 0}},
        {"far taller than wide", 9, 30000, {1000, 80}, "stty rows 600;", {1000, most, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Options options{c.emulator.rows, c.emulator.cols};
        options.address_space = e2e::small_address_space;
        auto term =
            e2e::launch(e2e::after_shell(c.start, {std::to_string(c.width),
                                                   std::to_string(c.height), "65535", "60"}),
                        options);
        ASSERT_NE(term, nullptr);
        const std::vector<std::string> field = e2e::solid_walls(c.width, c.height);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::ever_sent(*term, wall_char); }))
            << e2e::screen_print(*term);
        ASSERT_FALSE(e2e::shows_field(*term, field)) << "the emulator shows more than the window";
        ioctl(term->master, TIOCSWINSZ, &c.window); // the game's alone, not the emulator's
        EXPECT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
            << e2e::screen_print(*term);
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// The top-left rows x cols of a field.
std::vector<std::string> clipped(const std::vector<std::string>& field, std::size_t rows,
                                 std::size_t cols) {
    std::vector<std::string> shown;
    for (std::size_t y = 0; y < rows && y < field.size(); ++y) {
        shown.push_back(field[y].substr(0, cols));
    }
    return shown;
}

// After a stop the game reads the window's size as a resize does: fitted
// anew when it changed while the shell held the terminal (shrunk or grown,
// or changed while playing and then left alone), and left as the start took
// it otherwise, LINES and COLUMNS included. The field has solid walls, so
// the screen must show exactly its top-left corner and nothing beyond it.
TEST(Returns, TheWindowsSizeIsReadAgainAfterEveryStop) {
    struct Case {
        const char* name;
        int rows, cols;                 // the window as the game starts
        int resized_rows, resized_cols; // as the game comes back
        bool while_playing;             // resized before the stop, not during it
        const char* environment;        // before the game's command
        std::size_t view_rows, view_cols;
    };
    const Case cases[] = {
        {"shrunk while stopped", 24, 80, 6, 20, false, "", 6, 20},
        {"grown while stopped", 6, 20, 24, 80, false, "", 9, 30},
        {"narrowed while stopped", 24, 80, 24, 16, false, "", 9, 16},
        {"shrunk while playing, then stopped", 24, 80, 6, 20, true, "", 6, 20},
        {"LINES and COLUMNS, not resized", 24, 80, 24, 80, false, "LINES=5 COLUMNS=12 ", 5, 12},
    };
    const std::vector<std::string> field = e2e::solid_walls(30, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = shell::job_control_shell(e2e::Options{c.rows, c.cols});
        ASSERT_NE(shell, nullptr);
        const std::size_t first_rows = c.environment[0] != '\0' ? c.view_rows : 9;
        const std::size_t first_cols = c.environment[0] != '\0' ? c.view_cols : 30;
        e2e::type(*shell, std::string(c.environment) + e2e::game_command_line() + " 30 9 200 60\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen &&
                   e2e::shows_field(*shell, clipped(field, first_rows, first_cols));
        })) << e2e::screen_print(*shell);
        if (c.while_playing) {
            e2e::resize(*shell, c.resized_rows, c.resized_cols);
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return e2e::shows_field(*shell, clipped(field, c.view_rows, c.view_cols));
            })) << e2e::screen_print(*shell);
        }
        ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
        if (!c.while_playing) {
            e2e::resize(*shell, c.resized_rows, c.resized_cols);
        }
        e2e::type(*shell, "fg\r");
        EXPECT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen &&
                   e2e::shows_field(*shell, clipped(field, c.view_rows, c.view_cols));
        })) << e2e::screen_print(*shell);
        e2e::type(*shell, "q");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; }))
            << e2e::screen_print(*shell);
        shell::expect_status_then_exit(*shell, status_quit);
    }
}

// A figure of the process from /proc: its processor time in clock ticks
// (user and system, /proc/PID/stat), and how often it gave the processor
// up of itself, as each wait does (/proc/PID/status).
long processor_ticks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}
long waits_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(24));
        }
    }
    return -1;
}

// The game, somewhere the terminal is not its own, waits: it looks again and
// again (ten times at least, a second of its looks) and takes little
// processor time meanwhile (a busy loop takes a share of a core, however
// busy the machine), and sends nothing from the moment from.
void waits_without_writing(Terminal& shell, pid_t pid, std::size_t from) {
    const long ticks = processor_ticks(pid);
    const long waits = waits_of(pid);
    ASSERT_GE(waits, 0);
    ASSERT_TRUE(e2e::wait_until(shell, [&] { return waits_of(pid) >= waits + 10; }))
        << e2e::screen_print(shell);
    EXPECT_LT(processor_ticks(pid) - ticks, 10);
    const std::string after = shell.output.substr(from);
    EXPECT_EQ(after.find("\x1b[?1049h"), std::string::npos) << testing::PrintToString(after);
    EXPECT_EQ(after.find('#'), std::string::npos) << testing::PrintToString(after);
}

// With SIGTTOU ignored (bash's trap '' TTOU) or blocked by the game's
// parent, the terminal would let a background game write: it must wait
// until it is the foreground job, then play, and "q" gives 0.
TEST(Returns, ABackgroundGameThatMayWriteWaitsUntilItIsTheForegroundJob) {
    struct Case {
        const char* name;
        const char* before;   // a line the shell runs first
        const char* launcher; // before the game's command
        bool stopped_first;   // started in sight, stopped by Ctrl-Z, then bg
    };
    const Case cases[] = {
        {"SIGTTOU ignored, Ctrl-Z then bg", "trap '' TTOU", "", true},
        {"SIGTTOU ignored, started with &", "trap '' TTOU", "", false},
        {"SIGTTOU blocked by the parent, started with &", "",
         "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTTOU)) or die; "
         "exec @ARGV' ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = shell::job_control_shell();
        ASSERT_NE(shell, nullptr);
        if (c.before[0] != '\0') {
            e2e::type(*shell, std::string(c.before) + "\r");
            ASSERT_TRUE(shell::at_prompt(*shell));
        }
        const std::string game = c.launcher + e2e::game_command_line() + " 30 9 5 60";
        std::size_t from = 0;
        if (c.stopped_first) {
            e2e::type(*shell, game + "\r");
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
            })) << e2e::screen_print(*shell);
            ASSERT_TRUE(stopped_by_ctrl_z(*shell)) << e2e::screen_print(*shell);
            from = shell->output.size();
            e2e::type(*shell, "bg; echo game-pid=$(jobs -p %1)\r");
        } else {
            from = shell->output.size();
            e2e::type(*shell, game + " & echo game-pid=$!\r");
        }
        pid_t pid = -1;
        ASSERT_TRUE(e2e::wait_until(*shell, [&] {
            pid = shell::game_pid(*shell);
            return pid > 0 && e2e::process_state(pid) == 'S';
        })) << e2e::screen_print(*shell);
        waits_without_writing(*shell, pid, from);
        e2e::type(*shell, "fg\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
        })) << e2e::screen_print(*shell);
        shell::step_up_then_quit(*shell);
    }
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream file("/proc/" + id + "/task/" + id + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; file >> child;) {
        children.push_back(child);
    }
    return children;
}

// Why a PID namespace of its own cannot be had here, or empty.
std::string no_pid_namespace() {
    if (geteuid() != 0) {
        return "a PID namespace of its own needs root";
    }
    if (shell::run("unshare -fp --mount-proc true").status != 0) {
        return "unshare cannot make a PID namespace here";
    }
    return "";
}

// As the first process of a PID namespace, under a shell: Ctrl-Z stops the
// rest of the job, not the game, and the shell takes the terminal. The game
// then writes nothing and waits without spinning; fg gives it the terminal
// back whole, and it plays until "q".
TEST(Returns, TheFirstProcessOfAPidNamespaceWaitsForFgWithoutWriting) {
    if (const std::string why = no_pid_namespace(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    auto shell = shell::job_control_shell();
    ASSERT_NE(shell, nullptr);
    e2e::type(*shell, "unshare -fp --mount-proc " + e2e::game_command_line() + " 30 9 5 60\r");
    const auto maze_up = [&] { return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6); };
    ASSERT_TRUE(e2e::wait_settled(*shell, maze_up)) << e2e::screen_print(*shell);
    const std::vector<std::string> maze = e2e::screen_text(*shell);
    const std::vector<pid_t> unshare = children_of(shell->pid);
    ASSERT_EQ(unshare.size(), 1u);
    const std::vector<pid_t> game = children_of(unshare[0]);
    ASSERT_EQ(game.size(), 1u);

    e2e::type(*shell, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        const std::size_t stopped = shell->output.find("Stopped");
        return stopped != std::string::npos &&
               shell->output.find("shell> ", stopped) != std::string::npos;
    })) << e2e::screen_print(*shell);
    waits_without_writing(*shell, game[0], shell->output.size());

    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return maze_up() && e2e::screen_text(*shell) == maze &&
               e2e::coloured_as_the_game_draws(*shell, 30, 9);
    })) << e2e::screen_print(*shell);
    shell::step_up_then_quit(*shell);
}

// As the first process of a namespace that is its own session, as docker
// run -it starts it: nothing else is stopped and nothing takes the terminal,
// so Ctrl-Z leaves the game playing, after a repaint at most.
TEST(Returns, TheFirstProcessOfItsOwnSessionPlaysOnAfterCtrlZ) {
    if (const std::string why = no_pid_namespace(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::vector<std::string> argv{"unshare", "-fp", "--mount-proc", "setsid", "-c"};
    for (const std::string& word : e2e::game_command()) {
        argv.push_back(word);
    }
    for (const char* word : {"30", "9", "5", "60"}) {
        argv.emplace_back(word);
    }
    auto term = e2e::launch(pty_run::found_on_path(argv));
    ASSERT_NE(term, nullptr);
    const auto maze_up = [&] { return term->altscreen && e2e::maze_on_screen(*term, 30, 9, 6); };
    ASSERT_TRUE(e2e::wait_settled(*term, maze_up)) << e2e::screen_print(*term);
    e2e::type(*term, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*term, maze_up)) << e2e::screen_print(*term);
    EXPECT_TRUE(e2e::steps_up_then_quits(*term)) << e2e::screen_print(*term);
}

// A terminal left non-blocking by an earlier program (the flag belongs to
// the open file, which the shell shares): with its output stopped (XOFF)
// and the window resized, the game's repaint waits asleep in its write
// rather than retrying it at full speed; once output flows again it plays
// on. Whatever ends it, "q", a signal the frame loop ends on or a fault
// restored from its handler, the flag is put back as found, on standard
// input and output alike, also where they are two open files.
TEST(Returns, ANonBlockingTerminalIsMadeBlockingWhileTheGameHoldsItAndPutBack) {
    struct Files {
        const char* name;
        const char* handle;   // the file perl makes non-blocking, and reads after
        const char* redirect; // the game's own open file for standard output
    };
    const Files files[] = {
        {"one open file", "STDIN", ""},
        {"standard output an open file of its own", "STDOUT", " >\"$(tty)\""},
    };
    struct Ending {
        const char* name;
        int number; // 0 for "q"
    };
    const Ending endings[] = {{"q", 0}, {"SIGTERM", SIGTERM}, {"SIGSEGV", SIGSEGV}};
    for (const Files& f : files) {
        for (const Ending& e : endings) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << e.name);
            const std::string handle = f.handle;
            const std::string commands =
                "{ perl -MFcntl -e 'fcntl(" + handle + ", F_SETFL, fcntl(" + handle +
                ", F_GETFL, 0) | O_NONBLOCK) or die'; sh -c 'echo game-pid=$$; exec \"$@\"' sh " +
                e2e::game_command_line() + " 30 9 5 60; perl -MFcntl -e 'print fcntl(" + handle +
                ", F_GETFL, 0) & O_NONBLOCK ? \"flags-non\" : \"flags-\", \"blocking\\n\"'; }" +
                f.redirect;
            e2e::Options options;
            options.limits.emplace_back(RLIMIT_CORE, 0); // a fault dumps no core here
            auto term = e2e::launch({"/bin/sh", "-c", commands}, options);
            ASSERT_NE(term, nullptr);
            ASSERT_TRUE(e2e::wait_settled(*term, [&] {
                return term->altscreen && e2e::maze_on_screen(*term, 30, 9, 6);
            })) << e2e::screen_print(*term);
            const pid_t pid = shell::game_pid(*term);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(shell::stop_output(*term));
            e2e::resize(*term, 20, 60);
            EXPECT_TRUE(e2e::wait_until(
                *term, [&] { return shell::held_writing(pid) && e2e::process_state(pid) == 'S'; }));
            ASSERT_TRUE(shell::flow_output(*term, TCOON));
            ASSERT_TRUE(e2e::wait_settled(*term, [&] {
                return term->altscreen && e2e::maze_on_screen(*term, 30, 9, 6);
            })) << e2e::screen_print(*term);
            if (e.number == 0) {
                e2e::type(*term, "q");
            } else {
                kill(pid, e.number);
            }
            EXPECT_TRUE(e2e::wait_settled(*term, [&] {
                return e2e::screen_contains(*term, "flags-nonblocking");
            })) << e2e::screen_print(*term);
            EXPECT_FALSE(e2e::screen_contains(*term, "flags-blocking")) << e2e::screen_print(*term);
            EXPECT_EQ(e2e::wait_exit(*term), 0);
        }
    }
}

} // namespace
