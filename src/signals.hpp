// What runs in or talks to a signal handler (signals.cpp), for the session
// (session.cpp): the handlers and their flags, the bytes prepared for them
// to restore the terminal and the capabilities they come from, and the
// lists of the signals that end the game, so that the tests and the manual
// page's check take them from the game. The model never includes this.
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

// The description's capabilities whose bytes, in this order, undo what
// curses sends: attributes off, the alternate screen left, the cursor shown.
inline constexpr const char* restore_capabilities[] = {"sgr0", "rmcup", "cnorm"};

// Keeps the bytes of restore_capabilities (from the terminal's
// description), for a signal to send. Called before curses starts: the copy
// is sized for them here.
void prepare_restore(const std::string& bytes);

// Keeps the terminal's modes as they are now, for the restore to set back.
void keep_modes();

// From just before curses starts until the session has ended, but for a
// stop: the terminal is the game's to give back, and a crash restores it.
void mark_terminal_taken(bool taken);

// After the curses session has ended, or for a start refused: a signal has
// nothing to restore, and the bytes kept for it are released.
void terminal_given_back();

// Where the game stands on its terminal: the job that may write to it (or
// the terminal is not one whose jobs the game belongs to), a background job
// a shell can bring back, or one nothing will (its process group orphaned).
enum class Standing : unsigned char { foreground, background, orphaned };

// The game's standing, from the process groups where they can be seen, and
// else, or to tell an orphaned group, from the terminal itself: a call that
// it refuses a background job, made with SIGTTOU caught for the moment.
// Inside a PID namespace the groups read as 0, as they lie outside it.
// Async-signal-safe.
Standing standing();

// Whether the terminal is the game's to write to and set modes on (standing
// is foreground). Async-signal-safe.
bool in_foreground();

// How long the way out waits for the terminal to take the restore bytes: a
// slow reader still gets them, one that has stopped does not hold the game.
inline constexpr long restore_wait_ms = 500;

// Keeps the file flags of standard input and output (two open files, or
// one) as the game finds them, unless they are kept already, and makes both
// blocking: on a non-blocking terminal curses would retry a write the
// terminal has no room for without end.
void keep_file_flags();

// Puts back the file flags keep_file_flags kept, once; async-signal-safe.
void put_back_file_flags();

// The one restore of a handler and of the way out after a signal, while the
// terminal is taken and the game's: the modes set back (which never waits)
// and the prepared bytes sent as far as the terminal takes them within a
// moment. Async-signal-safe.
void give_back_now();

// Holds, and lets in again, the signals that end the game without a fault
// and the stop: while curses takes the terminal, and on the way out.
void hold_ending_signals();
void let_ending_signals_in();

// Installs the stop's, the resize's and the continue's handlers, which only
// note them.
void catch_stop_and_resize();

// The signal, or lost terminal (as SIGHUP), the frame loop is to end on; 0
// while there is none. The first one decides.
int ending_signal();

// Marks the terminal lost: the game ends as on a hang-up.
void note_lost_terminal();

// Ends the process at once as the signal would; async-signal-safe.
[[noreturn]] void end_now(int number);

// With the terminal restored and the grids released: ends the process as
// the signal would, or gives the status to end with (interrupt, termination
// and hang-up).
int end_as_signal(int number);

// Whether Ctrl-Z asked for a stop since the last call.
bool stop_asked();

// Whether the game was continued since the last call: after its own stop,
// or one it did not see (SIGSTOP), which left the terminal to another job.
bool continued();

// Whether the window changed size since the last call.
bool resize_asked();
