// The black-box benchmark of maze on Google Benchmark: the real game and the
// two floor programs (frame_floor.cpp, startup_floor.cpp) run in
// pseudo-terminals of the same sizes through the tests' runner
// (tests/pty_run.hpp), each with its timer slack at 1 ns so that a frame's
// sleep ends when it should and does not hide the frame. Every program is a
// benchmark of one iteration a repetition, timed by hand: a frame from the
// moment the program is seen in its frame loop with its first screen drawn
// to the moment it gives the terminal back, K keys and then "q" against "q"
// alone, over K, so that neither start-up nor teardown enters the
// difference; a start-up from fork to exit. The repetitions of every case
// come in random order, so that a busy machine slows a game and its floor
// alike; the figures are Google Benchmark's medians. A case that misses its
// target, or whose figures cannot be right, is measured again on its own a
// few times (figures.hpp) before it counts as missed. The table after the
// runs sets each game beside its floor with the ratio of the two medians
// and its target, a line for every run. A program that misbehaves ends its
// benchmark with an error (State::SkipWithError) and its case has no
// figure. The exit status is 1 when a target is missed, a figure could not
// be had or a program misbehaved.
//
//     black_box [--quick | --smoke] [--benchmark_...]
//
// --smoke runs small cases briefly and judges no target: it fails only when
// a figure cannot be had or a program does not draw, reach its frame loop
// with the timer slack it is given or end with status 0 after "q". The test
// suite runs it so that the benchmark keeps working. Start at main.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <vector>

#include "figures.hpp"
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

// The game's highest frame rate, as its command line takes it.
const std::string fastest_rate = std::to_string(fastest_fps);
constexpr double frame_target = 1.25;
constexpr double startup_target = 1.5;

struct Settings {
    int repetitions;
    double key_seconds;  // least time the keys of a run should take
    double idle_seconds; // how long idle CPU is watched a repetition
    bool judged;         // whether targets count and doubtful cases run again
};

constexpr Settings full_settings{5, 0.25, 1.0, true};
// As many repetitions, so that the median and the spread stay robust, but
// shorter runs.
constexpr Settings quick_settings{5, 0.05, 0.3, true};
constexpr Settings smoke_settings{2, 0.001, 0.05, false};

constexpr std::size_t fewest_keys = 8;
constexpr std::size_t most_keys = 200000;

// A case whose game's or floor's middle half of repetitions spreads over
// more than this factor cannot be right.
constexpr double most_spread = 2.0;

constexpr auto run_deadline = std::chrono::seconds(300);

// A program to run and the terminal it runs in.
struct Program {
    std::vector<std::string> argv;
    int rows;
    int cols;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string size_name(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string command_line(const Program& program) {
    std::string line;
    for (const std::string& arg : program.argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line + " (in " + size_name(program.cols, program.rows) + ")";
}

// What went wrong with a run of a program, which makes its case's figures
// meaningless: the command line and what the program did. Empty while all
// is well; the case's benchmark then ends with it as its error
// (State::SkipWithError), and the case has no figure.
using Trouble = std::string;

Trouble trouble(const Program& program, const std::string& what) {
    return command_line(program) + " " + what;
}

// Ends the benchmark with its error when there was trouble; says whether.
bool skipped_for(benchmark::State& state, const Trouble& trouble) {
    if (trouble.empty()) {
        return false;
    }
    state.SkipWithError(trouble.c_str());
    return true;
}

// Keys typed before curses starts are queued as it will read them; typed
// ahead, "q" then ends the program at its first frame.
Trouble start(Child& child, const Program& program, const std::string& keys) {
    pty_run::Spawn how;
    how.argv = program.argv;
    how.target = true; // the game and the floors, built here
    how.rows = program.rows;
    how.cols = program.cols;
    how.term = bench_term;
    how.raw = true;
    how.timer_slack_ns = 1;
    if (!pty_run::spawn(child, how)) {
        return trouble(program, "found no pseudo-terminal");
    }
    if (!child.start_failure.empty()) {
        return trouble(program, child.start_failure);
    }
    pty_run::type(child, keys);
    return "";
}

// Waits for the program to end after its "q"; it must end with status 0.
Trouble finish(Child& child, const Program& program) {
    if (!pty_run::wait_exit(child, run_deadline, 100)) {
        pty_run::stop(child);
        return trouble(program, "did not end in time");
    }
    if (child.status != 0) {
        return trouble(program, "ended with status " + std::to_string(child.status));
    }
    return "";
}

// A program that has sent its wall character has drawn its maze: no control
// sequence curses sends for the benchmark's terminal holds one.
bool drew_walls(const Child& child) {
    return child.output.find(wall_char) != std::string::npos;
}

// Whether the program draws its maze: all but the no-draw mode.
bool draws(const Program& program) {
    return program.argv.back() != "-n";
}

// Whether the program sleeps in a frame's usleep right now: only the frame
// loop sleeps, so a program seen sleeping has started up and entered it.
bool sleeping(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return file >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

// The timer slack the program runs with, in nanoseconds; negative when the
// system does not show it.
long timer_slack(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/timerslack_ns");
    long slack = -1;
    return file >> slack ? slack : -1;
}

// Pumps until the program is in its frame loop with its first screen drawn,
// when it draws, and read, and checks that it sleeps there with the timer
// slack the figures rely on, where the system shows it.
Trouble wait_in_frame_loop(Child& child, const Program& program) {
    const bool drawing = draws(program);
    const bool there = pty_run::wait_until(
        child,
        [&] {
            return (drew_walls(child) || !drawing) && !pty_run::typing(child) &&
                   sleeping(child.pid);
        },
        run_deadline, 0);
    if (child.exited) {
        return trouble(program, "ended with status " + std::to_string(child.status) +
                                    " before its frame loop");
    }
    if (!there) {
        return trouble(program, drawing ? "drew no maze or never slept in a frame loop"
                                        : "never slept in a frame loop");
    }
    // What the first frame sent is read, so that no write holds it.
    pty_run::pump(child, 0);
    const long slack = timer_slack(child.pid);
    if (slack >= 0 && slack != 1) {
        return trouble(program,
                       "ran with a timer slack of " + std::to_string(slack) + " ns, not 1");
    }
    return "";
}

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
Trouble run_from_frame_loop(const Program& program, const std::string& keys, double& seconds) {
    Child child;
    Trouble failed = start(child, program, "");
    if (failed.empty()) {
        failed = wait_in_frame_loop(child, program);
    }
    if (!failed.empty()) {
        return failed;
    }
    const Clock::time_point from = Clock::now();
    pty_run::type(child, keys + "q");
    // The frames end where the program gives the terminal back, before it
    // releases its grids: their teardown never enters the figure.
    std::size_t unsearched = child.output.size();
    const bool restored = pty_run::wait_until(
        child,
        [&] {
            if (child.output.find(leaves_alternate_screen, unsearched) != std::string::npos) {
                return true;
            }
            const std::size_t partial = std::strlen(leaves_alternate_screen) - 1;
            unsearched =
                std::max(unsearched, child.output.size() - std::min(partial, child.output.size()));
            return false;
        },
        run_deadline, 100);
    const Clock::time_point to = child.last_output;
    failed = finish(child, program);
    if (failed.empty() && !restored) {
        failed = trouble(program, "never left the alternate screen");
    }
    seconds = seconds_between(from, to);
    return failed;
}

// Seconds a key's frame takes: K keys and "q" less "q" alone, over K.
Trouble per_key(const Program& program, const std::string& pattern, std::size_t keys,
                double& seconds) {
    double alone = 0.0;
    double typed = 0.0;
    Trouble failed = run_from_frame_loop(program, "", alone);
    if (failed.empty()) {
        failed = run_from_frame_loop(program, repeat(pattern, keys), typed);
    }
    seconds = (typed - alone) / static_cast<double>(keys);
    return failed;
}

// Enough keys that they take the settings' key time, and no less than "q"
// alone, whose jitter would otherwise swamp them.
Trouble choose_keys(const Program& program, const std::string& pattern, double key_seconds,
                    std::size_t& keys) {
    double alone = 0.0;
    Trouble failed = run_from_frame_loop(program, "", alone);
    const double wanted = std::max(key_seconds, alone);
    keys = fewest_keys;
    double each = 0.0;
    while (failed.empty()) {
        double typed = 0.0;
        failed = run_from_frame_loop(program, repeat(pattern, keys), typed);
        const double spent = typed - alone;
        each = spent / static_cast<double>(keys);
        if (spent >= wanted / 2 || keys >= most_keys) {
            break;
        }
        const double grow = spent > 0.0 ? std::clamp(wanted / spent, 2.0, 16.0) : 16.0;
        keys = std::min(most_keys, static_cast<std::size_t>(static_cast<double>(keys) * grow));
    }
    if (failed.empty() && each > 0.0) {
        keys = std::clamp(static_cast<std::size_t>(wanted / each), fewest_keys, most_keys);
    }
    return failed;
}

struct FrameCase {
    const char* what;
    const char* id;   // in the benchmarks' names
    const char* keys; // repeated: a key with no function, or steps right and left
    int width;        // the field
    int height;
    int cols; // the terminal
    int rows;
    bool no_draw = false; // "-n": nothing is drawn
};

// Even heights, so that the player starts in a full corridor, the bottom row.
constexpr FrameCase frame_cases[] = {
    {"no-op key", "no-op", "x", 80, 24, 80, 24},
    {"no-op key", "no-op", "x", 250, 70, 250, 70},
    {"no-op key", "no-op", "x", 2000, 2000, 80, 24},
    {"no-op key", "no-op", "x", 6000, 6000, 80, 24},
    {"stepping", "stepping", "da", 250, 70, 250, 70},
    {"stepping", "stepping", "da", 6000, 6000, 250, 70},
    {"no-op key, -n", "no-op-n", "x", 6000, 6000, 80, 24, true},
    // A small field in ever larger windows: curses is told only what the
    // field shows, so the frame costs what it costs in 80 x 24.
    {"no-op key", "no-op", "x", 40, 11, 80, 24},
    {"no-op key", "no-op", "x", 40, 11, 1000, 1000},
    {"no-op key", "no-op", "x", 40, 11, 3000, 3000},
    {"no-op key", "no-op", "x", 40, 11, 10000, 10000},
};
constexpr FrameCase smoke_frame_cases[] = {
    frame_cases[0],
    {"no-op key, -n", "no-op-n", "x", 200, 100, 80, 24, true},
    {"no-op key", "no-op", "x", 40, 11, 10000, 10000},
};

Program frame_program(const char* path, const FrameCase& c) {
    Program program{{path, std::to_string(c.width), std::to_string(c.height),
                     std::to_string(default_hole_div), fastest_rate},
                    c.rows,
                    c.cols};
    if (c.no_draw) {
        program.argv.emplace_back("-n");
    }
    return program;
}

// The K each program's repetitions type, chosen at its first.
std::map<std::string, std::size_t> chosen_keys;

void frame(benchmark::State& state, const FrameCase& c, const char* path, Settings settings) {
    const Program program = frame_program(path, c);
    std::size_t& keys = chosen_keys[command_line(program) + ", typing " + c.keys];
    if (keys == 0) {
        std::size_t chosen = 0;
        if (skipped_for(state, choose_keys(program, c.keys, settings.key_seconds, chosen))) {
            return;
        }
        keys = chosen;
    }
    for (auto _ : state) {
        double seconds = 0.0;
        if (skipped_for(state, per_key(program, c.keys, keys, seconds))) {
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["K"] = static_cast<double>(keys);
}

struct StartupCase {
    int width;
    int height;
};

constexpr StartupCase startup_cases[] = {{6000, 6000}, {12000, 12000}};
constexpr StartupCase smoke_startup_cases[] = {{200, 100}};
constexpr int startup_cols = 80;
constexpr int startup_rows = 24;

// Seconds from fork to the program's end, with "q" typed ahead.
Trouble startup_run(const Program& program, double& seconds) {
    Child child;
    Trouble failed = start(child, program, "q");
    if (failed.empty()) {
        failed = finish(child, program);
    }
    if (failed.empty() && !drew_walls(child)) {
        failed = trouble(program, "drew no maze");
    }
    seconds = seconds_between(child.started, child.finished);
    return failed;
}

// A start-up timed follows another of the same program, so that it faults
// in memory the kernel has just freed. A virtual machine that hands free
// memory back to its host (free page reporting) makes memory left free for
// a couple of seconds far dearer to fault in again, the more so in huge
// pages; that cost is the host's, not the program's.
void startup(benchmark::State& state, const Program& program) {
    for (auto _ : state) {
        double untimed = 0.0;
        double seconds = 0.0;
        Trouble failed = startup_run(program, untimed);
        if (failed.empty()) {
            failed = startup_run(program, seconds);
        }
        if (skipped_for(state, failed)) {
            break;
        }
        state.SetIterationTime(seconds);
    }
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

constexpr const char* core_share = "%core";

struct IdleCase {
    int width; // the field
    int height;
    int cols; // the terminal
    int rows;
};

// The share of a core a program uses at the game's default rate with no key
// pressed, watched for the settings' time once it is in its frame loop with
// its first frame drawn. The time a repetition reports is the processor
// time it used a second watched, so that a game and its floor (the frame
// floor at the same rate, which reads no key and refreshes a frame) are set
// side by side as times are.
void idle(benchmark::State& state, const char* path, IdleCase c, Settings settings) {
    const Program program{{path, std::to_string(c.width), std::to_string(c.height),
                           std::to_string(default_hole_div), std::to_string(default_fps)},
                          c.rows,
                          c.cols};
    const auto watch = std::chrono::duration<double>(settings.idle_seconds);
    double share = 0.0;
    for (auto _ : state) {
        Child child;
        Trouble failed = start(child, program, "");
        if (failed.empty()) {
            failed = wait_in_frame_loop(child, program);
        }
        if (skipped_for(state, failed)) {
            break;
        }
        const Clock::time_point from = Clock::now();
        const double used_before = cpu_seconds(child.pid);
        pty_run::wait_until(
            child, [] { return false; },
            std::chrono::duration_cast<std::chrono::milliseconds>(watch), 50);
        const double watched = seconds_between(from, Clock::now());
        const double used_after = cpu_seconds(child.pid);
        if (child.exited) {
            skipped_for(state, trouble(program, "ended unasked"));
            break;
        }
        pty_run::type(child, "q");
        if (skipped_for(state, finish(child, program))) {
            break;
        }
        if (used_before < 0.0 || used_after < 0.0) {
            state.SkipWithError("the program's processor time could not be read");
            break;
        }
        share = (used_after - used_before) / watched;
        state.SetIterationTime(share);
    }
    state.counters[core_share] = share * 100.0;
}

// One run of a case: the game's figure and the floor's.
struct Run {
    figures::Figure game;
    figures::Figure floor;
};

// One row of the table: a game beside its floor, in every run of the case.
struct Row {
    std::string section;
    std::string what;
    std::string name; // the benchmarks' names, less "/game" and "/floor"
    double target;
    benchmark::TimeUnit unit;
    std::vector<Run> runs{};
};

std::vector<Row> rows;

// The two benchmarks RegisterBenchmark gave for a case, set up alike.
void register_pair(const Row& row, auto* game, auto* floor) {
    for (auto* bench : {game, floor}) {
        bench->Iterations(1)->UseManualTime()->Unit(row.unit)->ComputeStatistics(
            figures::spread_name, figures::spread);
    }
    rows.push_back(row);
}

void register_frames(const FrameCase* begin, const FrameCase* end, const Settings& settings) {
    for (const FrameCase* c = begin; c != end; ++c) {
        const std::string what = std::string(c->what) + ", " + size_name(c->width, c->height) +
                                 " in " + size_name(c->cols, c->rows);
        const std::string name = std::string("frame/") + c->id + "/" +
                                 size_name(c->width, c->height) + "_in_" +
                                 size_name(c->cols, c->rows);
        register_pair({"frame", what, name, frame_target, benchmark::kMicrosecond},
                      benchmark::RegisterBenchmark((name + "/game").c_str(), frame, *c, MAZE_BINARY,
                                                   settings),
                      benchmark::RegisterBenchmark((name + "/floor").c_str(), frame, *c,
                                                   FRAME_FLOOR, settings));
    }
}

void register_startups(const StartupCase* begin, const StartupCase* end) {
    for (const StartupCase* c = begin; c != end; ++c) {
        const std::string width = std::to_string(c->width);
        const std::string height = std::to_string(c->height);
        const Program game{
            {MAZE_BINARY, width, height, std::to_string(default_hole_div), fastest_rate},
            startup_rows,
            startup_cols};
        const Program floor{{STARTUP_FLOOR, width, height}, startup_rows, startup_cols};
        const std::string name = "startup/" + size_name(c->width, c->height);
        register_pair({"startup", size_name(c->width, c->height), name, startup_target,
                       benchmark::kMillisecond},
                      benchmark::RegisterBenchmark((name + "/game").c_str(), startup, game),
                      benchmark::RegisterBenchmark((name + "/floor").c_str(), startup, floor));
    }
}

constexpr IdleCase idle_cases[] = {
    {80, 24, 80, 24},     {8000, 8000, 80, 24}, {40, 11, 80, 24},
    {40, 11, 1000, 1000}, {40, 11, 3000, 3000}, {40, 11, 10000, 10000},
};
constexpr IdleCase smoke_idle_cases[] = {{80, 24, 80, 24}, {40, 11, 10000, 10000}};
constexpr double idle_target = 1.5;

void register_idle(const IdleCase* begin, const IdleCase* end, const Settings& settings) {
    for (const IdleCase* c = begin; c != end; ++c) {
        const std::string what =
            size_name(c->width, c->height) + " in " + size_name(c->cols, c->rows);
        const std::string name =
            "idle/" + size_name(c->width, c->height) + "_in_" + size_name(c->cols, c->rows);
        register_pair(
            {"idle", what, name, idle_target, benchmark::kMillisecond},
            benchmark::RegisterBenchmark((name + "/game").c_str(), idle, MAZE_BINARY, *c, settings),
            benchmark::RegisterBenchmark((name + "/floor").c_str(), idle, FRAME_FLOOR, *c,
                                         settings));
    }
}

// Why a pair's figures cannot be right; empty when they can.
std::string doubt(const figures::Figure& game, const figures::Figure& floor) {
    if (game.spread > most_spread || floor.spread > most_spread) {
        return "the middle half of the repetitions more than " +
               std::to_string(static_cast<int>(most_spread)) + " times apart";
    }
    return figures::doubt(game.seconds, floor.seconds);
}

// Whether the run's figures were had: both programs ran and behaved.
bool had(const Run& run) {
    return run.game.ran && run.floor.ran && run.game.error.empty() && run.floor.error.empty();
}

// Whether a run stands: its figures had and, where figures are judged,
// possible and within the row's target.
bool stands(const Row& row, const Run& run, const Settings& settings) {
    if (!had(run)) {
        return false;
    }
    return !settings.judged || (doubt(run.game, run.floor).empty() &&
                                figures::meets(run.game.seconds / run.floor.seconds, row.target));
}

// Runs every case the command line's filter takes (Google Benchmark's own
// --benchmark_filter), the repetitions of all in random order; then, where
// figures are judged, a case whose run does not stand, its figures had but
// its target missed or its figures impossible, is measured again on its
// own, up to figures::most_reruns more times, until a run stands. Every
// run's figures are kept in its row.
void run_cases(figures::Figures& kept, const Settings& settings) {
    benchmark::RunSpecifiedBenchmarks(&kept);
    for (Row& row : rows) {
        const auto taken = [&] {
            row.runs.push_back({kept[row.name + "/game"], kept[row.name + "/floor"]});
        };
        taken();
        if (!row.runs.back().game.ran && !row.runs.back().floor.ran) {
            row.runs.clear(); // left out by the filter
            continue;
        }
        while (settings.judged && had(row.runs.back()) && !stands(row, row.runs.back(), settings) &&
               row.runs.size() <= figures::most_reruns) {
            benchmark::RunSpecifiedBenchmarks(&kept, figures::case_filter(row.name));
            taken();
        }
    }
}

void print_section(const std::string& section) {
    if (section == "frame") {
        std::printf(
            "\nFrame: per key, from the frame loop with the first screen drawn: K keys then\n"
            "\"q\" less \"q\" alone, over K; FPS %s\n",
            fastest_rate.c_str());
        std::printf("  %-36s %13s %11s %11s %7s   %s\n", "case", "K game/floor", "game", "floor",
                    "ratio", "target");
    } else if (section == "idle") {
        std::printf("\nIdle at %u fps, no key pressed, from the frame loop with the first screen "
                    "drawn:\nprocessor time (user + system) a second, against the frame floor at "
                    "that rate\n",
                    default_fps);
        std::printf("  %-36s %13s %11s %11s %7s   %s\n", "field in terminal", "", "game", "floor",
                    "ratio", "target");
    } else {
        std::printf("\nStart-up: fork to exit after \"q\" typed ahead, in %s, against the start-up "
                    "floor\n",
                    size_name(startup_cols, startup_rows).c_str());
        std::printf("  %-36s %13s %11s %11s %7s   %s\n", "field", "", "game", "floor", "ratio",
                    "target");
    }
}

// The game's figure in the largest window over the one in the smallest,
// for a field that fits both: what a window larger than the field costs.
struct Flatness {
    const char* large;
    const char* small;
    const char* what;
};
constexpr Flatness flatness[] = {
    {"frame/no-op/40x11_in_10000x10000", "frame/no-op/40x11_in_80x24",
     "the game's no-op frame, 40x11 field, 10000x10000 over 80x24 window"},
    {"idle/40x11_in_10000x10000", "idle/40x11_in_80x24",
     "the game's idle time, 40x11 field, 10000x10000 over 80x24 window"},
    {"frame/no-op/6000x6000_in_80x24", "frame/no-op/80x24_in_80x24",
     "the game's no-op frame, 6000x6000 over 80x24 field"},
};

// A time in the row's unit, with the unit.
std::string in_unit(double seconds, benchmark::TimeUnit unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s",
                  seconds * static_cast<double>(benchmark::GetTimeUnitMultiplier(unit)),
                  benchmark::GetTimeUnitString(unit));
    return text;
}

// Prints a row, a line for each run of its case (a run again names its
// number); says whether it stands: whether one of its runs does.
bool print_row(const Row& row, const Settings& settings) {
    bool one_stands = false;
    for (std::size_t at = 0; at < row.runs.size(); ++at) {
        const Run& run = row.runs[at];
        std::string what = row.what;
        if (at > 0) {
            // Built up in steps: g++ 12 warns falsely (-Wrestrict) of "..." + text.
            what = "  run ";
            what += std::to_string(at + 1);
        }
        if (!had(run)) {
            std::printf("  %-36s no figure: %s   MISSED\n", what.c_str(),
                        (run.game.error.empty() ? run.floor.error : run.game.error).c_str());
            continue;
        }
        const std::string keys =
            row.section != "frame"
                ? ""
                : std::to_string(static_cast<long>(run.game.counters.at("K"))) + "/" +
                      std::to_string(static_cast<long>(run.floor.counters.at("K")));
        const double ratio = run.game.seconds / run.floor.seconds;
        std::printf("  %-36s %13s %11s %11s %7.2f", what.c_str(), keys.c_str(),
                    in_unit(run.game.seconds, row.unit).c_str(),
                    in_unit(run.floor.seconds, row.unit).c_str(), ratio);
        figures::print_verdict(ratio, row.target, doubt(run.game, run.floor), settings.judged);
        std::printf("\n");
        one_stands = one_stands || stands(row, run, settings);
    }
    return one_stands;
}

// The table of every case that ran; says whether all stand.
bool print_table(const figures::Figures& kept, const Settings& settings) {
    bool all_stand = true;
    std::string section;
    for (const Row& row : rows) {
        if (row.runs.empty()) {
            continue; // left out by the filter
        }
        if (row.section != section) {
            section = row.section;
            print_section(section);
        }
        all_stand = print_row(row, settings) && all_stand;
        for (const Flatness& flat : flatness) {
            const double large = kept[std::string(flat.large) + "/game"].seconds;
            const double small = kept[std::string(flat.small) + "/game"].seconds;
            if (row.name == flat.large && small > 0.0 && large > 0.0) {
                std::printf("  %s (medians): %.2f (flat: about 1)\n", flat.what, large / small);
            }
        }
    }
    return all_stand;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const figures::Mode mode = figures::take_mode(args);
    const Settings settings = mode == figures::Mode::full    ? full_settings
                              : mode == figures::Mode::quick ? quick_settings
                                                             : smoke_settings;
    if (!figures::initialize({"--benchmark_repetitions=" + std::to_string(settings.repetitions)},
                             args)) {
        std::fprintf(stderr, "usage: black_box [--quick | --smoke] [--benchmark_...]\n");
        return 2;
    }
    if (mode == figures::Mode::smoke) {
        register_frames(std::begin(smoke_frame_cases), std::end(smoke_frame_cases), settings);
        register_startups(std::begin(smoke_startup_cases), std::end(smoke_startup_cases));
        register_idle(std::begin(smoke_idle_cases), std::end(smoke_idle_cases), settings);
    } else {
        register_frames(std::begin(frame_cases), std::end(frame_cases), settings);
        register_startups(std::begin(startup_cases), std::end(startup_cases));
        register_idle(std::begin(idle_cases), std::end(idle_cases), settings);
    }

    std::printf("maze black-box benchmark: every program a benchmark timed by hand, one run a\n"
                "repetition, a case's game and floor repetitions in random order. In Google\n"
                "Benchmark's lines, Time is the median figure, CPU the benchmark's own processor\n"
                "time in running the programs, Iterations the repetitions.\n");
    std::fflush(stdout);
    figures::Figures kept;
    run_cases(kept, settings);
    std::printf("\nGame beside floor, medians; a ratio is the game's median over the floor's\n");
    const bool all_stand = print_table(kept, settings);
    benchmark::Shutdown();
    if (!all_stand) {
        std::printf("\nA target was missed or a figure could not be had.\n");
    }
    return all_stand ? 0 : 1;
}
