// Micro-benchmark of the next maze: what reaching the goal costs in grids
// already warm, generate_maze and render_maze's full pass, against its floor,
// which does only what any new maze must: memset of both grids and the same
// rand draws as the holes. Fields that fill an 80 x 24 and a 250 x 70
// terminal, and 2000 x 2000 and 6000 x 6000 ones. Every case runs several
// times, the repetitions of all in random order, and the program ends with
// each game's median beside its floor's and the ratio of the two, taken in
// the same run so that it does not depend on how busy the machine is; a
// case that misses its target, or whose figures cannot be right, is
// measured again a few times (figures.hpp), a line for every run. The exit
// status is 1 when a target is missed or a figure is missing or cannot be
// right. Start at main.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "figures.hpp"
#include "game_reset.hpp"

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

// Unless the command line says otherwise: enough runs for a median, and
// each long enough to mean something, but in the test suite's run.
std::vector<std::string> default_flags(figures::Mode mode) {
    switch (mode) {
    case figures::Mode::full:
        return {"--benchmark_repetitions=5", "--benchmark_min_time=0.2"};
    case figures::Mode::quick:
        return {"--benchmark_repetitions=5", "--benchmark_min_time=0.05"};
    case figures::Mode::smoke:
        break;
    }
    return {"--benchmark_repetitions=2", "--benchmark_min_time=0.0001"};
}

// A fresh game of the layout's size, its grids touched once so that they
// are warm, as they are when the goal is reached; without grids the
// benchmark ends with its error, and the case has no figure.
bool set_up(benchmark::State& state, const Layout& layout) {
    reset_game();
    SCR_X = layout.width;
    SCR_Y = layout.height;
    if (!fitted_field()) {
        state.SkipWithError((std::string("no memory for ") + layout.name + " grids").c_str());
        return false;
    }
    std::srand(1);
    generate_maze();
    render_maze();
    return true;
}

void count_cells(benchmark::State& state) {
    state.counters["per_cell"] = benchmark::Counter(static_cast<double>(cell_count()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void time_next_maze(benchmark::State& state, const Layout& layout) {
    if (!set_up(state, layout)) {
        return;
    }
    for (auto _ : state) {
        ::next_maze();
        render_maze();
        benchmark::ClobberMemory();
    }
    count_cells(state);
    free_grids();
}

void next_maze_floor(benchmark::State& state, const Layout& layout) {
    if (!set_up(state, layout)) {
        return;
    }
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

std::string case_name(const Layout& layout, const char* name) {
    return std::string(layout.name) + "/" + name;
}

// One run of a layout: the next maze's figure and its floor's.
using Run = std::pair<figures::Figure, figures::Figure>;

bool had(const Run& run) {
    return run.first.ran && run.second.ran && run.first.error.empty() && run.second.error.empty();
}

// Whether a run's figures were had, can be right and, where targets are
// judged, meet the layout's.
bool stands(const Layout& layout, const Run& run, bool judged) {
    return had(run) &&
           (!judged || (figures::doubt(run.first.seconds, run.second.seconds).empty() &&
                        figures::meets(run.first.seconds / run.second.seconds, layout.target)));
}

// Every run of each layout the command line's filter took: the first with
// all the others, then, where targets are judged, runs of the layout alone
// while its last run had figures that do not stand, up to
// figures::most_reruns more.
std::vector<std::vector<Run>> runs_of_layouts(figures::Figures& kept, bool judged) {
    benchmark::RunSpecifiedBenchmarks(&kept);
    std::vector<std::vector<Run>> all;
    for (const Layout& layout : layouts) {
        std::vector<Run>& runs = all.emplace_back();
        const auto taken = [&] {
            runs.emplace_back(kept[case_name(layout, "next_maze")],
                              kept[case_name(layout, "next_maze_floor")]);
        };
        taken();
        if (!runs.back().first.ran && !runs.back().second.ran) {
            runs.clear(); // left out by the filter
            continue;
        }
        while (judged && had(runs.back()) && !stands(layout, runs.back(), judged) &&
               runs.size() <= figures::most_reruns) {
            benchmark::RunSpecifiedBenchmarks(&kept, figures::case_filter(layout.name));
            taken();
        }
    }
    return all;
}

// Prints each next maze beside its floor, a line for every run (a run again
// names its number); says whether every layout stands: one of its runs had
// its figures, possible and, where targets are judged, within its target.
bool print_ratios(const std::vector<std::vector<Run>>& all, bool judged) {
    std::printf("\nnext maze beside its floor (memset of both grids and the same rand draws),"
                "\nmedians; a ratio is the next maze's median over the floor's:\n");
    std::printf("  %-12s %12s %12s %7s   %s\n", "field", "next maze", "floor", "ratio", "target");
    bool all_stand = true;
    for (std::size_t which = 0; which < all.size(); ++which) {
        const Layout& layout = layouts[which];
        const std::vector<Run>& runs = all[which];
        if (runs.empty()) {
            continue;
        }
        bool one_stands = false;
        for (std::size_t at = 0; at < runs.size(); ++at) {
            const auto& [game, floor] = runs[at];
            std::string what = layout.name;
            if (at > 0) {
                // Built up in steps: g++ 12 warns falsely (-Wrestrict) of "..." + text.
                what = "  run ";
                what += std::to_string(at + 1);
            }
            if (!had(runs[at])) {
                std::printf("  %-12s no figure: %s   MISSED\n", what.c_str(),
                            (game.error.empty() ? floor.error : game.error).c_str());
                continue;
            }
            const double ratio = game.seconds / floor.seconds;
            std::printf("  %-12s %9.1f us %9.1f us %7.2f", what.c_str(), game.seconds * 1e6,
                        floor.seconds * 1e6, ratio);
            figures::print_verdict(ratio, layout.target,
                                   figures::doubt(game.seconds, floor.seconds), judged);
            std::printf("\n");
            one_stands = one_stands || stands(layout, runs[at], judged);
        }
        all_stand = one_stands && all_stand;
    }
    return all_stand;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const figures::Mode mode = figures::take_mode(args);
    if (!figures::initialize(default_flags(mode), args)) {
        std::fprintf(stderr, "usage: generation_bench [--quick | --smoke] [--benchmark_...]\n");
        return 2;
    }
    for (const Layout& layout : layouts) {
        benchmark::RegisterBenchmark(case_name(layout, "next_maze").c_str(), time_next_maze, layout)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(case_name(layout, "next_maze_floor").c_str(), next_maze_floor,
                                     layout)
            ->Unit(benchmark::kMicrosecond);
    }
    figures::Figures kept;
    const bool judged = mode != figures::Mode::smoke;
    const bool all_stand = print_ratios(runs_of_layouts(kept, judged), judged);
    benchmark::Shutdown();
    return all_stand ? 0 : 1;
}
