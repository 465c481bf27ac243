// How the game gets the terminal back whatever ends it, stops on Ctrl-Z and
// follows a resized window, with handlers of its own for all of them.
//
// Interrupt, termination and hang-up end the game with status 1; every
// other signal whose default action ends a process ends it by that signal,
// raised again once the terminal is restored. The asynchronous ones only
// note themselves: the frame loop sees them, takes the one shutdown path and
// then ends as they say. A crash cannot go back to the frame loop, so its
// handler restores the terminal itself with async-signal-safe calls, on a
// stack of its own so that a stack overflow restores too. Start reading at
// catch_signals.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <curses.h>
#include <initializer_list>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "driver.hpp"
#include "game.hpp"
#include "memory.hpp"
// Last: it defines every capability name (lines, columns, ...) as a macro.
#include <term.h>

namespace {

// Each ends with status 1, as curses ends an interrupt.
constexpr int status_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Each ends the game by itself once the terminal is restored, so that the
// shell reports it and a core is written where it dumps one. The real-time
// signals join them in catch_signals.
constexpr int raised_signals[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Faults: the frame loop is never reached again after one of these.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Set from just before curses starts until the session has ended: what a
// signal has to give back.
volatile std::sig_atomic_t terminal_taken = 0;

volatile std::sig_atomic_t signal_caught = 0; // the first ending signal, or 0
volatile std::sig_atomic_t stop_asked = 0;    // Ctrl-Z, not yet acted on
volatile std::sig_atomic_t resize_asked = 0;  // the window changed size

// The terminal's modes before curses changed them, and the bytes that undo
// what curses sends: prepared ahead, as a crash may not call curses.
termios modes_before{};
char restore_bytes[256];
std::size_t restore_length = 0;

bool ends_with_status(int number) {
    for (const int status_signal : status_signals) {
        if (number == status_signal) {
            return true;
        }
    }
    return false;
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

// Ends the process as the signal says; async-signal-safe. The signal is
// let in at once, with its default action, so it ends the process here.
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

// Async-signal-safe: what endwin would undo, sent as prepared, and the modes
// put back.
MAZE_IN_HANDLER void give_back_terminal() {
    std::size_t sent = 0;
    while (sent < restore_length) {
        const ssize_t n = write(STDOUT_FILENO, restore_bytes + sent, restore_length - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    tcsetattr(STDOUT_FILENO, TCSANOW, &modes_before);
}

extern "C" MAZE_IN_HANDLER void on_crash(int number) {
    const int saved_errno = errno;
    if (terminal_taken != 0) {
        give_back_terminal();
    }
    errno = saved_errno;
    end_now(number);
}

extern "C" MAZE_IN_HANDLER void on_ending(int number) {
    if (terminal_taken == 0) {
        end_now(number);
    }
    if (signal_caught == 0) {
        signal_caught = number;
    }
}

extern "C" void on_stop(int) {
    stop_asked = 1;
}

extern "C" void on_resize(int) {
    resize_asked = 1;
}

// Without SA_RESTART, so that the frame's sleep ends as the signal comes.
// A signal ignored when the game started stays ignored.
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

extern "C" int append_restore_byte(int byte) {
    if (restore_length < sizeof restore_bytes) {
        restore_bytes[restore_length] = static_cast<char>(byte);
        ++restore_length;
    }
    return byte;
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

void prepare_restore() {
    restore_length = 0;
    for (const char* name : {"sgr0", "rmcup", "cnorm"}) {
        const char* bytes = tigetstr(name);
        if (bytes != nullptr && bytes != reinterpret_cast<const char*>(-1)) {
            // tputs turns the description's padding into what it sends.
            tputs(bytes, 1, append_restore_byte);
        }
    }
}

void begin_taking_terminal() {
    tcgetattr(STDOUT_FILENO, &modes_before);
    const sigset_t held = held_signals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
    // Curses installs its own stop and resize handlers only where it finds
    // none, and its own ignores Ctrl-Z while it paints.
    catch_unless_ignored(SIGTSTP, on_stop, 0);
    catch_unless_ignored(SIGWINCH, on_resize, 0);
    terminal_taken = 1;
}

void end_taking_terminal() {
    const sigset_t held = held_signals();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void terminal_given_back() {
    terminal_taken = 0;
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

bool terminal_lost() {
    pollfd ends[] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    if (poll(ends, 2, 0) <= 0) {
        return false;
    }
    for (const pollfd& end : ends) {
        if ((end.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return true;
        }
    }
    return false;
}

void note_lost_terminal() {
    if (signal_caught == 0) {
        signal_caught = SIGHUP;
    }
}

void stop_if_asked() {
    if (stop_asked == 0) {
        return;
    }
    stop_asked = 0;
    endwin();
    // Stopped by the signal's own default action, so the shell sees a stop.
    struct sigaction ours {};
    take_default(SIGTSTP, &ours);
    raise(SIGTSTP);
    // Continued: the terminal may show anything by now.
    sigaction(SIGTSTP, &ours, nullptr);
    wrefresh(curscr);
}

void resize_if_asked() {
    if (resize_asked == 0) {
        return;
    }
    resize_asked = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return;
    }
    // Past what curses can allocate it would fail half-way through its
    // windows; the game then goes on at the size it had. The grids are
    // held already, so only curses' new screens must still fit.
    if (curses_reserve(size.ws_row, size.ws_col) > usable_memory()) {
        return;
    }
    resizeterm(size.ws_row, size.ws_col);
}
