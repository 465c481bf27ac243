// The terminal's life, one session: taken once the game is the foreground
// job (take_terminal), followed through stops and resizes
// (follow_terminal), read a key a frame (keyinput), and given back through
// release, whatever ends the game. What a signal handler must do itself is
// signals.cpp's; the screen is terminal.cpp's. Start at take_terminal.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "game.hpp"
#include "grids.hpp"
#include "memory.hpp"
#include "session.hpp"
#include "signals.hpp"
#include "start_check.hpp"
#include "terminal.hpp"

namespace {

// Set once curses has started, until it has ended for good.
bool curses_started = false;

// Whether a write from the background stops the game: the terminal lets it
// write when SIGTTOU is ignored or blocked.
bool output_stops_background() {
    struct sigaction action {};
    sigset_t blocked{};
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    return sigaction(SIGTTOU, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
           sigismember(&blocked, SIGTTOU) == 0;
}

extern "C" void note_nothing(int) {}

// Whether the game is in the background with nothing to bring it back:
// the terminal drains its output for its foreground job alone, and tells a
// job whose process group is orphaned, whose stop the kernel would discard,
// EIO; any other job it sends SIGTTOU, caught here for the moment so that
// the call ends at once rather than stopping the game and restarting
// straight after a "bg", before the shell has noted that it continued it.
bool orphaned_in_background() {
    struct sigaction noted {};
    struct sigaction before {};
    noted.sa_handler = note_nothing;
    sigemptyset(&noted.sa_mask);
    sigaction(SIGTTOU, &noted, &before);
    const bool orphaned = tcdrain(STDOUT_FILENO) != 0 && errno == EIO;
    sigaction(SIGTTOU, &before, nullptr);
    return orphaned;
}

} // namespace

bool wait_for_foreground() {
    while (!in_foreground() && output_stops_background()) {
        if (orphaned_in_background()) {
            return false;
        }
        // Stopped as a background job's output would stop it.
        raise(SIGTTOU);
        if (!in_foreground()) {
            // Continued in the background: look again in a moment rather
            // than spin.
            const timespec moment{0, 100000000};
            nanosleep(&moment, nullptr);
        }
    }
    return true;
}

namespace {

// Stops the game by SIGTSTP's own action, so that the shell sees a stop,
// once the terminal has been given back; returns once the game is continued
// and in the foreground again, the terminal the game's again. False, with
// the game ending as on a lost terminal, when it is left in the background
// with nothing to bring it back.
bool stop_game() {
    mark_terminal_taken(false);
    // A signal noted while the terminal was being given back ends the game
    // now rather than after the stop.
    if (ending_signal() != 0) {
        end_now(ending_signal());
    }
    if (in_foreground()) {
        struct sigaction ours {};
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(SIGTSTP, &default_action, &ours);
        raise(SIGTSTP);
        sigaction(SIGTSTP, &ours, nullptr);
    }
    if (!wait_for_foreground()) {
        note_lost_terminal();
        return false;
    }
    mark_terminal_taken(true);
    return true;
}

// Ctrl-Z, or a game found in the background (stopped and continued there):
// the terminal given back while it is still the game's, the game stopped
// until it is the foreground job again, and then the terminal taken back
// whole, modes, alternate screen and every cell, for the terminal may show
// anything by then.
void stop_if_asked() {
    if (!stop_asked() && in_foreground()) {
        return;
    }
    if (in_foreground()) {
        endwin();
    }
    if (!stop_game()) {
        return;
    }
    if (isendwin() == FALSE) {
        endwin();
    }
    wrefresh(curscr);
    keep_scroll_region();
}

// Whether curses' screens of rows x cols fit in what the game may still
// take, by the probe the start check's figures come from.
bool screens_fit(std::size_t rows, std::size_t cols) {
    MemoryFigures memory;
    measure_memory(memory);
    return curses_reserve(rows, cols) <= memory.usable;
}

// Follows a change of the window's size: the terminal's scroll region set
// to the whole window, curses' screen fitted to it as at the start, no
// larger than the field's visible part needs, and the whole terminal
// cleared and painted anew. A screen curses cannot hold, or whose
// new screens would not fit in memory (it would fail half-way through its
// windows), is not taken: the game goes on at the size it has. The grids
// are held already, so only curses' new screens must still fit.
void resize_if_asked() {
    if (!resize_asked()) {
        return;
    }
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return;
    }
    // The whole new window scrolls, whether curses' screen follows it or not.
    keep_scroll_region();
    const std::size_t rows = curses_screen_size(size.ws_row, SCR_Y);
    const std::size_t cols = curses_screen_size(size.ws_col, SCR_X);
    const bool same = rows == static_cast<std::size_t>(getmaxy(stdscr)) &&
                      cols == static_cast<std::size_t>(getmaxx(stdscr));
    if (!curses_holds(rows, cols) || (!same && !screens_fit(rows, cols))) {
        clearok(curscr, TRUE);
        return;
    }
    fit_screen(size.ws_row, size.ws_col);
}

// Whether the terminal is gone: hung up, at end of file or failing. For a
// frame that read no key, which is how a lost terminal reads.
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

} // namespace

bool take_terminal() {
    keep_modes();
    hold_ending_signals();
    catch_stop_and_resize();
    mark_terminal_taken(true);
    init();
    curses_started = stdscr != nullptr;
    if (!curses_started) {
        // Given back before the held signals come in, so one of them ends
        // the game at once with nothing to restore.
        terminal_given_back();
    }
    let_ending_signals_in();
    // Its first write, once a signal can end the game again: a terminal
    // whose output is stopped holds it.
    if (curses_started) {
        keep_scroll_region();
    }
    return curses_started;
}

void follow_terminal() {
    resize_if_asked();
    stop_if_asked();
}

std::uint16_t keyinput() {
    // Only the low byte counts: no key (ERR) and a resize both land on bytes
    // that are no game key. A terminal that has gone reads as no key for
    // ever, so a frame without one asks the terminal itself.
    const int key = wgetch(stdscr);
    if (key == ERR && terminal_lost()) {
        note_lost_terminal();
    }
    inchar = static_cast<char>(static_cast<unsigned>(key) & 0xffu);
    return handle_key();
}

int release(int status) {
    const int number = ending_signal();
    if (number != 0) {
        // After a signal nothing may wait on the terminal, and no second
        // signal may cut the way out short.
        hold_ending_signals();
        give_back_now();
    } else if (curses_started && in_foreground()) {
        // Restored first, so that anything printed after it lands on the
        // user's own screen; not from the background, where the terminal is
        // another job's.
        endwin();
    }
    curses_started = false;
    terminal_given_back();
    free_grids();
    return number != 0 ? end_as_signal(number) : status;
}
