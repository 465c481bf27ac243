// Micro-benchmark of maze generation: generate_maze against its floor, a
// memset of the playfield and the same number of rand draws as the holes,
// for fields that fill an 80 x 24 and a 250 x 70 terminal and for a
// 2000 x 2000 one. The program ends with each ratio to its floor, taken in
// the same run so that it does not depend on how busy the machine is.
// Start at main.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game.hpp"

namespace {

struct Layout {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
};

constexpr Layout layouts[] = {
    {"80x24", 80, 24},
    {"250x70", 250, 70},
    {"2000x2000", 2000, 2000},
};

// The most generation may take over its floor.
constexpr double generation_target = 2.0;

void set_up(const Layout& layout) {
    if (SCR_X != layout.width || SCR_Y != layout.height || playfield == nullptr) {
        SCR_X = layout.width;
        SCR_Y = layout.height;
        if (!size_grids()) {
            std::fprintf(stderr, "generation_bench: no memory for the grids\n");
            std::exit(1);
        }
    }
    Hole_Div = 40;
    orient = 0;
    std::srand(1);
    generate_maze();
}

void count_cells(benchmark::State& state) {
    state.counters["per_cell"] = benchmark::Counter(static_cast<double>(cell_count()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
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

void print_ratios(const Recorder& times) {
    std::printf("\ngenerate_maze / its floor (memset and the same rand draws):\n");
    for (const Layout& layout : layouts) {
        const double game = times.time(case_name(layout, "generate_maze"));
        const double floor = times.time(case_name(layout, "generate_floor"));
        if (game <= 0.0 || floor <= 0.0) {
            continue;
        }
        const double ratio = game / floor;
        std::printf("  %-12s %6.2f   target <= %.1f: %s\n", layout.name, ratio, generation_target,
                    ratio <= generation_target ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const Layout& layout : layouts) {
        benchmark::RegisterBenchmark(case_name(layout, "generate_maze").c_str(), generate, layout)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(case_name(layout, "generate_floor").c_str(), generate_floor,
                                     layout)
            ->Unit(benchmark::kMicrosecond);
    }
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    print_ratios(recorder);
    benchmark::Shutdown();
    free_grids();
    return 0;
}
