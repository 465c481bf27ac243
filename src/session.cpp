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

// The window's size when curses' screen was last fitted to it (at the start,
// the window's own, whatever LINES and COLUMNS told curses).
winsize fitted_window{};

// Whether a stop the game asks of itself can happen: the first process of a
// PID namespace (unshare -fp, docker run) gets no signal whose action is
// the default, so neither SIGTSTP nor SIGTTOU ever stops it.
bool stops_at_all() {
    return getpid() != 1;
}

// Whether a terminal call from the background stops the game: the terminal
// lets it through when SIGTTOU is ignored or blocked.
bool output_stops_background() {
    struct sigaction action {};
    sigset_t blocked{};
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    return stops_at_all() && sigaction(SIGTTOU, nullptr, &action) == 0 &&
           action.sa_handler != SIG_IGN && sigismember(&blocked, SIGTTOU) == 0;
}

// Stopped as a background job's output would stop it, by a change of the
// terminal's modes to the modes it has: the kernel stops the game only
// while it is in the background, at the moment of the call, so a game that
// has just become the foreground job goes on.
void stop_in_background() {
    termios modes{};
    if (tcgetattr(STDOUT_FILENO, &modes) == 0) {
        tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
    }
}

// How often a game that waits unstopped looks again: soon enough for fg
// to feel at once, seldom enough to cost nothing.
constexpr long look_every_ns = 100000000;

void wait_a_moment() {
    const timespec moment{0, look_every_ns};
    nanosleep(&moment, nullptr);
}

} // namespace

bool wait_for_foreground(bool continued_now) {
    // A shell that has just continued the game in the background may bring
    // it to the foreground at once ("bg; fg"), before it has seen a stop
    // that came meanwhile, and would then leave it stopped: so the game
    // stops again only once a moment has passed since it was continued.
    bool stop_now = !continued_now;
    for (;;) {
        const Standing now = standing();
        if (now != Standing::background) {
            return now == Standing::foreground;
        }
        if (stop_now && output_stops_background()) {
            stop_in_background();
            stop_now = false;
        } else {
            // Let through from the background, or never stopped, it must
            // not touch the terminal: it looks again in a moment.
            wait_a_moment();
            stop_now = true;
        }
    }
}

namespace {

// For Ctrl-Z (asked), stops the game by SIGTSTP's own action, so that the
// shell sees a stop, once the terminal has been given back; a game found in
// the background is stopped only as its output would stop it there, never
// in the foreground. Returns once the game is continued and in the
// foreground again. False, with the game ending as on a lost terminal, when
// it is left in the background with nothing to bring it back.
bool stop_game(bool asked) {
    put_back_file_flags();
    mark_terminal_taken(false);
    // A signal noted while the terminal was being given back ends the game
    // now rather than after the stop.
    if (ending_signal() != 0) {
        end_now(ending_signal());
    }
    if (asked && in_foreground()) {
        struct sigaction ours {};
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(SIGTSTP, &default_action, &ours);
        raise(SIGTSTP);
        sigaction(SIGTSTP, &ours, nullptr);
    }
    if (asked && !stops_at_all()) {
        // Not stopped: the shell that stopped the rest of its job takes the
        // terminal within a moment, where there is one.
        wait_a_moment();
    }
    if (!wait_for_foreground(true)) {
        note_lost_terminal();
        return false;
    }
    return true;
}

// Ctrl-Z, or a game found in the background (stopped and continued there):
// the terminal given back while it is still the game's, the game stopped
// until it is the foreground job again, and then the terminal taken again.
// A game continued in the foreground after a stop it did not see takes the
// terminal again too: the shell has written on it meanwhile.
void stop_if_asked() {
    const bool asked = stop_asked();
    if (!asked && in_foreground()) {
        if (continued()) {
            take_terminal();
        }
        return;
    }
    if (in_foreground()) {
        endwin();
    }
    if (stop_game(asked)) {
        take_terminal();
    }
}

// Whether curses' screens of rows x cols fit in what the game may still
// take, by the probe the start check's figures come from.
bool screens_fit(std::size_t rows, std::size_t cols) {
    MemoryFigures memory;
    measure_memory(memory);
    return curses_reserve(rows, cols) <= memory.usable;
}

// The window's size as the terminal reports it; 0 x 0 when it reports none.
winsize window_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return winsize{};
    }
    return size;
}

// Fits curses' screen to a window of size as at the start, no larger than
// the field's visible part needs, and the whole terminal cleared and
// painted anew. A screen curses cannot hold, or whose new screens would not
// fit in memory (it would fail half-way through its windows), is not taken:
// the game goes on at the size it has. The grids are held already, so only
// curses' new screens must still fit.
void fit_window(const winsize& size) {
    if (size.ws_row == 0 || size.ws_col == 0) {
        return;
    }
    const std::size_t rows = curses_screen_size(size.ws_row, SCR_Y);
    const std::size_t cols = curses_screen_size(size.ws_col, SCR_X);
    const bool same = rows == static_cast<std::size_t>(getmaxy(stdscr)) &&
                      cols == static_cast<std::size_t>(getmaxx(stdscr));
    if (!curses_holds(rows, cols) || (!same && !screens_fit(rows, cols))) {
        clearok(curscr, TRUE);
        return;
    }
    fit_screen(size.ws_row, size.ws_col);
    fitted_window = size;
}

// Follows a change of the window's size: the whole new window scrolls,
// whether curses' screen follows it or not.
void resize_if_asked() {
    if (!resize_asked()) {
        return;
    }
    const winsize size = window_size();
    if (size.ws_row != 0 && size.ws_col != 0) {
        keep_scroll_region();
    }
    fit_window(size);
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

// Every take reads the terminal afresh, as the first did: its file flags,
// and on a return the window's size, which changed unseen while another
// job held the terminal (the SIGWINCH went to that job).
Taken take_terminal() {
    const bool first = !curses_started;
    bool sound = true;
    if (first) {
        keep_modes();
    }
    hold_ending_signals();
    // Whatever continued the game before this take, it is followed here.
    continued();
    keep_file_flags();
    mark_terminal_taken(true);
    if (first) {
        catch_stop_and_resize();
        if (!stops_at_all()) {
            // Never stopped by a write from the background, it would retry
            // it for ever: a write that comes after the shell has taken the
            // terminal, before the game has seen it, goes out instead.
            sigset_t only{};
            sigemptyset(&only);
            sigaddset(&only, SIGTTOU);
            sigprocmask(SIG_BLOCK, &only, nullptr);
        }
        fitted_window = window_size();
        sound = init();
        curses_started = stdscr != nullptr;
        if (!curses_started) {
            // Given back before the held signals come in, so one of them
            // ends the game at once with nothing to restore.
            put_back_file_flags();
            terminal_given_back();
        }
    } else {
        // Whole: modes, alternate screen and every cell, for the terminal
        // may show anything by now. Curses ended for a stop it saw; after a
        // continue it did not see (SIGSTOP), it is ended here.
        if (isendwin() == FALSE) {
            endwin();
        }
        const winsize now = window_size();
        if (now.ws_row != fitted_window.ws_row || now.ws_col != fitted_window.ws_col) {
            fit_window(now);
        }
        wrefresh(curscr);
    }
    let_ending_signals_in();
    // Its first write, once a signal can end the game again: a terminal
    // whose output is stopped holds it.
    if (curses_started) {
        keep_scroll_region();
        return Taken::started;
    }
    return sound ? Taken::not_started : Taken::damaged;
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
    put_back_file_flags();
    curses_started = false;
    terminal_given_back();
    free_grids();
    return number != 0 ? end_as_signal(number) : status;
}
