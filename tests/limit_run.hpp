// The game run under a limit until it is refused or plays, for the tests of
// memory (memory_test.cpp) and of the grids' sizes (grids_test.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"

namespace e2e {

// Time enough for a field of some 300 MB on a slow, emulated machine.
constexpr milliseconds large_field_deadline{60000};

// How a run of the game under a limit ended.
enum class Outcome { refused, played, other };

// Runs the game started on term until it has taken the terminal and quits
// it with "q", or until it has ended by itself; what it ended as. Refused is
// status_error with the memory message alone; played, status_quit after "q".
inline Outcome ended_as(const std::unique_ptr<e2e::Terminal>& term, std::string& said) {
    if (term == nullptr) {
        said = "no terminal";
        return Outcome::other;
    }
    e2e::wait_until(
        *term, [&] { return term->exited || e2e::taken_over(*term); }, large_field_deadline);
    const bool refused = term->exited;
    if (!refused) {
        e2e::type(*term, "q");
    }
    const int status = e2e::wait_exit(*term, large_field_deadline);
    said = "status " + std::to_string(status) + ", " + testing::PrintToString(term->output);
    if (refused && status == status_error && term->output.starts_with(e2e::not_enough_memory) &&
        term->output.find('\n') == term->output.size() - 1 && e2e::restored(*term)) {
        return Outcome::refused;
    }
    if (!refused && status == status_quit && e2e::restored(*term)) {
        return Outcome::played;
    }
    return Outcome::other;
}

// The game with args, run as ended_as runs it.
inline Outcome run_game(const std::vector<std::string>& args, const e2e::Options& options,
                        std::string& said) {
    return ended_as(e2e::launch_game(args, options), said);
}

} // namespace e2e
