// What both benchmarks share on Google Benchmark: their modes (--quick,
// --smoke) and default flags, put before the command line's own, the
// reporter that shows each benchmark's median on the console (in colour only
// on a terminal) and keeps the figures for the table of ratios each program
// prints after them, and the verdict on a ratio. Start with Figures.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace figures {

// A program does at least the work of its floor: a figure under this share
// of its floor's cannot be right.
constexpr double least_possible_ratio = 0.5;

// How long a benchmark runs: in full, shorter, or only so that it is seen to
// work, with no target judged (the test suite's run).
enum class Mode { full, quick, smoke };

// The mode the command line asks for, taken out of its arguments.
inline Mode take_mode(std::vector<char*>& args) {
    Mode mode = Mode::full;
    for (auto arg = args.begin() + 1; arg != args.end();) {
        const std::string flag = *arg;
        if (flag == "--quick" || flag == "--smoke") {
            mode = flag == "--quick" ? Mode::quick : Mode::smoke;
            arg = args.erase(arg);
        } else {
            ++arg;
        }
    }
    return mode;
}

// Starts Google Benchmark on the defaults and then the command line's flags,
// so that the same flag given on the command line wins; false, with a
// message, on a flag it does not know. The repetitions of the benchmarks
// of a run come in random order, so that a busy stretch of the machine
// slows a game and its floor alike.
inline bool initialize(const std::vector<std::string>& defaults, std::vector<char*> args) {
    std::vector<char*> flags{const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    for (const std::string& flag : defaults) {
        flags.push_back(const_cast<char*>(flag.c_str()));
    }
    args.insert(args.begin() + 1, flags.begin(), flags.end());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// How far apart the middle half of a benchmark's repetitions lies, from the
// lower quartile to the upper, as a factor of at least 1; infinite when the
// lower one took no time. A statistic for Benchmark::ComputeStatistics, for
// benchmarks of one iteration a repetition: a wide spread leaves their
// median undecided, where one stray repetition would not.
inline double spread(const std::vector<double>& times) {
    if (times.empty()) {
        return std::numeric_limits<double>::infinity();
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double lower = sorted[sorted.size() / 4];
    const double upper = sorted[sorted.size() * 3 / 4];
    return lower > 0.0 ? upper / lower : std::numeric_limits<double>::infinity();
}
constexpr const char* spread_name = "spread";

// What one benchmark gave, by the name it was registered with.
struct Figure {
    bool ran = false;
    double seconds = 0.0;                   // the median time of an iteration
    double spread = 0.0;                    // 0: not computed (one repetition)
    std::map<std::string, double> counters; // their medians
    std::string error;                      // empty: none
};

// Google Benchmark's console report, less all but the median of each
// benchmark (or its only repetition) and its errors; counters stand in each
// line, so that one header serves benchmarks with different counters.
class Figures : public benchmark::ConsoleReporter {
public:
    Figures() : ConsoleReporter(isatty(STDOUT_FILENO) == 1 ? OO_Color : OO_None) {}

    // One context and one header for all the runs of the program.
    bool ReportContext(const Context& context) override {
        if (name_field_width_ == 0) {
            return ConsoleReporter::ReportContext(context);
        }
        name_field_width_ = std::max(name_field_width_, context.name_field_width);
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            Figure& figure = kept[run.run_name.function_name];
            figure.ran = true;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred) {
                figure.error = run.error_message;
                shown.push_back(run);
            } else if (aggregate && run.aggregate_name == spread_name) {
                // Every aggregate comes scaled as a time an iteration; with
                // one iteration a repetition, the scaling leaves it as it is.
                figure.spread = run.real_accumulated_time / static_cast<double>(run.iterations);
            } else if ((aggregate ? run.aggregate_name == "median" : run.repetitions == 1) &&
                       run.iterations > 0) {
                figure.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
                for (const auto& [name, counter] : run.counters) {
                    figure.counters[name] = counter.value;
                }
                shown.push_back(run);
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

    Figure operator[](const std::string& name) const {
        const auto found = kept.find(name);
        return found != kept.end() ? found->second : Figure{};
    }

private:
    std::map<std::string, Figure> kept;
};

// A case that misses its target, or whose figures cannot be right, is
// measured again on its own, up to this many more times, before it counts as
// missed: on a busy machine one run can miss by chance, where a real miss
// misses in every run. It stands once one of its runs stands.
constexpr std::size_t most_reruns = 3;

// The filter that runs again the benchmarks named NAME/..., one case.
inline std::string case_filter(const std::string& name) {
    // Built up in steps: g++ 12 warns falsely (-Wrestrict) of "..." + text.
    std::string filter = "^";
    filter += name;
    filter += '/';
    return filter;
}

// Whether a ratio meets its target; a target of 0 or less is none.
inline bool meets(double ratio, double target) {
    return target <= 0.0 || ratio <= target;
}

// Why a game's median time and its floor's cannot be right; empty when
// they can.
inline std::string doubt(double game, double floor) {
    if (game <= 0.0 || floor <= 0.0) {
        return "no time";
    }
    if (game < floor * least_possible_ratio) {
        return "under half its floor";
    }
    return "";
}

// Prints why a row's figures cannot be right, if they cannot; then, where
// they are judged, MISSED for such figures, or whether the ratio meets its
// target, with the target (no target: nothing more). Says whether the row
// stands.
inline bool print_verdict(double ratio, double target, const std::string& doubt, bool judged) {
    if (!doubt.empty()) {
        std::printf("   cannot be right (%s)", doubt.c_str());
    }
    if (!judged) {
        std::printf("   not judged");
        return true;
    }
    if (!doubt.empty()) {
        std::printf("   MISSED");
        return false;
    }
    if (target <= 0.0) {
        return true;
    }
    const bool met = meets(ratio, target);
    std::printf("   <= %.2f %s", target, met ? "met" : "MISSED");
    return met;
}

} // namespace figures
