// Micro-benchmark of the next maze: what reaching the goal costs in grids
// already warm, generate_maze and render_maze's full pass, against its floor,
// which does only what any new maze must: memset of both grids and the same
// rand draws as the holes. Fields that fill an 80 x 24 and a 250 x 70
// terminal, and 2000 x 2000 and 6000 x 6000 ones. Every case runs several
// times and the program ends with each ratio of the medians Google Benchmark
// reports, taken in the same run so that it does not depend on how busy the
// machine is. Start at main.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game_reset.hpp"
#include "memory.hpp"

namespace {

struct Layout {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
    double target; // the most the next maze may take over its floor; 0: none
};

// Small fields live in the caches, where the draws weigh most; the target
// is for fields that only memory holds.
constexpr Layout layouts[] = {
    {"80x24", 80, 24, 0.0},
    {"250x70", 250, 70, 0.0},
    {"2000x2000", 2000, 2000, 2.0},
    {"6000x6000", 6000, 6000, 2.0},
};

// Unless the command line says otherwise: enough runs for a median.
const char* const default_flags[] = {"--benchmark_repetitions=5",
                                     "--benchmark_display_aggregates_only=true"};

// A fresh game of the layout's size, its grids touched once so that they
// are warm, as they are when the goal is reached.
void set_up(const Layout& layout) {
    reset_game();
    SCR_X = layout.width;
    SCR_Y = layout.height;
    if (!size_grids()) {
        std::fprintf(stderr, "generation_bench: no memory for %s grids\n", layout.name);
        std::exit(1);
    }
    std::srand(1);
    generate_maze();
    render_maze();
}

void count_cells(benchmark::State& state) {
    state.counters["per_cell"] = benchmark::Counter(static_cast<double>(cell_count()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void next_maze(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    for (auto _ : state) {
        orient = orient == 0 ? 1 : 0;
        generate_maze();
        render_maze();
        benchmark::ClobberMemory();
    }
    count_cells(state);
    free_grids();
}

void next_maze_floor(benchmark::State& state, const Layout& layout) {
    set_up(layout);
    const std::size_t draws = static_cast<std::size_t>(SCR_Y) * (SCR_X / Hole_Div);
    for (auto _ : state) {
        std::memset(playfield, wall_char, cell_count());
        // Not zeros, which this machine's memory stores about twice as fast
        // as any other bytes: no record the game writes is all zeros.
        std::memset(static_cast<void*>(rendered), wall_char, cell_count() * sizeof(Object));
        for (std::size_t i = 0; i < draws; ++i) {
            benchmark::DoNotOptimize(std::rand());
        }
        benchmark::ClobberMemory();
    }
    count_cells(state);
    free_grids();
}

// Passes the runs on to the console and keeps the median time per iteration
// of every case, as Google Benchmark aggregates it over the repetitions.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
                run.aggregate_name != "median" || run.iterations == 0) {
                continue;
            }
            medians[run.run_name.str()] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double median(const std::string& name) const {
        const auto found = medians.find(name);
        return found != medians.end() ? found->second : 0.0;
    }
};

std::string case_name(const Layout& layout, const char* name) {
    return std::string(layout.name) + "/" + name;
}

void print_ratios(const Recorder& times) {
    std::printf("\nnext maze / its floor (memset of both grids and the same rand draws),"
                " medians:\n");
    for (const Layout& layout : layouts) {
        const double game = times.median(case_name(layout, "next_maze"));
        const double floor = times.median(case_name(layout, "next_maze_floor"));
        if (game <= 0.0 || floor <= 0.0) {
            continue;
        }
        const double ratio = game / floor;
        std::printf("  %-12s %6.2f", layout.name, ratio);
        if (layout.target > 0.0) {
            std::printf("   target <= %.1f: %s", layout.target,
                        ratio <= layout.target ? "met" : "MISSED");
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    // The defaults first, so that the same flags given on the command line win.
    std::vector<char*> args{argv[0]};
    for (const char* flag : default_flags) {
        args.push_back(const_cast<char*>(flag));
    }
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    for (const Layout& layout : layouts) {
        benchmark::RegisterBenchmark(case_name(layout, "next_maze").c_str(), next_maze, layout)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(case_name(layout, "next_maze_floor").c_str(), next_maze_floor,
                                     layout)
            ->Unit(benchmark::kMicrosecond);
    }
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    print_ratios(recorder);
    benchmark::Shutdown();
    return 0;
}
