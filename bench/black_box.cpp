// The black-box benchmark of maze on Google Benchmark: the real game and the
// two floor programs (frame_floor.cpp, startup_floor.cpp) run in
// pseudo-terminals of the same sizes through the tests' runner
// (tests/pty_run.hpp), each with its timer slack at 1 ns so that a frame's
// sleep ends when it should and does not hide the frame. Every program is a
// benchmark of one iteration a repetition, timed by hand: a frame from the
// moment the program is seen in its frame loop with its first screen drawn
// to the moment it gives the terminal back, K keys and then "q" against "q"
// alone, over K, so that neither start-up nor teardown enters the
// difference; a start-up from fork to exit. Each case runs on its own, its
// game's and floor's repetitions in random order so that a busy machine
// slows both alike; the figures are Google Benchmark's medians, and a case
// whose figures cannot be right runs again. The table after the runs sets
// each game beside its floor with the ratio of the two medians and its
// target. The exit status is 1 when a target is missed, a figure could not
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
#include <limits>
#include <map>
#include <regex>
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

// The highest rate the game's setting holds.
const std::string fastest_fps = std::to_string(std::numeric_limits<decltype(FPS)>::max());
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
// more than this factor is run again, at most this many more times.
constexpr double most_spread = 2.0;
constexpr int most_reruns = 3;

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

// A program that misbehaves makes every figure meaningless.
[[noreturn]] void fail(const Program& program, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "black_box: %s %s\n", command_line(program).c_str(), what.c_str());
    std::exit(1);
}

// Keys typed before curses starts are queued as it will read them; typed
// ahead, "q" then ends the program at its first frame.
void start(Child& child, const Program& program, const std::string& keys) {
    pty_run::Spawn how;
    how.argv = program.argv;
    how.target = true; // the game and the floors, built here
    how.rows = program.rows;
    how.cols = program.cols;
    how.term = bench_term;
    how.raw = true;
    how.timer_slack_ns = 1;
    if (!pty_run::spawn(child, how)) {
        fail(program, "found no pseudo-terminal");
    }
    pty_run::type(child, keys);
}

// Waits for the program to end after its "q"; it must end with status 0.
void finish(Child& child, const Program& program) {
    if (!pty_run::wait_exit(child, run_deadline, 100)) {
        pty_run::stop(child);
        fail(program, "did not end in time");
    }
    if (child.status != 0) {
        fail(program, "ended with status " + std::to_string(child.status));
    }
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
void wait_in_frame_loop(Child& child, const Program& program) {
    const bool drawing = draws(program);
    const bool there = pty_run::wait_until(
        child,
        [&] {
            return (drew_walls(child) || !drawing) && !pty_run::typing(child) &&
                   sleeping(child.pid);
        },
        run_deadline, 0);
    if (child.exited) {
        fail(program,
             "ended with status " + std::to_string(child.status) + " before its frame loop");
    }
    if (!there) {
        fail(program, drawing ? "drew no maze or never slept in a frame loop"
                              : "never slept in a frame loop");
    }
    // What the first frame sent is read, so that no write holds it.
    pty_run::pump(child, 0);
    const long slack = timer_slack(child.pid);
    if (slack >= 0 && slack != 1) {
        fail(program, "ran with a timer slack of " + std::to_string(slack) + " ns, not 1");
    }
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
double run_from_frame_loop(const Program& program, const std::string& keys) {
    Child child;
    start(child, program, "");
    wait_in_frame_loop(child, program);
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
    finish(child, program);
    if (!restored) {
        fail(program, "never left the alternate screen");
    }
    return seconds_between(from, to);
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
                     std::to_string(default_hole_div), fastest_fps},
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
        keys = choose_keys(program, c.keys, settings.key_seconds);
    }
    for (auto _ : state) {
        state.SetIterationTime(per_key(program, c.keys, keys));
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
double startup_run(const Program& program) {
    Child child;
    start(child, program, "q");
    finish(child, program);
    if (!drew_walls(child)) {
        fail(program, "drew no maze");
    }
    return seconds_between(child.started, child.finished);
}

// A start-up timed follows another of the same program, so that it faults
// in memory the kernel has just freed. A virtual machine that hands free
// memory back to its host (free page reporting) makes memory left free for
// a couple of seconds far dearer to fault in again, the more so in huge
// pages; that cost is the host's, not the program's.
void startup(benchmark::State& state, const Program& program) {
    for (auto _ : state) {
        startup_run(program);
        state.SetIterationTime(startup_run(program));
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
        start(child, program, "");
        wait_in_frame_loop(child, program);
        const Clock::time_point from = Clock::now();
        const double used_before = cpu_seconds(child.pid);
        pty_run::wait_until(
            child, [] { return false; },
            std::chrono::duration_cast<std::chrono::milliseconds>(watch), 50);
        const double watched = seconds_between(from, Clock::now());
        const double used_after = cpu_seconds(child.pid);
        if (child.exited) {
            fail(program, "ended unasked");
        }
        pty_run::type(child, "q");
        finish(child, program);
        if (used_before < 0.0 || used_after < 0.0) {
            state.SkipWithError("the program's processor time could not be read");
            break;
        }
        share = (used_after - used_before) / watched;
        state.SetIterationTime(share);
    }
    state.counters[core_share] = share * 100.0;
}

// One row of the table: a game beside its floor.
struct Row {
    std::string section;
    std::string what;
    std::string name; // the benchmarks' names, less "/game" and "/floor"
    double target;
    benchmark::TimeUnit unit;
    int reruns = 0; // how often the case was run again
};

std::vector<Row> rows;

void register_pair(const Row& row, benchmark::internal::Benchmark* game,
                   benchmark::internal::Benchmark* floor) {
    for (benchmark::internal::Benchmark* bench : {game, floor}) {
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
            {MAZE_BINARY, width, height, std::to_string(default_hole_div), fastest_fps},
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

figures::Figure game_of(const figures::Figures& kept, const Row& row) {
    return kept[row.name + "/game"];
}

figures::Figure floor_of(const figures::Figures& kept, const Row& row) {
    return kept[row.name + "/floor"];
}

// Whether the command line's --benchmark_filter takes a benchmark: a
// regular expression, or one that leaves out what it matches after a "-".
bool wanted(const std::string& name) {
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "all") {
        return true;
    }
    const bool negative = filter[0] == '-';
    if (negative) {
        filter.erase(0, 1);
    }
    return std::regex_search(name, std::regex(filter)) != negative;
}

// Runs each case on its own, its game's and floor's repetitions in random
// order, so that the two are measured in the same stretch of time; a case
// whose figures cannot be right runs again, a few times at most, where
// figures are judged.
void run_cases(figures::Figures& kept, const Settings& settings) {
    for (Row& row : rows) {
        if (!wanted(row.name + "/game") && !wanted(row.name + "/floor")) {
            continue;
        }
        const std::string filter = "^" + row.name + "/";
        benchmark::RunSpecifiedBenchmarks(&kept, filter);
        while (settings.judged && row.reruns < most_reruns && game_of(kept, row).error.empty() &&
               floor_of(kept, row).error.empty() &&
               !doubt(game_of(kept, row), floor_of(kept, row)).empty()) {
            benchmark::RunSpecifiedBenchmarks(&kept, filter);
            ++row.reruns;
        }
    }
}

void print_section(const std::string& section) {
    if (section == "frame") {
        std::printf(
            "\nFrame: per key, from the frame loop with the first screen drawn: K keys then\n"
            "\"q\" less \"q\" alone, over K; FPS %s\n",
            fastest_fps.c_str());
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

// Prints a row; says whether it stands: its target met and its figures
// possible, where they are judged.
bool print_row(const Row& row, const figures::Figures& kept, const Settings& settings) {
    const figures::Figure game = game_of(kept, row);
    const figures::Figure floor = floor_of(kept, row);
    if (!game.ran || !floor.ran || !game.error.empty() || !floor.error.empty()) {
        std::printf("  %-36s no figure: %s   MISSED\n", row.what.c_str(),
                    (game.error.empty() ? floor.error : game.error).c_str());
        return false;
    }
    const std::string keys = row.section != "frame"
                                 ? ""
                                 : std::to_string(static_cast<long>(game.counters.at("K"))) + "/" +
                                       std::to_string(static_cast<long>(floor.counters.at("K")));
    const double ratio = game.seconds / floor.seconds;
    std::printf("  %-36s %13s %11s %11s %7.2f", row.what.c_str(), keys.c_str(),
                in_unit(game.seconds, row.unit).c_str(), in_unit(floor.seconds, row.unit).c_str(),
                ratio);
    const bool stands =
        figures::print_verdict(ratio, row.target, doubt(game, floor), settings.judged);
    if (row.reruns > 0) {
        std::printf(" (run %d more time%s)", row.reruns, row.reruns == 1 ? "" : "s");
    }
    std::printf("\n");
    return stands;
}

// The table of every case that ran; says whether all stand.
bool print_table(const figures::Figures& kept, const Settings& settings) {
    bool all_stand = true;
    std::string section;
    for (const Row& row : rows) {
        if (!game_of(kept, row).ran && !floor_of(kept, row).ran) {
            continue; // left out by a filter
        }
        if (row.section != section) {
            section = row.section;
            print_section(section);
        }
        all_stand = print_row(row, kept, settings) && all_stand;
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
