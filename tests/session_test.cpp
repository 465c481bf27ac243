// End-to-end tests of the session's returns to the terminal: the window's
// size read again after a stop; a background game that the terminal would
// let write (SIGTTOU ignored or blocked) waiting without writing or
// spinning; the first process of a PID namespace, which no stop signal
// stops; and a terminal left non-blocking, made blocking while the game
// holds it and put back as found whatever ends the game.
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"
#include "shell.hpp"

namespace {

using e2e::Terminal;

std::string screen(const Terminal& term) {
    return testing::PrintToString(e2e::screen_text(term));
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
        })) << screen(*shell);
        if (c.while_playing) {
            e2e::resize(*shell, c.resized_rows, c.resized_cols);
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return e2e::shows_field(*shell, clipped(field, c.view_rows, c.view_cols));
            })) << screen(*shell);
        }
        e2e::type(*shell, "\x1a");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
        })) << screen(*shell);
        if (!c.while_playing) {
            e2e::resize(*shell, c.resized_rows, c.resized_cols);
        }
        e2e::type(*shell, "fg\r");
        EXPECT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen &&
                   e2e::shows_field(*shell, clipped(field, c.view_rows, c.view_cols));
        })) << screen(*shell);
        e2e::type(*shell, "q");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen(*shell);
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
        << screen(shell);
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
            })) << screen(*shell);
            e2e::type(*shell, "\x1a");
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
            })) << screen(*shell);
            from = shell->output.size();
            e2e::type(*shell, "bg; echo game-pid=$(jobs -p %1)\r");
        } else {
            from = shell->output.size();
            e2e::type(*shell, game + " & echo game-pid=$!\r");
        }
        pid_t pid = -1;
        ASSERT_TRUE(e2e::wait_until(*shell, [&] {
            pid = shell::game_pid(*shell);
            return pid > 0 && shell::process_state(pid) == 'S';
        })) << screen(*shell);
        waits_without_writing(*shell, pid, from);
        e2e::type(*shell, "fg\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
            return shell->altscreen && e2e::maze_on_screen(*shell, 30, 9, 6);
        })) << screen(*shell);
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
    ASSERT_TRUE(e2e::wait_settled(*shell, maze_up)) << screen(*shell);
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
    })) << screen(*shell);
    waits_without_writing(*shell, game[0], shell->output.size());

    e2e::type(*shell, "fg\r");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return maze_up() && e2e::screen_text(*shell) == maze &&
               e2e::coloured_as_the_game_draws(*shell, 30, 9);
    })) << screen(*shell);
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
    ASSERT_TRUE(e2e::wait_settled(*term, maze_up)) << screen(*term);
    e2e::type(*term, "\x1a");
    ASSERT_TRUE(e2e::wait_settled(*term, maze_up)) << screen(*term);
    e2e::type(*term, "w");
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::count_on_screen(*term, 'P', 30, 8) == 1;
    })) << screen(*term);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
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
        {"standard output an open file of its own", "STDOUT", " >/dev/tty"},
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
            })) << screen(*term);
            const pid_t pid = shell::game_pid(*term);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(shell::stop_output(*term));
            e2e::resize(*term, 20, 60);
            EXPECT_TRUE(e2e::wait_until(*term, [&] {
                return shell::held_writing(pid) && shell::process_state(pid) == 'S';
            }));
            ASSERT_TRUE(shell::flow_output(*term, TCOON));
            ASSERT_TRUE(e2e::wait_settled(*term, [&] {
                return term->altscreen && e2e::maze_on_screen(*term, 30, 9, 6);
            })) << screen(*term);
            if (e.number == 0) {
                e2e::type(*term, "q");
            } else {
                kill(pid, e.number);
            }
            EXPECT_TRUE(e2e::wait_settled(*term, [&] {
                return e2e::screen_contains(*term, "flags-nonblocking");
            })) << screen(*term);
            EXPECT_FALSE(e2e::screen_contains(*term, "flags-blocking")) << screen(*term);
            EXPECT_EQ(e2e::wait_exit(*term), 0);
        }
    }
}

} // namespace
