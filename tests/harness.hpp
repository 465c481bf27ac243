// End-to-end harness: runs a program in a pseudo-terminal of a chosen size
// (through the one runner, pty_run.hpp) and reads its screen through
// libvterm, a real terminal emulator. Tests type keys, poll the screen for a
// condition with a deadline, and read the exit status (the game's statuses
// are game.hpp's); the colours a screen must show come from look.hpp, and
// the messages the game refuses a start with are the game's own table's.
// Nothing here sleeps a fixed time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <vterm.h>

#include "game.hpp"
#include "grids.hpp"
#include "look.hpp"
#include "maze_rows.hpp"
#include "pty_run.hpp"
#include "start_check.hpp"

namespace e2e {

// The game is built with the tests' own flags, so a sanitized test build
// runs a sanitized game (MAZE_SANITIZED, 0 or 1, from tests/CMakeLists.txt).
constexpr bool sanitized = MAZE_SANITIZED != 0;

using Clock = pty_run::Clock;
using std::chrono::milliseconds;

constexpr milliseconds default_deadline{10000};
constexpr int default_color = -1;

// One screen cell as a player sees it: the character (a space for a cell
// never written or erased) and its colours (indexed 0-7, or default_color).
struct Cell {
    char ch;
    int fg;
    int bg;
};

// The one terminal emulator (libvterm) of the tests: a rows x cols screen
// shown what a program sent, with whether the alternate screen is on and
// the cursor shown. Start it with start_emulator.
struct Emulator {
    int rows = 0;
    int cols = 0;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    bool altscreen = false;
    bool cursor_visible = true;
    int answers = -1; // where its answers to the program's questions go; -1: nowhere

    Emulator() = default;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    ~Emulator() {
        if (vt != nullptr) {
            vterm_free(vt);
        }
    }
};

// The emulator's answers to the program's questions go straight back.
inline void answer_terminal(const char* bytes, size_t len, void* user) {
    const auto* emulator = static_cast<Emulator*>(user);
    while (len > 0 && emulator->answers >= 0) {
        const ssize_t n = write(emulator->answers, bytes, len);
        if (n <= 0) {
            return;
        }
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

inline int note_property(VTermProp prop, VTermValue* value, void* user) {
    auto* emulator = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
        emulator->altscreen = value->boolean != 0;
    } else if (prop == VTERM_PROP_CURSORVISIBLE) {
        emulator->cursor_visible = value->boolean != 0;
    }
    return 1;
}

inline const VTermScreenCallbacks screen_callbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = note_property;
    return callbacks;
}();

// Starts the emulator on a blank rows x cols screen, its answers written to
// the descriptor answers (-1: dropped).
inline void start_emulator(Emulator& emulator, int rows, int cols, int answers = -1) {
    emulator.rows = rows;
    emulator.cols = cols;
    emulator.answers = answers;
    emulator.vt = vterm_new(rows, cols);
    vterm_set_utf8(emulator.vt, 1);
    vterm_output_set_callback(emulator.vt, answer_terminal, &emulator);
    emulator.screen = vterm_obtain_screen(emulator.vt);
    vterm_screen_enable_altscreen(emulator.screen, 1);
    vterm_screen_set_callbacks(emulator.screen, &screen_callbacks, &emulator);
    vterm_screen_reset(emulator.screen, 1);
}

// Shows the emulator bytes as a terminal would show them written to it.
inline void feed(Emulator& emulator, const std::string& bytes) {
    vterm_input_write(emulator.vt, bytes.data(), bytes.size());
}

inline void resize_emulator(Emulator& emulator, int rows, int cols) {
    emulator.rows = rows;
    emulator.cols = cols;
    vterm_set_size(emulator.vt, rows, cols);
}

// A program under test: its run on the terminal (pty_run.hpp) and the
// emulator that shows what it sent.
struct Terminal : pty_run::Child, Emulator {
    std::size_t shown = 0; // how much of output the emulator has been fed
};

// xterm-256color less the one control libvterm gets wrong (see
// xterm-norep.terminfo), compiled into E2E_TERMINFO by the build.
constexpr const char* test_term = "xterm-norep";

// For a sanitizer build of the game: a leak fails the run with a status of
// its own, and blocks that only a global still points to count as leaked, so
// grids left unreleased at shutdown are caught. What curses keeps for itself
// is suppressed (E2E_LSAN_SUPPRESSIONS). A plain build ignores both.
constexpr int leak_status = 23; // the exitcode below
constexpr const char* asan_options = "detect_leaks=1:exitcode=23";
constexpr const char* lsan_options = "use_globals=0:fast_unwind_on_malloc=0:print_suppressions=0:"
                                     "suppressions=" E2E_LSAN_SUPPRESSIONS;

// Undefined behaviour in a sanitizer build ends the program instead of only
// printing, so that the test sees it: the options the test programs run
// under too (tests/CMakeLists.txt).
constexpr const char* ubsan_options = E2E_UBSAN_OPTIONS;

// How a test starts its program: the runner's own settings, with the test
// terminal, its description and the sanitizers' options as the defaults.
// Further limits (setrlimit), an address-space limit and a cgroup to start
// in are the runner's (pty_run.hpp); a sanitized program cannot start under
// any address-space limit a test would set: its runtime reserves terabytes
// at once.
struct Options : pty_run::Spawn {
    Options(int lines = 24, int columns = 80) {
        rows = lines;
        cols = columns;
        term = test_term;
        env = {{"TERMINFO", E2E_TERMINFO},
               {"ASAN_OPTIONS", asan_options},
               {"LSAN_OPTIONS", lsan_options},
               {"UBSAN_OPTIONS", ubsan_options}};
    }
};

// Starts argv[0] with the given arguments in a fresh pseudo-terminal.
inline std::unique_ptr<Terminal> launch(const std::vector<std::string>& argv,
                                        const Options& options = {}) {
    auto term = std::make_unique<Terminal>();
    pty_run::Spawn how = options;
    how.argv = argv;
    if (!pty_run::spawn(*term, how)) {
        return nullptr;
    }
    start_emulator(*term, options.rows, options.cols, term->master);
    return term;
}

// Reads whatever the program has sent within wait_ms, types what the
// terminal has room for, shows the output in the emulator and notes the
// program's exit.
inline void pump(Terminal& term, int wait_ms = 5) {
    pty_run::pump(term, wait_ms);
    if (term.shown < term.output.size()) {
        feed(term, term.output.substr(term.shown));
        term.shown = term.output.size();
    }
}

inline std::string screen_rows(const Terminal& term);

// Says on the test's error output why a wait gave up before its condition
// held because the program had ended: its status, the reason it could not
// start if it could not, and its last screen.
inline void note_ended(const Terminal& term) {
    std::string note = "the program ended with status " + std::to_string(term.status);
    if (!term.start_failure.empty()) {
        note += " (" + term.start_failure + ")";
    } else if (term.status == 127 || term.status == 126) {
        note += " (a command it was to run could not be found or run)";
    }
    note += " before the condition held; its last screen:\n" + screen_rows(term);
    std::fputs(note.c_str(), stderr);
}

// A step of a wait on the program (pty_run::wait_for): pumps it, unless it
// has ended and nothing more will come.
inline bool pumped(Terminal& term) {
    if (term.exited) {
        return false;
    }
    pump(term);
    return true;
}

// Pumps until the condition holds, or the program ends (the condition is
// tried once more on all it sent) or the deadline passes; says whether it
// held.
inline bool wait_until(Terminal& term, const std::function<bool()>& condition,
                       milliseconds deadline = default_deadline) {
    const bool held = pty_run::wait_for(condition, deadline, [&] { return pumped(term); });
    if (!held && term.exited) {
        note_ended(term);
    }
    return held;
}

// Waits until the condition holds and the program has then sent nothing for
// a little while, so that a frame drawn in several writes is seen whole. A
// program that has ended sends nothing more: the condition is tried once
// more on all it sent.
inline bool wait_settled(Terminal& term, const std::function<bool()>& condition,
                         milliseconds deadline = default_deadline,
                         milliseconds quiet = milliseconds{60}) {
    // What has come already is read first, so that quiet means quiet.
    pump(term);
    const bool held = pty_run::wait_for(
        [&] { return condition() && (term.exited || Clock::now() - term.last_output >= quiet); },
        deadline, [&] { return pumped(term); });
    if (!held && term.exited) {
        note_ended(term);
    }
    return held;
}

// Waits until the program has sent something, without reading any of it:
// a program whose output fills the terminal's buffer then stays held in its
// writes until the test pumps. True also once the program has ended (its
// end hangs the terminal up), as nothing more will come.
inline bool wait_output(Terminal& term, milliseconds deadline = default_deadline) {
    pollfd pfd{term.master, POLLIN, 0};
    return !term.output.empty() ||
           poll(&pfd, 1, static_cast<int>(deadline.count() * pty_run::slowdown)) > 0;
}

// Waits for the program to end and gives its status (-1: it did not end).
inline int wait_exit(Terminal& term, milliseconds deadline = default_deadline) {
    wait_until(
        term, [&] { return term.exited; }, deadline);
    return term.exited ? term.status : -1;
}

// Typing keys, and whether typed keys still wait for room in the terminal,
// are the runner's own: what has no room yet goes as the program reads,
// while the test waits (wait_until, wait_settled, wait_exit).
using pty_run::type;
using pty_run::typing;

// Gives the terminal a new size, as a window manager would.
inline void resize(Terminal& term, int rows, int cols) {
    resize_emulator(term, rows, cols);
    pty_run::set_window_size(term.master, rows, cols);
}

inline int color_index(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
        return default_color;
    }
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        return color.indexed.idx;
    }
    return -2; // an RGB colour, which the game never asks for
}

inline Cell cell(const Emulator& term, int row, int col) {
    VTermScreenCell raw{};
    vterm_screen_get_cell(term.screen, VTermPos{row, col}, &raw);
    const uint32_t ch = raw.chars[0];
    return Cell{ch == 0 ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?'), color_index(raw.fg, true),
                color_index(raw.bg, false)};
}

inline std::string row_text(const Emulator& term, int row) {
    std::string text;
    for (int col = 0; col < term.cols; ++col) {
        text += cell(term, row, col).ch;
    }
    return text;
}

inline std::vector<std::string> screen_text(const Emulator& term) {
    std::vector<std::string> rows;
    for (int row = 0; row < term.rows; ++row) {
        rows.push_back(row_text(term, row));
    }
    return rows;
}

// The screen's rows as a message shows them, each between a bar and its
// last character, down to the last row that is not blank.
inline std::string screen_rows(const Terminal& term) {
    std::vector<std::string> rows = screen_text(term);
    while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos) {
        rows.pop_back();
    }
    std::string text;
    for (const std::string& row : rows) {
        text += "  |" + row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

// The screen as a failing test prints it: the program's status once it has
// ended, and the screen's rows.
inline std::string screen_print(const Terminal& term) {
    const std::string ended = term.exited ? "status " + std::to_string(term.status) + ", " : "";
    return ended + "screen:\n" + screen_rows(term);
}

// The part of a width x height field the screen shows, from its top-left
// corner: rows as maze_rows.hpp reads them.
inline std::vector<std::string> field_rows(const Terminal& term, int width, int height) {
    std::vector<std::string> rows;
    const auto shown = static_cast<std::size_t>(std::max(0, std::min(width, term.cols)));
    for (int row = 0; row < height && row < term.rows; ++row) {
        rows.push_back(row_text(term, row).substr(0, shown));
    }
    return rows;
}

inline bool screen_contains(const Terminal& term, const std::string& text) {
    for (const std::string& row : screen_text(term)) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Pos {
    int x;
    int y;
    bool operator==(const Pos&) const = default;
};

// Where a character is shown within the top-left width x height of the screen.
inline std::vector<Pos> find_all(const Terminal& term, char ch, int width, int height) {
    std::vector<Pos> found;
    for (int y = 0; y < height && y < term.rows; ++y) {
        for (int x = 0; x < width && x < term.cols; ++x) {
            if (cell(term, y, x).ch == ch) {
                found.push_back({x, y});
            }
        }
    }
    return found;
}

// Where the one such character is shown; none when there are none or several.
inline std::optional<Pos> find_one(const Terminal& term, char ch, int width, int height) {
    const std::vector<Pos> found = find_all(term, ch, width, height);
    if (found.size() != 1) {
        return std::nullopt;
    }
    return found[0];
}

inline int count_on_screen(const Terminal& term, char ch, int width, int height) {
    return static_cast<int>(find_all(term, ch, width, height).size());
}

// A whole maze is up: one player and one goal within the top-left width x
// height of the screen, in the rows given.
inline bool maze_shown(const Terminal& term, int width, int height, int player_row, int goal_row) {
    const auto player = find_one(term, 'P', width, height);
    const auto goal = find_one(term, 'G', width, height);
    return player && goal && player->y == player_row && goal->y == goal_row;
}

// Nothing is shown outside the top-left width x height of the screen.
inline bool only_blank_beyond(const Terminal& term, int width, int height) {
    for (int y = 0; y < term.rows; ++y) {
        for (int x = 0; x < term.cols; ++x) {
            if ((x >= width || y >= height) && cell(term, y, x).ch != ' ') {
                return false;
            }
        }
    }
    return true;
}

// A new width x height maze with holes gaps a row (upward: the player at the
// bottom), as far as the terminal shows it, and nothing beyond the field.
inline bool maze_on_screen(const Terminal& term, int width, int height, int holes,
                           bool upward = true) {
    const maze_rows::Shape shape{static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                 static_cast<std::size_t>(holes), upward};
    return maze_rows::maze_fault(field_rows(term, width, height), shape).empty() &&
           only_blank_beyond(term, width, height);
}

using look::Colours;
using look::colours_of;

// Every cell in the top-left width x height of the screen is a game
// character in its colours.
inline bool coloured_as_the_game_draws(const Terminal& term, int width, int height) {
    for (int y = 0; y < height && y < term.rows; ++y) {
        for (int x = 0; x < width && x < term.cols; ++x) {
            const Cell shown = cell(term, y, x);
            const std::optional<Colours> colours = colours_of(shown.ch);
            if (!colours || shown.fg != colours->fg || shown.bg != colours->bg) {
                return false;
            }
        }
    }
    return true;
}

// The field a hole divisor larger than the width gives: corridors on odd
// rows, solid walls on even rows, the goal at the top-left and the player
// below it in the bottom row, on the column no hole has moved them from.
inline std::vector<std::string> solid_walls(int width, int height) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        rows.emplace_back(static_cast<std::size_t>(width), y % 2 == 1 ? ' ' : '#');
    }
    if (width > 0 && height > 0) {
        rows.front()[0] = 'G';
        rows.back()[0] = 'P';
    }
    return rows;
}

// The screen shows the field from its top-left corner as far as it fits,
// and nothing beyond it.
inline bool shows_field(const Terminal& term, const std::vector<std::string>& field) {
    for (int y = 0; y < term.rows; ++y) {
        const std::string shown = row_text(term, y);
        for (int x = 0; x < term.cols; ++x) {
            const auto row = static_cast<std::size_t>(y);
            const auto col = static_cast<std::size_t>(x);
            const char expected =
                row < field.size() && col < field[row].size() ? field[row][col] : ' ';
            if (shown[col] != expected) {
                return false;
            }
        }
    }
    return true;
}

// Whether the program ever sent the character: a maze drawn even once shows
// in the bytes, whatever the screen holds when the test looks. No control
// sequence curses sends for the test terminal holds a "#".
inline bool ever_sent(const Terminal& term, char ch) {
    return term.output.find(ch) != std::string::npos;
}

// The program has taken the terminal over: the alternate screen is on and
// typed keys are no longer echoed, so a key typed now reaches only the
// program. Typed before, it would show on the screen.
inline bool taken_over(const Terminal& term) {
    termios modes{};
    return term.altscreen && tcgetattr(term.master, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
}

// The modes a fresh pseudo-terminal starts with, as a program run by the
// harness finds its own.
inline termios fresh_modes() {
    int master = -1;
    int slave = -1;
    termios modes{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &modes);
        close(slave);
        close(master);
    }
    return modes;
}

inline bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal as the program found it, read once the program has ended:
// the main screen, the cursor shown, and every mode as before it started.
inline bool restored(const Terminal& term) {
    return !term.altscreen && term.cursor_visible && same_modes(term.final_modes, fresh_modes());
}

// Whether lines printed from the fifth row on, once the program has ended,
// scroll the whole window, as a shell's output after it would: a scroll
// region the program left cut short keeps the rows below it as they were.
// It writes the lines on the emulator's screen.
inline bool whole_window_scrolls(Terminal& term) {
    std::string lines = "\x1b[5;1H";
    for (int i = 0; i < term.rows + 10; ++i) {
        lines += "line\r\n";
    }
    feed(term, lines);
    for (int row = 4; row + 1 < term.rows; ++row) {
        if (row_text(term, row).substr(0, 4) != "line") {
            return false;
        }
    }
    return true;
}

// A figure of /proc/PID/status in kB (VmRSS, VmData), or -1.
inline long status_kb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// What a game's memory may differ by between two moments or two runs of one
// field, far below curses' screens for any huge window.
constexpr long memory_slack_kb = 16 << 10;

// "w" steps the player of a 30 x 9 game from its start in the bottom row
// into the corridor above, always open; whether the step shows.
inline bool steps_up(Terminal& term) {
    type(term, "w");
    return wait_settled(term, [&] { return count_on_screen(term, 'P', 30, 8) == 1; });
}

// A 30 x 9 game still plays: it steps up, and "q" then ends the game with
// its status and the terminal given back. Whether all of that held; where
// the step did not show, the screen is noted on the test's error output.
inline bool steps_up_then_quits(Terminal& term) {
    const bool stepped = steps_up(term);
    if (!stepped) {
        std::fputs(("the player did not step up; " + screen_print(term)).c_str(), stderr);
    }
    type(term, "q");
    return stepped && wait_exit(term) == status_quit && restored(term);
}

// The game under test (MAZE_BINARY) with the given arguments.
inline std::unique_ptr<Terminal> launch_game(const std::vector<std::string>& args,
                                             const Options& options = {}) {
    std::vector<std::string> argv{MAZE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Options on_target = options;
    on_target.target = true;
    return launch(argv, on_target);
}

// The words that start the game under test from a shell or another
// launcher: the game, behind the emulator where there is one.
inline std::vector<std::string> game_command() {
    return pty_run::on_target({MAZE_BINARY});
}

// Why the game under test cannot be started (its file, or the emulator's,
// is missing or not executable), as exec would say it; empty when it can.
inline std::string game_cannot_start() {
    for (const std::string& program : {game_command().front(), std::string(MAZE_BINARY)}) {
        if (access(program.c_str(), X_OK) != 0) {
            return "could not start " + program + ": " + std::strerror(errno);
        }
    }
    return "";
}

// game_command as a line typed at a shell's prompt. Where the game cannot
// be started, the line says why and ends the shell instead (what the test
// types after it is a comment), so that the test's waits end at once.
inline std::string game_command_line() {
    const std::string cannot_start = game_cannot_start();
    if (!cannot_start.empty()) {
        return "echo '" + cannot_start + "'; exit 127 #";
    }
    return pty_run::on_target_line({MAZE_BINARY});
}

// Whether the game can be run under an address-space, data or stack limit
// of the test's: not behind qemu-user, which ignores such a limit the game
// sets, and whose own reservations count against one set before it starts.
inline bool limits_reach_the_game() {
    return pty_run::emulator.empty();
}
inline const char* const unlimited_under_emulator =
    "the emulator cannot run the game under an address-space, data or stack limit";

// Why the game cannot be started under an address-space limit here, or null
// where it can.
inline const char* no_address_space_limit() {
    if (sanitized) {
        return "a sanitized game cannot start under an address-space limit";
    }
    return limits_reach_the_game() ? nullptr : unlimited_under_emulator;
}

// What the game prints when it refuses to start, from its own table
// (start_check.hpp): a refusal's first line, with its figures put in.
inline std::string refusal_line(Refusal refusal, const std::vector<std::string>& figures = {}) {
    const std::string message = refusal_message(refusal, figures);
    return message.substr(0, message.find('\n'));
}
inline const std::string usage_line = ::usage_line;
inline const std::string no_divisor = refusal_line(Refusal::no_divisor);
inline const std::string no_rate = refusal_line(Refusal::no_rate);
// Every refusal for want of memory begins as both of these do.
inline const std::string not_enough_memory = [] {
    const std::string field = refusal_line(Refusal::no_memory);
    const std::string description = refusal_line(Refusal::no_memory_for_description);
    std::size_t same = 0;
    while (same < field.size() && same < description.size() && field[same] == description[same]) {
        ++same;
    }
    return field.substr(0, same);
}();
inline std::string no_memory(int width, int height) {
    return refusal_line(Refusal::no_memory, {std::to_string(width), std::to_string(height)});
}
inline const std::string not_a_terminal = refusal_line(Refusal::not_a_terminal);
inline const std::string not_one_terminal = refusal_line(Refusal::not_one_terminal);
inline std::string too_large_for_curses(int cols, int rows) {
    return refusal_line(Refusal::past_curses,
                        {std::to_string(cols), std::to_string(rows),
                         std::to_string(curses_size_max), std::to_string(curses_size_max)});
}
inline std::string no_cursor(const std::string& term) {
    return refusal_line(Refusal::no_cursor, {term});
}
inline std::string unknown_terminal(const std::string& term) {
    return refusal_line(Refusal::unknown_terminal, {term});
}
inline const std::string no_terminal_type = refusal_line(Refusal::no_terminal_type);

// Each line as the terminal shows what was written to it; a line may hold
// several, as a refusal's message does.
inline std::string as_sent(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        std::size_t from = 0;
        for (std::size_t end = line.find('\n'); end != std::string::npos;
             end = line.find('\n', from)) {
            text += line.substr(from, end - from) + "\r\n";
            from = end + 1;
        }
        text += line.substr(from) + "\r\n";
    }
    return text;
}

// The game started by a shell that first runs the given commands (traps,
// redirections) and then replaces itself with the game, same process.
inline std::vector<std::string> after_shell(const std::string& commands,
                                            const std::vector<std::string>& args,
                                            const std::string& redirections = "",
                                            const std::string& launcher = "") {
    std::vector<std::string> argv{
        "/bin/sh", "-c", commands + " exec " + launcher + " \"$0\" \"$@\" " + redirections};
    const std::vector<std::string> game = game_command();
    argv.insert(argv.end(), game.begin(), game.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The process's state as /proc shows it (R, S, T, Z, ...), or 0 once gone.
inline char process_state(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.size() > 7) {
            return line[line.find_first_not_of(" \t", 6)];
        }
    }
    return 0;
}

// An address-space limit far below the memory of any machine the tests run
// on, and far above what the game needs for a field of a few megabytes.
constexpr std::uint64_t small_address_space = std::uint64_t{256} << 20;

} // namespace e2e
