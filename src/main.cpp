// maze: walk a random maze in the terminal from start to goal, then again the
// other way up, until "q".
//
// The game is one state of module-level variables (game.hpp). main checks
// everything that could refuse the start before the terminal is touched:
// the command line (command_line.cpp), the terminal and the memory. It then
// builds the first maze (model.cpp), and only then lets curses take the
// terminal (terminal.cpp) and runs the frame loop below: one key a frame,
// then render, draw and sleep. Whatever ends the game gives the terminal
// back first (signals.cpp), and a stop or a resized window is followed
// here. Start reading at main.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <curses.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game.hpp"
#include "memory.hpp"
#include "signals.hpp"

// curses_reserve counts a cell as three of these and a byte.
static_assert(sizeof(chtype) == 4);

namespace {

constexpr const char* usage_text =
    "usage: maze [HOLE_DIVISOR] | maze WIDTH HEIGHT [HOLE_DIVISOR [FPS [-n]]]\n";

// Refusals before curses starts: nothing to give back, the grids at most.
int refuse(int status) {
    terminal_given_back();
    free_grids();
    return status;
}

int refuse_zero(const char* setting) {
    std::fprintf(stderr, "maze: %s must be at least 1 (got 0)\n%s", setting, usage_text);
    return refuse(status_usage);
}

int out_of_memory() {
    std::fprintf(stderr, "maze: not enough memory for a %ux%u maze\n", unsigned{SCR_X},
                 unsigned{SCR_Y});
    return refuse(status_error);
}

// Curses could not load the terminal's description, or would crash doing so.
int refuse_unloaded_terminal(bool short_of_stack) {
    if (short_of_stack) {
        std::fprintf(stderr,
                     "maze: not enough memory to load the terminal description (the stack is "
                     "limited to %zu KiB)\n",
                     stack_limit() >> 10);
    } else {
        std::fprintf(stderr, "maze: not enough memory to load the terminal description\n");
    }
    return refuse(status_error);
}

int refuse_unknown_terminal() {
    const char* name = std::getenv("TERM");
    if (name == nullptr) {
        std::fprintf(stderr, "maze: no terminal type is set (TERM is unset)\n");
    } else {
        std::fprintf(stderr, "maze: this terminal type is unknown (TERM=%s)\n", name);
    }
    return refuse(status_error);
}

// Which terminal a descriptor is: the device behind it, which for
// /dev/tty is the terminal it stands for.
dev_t terminal_device(int descriptor) {
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (ioctl(descriptor, TIOCGDEV, &device) == 0) {
        return static_cast<dev_t>(device); // encoded as stat encodes a device
    }
#endif
    struct stat status {};
    fstat(descriptor, &status);
    return status.st_rdev;
}

// The way out once curses has started, after "q" or the goal: the terminal
// is restored first, so that anything printed after it lands on the user's
// own screen; not from the background, where the terminal is another job's.
int shutdown(int status) {
    if (in_foreground()) {
        endwin();
    }
    terminal_given_back();
    free_grids();
    return status;
}

// The way out once a signal has asked for it, which never waits on the
// terminal (signals.cpp).
int end_on_signal() {
    const int number = ending_signal();
    give_back_terminal();
    free_grids();
    return end_as_signal(number);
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
    stop_game();
    if (isendwin() == FALSE) {
        endwin();
    }
    wrefresh(curscr);
}

// Follows a change of the window's size. A window curses cannot hold, or
// whose screens would not fit in memory (it would fail half-way through its
// windows), is not followed: the game goes on at the size it has. The grids
// are held already, so only curses' new screens must still fit.
void resize_if_asked() {
    if (!resize_asked()) {
        return;
    }
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return;
    }
    if (!curses_holds(size.ws_row, size.ws_col) ||
        curses_reserve(size.ws_row, size.ws_col) > usable_memory()) {
        return;
    }
    resizeterm(size.ws_row, size.ws_col);
}

void show_frame() {
    if (Quit_on_pass == 0) {
        render_maze();
        draw_maze();
    }
}

} // namespace

// Reads at most one key without waiting and applies it.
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

int main(int argc, char** argv) {
    catch_signals();
    // Past the stack limit curses' reader of descriptions would crash.
    const bool short_of_stack = !stack_has_room(description_stack);
    const TerminalCheck terminal = short_of_stack ? TerminalCheck{} : check_terminal();
    prepare_restore(terminal.restore);
    // Curses says only that it found no description, whether a file or an
    // allocation failed.
    const bool short_of_memory = !short_of_stack && !terminal.known &&
                                 curses_holds(terminal.rows, terminal.cols) &&
                                 usable_memory() < curses_reserve(0, 0);
    // The terminal's size is the default a given size replaces.
    SCR_X = static_cast<std::uint16_t>(terminal.cols);
    SCR_Y = static_cast<std::uint16_t>(terminal.rows);
    apply_command_line(argc, argv);
    if (Hole_Div == 0) {
        return refuse_zero("the hole divisor");
    }
    if (FPS == 0) {
        return refuse_zero("the frame rate");
    }
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        std::fprintf(stderr, "maze: standard input and output must be a terminal\n");
        return refuse(status_error);
    }
    if (terminal_device(STDIN_FILENO) != terminal_device(STDOUT_FILENO)) {
        std::fprintf(stderr, "maze: standard input and output must be the same terminal\n");
        return refuse(status_error);
    }
    if (short_of_stack || short_of_memory) {
        return refuse_unloaded_terminal(short_of_stack);
    }
    if (!curses_holds(terminal.rows, terminal.cols)) {
        std::fprintf(stderr,
                     "maze: the terminal's size, %zux%zu, is more than curses can hold (at most "
                     "%zux%zu)\n",
                     terminal.cols, terminal.rows, curses_size_max, curses_size_max);
        return refuse(status_error);
    }
    if (!terminal.known) {
        return refuse_unknown_terminal();
    }
    if (!terminal.addressable) {
        std::fprintf(stderr, "maze: this terminal cannot move the cursor (TERM=%s)\n",
                     std::getenv("TERM"));
        return refuse(status_error);
    }
    if (!size_grids(curses_reserve(terminal.rows, terminal.cols))) {
        return out_of_memory();
    }

    // The first maze is built before curses takes the terminal: however long
    // a large field takes, a signal meanwhile ends the game at once.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    generate_maze();
    if (Quit_on_pass == 0) {
        render_maze();
    }
    // Started in the background, it waits stopped until brought to the
    // foreground before it touches the terminal.
    wait_for_foreground();
    begin_taking_terminal();
    init();
    if (stdscr == nullptr) {
        terminal_given_back();
        end_taking_terminal();
        if (usable_memory() < curses_reserve(0, 0)) {
            return refuse_unloaded_terminal(false);
        }
        return refuse_unknown_terminal();
    }
    end_taking_terminal();
    if (Quit_on_pass == 0) {
        draw_maze();
    }

    const auto frame_time = static_cast<useconds_t>(1000000 / FPS);
    for (;;) {
        resize_if_asked();
        stop_if_asked();
        if (ending_signal() != 0) {
            return end_on_signal();
        }
        inputs_tmp = keyinput();
        if (inputs_tmp == key_quit) {
            break;
        }
        if (inputs_tmp == key_goal) {
            orient = orient == 0 ? 1 : 0;
            if (Quit_on_pass == 1) {
                return shutdown(status_goal);
            }
            generate_maze();
        }
        show_frame();
        usleep(frame_time);
    }
    return shutdown(status_quit);
}
