// The black-box benchmark of maze: the real game and the two floor programs
// (frame_floor.cpp, startup_floor.cpp) run in pseudo-terminals of the same
// sizes through the tests' runner (tests/pty_run.hpp), each with its timer
// slack at 1 ns so that a frame's sleep ends when it should and does not
// hide the frame. A frame is timed from outside, from the moment the program
// is seen in its frame loop with its first screen drawn to the moment it
// gives the terminal back: K keys and then "q" against "q" alone, over K, so
// that neither start-up nor teardown enters the difference. Rounds alternate game
// and floor, so that a busy machine slows both alike; a round whose figure
// cannot be right (no time, or far from its siblings) is measured again, the
// figures are medians, and every ratio is printed with its target. The exit
// status is 1 when a target is missed or a figure could not be had.
//
//     black_box [--quick | --smoke]
//
// --smoke runs each program briefly and fails unless all end as they should;
// it checks no target. The test suite runs it so that the benchmark keeps
// working. Start at main.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <vector>

#include "game.hpp"
#include "pty_run.hpp"

namespace {

using Clock = pty_run::Clock;
using pty_run::Child;

// The terminal type the pseudo-terminals describe: the usual one, always
// installed with ncurses.
constexpr const char* bench_term = "xterm-256color";

// What curses sends the benchmark's terminal as endwin gives it back (its
// rmcup): the program has read "q" and drawn its last frame.
constexpr const char* leaves_alternate_screen = "\x1b[?1049l";

constexpr const char* fastest_fps = "65535";
constexpr const char* hole_divisor = "40";
constexpr double frame_target = 1.25;
constexpr double startup_target = 1.5;

struct Settings {
    int rounds;
    double key_seconds;  // least time the keys of a run should take
    double idle_seconds; // how long idle CPU is watched
};

constexpr Settings full_settings{5, 0.25, 3.0};
constexpr Settings quick_settings{3, 0.05, 1.0};

constexpr std::size_t fewest_keys = 8;
constexpr std::size_t most_keys = 200000;

// A round is measured again when its figure is no time at all or further
// than this factor from the median of its siblings, at most this many times.
constexpr double sibling_factor = 2.0;
constexpr int most_remeasures = 10;

// A program to run and the terminal it runs in.
struct Program {
    std::vector<std::string> argv;
    int rows;
    int cols;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string command_line(const Program& program) {
    std::string line;
    for (const std::string& arg : program.argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line + " (in " + std::to_string(program.cols) + "x" + std::to_string(program.rows) + ")";
}

// Keys typed before curses starts are queued as it will read them; typed
// ahead, "q" then ends the program at its first frame.
bool start(Child& child, const Program& program, const std::string& keys) {
    pty_run::Spawn how;
    how.argv = program.argv;
    how.target = true; // the game and the floors, built here
    how.rows = program.rows;
    how.cols = program.cols;
    how.term = bench_term;
    how.raw = true;
    how.timer_slack_ns = 1;
    if (!pty_run::spawn(child, how)) {
        return false;
    }
    pty_run::type(child, keys);
    return true;
}

// A program that has sent its wall character has drawn its maze: no control
// sequence curses sends for the benchmark's terminal holds one.
bool drew_walls(const Child& child) {
    return child.output.find(wall_char) != std::string::npos;
}

// Whether the program sleeps in a frame's usleep right now: only the frame
// loop sleeps, so a program seen sleeping has started up and entered it.
bool sleeping(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return file >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

// Whether the program draws its maze: all but the no-draw mode.
bool draws(const Program& program) {
    return program.argv.back() != "-n";
}

// Pumps until the program is in its frame loop with its first screen drawn,
// when it draws, and read; false when it ends or the deadline passes first.
bool wait_in_frame_loop(Child& child, bool drawing, double deadline_seconds) {
    while (!child.exited) {
        pty_run::pump(child, 0);
        if ((drew_walls(child) || !drawing) && !pty_run::typing(child) && sleeping(child.pid)) {
            // What the first frame sent is read, so no write holds it.
            pty_run::pump(child, 0);
            return true;
        }
        if (seconds_between(child.started, Clock::now()) > deadline_seconds) {
            return false;
        }
    }
    return false;
}

// Pumps until the program ends, or stops it at the deadline (status -1).
void finish(Child& child, double deadline_seconds) {
    const double left = deadline_seconds - seconds_between(child.started, Clock::now());
    const auto wait = std::chrono::milliseconds(static_cast<long>(std::max(left, 0.0) * 1000));
    if (!pty_run::wait_exit(child, wait, 100)) {
        pty_run::stop(child);
        child.status = -1;
    }
}

// A run that does not end with status 0 makes every figure meaningless.
[[noreturn]] void fail(const Program& program, const Child& child, const char* what) {
    std::fprintf(stderr, "black_box: %s %s\n", command_line(program).c_str(),
                 child.status < 0 ? what
                                  : ("ended with status " + std::to_string(child.status)).c_str());
    std::exit(1);
}

constexpr double run_deadline = 300.0;

std::string repeat(const std::string& pattern, std::size_t count) {
    std::string keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys += pattern[i % pattern.size()];
    }
    return keys;
}

// Seconds from the moment the program is seen in its frame loop until it
// gives the terminal back, with the keys and then "q" typed at that moment.
double run_from_frame_loop(const Program& program, const std::string& keys) {
    Child child;
    if (!start(child, program, "")) {
        std::fprintf(stderr, "black_box: no pseudo-terminal for %s\n",
                     command_line(program).c_str());
        std::exit(1);
    }
    if (!wait_in_frame_loop(child, draws(program), run_deadline)) {
        fail(program, child, "did not reach its frame loop in time");
    }
    const Clock::time_point from = Clock::now();
    const std::size_t seen = child.output.size();
    pty_run::type(child, keys + "q");
    // The frames end where the program gives the terminal back, before it
    // releases its grids: their teardown never enters the figure.
    std::optional<Clock::time_point> restored;
    while (!child.exited && seconds_between(from, Clock::now()) < run_deadline) {
        pty_run::pump(child, 100);
        if (!restored && child.output.find(leaves_alternate_screen, seen) != std::string::npos) {
            restored = child.last_output;
        }
    }
    finish(child, run_deadline);
    if (child.status != 0) {
        fail(program, child, "did not end in time");
    }
    if (!restored) {
        fail(program, child, "never left the alternate screen");
    }
    return seconds_between(from, *restored);
}

// Seconds a key's frame takes: K keys and "q" less "q" alone, over K.
double per_key(const Program& program, const std::string& pattern, std::size_t keys) {
    const double alone = run_from_frame_loop(program, "");
    const double typed = run_from_frame_loop(program, repeat(pattern, keys));
    return (typed - alone) / static_cast<double>(keys);
}

// Enough keys that they take the settings' key time, and no less than "q"
// alone, whose jitter would otherwise swamp them.
std::size_t choose_keys(const Program& program, const std::string& pattern, double key_seconds) {
    const double alone = run_from_frame_loop(program, "");
    const double wanted = std::max(key_seconds, alone);
    std::size_t keys = fewest_keys;
    double each = 0.0;
    for (;;) {
        const double spent = run_from_frame_loop(program, repeat(pattern, keys)) - alone;
        each = spent / static_cast<double>(keys);
        if (spent >= wanted / 2 || keys >= most_keys) {
            break;
        }
        const double grow = spent > 0.0 ? std::clamp(wanted / spent, 2.0, 16.0) : 16.0;
        keys = std::min(most_keys, static_cast<std::size_t>(static_cast<double>(keys) * grow));
    }
    if (each <= 0.0) {
        return keys;
    }
    return std::clamp(static_cast<std::size_t>(wanted / each), fewest_keys, most_keys);
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// How far a figure lies from the median of its round and its siblings, as
// a factor of at least 1; no time at all cannot be right.
double distance(double value, const std::vector<double>& rounds) {
    const double middle = median(rounds);
    if (value <= 0.0 || middle <= 0.0) {
        return value <= 0.0 ? 1e300 : 1.0;
    }
    return std::max(value / middle, middle / value);
}

struct Pair {
    bool measured;      // false: some round stayed impossible however often measured
    double game;        // median seconds
    double floor;       // median seconds
    double ratio;       // median of the rounds' game / floor
    int remeasured = 0; // rounds measured again
};

// Measures game and floor round by round, taking turns at going first; a
// round whose game or floor figure cannot be right is measured again.
Pair alternate(int rounds, const std::function<double()>& measure_game,
               const std::function<double()>& measure_floor) {
    std::vector<double> game(static_cast<std::size_t>(rounds));
    std::vector<double> floor(static_cast<std::size_t>(rounds));
    const auto measure = [&](std::size_t round) {
        if (round % 2 == 0) {
            game[round] = measure_game();
            floor[round] = measure_floor();
        } else {
            floor[round] = measure_floor();
            game[round] = measure_game();
        }
    };
    for (std::size_t round = 0; round < game.size(); ++round) {
        measure(round);
    }
    Pair pair{false, 0.0, 0.0, 0.0};
    for (;;) {
        std::size_t doubtful = 0;
        double furthest = 1.0;
        for (std::size_t round = 0; round < game.size(); ++round) {
            const double off = std::max(distance(game[round], game), distance(floor[round], floor));
            if (off > furthest) {
                furthest = off;
                doubtful = round;
            }
        }
        if (furthest <= sibling_factor) {
            break;
        }
        if (pair.remeasured == most_remeasures) {
            return pair;
        }
        measure(doubtful);
        ++pair.remeasured;
    }
    std::vector<double> ratios;
    for (std::size_t round = 0; round < game.size(); ++round) {
        ratios.push_back(game[round] / floor[round]);
    }
    pair.measured = true;
    pair.game = median(game);
    pair.floor = median(floor);
    pair.ratio = median(ratios);
    return pair;
}

std::string size_name(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

// Prints one row; says whether its target was met.
bool print_row(const std::string& what, const std::string& keys, const Pair& pair,
               const std::function<std::string(double)>& unit, double target) {
    if (!pair.measured) {
        std::printf("  %-36s %13s  no figure: a round stayed impossible after %d more   MISSED\n",
                    what.c_str(), keys.c_str(), pair.remeasured);
        std::fflush(stdout);
        return false;
    }
    const bool met = pair.ratio <= target;
    std::printf("  %-36s %13s %11s %11s %7.2f   <= %.2f %s", what.c_str(), keys.c_str(),
                unit(pair.game).c_str(), unit(pair.floor).c_str(), pair.ratio, target,
                met ? "met" : "MISSED");
    if (pair.remeasured > 0) {
        std::printf(" (%d round%s measured again)", pair.remeasured,
                    pair.remeasured == 1 ? "" : "s");
    }
    std::printf("\n");
    std::fflush(stdout);
    return met;
}

struct FrameCase {
    const char* what;
    const char* keys; // repeated: a key with no function, or steps right and left
    int width;        // the field
    int height;
    int cols; // the terminal
    int rows;
    bool no_draw = false; // "-n": nothing is drawn
};

// Even heights, so that the player starts in a full corridor, the bottom row.
constexpr FrameCase frame_cases[] = {
    {"no-op key", "x", 80, 24, 80, 24},
    {"no-op key", "x", 250, 70, 250, 70},
    {"no-op key", "x", 2000, 2000, 80, 24},
    {"no-op key", "x", 6000, 6000, 80, 24},
    {"stepping", "da", 250, 70, 250, 70},
    {"stepping", "da", 6000, 6000, 250, 70},
    {"no-op key, -n", "x", 6000, 6000, 80, 24, true},
};

Program frame_program(const char* path, const FrameCase& c) {
    Program program{
        {path, std::to_string(c.width), std::to_string(c.height), hole_divisor, fastest_fps},
        c.rows,
        c.cols};
    if (c.no_draw) {
        program.argv.emplace_back("-n");
    }
    return program;
}

std::string frame_case_name(const FrameCase& c) {
    return std::string(c.what) + ", " + size_name(c.width, c.height) + " in " +
           size_name(c.cols, c.rows);
}

struct FrameFigures {
    Pair pair;
    std::size_t game_keys; // K of the game's runs
    std::size_t floor_keys;
};

FrameFigures measure_frame(const FrameCase& c, const Settings& settings) {
    const Program game = frame_program(MAZE_BINARY, c);
    const Program floor = frame_program(FRAME_FLOOR, c);
    const std::string pattern = c.keys;
    const std::size_t game_keys = choose_keys(game, pattern, settings.key_seconds);
    const std::size_t floor_keys = choose_keys(floor, pattern, settings.key_seconds);
    const Pair pair = alternate(
        settings.rounds, [&] { return per_key(game, pattern, game_keys); },
        [&] { return per_key(floor, pattern, floor_keys); });
    return {pair, game_keys, floor_keys};
}

struct StartupCase {
    int width;
    int height;
};

constexpr StartupCase startup_cases[] = {{6000, 6000}, {12000, 12000}};
constexpr int startup_cols = 80;
constexpr int startup_rows = 24;

// Seconds from fork to the program's end, with "q" typed ahead.
double startup_run(const Program& program) {
    Child child;
    if (!start(child, program, "q")) {
        std::fprintf(stderr, "black_box: no pseudo-terminal for %s\n",
                     command_line(program).c_str());
        std::exit(1);
    }
    finish(child, run_deadline);
    if (child.status != 0) {
        fail(program, child, "did not end in time");
    }
    return seconds_between(child.started, child.finished);
}

// A start-up that follows another of the same program, so that it faults in
// memory the kernel has just freed. A virtual machine that hands free memory
// back to its host (free page reporting) makes memory left free for a couple
// of seconds far dearer to fault in again, the more so in huge pages; that
// cost is the host's, not the program's.
double warm_startup(const Program& program) {
    startup_run(program);
    return startup_run(program);
}

Pair measure_startup(int width, int height, int rounds) {
    const Program game{
        {MAZE_BINARY, std::to_string(width), std::to_string(height), hole_divisor, fastest_fps},
        startup_rows,
        startup_cols};
    const Program floor{
        {STARTUP_FLOOR, std::to_string(width), std::to_string(height)}, startup_rows, startup_cols};
    return alternate(
        rounds, [&] { return warm_startup(game); }, [&] { return warm_startup(floor); });
}

// The processor time a process has used so far, user and system together,
// in seconds; negative when it cannot be read.
double cpu_seconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return -1.0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The share of a core the game uses at 60 frames a second with no key
// pressed, watched for the given seconds once it is in its frame loop with
// its first frame drawn; negative when the game did not get that far.
double idle_cpu(int width, int height, double watch_seconds) {
    const Program game{
        {MAZE_BINARY, std::to_string(width), std::to_string(height), hole_divisor, "60"},
        startup_rows,
        startup_cols};
    Child child;
    if (!start(child, game, "")) {
        return -1.0;
    }
    double share = -1.0;
    if (wait_in_frame_loop(child, true, run_deadline)) {
        const Clock::time_point from = Clock::now();
        const double used_before = cpu_seconds(child.pid);
        while (!child.exited && seconds_between(from, Clock::now()) < watch_seconds) {
            pty_run::pump(child, 50);
        }
        const Clock::time_point to = Clock::now();
        const double used_after = cpu_seconds(child.pid);
        if (!child.exited && used_before >= 0.0 && used_after >= 0.0) {
            share = (used_after - used_before) / seconds_between(from, to);
        }
    }
    pty_run::type(child, "q");
    finish(child, run_deadline);
    if (child.status != 0) {
        fail(game, child, "did not end in time");
    }
    return share;
}

void print_idle(int width, int height, double watch_seconds) {
    const double share = idle_cpu(width, height, watch_seconds);
    if (share < 0.0) {
        std::printf("  %-36s could not be read\n", (size_name(width, height) + " field").c_str());
    } else {
        std::printf("  %-36s %10.1f %% of a core\n", (size_name(width, height) + " field").c_str(),
                    share * 100.0);
    }
    std::fflush(stdout);
}

int benchmark(const Settings& settings) {
    std::printf("maze black-box benchmark: %d rounds, game and floor alternating, medians\n\n",
                settings.rounds);
    std::printf("Frame: per key, from the frame loop with the first screen drawn: K keys then\n"
                "\"q\" less \"q\" alone, over K; FPS %s\n",
                fastest_fps);
    std::printf("  %-36s %13s %11s %11s %7s   %s\n", "case", "K game/floor", "game", "floor",
                "ratio", "target");
    bool all_met = true;
    double small_noop = 0.0;
    double large_noop = 0.0;
    for (const FrameCase& c : frame_cases) {
        const FrameFigures figures = measure_frame(c, settings);
        const std::string keys =
            std::to_string(figures.game_keys) + "/" + std::to_string(figures.floor_keys);
        all_met = print_row(frame_case_name(c), keys, figures.pair, microseconds, frame_target) &&
                  all_met;
        if (c.keys[0] == 'x' && c.width == 80) {
            small_noop = figures.pair.game;
        }
        if (c.keys[0] == 'x' && c.width == 6000 && !c.no_draw) {
            large_noop = figures.pair.game;
        }
    }
    if (small_noop > 0.0 && large_noop > 0.0) {
        std::printf("  the game's no-op frame, 6000x6000 over 80x24 field: %.2f (flat: about 1)\n",
                    large_noop / small_noop);
    }

    std::printf("\nStart-up: fork to exit after \"q\" typed ahead, in %s, against the start-up "
                "floor\n",
                size_name(startup_cols, startup_rows).c_str());
    std::printf("  %-36s %13s %11s %11s %7s   %s\n", "field", "", "game", "floor", "ratio",
                "target");
    for (const StartupCase& c : startup_cases) {
        const Pair pair = measure_startup(c.width, c.height, settings.rounds);
        all_met = print_row(size_name(c.width, c.height), "", pair, milliseconds, startup_target) &&
                  all_met;
    }

    std::printf("\nIdle CPU at 60 fps, no key pressed, in %s: user + system time over %.0f s\n",
                size_name(startup_cols, startup_rows).c_str(), settings.idle_seconds);
    print_idle(80, 24, settings.idle_seconds);
    print_idle(8000, 8000, settings.idle_seconds);
    if (!all_met) {
        std::printf("\nA target was missed.\n");
    }
    return all_met ? 0 : 1;
}

// The timer slack the program runs with, in nanoseconds; negative when the
// system does not show it.
long timer_slack(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/timerslack_ns");
    long slack = -1;
    if (!(file >> slack)) {
        return -1;
    }
    return slack;
}

// Pumps until the program has drawn its maze and then sent nothing for a
// moment: for the start-up floor, which waits for its key without a frame loop.
bool wait_drawn(Child& child, double deadline_seconds) {
    constexpr double quiet = 0.25;
    while (!child.exited) {
        pty_run::pump(child, 20);
        const Clock::time_point now = Clock::now();
        if (drew_walls(child) && seconds_between(child.last_output, now) >= quiet) {
            return true;
        }
        if (seconds_between(child.started, now) > deadline_seconds) {
            return false;
        }
    }
    return false;
}

// Each program once with a few keys: it must draw its maze (and the game and
// the frame floor reach their frame loops), run with the timer slack the
// figures rely on (where the system shows it) and end with status 0 after
// "q"; then every kind of measurement once, briefly, whatever its figure.
int smoke() {
    constexpr double smoke_deadline = 30.0;
    struct SmokeCase {
        Program program;
        bool frame_loop;
    };
    const SmokeCase programs[] = {
        {{{MAZE_BINARY, "200", "100", hole_divisor, fastest_fps}, 24, 80}, true},
        {{{FRAME_FLOOR, "200", "100", hole_divisor, fastest_fps}, 24, 80}, true},
        {{{STARTUP_FLOOR, "200", "100"}, 24, 80}, false},
    };
    int failures = 0;
    for (const SmokeCase& c : programs) {
        Child child;
        if (!start(child, c.program, "")) {
            std::fprintf(stderr, "smoke: no pseudo-terminal for %s\n",
                         command_line(c.program).c_str());
            return 1;
        }
        const bool drawn = c.frame_loop ? wait_in_frame_loop(child, true, smoke_deadline)
                                        : wait_drawn(child, smoke_deadline);
        const long slack = child.exited ? -1 : timer_slack(child.pid);
        pty_run::type(child, "dadxq");
        finish(child, smoke_deadline);
        std::string problem;
        if (!drawn) {
            problem = c.frame_loop ? "drew no maze or never slept in a frame loop" : "drew no maze";
        } else if (child.status != 0) {
            problem = child.status < 0 ? "did not end after \"q\""
                                       : "ended with status " + std::to_string(child.status);
        } else if (slack >= 0 && slack != 1) {
            problem = "ran with a timer slack of " + std::to_string(slack) + " ns, not 1";
        }
        std::printf("smoke: %s: %s\n", command_line(c.program).c_str(),
                    problem.empty() ? "ok" : problem.c_str());
        failures += problem.empty() ? 0 : 1;
    }
    // Keys enough to fill the terminal's input queue and its output queue
    // with the steps painted: typing them stalls unless what the game
    // paints is read meanwhile.
    constexpr std::size_t many_keys = 40000;
    const Program stepping{{MAZE_BINARY, "80", "24", hole_divisor, fastest_fps}, 24, 80};
    Child typed;
    if (!start(typed, stepping, repeat("da", many_keys) + "q")) {
        return 1;
    }
    finish(typed, smoke_deadline);
    std::printf("smoke: %s, %zu steps typed ahead: %s\n", command_line(stepping).c_str(), many_keys,
                typed.status == 0 ? "ok" : "did not end with status 0");
    failures += typed.status == 0 ? 0 : 1;
    if (failures > 0) {
        return 1;
    }
    // These end the program with a message of their own when a run fails.
    const Settings brief{1, 0.001, 0.1};
    const FrameCase smoke_frames[] = {frame_cases[0],
                                      {"no-op key, -n", "x", 200, 100, 80, 24, true}};
    for (const FrameCase& c : smoke_frames) {
        const FrameFigures frame = measure_frame(c, brief);
        std::printf("smoke: %s, K %zu/%zu: game %s, floor %s\n", frame_case_name(c).c_str(),
                    frame.game_keys, frame.floor_keys, microseconds(frame.pair.game).c_str(),
                    microseconds(frame.pair.floor).c_str());
    }
    const Pair startup = measure_startup(200, 100, 1);
    std::printf("smoke: start-up of 200x100: game %s, floor %s\n",
                milliseconds(startup.game).c_str(), milliseconds(startup.floor).c_str());
    const double idle = idle_cpu(80, 24, brief.idle_seconds);
    if (idle < 0.0) {
        std::printf("smoke: the idle game's processor time could not be read\n");
        return 1;
    }
    std::printf("smoke: idle 80x24 at 60 fps: %.1f %% of a core\n", idle * 100.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && mode != "--quick" && mode != "--smoke")) {
        std::fprintf(stderr, "usage: black_box [--quick | --smoke]\n");
        return 2;
    }
    if (mode == "--smoke") {
        return smoke();
    }
    return benchmark(mode == "--quick" ? quick_settings : full_settings);
}
