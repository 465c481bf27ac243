// Tests of the grids' sizes: the arithmetic every size goes through,
// saturating where it passes std::size_t, and what curses is told of a
// window; then what a fork inherits of the grids, and the game end to end
// with fields whose bytes pass 32 bits and in a huge window. A core-only build (MAZE_CORE_ONLY, no
// game) has only the unit tests.
#include <cstddef>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "grids.hpp"
#ifndef MAZE_CORE_ONLY
#include "limit_run.hpp"
#endif

namespace {

// The arithmetic every size goes through, at the scale where it saturates
// on any machine: past std::size_t a size is larger than any memory, never
// the small remainder of a wrapped product.
TEST(Sizes, EverySizeSaturatesRatherThanWraps) {
    constexpr std::size_t top = no_limit;
    struct Case {
        const char* what;
        std::size_t got;
        std::size_t expected;
    };
    const std::size_t last_whole_page = top / huge_page * huge_page;
    const Case cases[] = {
        {"a product past the top", mul_sat(top / 2, 3), top},
        {"a cell count's bytes past the top", mul_sat(top / 9 + 1, 9), top},
        {"a product just within", mul_sat(top / 9, 9), top / 9 * 9},
        {"a product by nothing", mul_sat(top, 0), 0},
        {"a sum past the top", add_sat(top - 1, 2), top},
        {"a sum to the top", add_sat(top - 1, 1), top},
        {"a sum within", add_sat(top / 2, top / 2), top / 2 * 2},
        {"huge pages for all but a byte", whole_huge_pages(top - 1), top},
        {"huge pages past the last whole one", whole_huge_pages(last_whole_page + 1), top},
        {"huge pages to the last whole one", whole_huge_pages(last_whole_page), last_whole_page},
        {"huge pages for a byte", whole_huge_pages(1), huge_page},
        {"huge pages for none", whole_huge_pages(0), 0},
        {"grids of more cells than there are bytes", grid_bytes(top / 2, 3), top},
        {"grids whose records pass the top", grid_bytes(top / 4, 1), top},
        {"grids whose sum passes the top", grid_bytes(top / 9, 1), top},
        {"curses' screens past the top", curses_reserve(top / 2, 3), top},
        {"curses' line records past the top", curses_reserve(top, 0), top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

// Curses is told, each way, the field's cells and one beyond them as far as
// the window reaches, and never nothing.
TEST(Sizes, CursesIsToldTheFieldsVisiblePartAndALineBeyondIt) {
    struct Case {
        std::size_t window;
        std::size_t field;
        std::size_t told;
    };
    const Case cases[] = {
        {24, 9, 10},  {24, 23, 24},          {24, 24, 24},    {24, 100, 24}, {32767, 9, 10},
        {80, 40, 41}, {65535, 65535, 65535}, {10000, 11, 12}, {0, 9, 1},     {24, 0, 1},
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "a window of " << c.window << ", a field of " << c.field);
        EXPECT_EQ(curses_screen_size(c.window, c.field), c.told);
    }
}

} // namespace

#ifndef MAZE_CORE_ONLY
namespace {

using e2e::large_field_deadline;
using e2e::Outcome;
using e2e::run_game;

// Whether a child forked now reads back what the grids hold: it ends as a
// fault where it has no grids.
bool child_reads_grids() {
    const pid_t child = fork();
    if (child == 0) {
        const bool same = playfield[0] == 'p' && playfield[huge_page] == 'q' &&
                          rendered[0].letter == 'r' && rendered[huge_page].letter == 's';
        _exit(same ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Grids of a huge page or more are left out of a child forked while they
// are kept from forks, and given to one forked after, whole.
TEST(Grids, AreLeftOutOfForksWhileKeptFromThemAndWholeAfter) {
    if (!pty_run::emulator.empty()) {
        GTEST_SKIP() << "the emulator takes no advice on what a fork inherits";
    }
    ASSERT_TRUE(allocate_grids(2 * huge_page));
    playfield[0] = 'p';
    playfield[huge_page] = 'q';
    rendered[0].letter = 'r';
    rendered[huge_page].letter = 's';
    grids_in_forks(false);
    const bool without = child_reads_grids();
    grids_in_forks(true);
    const bool with = child_reads_grids();
    free_grids();
    EXPECT_FALSE(without);
    EXPECT_TRUE(with);
}

// Fields whose bytes pass 32 bits, and on a 32-bit machine wrap to a small
// allocation unless saturated: each is refused with the memory message.
// There without a limit, as no 32-bit process can map them at all; on a
// 64-bit machine, where some could fit, far beyond the test's address-space
// limit.
TEST(Sizes, FieldsWhoseBytesPass32BitsAreRefused) {
    constexpr bool narrow = sizeof(std::size_t) == 4;
    // A 32-bit game runs without a limit.
    const char* why = narrow ? nullptr : e2e::no_address_space_limit();
    if (why != nullptr) {
        GTEST_SKIP() << why;
    }
    struct Case {
        std::vector<std::string> args;
        int width;
        int height;
    };
    const Case cases[] = {
        {{"65535", "65535"}, 65535, 65535},
        {{"-1", "-1"}, 65535, 65535},
        {{"65535", "8193"}, 65535, 8193},
        {{"23170", "23180"}, 23170, 23180},
    };
    e2e::Options options;
    options.address_space = narrow ? 0 : e2e::small_address_space;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string said;
        EXPECT_EQ(run_game(c.args, options, said), Outcome::refused) << said;
        EXPECT_NE(said.find(e2e::no_memory(c.width, c.height)), std::string::npos) << said;
    }
}

// A window of 20000 x 20000, set on the game's terminal alone by stty (the
// test's emulator keeps 80 x 24). The field it gives by default, whose grids
// and curses' screens take some 10 GB, is refused at once with the memory
// message, the terminal untouched, and so is a 14000 x 14000 field, whose
// grids (1.8 GB) fit in 4 GiB, not beside curses' screens of its size
// (3.1 GB): on a 32-bit machine without a limit, as no 32-bit process has
// the addresses; on a 64-bit one, where they could fit, under the test's
// address-space limit. A 30 x 9 field in it has curses take a screen of its
// own size, and plays.
TEST(Sizes, AHugeWindowsOwnFieldIsRefusedAndASmallFieldInItPlays) {
    constexpr bool narrow = sizeof(std::size_t) == 4;
    const std::string huge_window = "stty rows 20000 cols 20000;";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int width;
        int height;
    } refused[] = {
        {"the window's own field", {}, 20000, 20000},
        {"grids that fit only without curses' screens", {"14000", "14000"}, 14000, 14000},
    };
    const char* why = narrow ? nullptr : e2e::no_address_space_limit();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (why != nullptr) {
            break;
        }
        e2e::Options options;
        options.address_space = narrow ? 0 : e2e::small_address_space;
        auto term = e2e::launch(e2e::after_shell(huge_window, c.args), options);
        ASSERT_NE(term, nullptr);
        EXPECT_EQ(e2e::wait_exit(*term, large_field_deadline), status_error);
        EXPECT_EQ(term->output, e2e::as_sent({e2e::no_memory(c.width, c.height)}));
        EXPECT_TRUE(e2e::restored(*term));
    }
    {
        SCOPED_TRACE("a 30 x 9 field");
        auto term = e2e::launch(e2e::after_shell(huge_window, {"30", "9", "5", "60"}));
        ASSERT_NE(term, nullptr);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
            << "status " << term->status << ", "
            << testing::PrintToString(term->output.substr(0, 200));
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        EXPECT_TRUE(e2e::restored(*term));
    }
}

} // namespace
#endif
