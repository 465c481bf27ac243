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
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "game.hpp"
#include "memory.hpp"
#include "signals.hpp"
#include "start_check.hpp"
#include "terminal.hpp"

// curses_reserve counts a cell as three of these and a byte.
static_assert(sizeof(chtype) == 4);

namespace {

// Refusals: the message alone on standard error, nothing to give back
// but the grids at most.
int refuse(const Start& start) {
    std::fprintf(stderr, "%s\n", start.message.c_str());
    terminal_given_back();
    free_grids();
    return start.status;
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
    // Measured here, before anything deeper: past the stack limit curses'
    // reader of descriptions would crash.
    MemoryFigures memory;
    memory.stack_short = !stack_has_room(description_stack);
    memory.stack_limit = stack_limit();
    TerminalCheck terminal = check_terminal(!memory.stack_short);
    prepare_restore(terminal.restore);
    // The terminal's size is the default a given size replaces.
    SCR_X = static_cast<std::uint16_t>(terminal.cols);
    SCR_Y = static_cast<std::uint16_t>(terminal.rows);
    apply_command_line(argc, argv);
    memory.usable = usable_memory();
    memory.mapping = mapping_room();
    const Settings settings{SCR_X, SCR_Y, Hole_Div, FPS};
    const Start start = check_start(settings, terminal, memory);
    if (start.refusal != Refusal::none) {
        return refuse(start);
    }
    if (!allocate_grids()) {
        return refuse(Start{
            Refusal::no_memory, refusal_status(Refusal::no_memory),
            refusal_message(Refusal::no_memory, {std::to_string(SCR_X), std::to_string(SCR_Y)})});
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
        // Curses found no description after all: the same check says why,
        // now that it is known that curses could not load it.
        terminal_given_back();
        end_taking_terminal();
        terminal.known = false;
        memory.usable = usable_memory();
        return refuse(check_start(settings, terminal, memory));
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
