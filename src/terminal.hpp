// The terminal front end's operations (terminal.cpp), for the driver and
// the session: what the terminal and its description allow, read before
// curses starts, and the curses screen the game draws on. The model never
// includes this; game.hpp holds the state it draws.
#pragma once

#include <cstddef>
#include <string>

#include "start_check.hpp"

// Tells curses, before it starts, the size its screen is to have on a
// window of rows x cols: the field's visible part and a line beyond it
// (grids.hpp's curses_screen_size), in LINES and COLUMNS, which curses
// prefers to the window's size.
void tell_screen_size(std::size_t rows, std::size_t cols);

// Fits curses' screen, as tell_screen_size does at the start, to a window
// now rows x cols, and has the next refresh clear the whole terminal and
// paint the screen anew: after a change of size the terminal may show
// anything, beyond curses' screen too.
void fit_screen(std::size_t rows, std::size_t cols);

// Once curses has started, after every refresh that resumes it (the start,
// each return from a stop) and on every resize: curses' pending bytes sent,
// then the terminal's scroll region set to the whole window at its current
// size (not curses' smaller screen), through tputs; the next refresh paints
// the whole terminal anew. It writes to the terminal.
void keep_scroll_region();

// Starts curses on the terminal and sets up the screen, where a read never
// waits for a key; stdscr stays null when curses cannot start on it. First
// it tries the description once more in a child, from the game's own state
// as it is then: false, with curses not started, when that trial crashed,
// hung or found damage.
bool init();

// Sets up the current curses screen as init does once curses has started:
// input modes, colour pairs, the floor's attribute, and a cleared screen.
// The description's last trial runs it too, in a child under the game's
// own limits: what it takes there, memory above all, must fit them as in
// the game.
void set_up_screen();

// How long each trial of the description (in a child, before curses
// starts) may take, counting only the time the game runs, not the time it
// is kept stopped: a description on a cold network home directory or an
// automounted one takes a second or two to read. Past it the description is
// refused as damaged, as one that hangs.
constexpr long description_trial_ms = 5000;

// Reads what the start check needs of the terminal: whether standard input
// and output are one terminal, each open the right way, TERM, the size
// curses will take and, when load_description, the terminal is one and
// curses can hold that size, the description's verdict; and into restore,
// which the check never reads, the bytes of the description's
// restore_capabilities (signals.hpp), for prepare_restore.
TerminalCheck check_terminal(bool load_description, std::string& restore);

// What curses makes of the description of type (TERM's when null), as
// check_terminal reads it: into check whether the database holds it,
// whether curses can move the cursor on it (not on a hard-copy or generic
// terminal) and the size curses takes, and into restore the bytes that
// restore the terminal.
void read_description(const char* type, TerminalCheck& check, std::string& restore);

// Moves the cursor where painting the shown_x by shown_y visible cells one
// by one, in a terminal of lines by columns, would leave it.
void place_cursor(std::size_t shown_x, std::size_t shown_y, std::size_t lines, std::size_t columns);

// Paints on the standard screen the cells of rendered written since it last
// painted that lie inside the terminal, all of its visible part after a new
// maze, new grids or a resize, and refreshes the screen.
void draw_maze();
