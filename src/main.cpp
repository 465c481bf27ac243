// maze: walk a random maze in the terminal from start to goal, then again the
// other way up, until "q".
//
// The game is one state of module-level variables (game.hpp). main checks
// everything that could refuse the start before the terminal is touched:
// the command line (command_line.cpp), the terminal and the memory. It then
// builds the first maze (model.cpp), and only then lets curses take the
// terminal (terminal.cpp) and runs the frame loop below: one key a frame,
// then render, draw and sleep. Whatever ends the game gives the terminal
// back first (signals.cpp). Start reading at main.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <curses.h>
#include <unistd.h>

#include "driver.hpp"
#include "game.hpp"
#include "memory.hpp"
// Last: it defines every capability name (lines, columns, ...) as a macro.
#include <term.h>

// curses_reserve counts a cell as three of these and a byte.
static_assert(sizeof(chtype) == 4);

namespace {

constexpr const char* usage_text =
    "usage: maze [HOLE_DIVISOR] | maze WIDTH HEIGHT [HOLE_DIVISOR [FPS [-n]]]\n";

// What the terminal's description says, read before curses starts so that
// a start refused for it never touches the terminal.
struct TerminalCheck {
    bool known = false;           // TERM names a description curses can load
    bool short_of_stack = false;  // loading it would take more stack than the limit leaves
    bool short_of_memory = false; // curses could not load it for want of memory
    bool addressable = false;     // curses can move the cursor to any cell
    std::size_t rows = 0;         // the size curses will start at
    std::size_t cols = 0;
};

TerminalCheck check_terminal() {
    TerminalCheck check;
    // Past the stack limit curses' reader of descriptions would crash.
    if (!stack_has_room(description_stack)) {
        check.short_of_stack = true;
        return check;
    }
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        // Curses says only that it found none, whether a file or an
        // allocation failed.
        check.short_of_memory = usable_memory() < curses_reserve(0, 0);
        return check;
    }
    check.known = true;
    check.addressable = cursor_addressable();
    // The size as curses itself takes it: the environment's, the window's,
    // or the description's.
    check.rows = static_cast<std::size_t>(std::clamp(tigetnum("lines"), 0, 65535));
    check.cols = static_cast<std::size_t>(std::clamp(tigetnum("cols"), 0, 65535));
    prepare_restore();
    del_curterm(cur_term);
    return check;
}

// Refusals before curses starts: nothing to give back, the grids at most.
int refuse(int status) {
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

// The one way out once curses has started: the terminal is restored first,
// so that anything printed after it lands on the user's own screen.
int shutdown(int status) {
    endwin();
    terminal_given_back();
    free_grids();
    return status;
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
    const TerminalCheck terminal = check_terminal();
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
    if (terminal.short_of_stack || terminal.short_of_memory) {
        return refuse_unloaded_terminal(terminal.short_of_stack);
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
            const int number = ending_signal();
            shutdown(status_error);
            return end_as_signal(number);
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
