// The game's one session on the terminal (session.cpp), for main: waiting
// to be the foreground job, taking the terminal, following a stop, a resize
// and a lost terminal while the game plays, and the one release every way
// out goes through.
#pragma once

#include <cstdint>

// Waits without touching the terminal until the game is the terminal's
// foreground job: stopped, as a background job's output would stop it, or
// where nothing would stop it (SIGTTOU ignored or blocked, or a PID
// namespace's first process) looking again every moment. An ending signal
// meanwhile ends it at once. False when no shell will ever bring it there:
// its process group is orphaned (the shell that started it in the
// background has gone). A game continued_now stops only after a moment.
bool wait_for_foreground(bool continued_now = false);

// Once the game is the terminal's foreground job, takes the terminal, the
// first time and on every return alike, with the signals that would end or
// stop the game held meanwhile: its file flags read afresh and made
// blocking, curses started or resumed whole, the window's size read again
// on a return, and the scroll region sent. When curses could not start on
// it (its description not found after all, or failing its last trial),
// nothing is taken, and the start check says why.
enum class Taken : std::uint8_t { started, not_started, damaged };
Taken take_terminal();

// Follows what happened since the last frame: a resized window, and a stop
// (Ctrl-Z, or a game found in the background), after which the terminal
// is taken back whole.
void follow_terminal();

// Reads at most one key without waiting and applies it (game.hpp's
// handle_key); a terminal gone meanwhile ends the game as a hang-up.
std::uint16_t keyinput();

// The one way out, for "q", the goal under "-n", an ending signal or a
// lost terminal, a failed start of curses and a refused start: gives the
// terminal back (curses' own end, or after a signal the prepared bytes,
// which never wait) while it is the game's, releases the grids, and
// returns the status to end with, or ends as the signal says.
int release(int status);
