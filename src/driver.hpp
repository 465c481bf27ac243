// What the driver's own files share (main.cpp, signals.cpp): how the game
// hands the terminal over and gets it back whatever ends it. The model never
// includes this.
#pragma once

#include "game.hpp" // the exit statuses

// Installs the game's handlers for every signal that would end it, except
// those ignored when the game started. Until the terminal is taken, such a
// signal ends the game at once: there is nothing to restore yet.
void catch_signals();

// Notes, from the terminal description loaded, the bytes that leave the
// alternate screen, show the cursor and turn attributes off, for a crash
// to send.
void prepare_restore();

// Keeps the terminal's modes as they are now, blocks the signals that would
// end or stop the game, and from then on restores the terminal on a crash
// and leaves the asynchronous ones to the frame loop.
void begin_taking_terminal();

// Lets the held signals in, once curses has the terminal.
void end_taking_terminal();

// After the curses session has ended: a crash no longer restores anything.
void terminal_given_back();

// The signal, or lost terminal (as SIGHUP), the frame loop is to end on; 0
// while there is none.
int ending_signal();

// With the terminal restored and the grids released: ends the process as
// the signal would, or gives the status to end with (interrupt, termination
// and hang-up).
int end_as_signal(int number);

// Whether the terminal is gone: hung up, at end of file or failing. For a
// frame that read no key, which is how a lost terminal reads.
bool terminal_lost();

// Marks the terminal lost: the game ends as on a hang-up.
void note_lost_terminal();

// Ctrl-Z: stops the game with the terminal restored and, once continued,
// paints it whole again. Does nothing unless a stop was asked for.
void stop_if_asked();

// Follows a change of the window's size, when there was one and curses'
// screens still fit at the new size.
void resize_if_asked();
