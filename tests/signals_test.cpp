// End-to-end tests of the signals: every signal that ends a process, at any
// moment of the start too; typed Ctrl-C and Ctrl-\ (quit), under a shell
// too; signals ignored at the start; output held (XOFF, or nobody reading)
// when a signal comes; two signals at once; the restore's bytes. Each ends
// as the game's rules say, with the terminal given back. Then the handlers
// as units, in forked children writing to a pipe: a crash's restore, and
// its bound. Stops, resizes and a lost terminal are the session's
// (session_test.cpp).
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
#include "temp_dir.hpp"

namespace {

using e2e::process_state;
using e2e::Terminal;
using shell::at_prompt;
using shell::expect_status_then_exit;
using shell::held_writing;
using shell::start_game_in_sight;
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
            auto term = e2e::launch_game({"30", "9", "200", std::to_string(fastest_fps)});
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
                    termios modes{};
                    pty_run::wait_for(
                        [&] {
                            return tcgetattr(term->master, &modes) == 0 &&
                                   (modes.c_lflag & ECHO) == 0;
                        },
                        e2e::default_deadline, pty_run::no_pause);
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
        EXPECT_TRUE(e2e::steps_up_then_quits(*term)) << e2e::screen_print(*term);
    }
}

// The shell a player quits the game from: it says so, and reads the next
// line typed, Enter and all, without the player typing "stty sane" blind.
TEST(Signals, CtrlBackslashUnderAShellSaysQuitAndLeavesTheShellReadingLines) {
    e2e::Options options;
    options.env.emplace_back("PS1", "shell> ");
    auto shell = e2e::launch({"/bin/sh", "-i"}, options);
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(at_prompt(*shell)) << e2e::screen_print(*shell);

    ASSERT_TRUE(start_game_in_sight(*shell)) << e2e::screen_print(*shell);
    e2e::type(*shell, "\x1c");
    ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
        return !shell->altscreen && e2e::screen_contains(*shell, "Quit");
    })) << e2e::screen_print(*shell);
    EXPECT_TRUE(shell->cursor_visible);
    expect_status_then_exit(*shell, 128 + SIGQUIT);
}

// ---------------------------------------------------------------------------
// Limits of the terminal: held output, two signals at once, the restore's
// bytes.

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

// Waits for the program to end without reading anything it sent, then reaps
// it; its status, or -1 when it did not end.
int wait_exit_unread(Terminal& term, e2e::milliseconds deadline = e2e::default_deadline) {
    if (!pty_run::wait_for([&] { return ended(term); }, deadline, pty_run::pause)) {
        return -1;
    }
    int status = 0;
    waitpid(term.pid, &status, 0);
    pty_run::note_exit(term, status);
    return term.status;
}

// The bytes the terminal description's restore capabilities send, as tput
// expands them.
std::string restore_bytes_of(const std::string& name) {
    std::string bytes;
    for (const char* capability : restore_capabilities) {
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
        // The restore leaves the alternate screen and shows the cursor.
        const std::string expected = restore_bytes_of(name);
        ASSERT_NE(expected.find("\x1b[?1049l"), std::string::npos) << name;
        ASSERT_NE(expected.find("\x1b[?25h"), std::string::npos) << name;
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
        ASSERT_TRUE(pty_run::wait_for([&] { return held_writing(pid); }, e2e::default_deadline,
                                      pty_run::pause));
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
        pty_run::wait_for([&] { return !signal_pending(term->pid, SIGTERM) || ended(*term); },
                          e2e::default_deadline, pty_run::no_pause);
        kill(term->pid, SIGUSR1);
        const char state = process_state(term->pid);
        shown = !ended(*term) && state != 'Z' && state != 0;
        EXPECT_EQ(wait_exit_unread(*term), status_error);
    }
    EXPECT_TRUE(shown) << "the game never stayed long enough for a second signal";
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
    int status = 0;
    if (pty_run::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline,
                          pty_run::pause)) {
        return status;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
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

// A pipe full to its last byte, and blocking again: a write now would wait
// for ever. Of one page when small: there a write finds room only once the
// page has been read whole, and then fills it again however little it writes.
bool full_pipe(int (&ends)[2], bool small = false) {
    if (pipe(ends) != 0 ||
        (small && fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE))) < 0)) {
        return false;
    }
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    ssize_t one = 0;
    while ((one = write(ends[1], "x", 1)) > 0) {
    }
    fcntl(ends[1], F_SETFL, flags);
    return true;
}

// A terminal that takes nothing more (its reader has stopped) holds the
// restore no longer than its bound: the way out ends all the same.
TEST(Handlers, TheRestoreGivesUpOnATerminalThatTakesNothing) {
    int ends[2];
    ASSERT_TRUE(full_pipe(ends));
    const pid_t child = restoring_child(ends[1], [] { give_back_now(); });
    close(ends[1]);
    const int status = wait_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ends[0]);
}

// A terminal that takes the first bytes of the restore slowly, the second
// only once the bound has run out between two bytes (the game held stopped
// meanwhile, as a busy machine may hold it), and then nothing: the way out
// ends all the same, rather than wait for room with no time left.
TEST(Handlers, TheRestoreKeepsItsBoundOnATerminalThatTakesTheFirstBytesSlowly) {
    int ends[2];
    ASSERT_TRUE(full_pipe(ends, true));
    const pid_t child = restoring_child(ends[1], [] { give_back_now(); });
    close(ends[1]);
    // All the pipe holds, which gives the restore room for one write.
    const auto held = [&] {
        int bytes = 0;
        return ioctl(ends[0], FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    const auto take_all = [&] {
        std::string taken(static_cast<std::size_t>(std::max(held(), 0)), '\0');
        return read(ends[0], taken.data(), taken.size()) == static_cast<ssize_t>(taken.size());
    };
    ASSERT_TRUE(take_all());
    // Waits without reading: the pipe is the game's terminal here.
    const auto until = [](const std::function<bool()>& condition) {
        return pty_run::wait_for(condition, e2e::default_deadline, pty_run::pause);
    };
    EXPECT_TRUE(until([&] { return held() == 1; })) << "no byte of the restore came";
    kill(child, SIGSTOP);
    EXPECT_TRUE(until([&] { return process_state(child) == 'T'; }));
    ASSERT_TRUE(take_all());
    const auto bound_over = e2e::Clock::now() + e2e::milliseconds{restore_wait_ms};
    until([&] { return e2e::Clock::now() > bound_over; });
    kill(child, SIGCONT);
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
    const TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::filesystem::path trace = scratch.path / "strace";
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
        GTEST_SKIP() << "strace cannot attach to the game here (no ptrace)";
    }
    kill(term->pid, SIGTERM);
    EXPECT_EQ(e2e::wait_exit(*term), status_error);
    EXPECT_TRUE(e2e::restored(*term));
    EXPECT_NE(wait_child(strace), -1);
    const std::string calls = shell::read_file(trace);
    EXPECT_NE(calls.find("TCSETS,"), std::string::npos)
        << calls; // strace may name another ioctl of that number too
    EXPECT_EQ(calls.find("TCSETSW"), std::string::npos) << calls;
}

} // namespace
