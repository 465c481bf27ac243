// What runs in a signal handler or talks to one: the handlers, the flags
// they set, the bytes prepared for them to restore the terminal with, and
// the async-signal-safe writes of that restore.
//
// Interrupt, termination and hang-up end the game with status 1; every
// other signal whose default action ends a process ends it by that signal,
// raised again once the terminal is restored. The asynchronous ones only
// note themselves: the frame loop sees them and the session gives the
// terminal back, then ends as the first of them says. A crash cannot go
// back to the frame loop, nor can a game whose terminal has stopped taking
// its output (XOFF, or a reader that stopped reading), so there the handler
// restores the terminal itself through give_back_now, on a stack of its own
// so that a stack overflow restores too; no write of the way out ever
// waits. The terminal is touched only while it is the game's: not while
// the game is stopped, nor from the background. Start reading at
// catch_signals.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "game.hpp"
#include "grids.hpp"
#include "signals.hpp"

namespace {

// Set while the terminal is the game's to give back: from just before
// curses starts until the session has ended, but for a stop.
volatile std::sig_atomic_t terminal_taken = 0;

volatile std::sig_atomic_t signal_caught = 0;    // the first ending signal, or 0
volatile std::sig_atomic_t stop_requested = 0;   // Ctrl-Z, not yet acted on
volatile std::sig_atomic_t resize_requested = 0; // the window changed size
volatile std::sig_atomic_t continue_noted = 0;   // continued, by whatever stopped it

// The terminal's modes before curses changed them, and the bytes that undo
// what curses sends: prepared ahead, as a signal handler may not call curses.
termios modes_before{};
char* restore_bytes = nullptr;
std::size_t restore_length = 0;

// Once a signal has asked the game to end, the frame loop has this long to
// do it; then the handler of the SIGALRM it arms ends the game itself, as
// for a frame held writing to a terminal that stopped taking output. Where
// SIGALRM was ignored at the start there is no such deadline.
constexpr unsigned overdue_seconds = 1;

// Whether a list of signals holds number; async-signal-safe.
template <std::size_t count> constexpr bool listed(const int (&list)[count], int number) {
    for (const int listed_number : list) {
        if (listed_number == number) {
            return true;
        }
    }
    return false;
}

// The deadline is the ending handler's own SIGALRM, so that signal must be
// one it is installed for.
static_assert(listed(raised_signals, SIGALRM),
              "the deadline of an ending signal is a SIGALRM that ends the game");

bool ends_with_status(int number) {
    return listed(status_signals, number);
}

// The handlers and what they call are left out of a sanitizer build's
// checks: its run-time would allocate memory before the calls that do not
// return, and the signal may have come in the middle of an allocation.
#define MAZE_IN_HANDLER [[gnu::no_sanitize_address]]

// Gives the signal its default action, keeping the one it had in old when
// asked; async-signal-safe.
MAZE_IN_HANDLER void take_default(int number, struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, old);
}

} // namespace

// The signal is let in at once, with its default action, so it ends the
// process here.
MAZE_IN_HANDLER [[noreturn]] void end_now(int number) {
    if (ends_with_status(number)) {
        _exit(status_error);
    }
    take_default(number, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(status_error);
}

namespace {

// Milliseconds since start; async-signal-safe.
MAZE_IN_HANDLER long elapsed_ms(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Whether the terminal takes output within wait_ms; async-signal-safe.
MAZE_IN_HANDLER bool output_room(long wait_ms) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, static_cast<int>(wait_ms)) > 0 && (out.revents & POLLOUT) != 0;
}

// Async-signal-safe: the modes put back first, which never waits, then what
// endwin would send, a byte at a time and each only once the terminal has
// room for it, so that no write waits. What the terminal has not taken
// within restore_wait_ms is left out.
MAZE_IN_HANDLER void restore_terminal() {
    tcsetattr(STDOUT_FILENO, TCSANOW, &modes_before);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::size_t sent = 0;
    while (sent < restore_length) {
        const long left = restore_wait_ms - elapsed_ms(start);
        if (left <= 0 || !output_room(left)) {
            return;
        }
        const ssize_t n = write(STDOUT_FILENO, restore_bytes + sent, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        ++sent;
    }
}

} // namespace

MAZE_IN_HANDLER void give_back_now() {
    if (terminal_taken != 0 && in_foreground()) {
        restore_terminal();
    }
    // The file flags are no job's to guard: put back from the background too.
    put_back_file_flags();
}

namespace {

extern "C" MAZE_IN_HANDLER void on_crash(int number) {
    const int saved_errno = errno;
    give_back_now();
    errno = saved_errno;
    end_now(number);
}

extern "C" MAZE_IN_HANDLER void on_ending(int number) {
    const int saved_errno = errno;
    const bool again = signal_caught != 0;
    if (!again) {
        signal_caught = number;
    }
    const int first = signal_caught;
    // Nothing to give back: not taken yet, given back for a stop, or the
    // terminal is another job's now.
    if (terminal_taken == 0 || !in_foreground()) {
        put_back_file_flags();
        end_now(first);
    }
    // A second signal, the deadline's, or a terminal that takes no output,
    // on which the frame loop may be held in a write: the end comes here.
    if (again || !output_room(0)) {
        give_back_now();
        end_now(first);
    }
    alarm(overdue_seconds);
    errno = saved_errno;
}

extern "C" void on_stop(int) {
    stop_requested = 1;
}

extern "C" void on_resize(int) {
    resize_requested = 1;
}

extern "C" void on_continue(int) {
    continue_noted = 1;
}

// No SA_RESTART, though nothing here depends on it: the frame's sleep ends
// on a signal either way, reads never wait, and curses writes again after
// an interrupted write whatever the flag, which is why a terminal holding
// the game's output is let go from the handler itself. A signal ignored
// when the game started stays ignored.
void catch_unless_ignored(int number, void (*handler)(int), int flags) {
    struct sigaction old {};
    if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(number, &action, nullptr);
}

// The signals held while curses takes the terminal: all that end the game
// without a fault, and the stop.
sigset_t held_signals() {
    sigset_t held{};
    sigemptyset(&held);
    for (const int number : status_signals) {
        sigaddset(&held, number);
    }
    for (const int number : raised_signals) {
        sigaddset(&held, number);
    }
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        sigaddset(&held, number);
    }
    sigaddset(&held, SIGTSTP);
    return held;
}

} // namespace

void catch_signals() {
    // Mapped rather than held in the program's data, which a data limit
    // (ulimit -d) counts before the C library's own start-up allocates.
    // Without it a crash restores the terminal all the same, a stack
    // overflow aside.
    void* crash_stack = mmap(nullptr, crash_stack_bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (crash_stack != MAP_FAILED) {
        stack_t stack{};
        stack.ss_sp = crash_stack;
        stack.ss_size = crash_stack_bytes;
        sigaltstack(&stack, nullptr);
    }
    for (const int number : crash_signals) {
        catch_unless_ignored(number, on_crash, SA_ONSTACK);
    }
    for (const int number : status_signals) {
        catch_unless_ignored(number, on_ending, 0);
    }
    for (const int number : raised_signals) {
        catch_unless_ignored(number, on_ending, 0);
    }
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        catch_unless_ignored(number, on_ending, 0);
    }
}

void prepare_restore(const std::string& bytes) {
    terminal_given_back();
    if (bytes.empty()) {
        return;
    }
    restore_bytes = static_cast<char*>(std::malloc(bytes.size()));
    if (restore_bytes != nullptr) {
        std::memcpy(restore_bytes, bytes.data(), bytes.size());
        restore_length = bytes.size();
    }
}

namespace {

extern "C" void note_nothing(int) {}

// The terminal's own answer: a change of its modes (to the modes it has, so
// nothing changes) goes through for its foreground job; any other job the
// kernel sends SIGTTOU, caught here for the moment so that the call ends at
// once rather than stopping the game, or tells EIO when the job's process
// group is orphaned, whose stop it would discard. Async-signal-safe.
MAZE_IN_HANDLER Standing terminal_answer() {
    termios modes{};
    if (tcgetattr(STDOUT_FILENO, &modes) != 0) {
        return Standing::foreground;
    }
    struct sigaction noted {};
    struct sigaction before {};
    noted.sa_handler = note_nothing;
    sigemptyset(&noted.sa_mask);
    sigset_t only{};
    sigset_t blocked{};
    sigemptyset(&only);
    sigaddset(&only, SIGTTOU);
    sigaction(SIGTTOU, &noted, &before);
    sigprocmask(SIG_UNBLOCK, &only, &blocked);
    const bool taken = tcsetattr(STDOUT_FILENO, TCSANOW, &modes) == 0;
    const bool orphaned = !taken && errno == EIO;
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    sigaction(SIGTTOU, &before, nullptr);
    if (taken) {
        return Standing::foreground;
    }
    return orphaned ? Standing::orphaned : Standing::background;
}

} // namespace

MAZE_IN_HANDLER Standing standing() {
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    if (foreground < 0) {
        return Standing::foreground; // not the terminal of the game's session
    }
    if (foreground > 0 && foreground == getpgrp()) {
        return Standing::foreground;
    }
    return terminal_answer();
}

MAZE_IN_HANDLER bool in_foreground() {
    return standing() == Standing::foreground;
}

namespace {

// The file flags of standard input and output as the game found them, while
// kept: from a take until the terminal is given back.
volatile std::sig_atomic_t flags_kept = 0;
int input_flags = 0;
int output_flags = 0;

void make_blocking(int descriptor, int flags) {
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
}

} // namespace

void keep_file_flags() {
    if (flags_kept == 0) {
        // Both read before either changes: they may be one open file.
        input_flags = fcntl(STDIN_FILENO, F_GETFL);
        output_flags = fcntl(STDOUT_FILENO, F_GETFL);
        flags_kept = 1;
    }
    make_blocking(STDIN_FILENO, fcntl(STDIN_FILENO, F_GETFL));
    make_blocking(STDOUT_FILENO, fcntl(STDOUT_FILENO, F_GETFL));
}

MAZE_IN_HANDLER void put_back_file_flags() {
    if (flags_kept == 0) {
        return;
    }
    flags_kept = 0;
    if (input_flags >= 0) {
        fcntl(STDIN_FILENO, F_SETFL, input_flags);
    }
    if (output_flags >= 0) {
        fcntl(STDOUT_FILENO, F_SETFL, output_flags);
    }
}

void terminal_given_back() {
    terminal_taken = 0;
    restore_length = 0;
    std::free(restore_bytes);
    restore_bytes = nullptr;
}

int ending_signal() {
    return signal_caught;
}

int end_as_signal(int number) {
    if (ends_with_status(number)) {
        return status_error;
    }
    end_now(number);
}

void note_lost_terminal() {
    if (signal_caught == 0) {
        signal_caught = SIGHUP;
    }
}

bool stop_asked() {
    const bool asked = stop_requested != 0;
    stop_requested = 0;
    return asked;
}

bool continued() {
    const bool noted = continue_noted != 0;
    continue_noted = 0;
    return noted;
}

bool resize_asked() {
    const bool asked = resize_requested != 0;
    resize_requested = 0;
    return asked;
}

void keep_modes() {
    tcgetattr(STDOUT_FILENO, &modes_before);
}

void mark_terminal_taken(bool taken) {
    terminal_taken = taken ? 1 : 0;
}

void hold_ending_signals() {
    const sigset_t held = held_signals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void let_ending_signals_in() {
    const sigset_t held = held_signals();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void catch_stop_and_resize() {
    // Curses installs its own stop and resize handlers only where it finds
    // none, and its own ignores Ctrl-Z while it paints.
    catch_unless_ignored(SIGTSTP, on_stop, 0);
    catch_unless_ignored(SIGWINCH, on_resize, 0);
    catch_unless_ignored(SIGCONT, on_continue, 0);
}
