// How the game gets the terminal back whatever ends it, stops on Ctrl-Z and
// hears of a resized window (signals.cpp), for the driver (main.cpp). The
// lists of the signals that end the game are here too, so that the tests
// and the manual page's check take them from the game. The model never
// includes this.
#pragma once

#include <csignal>
#include <string>

// Each ends the game with status_error, as curses ends an interrupt.
inline constexpr int status_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Each ends the game by itself once the terminal is restored, so that the
// shell reports it and a core is written where it dumps one. The real-time
// signals, SIGRTMIN to SIGRTMAX (no constants), join them.
inline constexpr int raised_signals[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGSTKFLT,
                                         SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Faults: the frame loop is never reached again after one of these, so
// their handler gives the terminal back itself; they too end the game by
// the signal.
inline constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Installs the game's handlers for every signal that would end it, except
// those ignored when the game started. Until the terminal is taken, such a
// signal ends the game at once: there is nothing to restore yet.
void catch_signals();

// Keeps the bytes that leave the alternate screen, turn attributes off and
// show the cursor (from the terminal's description), for a signal to send.
// Called before curses starts: the copy is sized for them here.
void prepare_restore(const std::string& bytes);

// Whether the terminal is the game's to write to and set modes on: the
// game is its foreground job, or the terminal is not one whose jobs the
// game belongs to. Async-signal-safe.
bool in_foreground();

// Stops the game while it is not the terminal's foreground job, as a
// background job's output would (SIGTTOU), until it is brought to the
// foreground; an ending signal meanwhile ends it at once.
void wait_for_foreground();

// Keeps the terminal's modes as they are now, blocks the signals that would
// end or stop the game, and from then on restores the terminal on a crash
// and leaves the asynchronous ones to the frame loop.
void begin_taking_terminal();

// Lets the held signals in, once curses has the terminal.
void end_taking_terminal();

// After the curses session has ended, or for a start refused: a signal has
// nothing to restore, and the bytes kept for it are released.
void terminal_given_back();

// The signal, or lost terminal (as SIGHUP), the frame loop is to end on; 0
// while there is none. The first one decides.
int ending_signal();

// The way out after a signal: the terminal's modes set back (which never
// waits) and the prepared bytes sent as far as the terminal takes them
// within a moment, when the terminal is still the game's; then as
// terminal_given_back. Further ending signals are held from here on.
void give_back_terminal();

// With the terminal restored and the grids released: ends the process as
// the signal would, or gives the status to end with (interrupt, termination
// and hang-up).
int end_as_signal(int number);

// Whether the terminal is gone: hung up, at end of file or failing. For a
// frame that read no key, which is how a lost terminal reads.
bool terminal_lost();

// Marks the terminal lost: the game ends as on a hang-up.
void note_lost_terminal();

// Whether Ctrl-Z asked for a stop since the last call.
bool stop_asked();

// Stops the game by SIGTSTP's own action, so that the shell sees a stop,
// once the terminal has been given back; returns once the game is continued
// and in the foreground again. An ending signal meanwhile ends it at once.
void stop_game();

// Whether the window changed size since the last call.
bool resize_asked();
