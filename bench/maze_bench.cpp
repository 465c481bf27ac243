// Benchmarks of maze's per-frame work: generation, rendering, drawing and the
// whole frame, for fields that fill an 80 x 24 and a 250 x 70 terminal and a
// 2000 x 2000 field seen through an 80 x 24 one. Curses draws on real
// pseudo-terminals of those sizes whose output is read and dropped, so
// refresh costs what it costs. Every case runs next to two references in the
// same run, the drawing one cell at a time as the game first did it and a
// floor (memset and one refresh of an unchanged screen, or memset and the
// generator's draws), and the program ends by printing the ratios, which do
// not depend on how busy the machine is. Start at main.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game.hpp"
#include "per_cell_draw.hpp"
#include "pty_screen.hpp"

namespace {

struct Layout {
    const char* name;
    std::uint16_t width; // the field
    std::uint16_t height;
    int rows; // the terminal
    int cols;
    double frame_speedup; // the frame's target over per-cell drawing; 0: none
};

constexpr Layout layouts[] = {
    {"80x24", 80, 24, 24, 80, 0.0},
    {"250x70", 250, 70, 70, 250, 5.0},
    {"2000x2000_in_80x24", 2000, 2000, 24, 80, 8.0},
};

// The terminal type the benchmark's screens describe: the usual one, always
// installed with ncurses.
constexpr const char* bench_term = "xterm-256color";

std::map<std::string, std::unique_ptr<pty_screen::Screen>> screens;

// Makes the layout's field and screen current, with a maze built, rendered
// and drawn, so that every case starts from a frame already on the screen.
void set_up(const Layout& layout) {
    const std::string key = std::to_string(layout.rows) + "x" + std::to_string(layout.cols);
    auto& screen = screens[key];
    if (screen == nullptr) {
        screen = pty_screen::open_screen(layout.rows, layout.cols, bench_term, false);
        if (screen == nullptr) {
            std::fprintf(stderr, "maze_bench: no pseudo-terminal with curses on it\n");
            std::exit(1);
        }
        set_up_screen();
    }
    set_term(screen->screen);
    if (SCR_X != layout.width || SCR_Y != layout.height || playfield == nullptr) {
        SCR_X = layout.width;
        SCR_Y = layout.height;
        if (!size_grids()) {
            std::fprintf(stderr, "maze_bench: no memory for the grids\n");
            std::exit(1);
        }
    }
    Hole_Div = 40;
    orient = 0;
    std::srand(1);
    generate_maze();
    render_maze();
    draw_maze();
}

double cells() {
    return static_cast<double>(cell_count());
}

void count_cells(benchmark::State& state) {
    state.counters["per_cell"] = benchmark::Counter(
        cells(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One visible change a frame, as a step of the player makes.
void step() {
    char& cell = playfield[static_cast<std::size_t>(SCR_X) + 1];
    cell = cell == player_char ? blank_char : player_char;
}

void generate(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        generate_maze();
        benchmark::ClobberMemory();
    }
    count_cells(state);
}

void generate_floor(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    const std::size_t draws = static_cast<std::size_t>(SCR_Y) * (SCR_X / Hole_Div);
    for (auto _ : state) {
        std::memset(playfield, wall_char, cell_count());
        for (std::size_t i = 0; i < draws; ++i) {
            benchmark::DoNotOptimize(std::rand());
        }
        benchmark::ClobberMemory();
    }
    count_cells(state);
}

void render(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        render_maze();
        benchmark::ClobberMemory();
    }
    count_cells(state);
}

void render_floor(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        std::memset(static_cast<void*>(rendered), 0, cell_count() * sizeof(Object));
        benchmark::ClobberMemory();
    }
    count_cells(state);
}

void draw(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        draw_maze();
    }
    count_cells(state);
}

void draw_per_cell(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        draw_maze_per_cell();
    }
    count_cells(state);
}

void draw_floor(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        wrefresh(stdscr);
    }
    count_cells(state);
}

void frame(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        step();
        render_maze();
        draw_maze();
    }
    count_cells(state);
}

void frame_per_cell(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        step();
        render_maze();
        draw_maze_per_cell();
    }
    count_cells(state);
}

void frame_floor(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        std::memset(playfield, wall_char, cell_count());
        std::memset(static_cast<void*>(rendered), 0, cell_count() * sizeof(Object));
        benchmark::ClobberMemory();
        wrefresh(stdscr);
    }
    count_cells(state);
}

using Case = void (*)(benchmark::State&, const Layout&);

struct Named {
    const char* name;
    Case run;
};

constexpr Named cases[] = {
    {"generate_maze", generate},
    {"generate_floor", generate_floor},
    {"render_maze", render},
    {"render_floor", render_floor},
    {"draw_maze", draw},
    {"draw_per_cell", draw_per_cell},
    {"draw_floor", draw_floor},
    {"frame", frame},
    {"frame_per_cell", frame_per_cell},
    {"frame_floor", frame_floor},
};

// Passes the runs on to the console and keeps each case's time per
// iteration: the median when repetitions were asked for, else the one run.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) {
                continue;
            }
            const double each = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians[run.run_name.str()] = each;
                }
            } else {
                seconds[run.run_name.str()] = each;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double time(const std::string& name) const {
        const auto median = medians.find(name);
        if (median != medians.end()) {
            return median->second;
        }
        const auto single = seconds.find(name);
        return single != seconds.end() ? single->second : 0.0;
    }
};

std::string case_name(const Layout& layout, const char* name) {
    return std::string(layout.name) + "/" + name;
}

// Prints one ratio a / b, with the target it should meet when there is one:
// at_most for a time over its floor, at_least for a speed-up.
void ratio(const Recorder& times, const std::string& what, const std::string& a,
           const std::string& b, double at_most, double at_least) {
    const double top = times.time(a);
    const double bottom = times.time(b);
    if (top <= 0.0 || bottom <= 0.0) {
        return;
    }
    const double value = top / bottom;
    std::printf("  %-44s %8.2f", what.c_str(), value);
    if (at_most > 0.0) {
        std::printf("   target <= %.0f: %s", at_most, value <= at_most ? "met" : "MISSED");
    }
    if (at_least > 0.0) {
        std::printf("   target >= %.0f: %s", at_least, value >= at_least ? "met" : "MISSED");
    }
    std::printf("\n");
}

void print_ratios(const Recorder& times) {
    std::printf("\nRatios (times of one run; speed-ups are reference / game):\n");
    for (const Layout& layout : layouts) {
        const auto name = [&](const char* c) { return case_name(layout, c); };
        std::printf("%s:\n", layout.name);
        ratio(times, "generate_maze / its floor", name("generate_maze"), name("generate_floor"),
              2.0, 0.0);
        ratio(times, "render_maze / memset of rendered", name("render_maze"), name("render_floor"),
              3.0, 0.0);
        ratio(times, "draw_maze / unchanged refresh", name("draw_maze"), name("draw_floor"), 0.0,
              0.0);
        ratio(times, "speed-up of draw_maze over per-cell", name("draw_per_cell"),
              name("draw_maze"), 0.0, 0.0);
        ratio(times, "frame / its floor", name("frame"), name("frame_floor"), 0.0, 0.0);
        ratio(times, "speed-up of the frame over per-cell", name("frame_per_cell"), name("frame"),
              0.0, layout.frame_speedup);
    }
    ratio(times, "draw_maze 2000x2000_in_80x24 / 80x24", case_name(layouts[2], "draw_maze"),
          case_name(layouts[0], "draw_maze"), 0.0, 0.0);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const Layout& layout : layouts) {
        for (const Named& c : cases) {
            benchmark::RegisterBenchmark(case_name(layout, c.name).c_str(), c.run, layout)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    print_ratios(recorder);
    benchmark::Shutdown();
    screens.clear();
    free_grids();
    return 0;
}
