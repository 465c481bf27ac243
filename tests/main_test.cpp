// The game's driver end to end: the real binary in a pseudo-terminal, its
// screen read through a terminal emulator. The frame loop as played: keys,
// walls and edges, the goal and the next maze, "-n" mode, the frame rate, a
// quit behind queued keys, keys typed far ahead, the seed, the way out
// that gives the terminal back and the grids up, and a start whose curses
// fails after the start check let it through. Which start is refused is
// start_check_test's; that each source of its facts reaches it, with the
// message alone, is the tests of that source's file.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"
#include "maze_rows.hpp"
#include "temp_dir.hpp"

namespace {

TEST(Play, FourKeysWalkAndWallsAndEdgesBlock) {
    auto term = e2e::launch_game({"30", "9", "5", "500"}, e2e::Options{12, 40});
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_shown(*term, 30, 9, 8, 0); }));
    e2e::Pos at = *e2e::find_one(*term, 'P', 30, 9);
    const auto expect_at = [&](const std::string& keys, e2e::Pos where) {
        e2e::type(*term, keys);
        const bool arrived = e2e::wait_settled(*term, [&] {
            const auto player = e2e::find_one(*term, 'P', 30, 9);
            return player && *player == where;
        });
        EXPECT_TRUE(arrived) << "after \"" << keys << "\" expected " << where.x << "," << where.y
                             << "\n"
                             << e2e::screen_print(*term);
        at = where;
        return arrived;
    };
    const auto floor = [&](int x, int y) { return e2e::cell(*term, y, x).ch == ' '; };

    // The bottom edge blocks "s"; the corridor above is always open.
    ASSERT_TRUE(expect_at("sw", {at.x, 7}));
    EXPECT_TRUE(floor(at.x, 8)) << "the cell left behind is floor again";
    // Along the corridor and back.
    if (at.x > 0) {
        ASSERT_TRUE(expect_at("a", {at.x - 1, 7}));
        ASSERT_TRUE(expect_at("d", {at.x + 1, 7}));
    } else {
        ASSERT_TRUE(expect_at("d", {1, 7}));
        ASSERT_TRUE(expect_at("a", {0, 7}));
    }
    // Walk to each end: the left and right edges block.
    ASSERT_TRUE(expect_at(std::string(static_cast<size_t>(at.x), 'a') + "a", {0, 7}));
    ASSERT_TRUE(expect_at(std::string(29, 'd') + "d", {29, 7}));
    // A wall above blocks "w"; a gap lets the player through and back.
    int wall = -1;
    int gap = -1;
    for (int x = 29; x >= 0; --x) {
        (floor(x, 6) ? gap : wall) = x;
    }
    ASSERT_GE(wall, 0);
    ASSERT_GE(gap, 0);
    ASSERT_TRUE(
        expect_at(std::string(static_cast<size_t>(29 - wall), 'a') + "w" + (wall > 0 ? "a" : "d"),
                  {wall > 0 ? wall - 1 : 1, 7}));
    const std::string to_gap = at.x < gap ? std::string(static_cast<size_t>(gap - at.x), 'd')
                                          : std::string(static_cast<size_t>(at.x - gap), 'a');
    ASSERT_TRUE(expect_at(to_gap + "w", {gap, 6}));
    ASSERT_TRUE(expect_at("s", {gap, 7}));
    // Capitals and stray bytes do nothing; the next real key still counts.
    ASSERT_TRUE(expect_at(std::string("WASDx\x1b[A") + (gap > 0 ? "a" : "d"),
                          {gap > 0 ? gap - 1 : gap + 1, 7}));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

TEST(Play, ReachingTheGoalBuildsTheNextMazeTheOtherWayUp) {
    auto term = e2e::launch_game({"30", "9", "5", "500"}, e2e::Options{12, 40});
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_shown(*term, 30, 9, 8, 0); }));
    for (int journey = 0; journey < 3; ++journey) {
        SCOPED_TRACE(journey);
        const std::string keys = maze_rows::route(e2e::field_rows(*term, 30, 9));
        ASSERT_FALSE(keys.empty()) << e2e::screen_print(*term);
        e2e::type(*term, keys);
        // Upward journeys end at the top; the next maze starts there.
        const bool upward = journey % 2 == 0;
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return e2e::maze_shown(*term, 30, 9, upward ? 0 : 8, upward ? 8 : 0);
        })) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::maze_on_screen(*term, 30, 9, 6, !upward)) << e2e::screen_print(*term);
        EXPECT_TRUE(e2e::coloured_as_the_game_draws(*term, 30, 9));
        EXPECT_FALSE(term->exited);
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

TEST(Exit, QuitRestoresTheTerminal) {
    auto term = e2e::launch_game({"20", "5", "5", "100"}, e2e::Options{10, 30});
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_shown(*term, 20, 5, 4, 0); }));
    EXPECT_TRUE(term->altscreen);
    e2e::type(*term, "Qq");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(Exit, NoDrawModeDrawsNothingAndEndsAtTheGoalWithFour) {
    // No holes: the goal at (0, 0) right above the player at (0, 1), a solid
    // wall right of the goal.
    struct Case {
        const char* what;
        std::string keys;
        int status;
    };
    const Case cases[] = {
        {"the goal", "w", status_goal},
        // Walked right and back, played but not shown, the walk does not
        // end it; the goal then does.
        {"a walk and back to the goal", "dddsaaaw", status_goal},
        // Unplayed, the first "w" would reach the goal.
        {"a wall off the start", "dddwq", status_quit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto term = e2e::launch_game({"10", "2", "40", "500", "-n"}, e2e::Options{10, 30});
        ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term); }));
        e2e::type(*term, c.keys);
        bool stayed_blank = true;
        ASSERT_TRUE(e2e::wait_until(*term, [&] {
            stayed_blank = stayed_blank && e2e::find_all(*term, ' ', 30, 10).size() == 300;
            return term->exited;
        }));
        EXPECT_EQ(term->status, c.status);
        EXPECT_TRUE(stayed_blank);
        EXPECT_FALSE(e2e::ever_sent(*term, '#')) << "nothing of the maze was drawn";
        EXPECT_TRUE(e2e::restored(*term));
    }
}

// The walk the two tests below time: a 30 x 9 field of solid walls at 20
// frames a second, shown whole, where "w" leaves the start for the corridor
// above and each "d" is then one more step along it.
constexpr int walk_fps = 20;
constexpr e2e::milliseconds walk_frame{1000 / walk_fps};
const std::string walk_keys = std::string("w").append(12, 'd');

std::unique_ptr<e2e::Terminal> launch_walk() {
    auto term =
        e2e::launch_game({"30", "9", "200", std::to_string(walk_fps)}, e2e::Options{12, 40});
    EXPECT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::shows_field(*term, e2e::solid_walls(30, 9));
    })) << e2e::screen_print(*term);
    return term;
}

TEST(FrameLoop, QueuedKeysAreTakenOneAFrameAtTheFrameRate) {
    auto term = launch_walk();
    ASSERT_FALSE(testing::Test::HasFailure());
    const int all_steps = static_cast<int>(walk_keys.size());
    const auto steps_shown = [&] {
        const auto player = e2e::find_one(*term, 'P', 30, 9);
        return player ? 8 - player->y + player->x : -1;
    };
    const auto typed = e2e::Clock::now();
    e2e::type(*term, walk_keys);
    // A key read in the first frame after typing, one more in each frame
    // after it: never more steps than frames begun, each at least a frame
    // time after the one before.
    long most_ahead = -1;
    ASSERT_TRUE(e2e::wait_until(*term, [&] {
        const int steps = steps_shown();
        const auto frames_begun = (e2e::Clock::now() - typed) / walk_frame + 1;
        most_ahead = std::max(most_ahead, static_cast<long>(steps - frames_begun));
        return steps == all_steps;
    })) << e2e::screen_print(*term);
    const auto elapsed = e2e::Clock::now() - typed;
    EXPECT_LE(most_ahead, 0) << "steps shown ahead of the frames begun";
    EXPECT_GE(elapsed, (all_steps - 1) * walk_frame)
        << std::chrono::duration_cast<e2e::milliseconds>(elapsed).count() << " ms for " << all_steps
        << " steps at " << walk_fps << " frames a second";
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

// The "q" typed behind the walk ends the game only in the frame after the
// last step's, not as it arrives.
TEST(FrameLoop, QuitWaitsItsTurnBehindTheKeysTypedBeforeIt) {
    auto term = launch_walk();
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto typed = e2e::Clock::now();
    e2e::type(*term, walk_keys + "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    const auto elapsed = e2e::Clock::now() - typed;
    EXPECT_GE(elapsed, static_cast<int>(walk_keys.size()) * walk_frame)
        << std::chrono::duration_cast<e2e::milliseconds>(elapsed).count() << " ms for "
        << walk_keys.size() << " steps and q at " << walk_fps << " frames a second";
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(FrameLoop, KeysTypedFarAheadAreEachTakenInTurn) {
    // More keys than the terminal's input queue holds (a few KB), typed at
    // once: the first 20000 step to and fro in sight, so the game paints
    // while they wait; then 20000 steps right out of sight along the corridor
    // of a field without holes, and all but 10 of them back. One key lost
    // anywhere leaves the player elsewhere.
    constexpr int width = 20005;
    auto term = e2e::launch_game({std::to_string(width), "2", "65535", std::to_string(fastest_fps)},
                                 e2e::Options{24, 80});
    std::vector<std::string> field = e2e::solid_walls(width, 2);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << e2e::screen_print(*term);
    std::string keys;
    for (int i = 0; i < 10000; ++i) {
        keys += "da";
    }
    keys.append(20000, 'd').append(19990, 'a');
    e2e::type(*term, keys);
    field[1][0] = ' ';
    field[1][10] = 'P';
    const bool walked = e2e::wait_settled(
        *term, [&] { return !e2e::typing(*term) && e2e::shows_field(*term, field); },
        e2e::milliseconds{40000});
    EXPECT_TRUE(walked) << term->sent << " of " << keys.size() << " keys typed\n"
                        << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
}

TEST(FrameLoop, EachStartSeedsTheMazesFromTheTime) {
    // Many holes a row, so that two seeds giving the same maze is out of
    // the question.
    const auto first_maze = [](bool then_wait_a_second) {
        auto term = e2e::launch_game({"60", "21", "4", "60"}, e2e::Options{24, 80});
        EXPECT_TRUE(
            e2e::wait_settled(*term, [&] { return e2e::maze_shown(*term, 60, 21, 20, 0); }));
        const std::vector<std::string> maze = e2e::screen_text(*term);
        // The game has seeded by now; the next start falls in a later second.
        const std::time_t seeded_by = std::time(nullptr);
        if (then_wait_a_second) {
            EXPECT_TRUE(e2e::wait_until(*term, [&] { return std::time(nullptr) > seeded_by; }));
        }
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit);
        return maze;
    };
    const std::vector<std::string> first = first_maze(true);
    const std::vector<std::string> second = first_maze(false);
    EXPECT_NE(first, second) << testing::PrintToString(first);
}

// The terminal description read by the start check can be gone by the time
// curses loads it: here it is removed while the game, started in the
// background, waits to be brought to the foreground. Curses then cannot
// start, and the game is refused for what it finds then, with its message
// and status 1, never an empty line and status 0; nothing is drawn.
TEST(Exit, CursesFailingAfterTheStartCheckIsRefusedWithItsReason) {
    const TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string directory = scratch.path.string();
    std::filesystem::create_directory(directory + "/x");
    const std::string description = directory + "/x/" + e2e::test_term;
    std::filesystem::copy_file(std::string(E2E_TERMINFO) + "/x/" + e2e::test_term, description);
    // A shell with job control starts the game in the background, where it
    // stops itself, removes the description once it has, and brings it back.
    const std::string script = "set -m; \"$0\" \"$@\" & "
                               "while [ \"$(cut -d ' ' -f 3 /proc/$!/stat)\" != T ]; do "
                               "sleep 0.01; done; rm \"$DESCRIPTION_FILE\"; fg >/dev/null";
    std::vector<std::string> argv{"/bin/sh", "-c", script};
    const std::vector<std::string> game = e2e::game_command();
    argv.insert(argv.end(), game.begin(), game.end());
    argv.insert(argv.end(), {"30", "9", "5", "60"});
    e2e::Options options;
    options.env.emplace_back("TERMINFO", directory);
    options.env.emplace_back("DESCRIPTION_FILE", description);
    auto term = e2e::launch(argv, options);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(e2e::wait_exit(*term), status_error) << testing::PrintToString(term->output);
    EXPECT_NE(term->output.find(e2e::as_sent({e2e::unknown_terminal(e2e::test_term)})),
              std::string::npos)
        << testing::PrintToString(term->output);
    EXPECT_EQ(term->output.find("\x1b[?1049h"), std::string::npos)
        << testing::PrintToString(term->output);
}

// The leak check that every run of a sanitizer build ends with must see the
// blocks that only a global points to: without the suppressions, curses' own
// are reported and the status says so.
TEST(Leaks, TheLeakCheckSeesBlocksHeldOnlyByGlobals) {
    if (!e2e::sanitized) {
        GTEST_SKIP() << "only a sanitizer build checks for leaks";
    }
    e2e::Options options;
    options.env.emplace_back("LSAN_OPTIONS", "use_globals=0:fast_unwind_on_malloc=0");
    auto term = e2e::launch_game({"30", "9", "5", "60"}, options);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }));
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), e2e::leak_status);
    EXPECT_NE(term->output.find("LeakSanitizer: detected memory leaks"), std::string::npos);
}

} // namespace
