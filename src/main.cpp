// maze: walk a random maze in the terminal from start to goal, then again the
// other way up, until "q".
//
// The game is one state of module-level variables (game.hpp). main reads as
// the start check, the session and the frame loop: the facts of the
// command line (command_line.cpp), the terminal (terminal.cpp) and the
// memory (memory.cpp) go to the start check (start_check.cpp), which says
// start or why not before the terminal is touched. The first maze is built
// (model.cpp), then the session (session.cpp) takes the terminal, and the
// frame loop below runs: follow a stop or a resize, one key, then render,
// draw and sleep. Every way out goes through the session's release.
// Start reading at main.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "game.hpp"
#include "memory.hpp"
#include "session.hpp"
#include "signals.hpp"
#include "start_check.hpp"
#include "terminal.hpp"

namespace {

// A refused start: the message alone on standard error, and the one way out,
// which has nothing to give back but the grids at most.
int refuse(const Start& start) {
    std::fprintf(stderr, "%s\n", start.message.c_str());
    return release(start.status);
}

void show_frame() {
    if (Quit_on_pass == 0) {
        render_maze();
        draw_maze();
    }
}

} // namespace

int main(int argc, char** argv) {
    catch_signals();
    // Measured here, before anything deeper: past the stack limit curses'
    // reader of descriptions would crash.
    MemoryFigures memory;
    memory.stack_short = !stack_has_room(description_stack);
    memory.stack_limit = stack_limit();
    std::string restore;
    TerminalCheck terminal = check_terminal(!memory.stack_short, restore);
    prepare_restore(restore);
    // The terminal's size is the default a given size replaces.
    SCR_X = static_cast<std::uint16_t>(terminal.cols);
    SCR_Y = static_cast<std::uint16_t>(terminal.rows);
    apply_command_line(argc, argv);
    measure_memory(memory);
    const Settings settings{SCR_X, SCR_Y, Hole_Div, FPS};
    const Start start = check_start(settings, terminal, memory);
    if (start.refusal != Refusal::none) {
        return refuse(start);
    }
    if (!allocate_grids(cell_count())) {
        return refuse(refused(Refusal::no_memory, {std::to_string(SCR_X), std::to_string(SCR_Y)}));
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
    if (!wait_for_foreground()) {
        terminal.orphaned = true;
        return refuse(check_start(settings, terminal, memory));
    }
    // Curses takes no more of the window than the field shows.
    tell_screen_size(terminal.rows, terminal.cols);
    const Taken taken = take_terminal();
    if (taken != Taken::started) {
        // Curses found no description after all, or the description failed
        // its last trial: the same check says why, now that it is known.
        terminal.known = taken == Taken::damaged;
        terminal.damaged = taken == Taken::damaged;
        measure_memory(memory);
        return refuse(check_start(settings, terminal, memory));
    }
    if (Quit_on_pass == 0) {
        draw_maze();
    }

    const auto frame_time = static_cast<useconds_t>(1000000 / FPS);
    for (;;) {
        follow_terminal();
        if (ending_signal() != 0) {
            return release(status_error);
        }
        inputs_tmp = keyinput();
        if (inputs_tmp == key_quit) {
            return release(status_quit);
        }
        if (inputs_tmp == key_goal && !next_maze()) {
            return release(status_goal);
        }
        show_frame();
        usleep(frame_time);
    }
}
