// maze: walk a random maze in the terminal from start to goal, then again the
// other way up, until "q".
//
// The game is one state of module-level variables (game.hpp). main starts the
// terminal (terminal.cpp), applies the command line (command_line.cpp), builds
// the first maze (model.cpp) and runs the frame loop below: one key a frame,
// then render, draw and sleep; a hang-up or quit signal ends it at the top of
// the next frame. Start reading at main.
#include <csignal>
#include <cstdio>
#include <curses.h>
#include <unistd.h>

#include "game.hpp"
#include "memory.hpp"

namespace {

constexpr int status_quit = 0;
constexpr int status_error = 1;
constexpr int status_usage = 2;
constexpr int status_goal = 4;

// A hang-up or quit signal caught and not yet acted on, or 0. Curses restores
// the terminal by itself only on the signals it catches; these two the frame
// loop ends on.
volatile std::sig_atomic_t signal_caught = 0;

extern "C" void note_signal(int number) {
    signal_caught = number;
}

// Without SA_RESTART, so that the frame's sleep ends as the signal arrives.
void catch_signals() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
}

constexpr const char* usage_text =
    "usage: maze [HOLE_DIVISOR] | maze WIDTH HEIGHT [HOLE_DIVISOR [FPS [-n]]]\n";

// The one way out once curses has started: the terminal is restored first,
// so that anything printed after it lands on the user's own screen.
int shutdown(int status) {
    endwin();
    free_grids();
    return status;
}

// Ends the game as the signal would have, with the terminal restored first:
// a hang-up with status 1 as curses ends an interrupt, a quit by the signal
// itself, so that the shell reports it and a core can be written.
int end_on_signal(int number) {
    const int status = shutdown(status_error);
    if (number == SIGQUIT) {
        std::signal(SIGQUIT, SIG_DFL);
        std::raise(SIGQUIT);
    }
    return status;
}

int refuse_zero(const char* setting) {
    const int status = shutdown(status_usage);
    std::fprintf(stderr, "maze: %s must be at least 1 (got 0)\n%s", setting, usage_text);
    return status;
}

int out_of_memory() {
    const unsigned width = SCR_X;
    const unsigned height = SCR_Y;
    const int status = shutdown(status_error);
    std::fprintf(stderr, "maze: not enough memory for a %ux%u maze\n", width, height);
    return status;
}

int refuse_terminal() {
    const char* name = termname();
    const int status = shutdown(status_error);
    std::fprintf(stderr, "maze: this terminal cannot move the cursor (TERM=%s)\n", name);
    return status;
}

void show_frame() {
    if (Quit_on_pass == 0) {
        render_maze();
        draw_maze();
    }
}

} // namespace

std::uint16_t keyinput() {
    // Only the low byte counts: no key (ERR) and a resize both land on bytes
    // that are no game key.
    const int key = wgetch(stdscr);
    inchar = static_cast<char>(static_cast<unsigned>(key) & 0xffu);
    return handle_key();
}

int main(int argc, char** argv) {
    // Before curses starts, so that no moment leaves these two uncaught with
    // the terminal taken over.
    catch_signals();
    init();
    if (!cursor_addressable()) {
        return refuse_terminal();
    }
    if (playfield == nullptr) {
        return out_of_memory();
    }
    const std::uint16_t terminal_x = SCR_X;
    const std::uint16_t terminal_y = SCR_Y;
    apply_command_line(argc, argv);
    if (Hole_Div == 0) {
        return refuse_zero("the hole divisor");
    }
    if (FPS == 0) {
        return refuse_zero("the frame rate");
    }
    if ((SCR_X != terminal_x || SCR_Y != terminal_y) && !size_grids()) {
        return out_of_memory();
    }

    generate_maze();
    show_frame();
    const auto frame_time = static_cast<useconds_t>(1000000 / FPS);
    for (;;) {
        // A signal during start-up or generation is seen here as well.
        if (signal_caught != 0) {
            return end_on_signal(signal_caught);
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
