// End-to-end tests: the real static maze binary in a pseudo-terminal, its
// screen read through a terminal emulator, keys typed, exit statuses read.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "look.hpp"
#include "maze_rows.hpp"

namespace {

using e2e::Cell;
using e2e::find_all;
using e2e::find_one;
using e2e::Pos;
using e2e::Terminal;

std::unique_ptr<Terminal> start(const std::vector<std::string>& args, int rows = 24, int cols = 80,
                                const std::string& term = e2e::test_term) {
    e2e::Options options;
    options.rows = rows;
    options.cols = cols;
    options.term = term;
    return e2e::launch_game(args, options);
}

// A whole maze is up: one player and one goal, in the rows given.
bool maze_shown(const Terminal& term, int width, int height, int player_row, int goal_row) {
    const auto player = find_one(term, 'P', width, height);
    const auto goal = find_one(term, 'G', width, height);
    return player && goal && player->y == player_row && goal->y == goal_row;
}

// Every cell of the field region shows a game character in its colours.
void expect_maze_colours(const Terminal& term, int width, int height) {
    for (int y = 0; y < height && y < term.rows; ++y) {
        for (int x = 0; x < width && x < term.cols; ++x) {
            const Cell cell = e2e::cell(term, y, x);
            const auto colours = e2e::colours_of(cell.ch);
            ASSERT_TRUE(colours) << "'" << cell.ch << "' at " << x << "," << y;
            EXPECT_EQ(cell.fg, colours->fg) << "'" << cell.ch << "' at " << x << "," << y;
            EXPECT_EQ(cell.bg, colours->bg) << "'" << cell.ch << "' at " << x << "," << y;
        }
    }
}

// The screen shows the top-left of a new maze with holes gaps a row.
void expect_maze_shape(const Terminal& term, int width, int height, int holes, bool upward = true) {
    const maze_rows::Shape shape{static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                 static_cast<std::size_t>(holes), upward};
    EXPECT_EQ(maze_rows::maze_fault(e2e::field_rows(term, width, height), shape), "");
}

TEST(Screen, MazeIsDrawnInItsShapeAndColours) {
    auto term = start({"30", "9", "5", "500"}, 12, 40);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 30, 9, 8, 0); }))
        << testing::PrintToString(e2e::screen_text(*term));
    expect_maze_shape(*term, 30, 9, 6);
    expect_maze_colours(*term, 30, 9);
    // Beyond the field nothing is drawn.
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (x >= 30 || y >= 9) {
                EXPECT_EQ(e2e::cell(*term, y, x).ch, ' ') << x << "," << y;
            }
            EXPECT_NE(e2e::cell(*term, y, x).bg, look::border_bg)
                << "nothing is drawn in the border pair";
        }
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Screen, WithoutArgumentsTheMazeFillsTheTerminal) {
    auto term = start({}, 24, 80);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 80, 24, 23, 0); }))
        << testing::PrintToString(e2e::screen_text(*term));
    expect_maze_shape(*term, 80, 24, 2);
    expect_maze_colours(*term, 80, 24);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Screen, LinesAndColumnsInTheEnvironmentGiveTheDefaultSize) {
    // curses takes LINES and COLUMNS before the window's own size.
    e2e::Options options;
    options.rows = 24;
    options.cols = 80;
    options.env.emplace_back("LINES", "9");
    options.env.emplace_back("COLUMNS", "30");
    auto term = e2e::launch_game({"5"}, options);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 30, 9, 8, 0); }))
        << testing::PrintToString(e2e::screen_text(*term));
    expect_maze_shape(*term, 30, 9, 6);
    EXPECT_EQ(e2e::count_on_screen(*term, wall_char, 80, 24),
              e2e::count_on_screen(*term, wall_char, 30, 9))
        << "a wall beyond the 30 x 9 field";
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Screen, FieldLargerThanTheTerminalIsDrawnClipped) {
    // No holes: solid walls, the goal at the top-left, the player far below.
    auto term = start({"100", "41", "200", "500"}, 11, 30);
    const std::vector<std::string> field = e2e::solid_walls(100, 41);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
    for (int y = 0; y < 11; ++y) {
        EXPECT_EQ(e2e::row_text(*term, y), field[static_cast<size_t>(y)].substr(0, 30))
            << "row " << y;
    }
    expect_maze_colours(*term, 30, 11);
    const Cell corner = e2e::cell(*term, 10, 29);
    EXPECT_EQ(corner.ch, wall_char);
    EXPECT_EQ(corner.bg, look::colours_of(wall_char)->bg);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Screen, HiddenPartOfTheFieldIsStillPlayed) {
    // Wider than the terminal, without holes: the player walks along the
    // corridor above the start, out of sight and part of the way back.
    auto term = start({"100", "9", "200", "500"}, 11, 30);
    std::vector<std::string> field = e2e::solid_walls(100, 9);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
    e2e::type(*term, std::string("w").append(60, 'd'));
    field[8][0] = ' ';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << "the player is out of sight\n"
        << testing::PrintToString(e2e::screen_text(*term));
    // From column 60, 35 steps back lead to column 25, in sight again.
    e2e::type(*term, std::string(35, 'a'));
    field[7][25] = 'P';
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_FALSE(term->exited);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Play, FourKeysWalkAndWallsAndEdgesBlock) {
    auto term = start({"30", "9", "5", "500"}, 12, 40);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 30, 9, 8, 0); }));
    Pos at = *find_one(*term, 'P', 30, 9);
    const auto expect_at = [&](const std::string& keys, Pos where) {
        e2e::type(*term, keys);
        const bool arrived = e2e::wait_settled(*term, [&] {
            const auto player = find_one(*term, 'P', 30, 9);
            return player && *player == where;
        });
        EXPECT_TRUE(arrived) << "after \"" << keys << "\" expected " << where.x << "," << where.y
                             << "\n"
                             << testing::PrintToString(e2e::screen_text(*term));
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
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Play, ReachingTheGoalBuildsTheNextMazeTheOtherWayUp) {
    auto term = start({"30", "9", "5", "500"}, 12, 40);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 30, 9, 8, 0); }));
    for (int journey = 0; journey < 3; ++journey) {
        SCOPED_TRACE(journey);
        const std::string keys = maze_rows::route(e2e::field_rows(*term, 30, 9));
        ASSERT_FALSE(keys.empty()) << testing::PrintToString(e2e::screen_text(*term));
        e2e::type(*term, keys);
        // Upward journeys end at the top; the next maze starts there.
        const bool upward = journey % 2 == 0;
        ASSERT_TRUE(e2e::wait_settled(*term, [&] {
            return maze_shown(*term, 30, 9, upward ? 0 : 8, upward ? 8 : 0);
        })) << testing::PrintToString(e2e::screen_text(*term));
        expect_maze_shape(*term, 30, 9, 6, !upward);
        expect_maze_colours(*term, 30, 9);
        EXPECT_FALSE(term->exited);
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(Exit, QuitRestoresTheTerminal) {
    auto term = start({"20", "5", "5", "100"}, 10, 30);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 20, 5, 4, 0); }));
    EXPECT_TRUE(term->altscreen);
    e2e::type(*term, "Qq");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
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
        {"the goal", "w", 4},
        // Walked right and back, played but not shown, the walk does not
        // end it; the goal then does.
        {"a walk and back to the goal", "dddsaaaw", 4},
        // Unplayed, the first "w" would reach the goal.
        {"a wall off the start", "dddwq", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto term = start({"10", "2", "40", "500", "-n"}, 10, 30);
        ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term); }));
        e2e::type(*term, c.keys);
        bool stayed_blank = true;
        ASSERT_TRUE(e2e::wait_until(*term, [&] {
            stayed_blank = stayed_blank && find_all(*term, ' ', 30, 10).size() == 300;
            return term->exited;
        }));
        EXPECT_EQ(term->status, c.status);
        EXPECT_TRUE(stayed_blank);
        EXPECT_FALSE(e2e::ever_sent(*term, '#')) << "nothing of the maze was drawn";
        EXPECT_TRUE(e2e::restored(*term));
    }
}

TEST(Exit, FifthArgumentOtherThanDashNKeepsDrawing) {
    // Only "-n" itself: not in capitals, not with a blank before it.
    for (const char* fifth : {"-N", " -n"}) {
        SCOPED_TRACE(fifth);
        auto term = start({"10", "2", "40", "500", fifth}, 10, 30);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 10, 2, 1, 0); }));
        // The goal now builds the next maze instead of ending the game.
        e2e::type(*term, "w");
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 10, 2, 0, 1); }));
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), 0);
    }
}

TEST(FrameLoop, QueuedKeysAreTakenOneAFrameAtTheFrameRate) {
    // Solid walls: "w" leaves the start for the corridor above, and each "d"
    // is then one more step along it.
    constexpr int fps = 20;
    constexpr e2e::milliseconds frame{1000 / fps};
    auto term = start({"30", "9", "200", std::to_string(fps)}, 12, 40);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::shows_field(*term, e2e::solid_walls(30, 9));
    })) << testing::PrintToString(e2e::screen_text(*term));
    const std::string keys = std::string("w").append(12, 'd');
    const int all_steps = static_cast<int>(keys.size());
    const auto steps_shown = [&] {
        const auto player = find_one(*term, 'P', 30, 9);
        return player ? 8 - player->y + player->x : -1;
    };
    const auto typed = e2e::Clock::now();
    e2e::type(*term, keys);
    // A key read in the first frame after typing, one more in each frame
    // after it: never more steps than frames begun, each at least a frame
    // time after the one before.
    long most_ahead = -1;
    ASSERT_TRUE(e2e::wait_until(*term, [&] {
        const int steps = steps_shown();
        const auto frames_begun = (e2e::Clock::now() - typed) / frame + 1;
        most_ahead = std::max(most_ahead, static_cast<long>(steps - frames_begun));
        return steps == all_steps;
    })) << testing::PrintToString(e2e::screen_text(*term));
    const auto elapsed = e2e::Clock::now() - typed;
    EXPECT_LE(most_ahead, 0) << "steps shown ahead of the frames begun";
    EXPECT_GE(elapsed, (all_steps - 1) * frame)
        << std::chrono::duration_cast<e2e::milliseconds>(elapsed).count() << " ms for " << all_steps
        << " steps at " << fps << " frames a second";
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(FrameLoop, QuitWaitsItsTurnBehindTheKeysTypedBeforeIt) {
    // Solid walls, as above: "w" and then each "d" is a step, one a frame;
    // the "q" typed behind them ends the game only in the frame after the
    // last step's, not as it arrives.
    constexpr int fps = 20;
    constexpr e2e::milliseconds frame{1000 / fps};
    auto term = start({"30", "9", "200", std::to_string(fps)}, 12, 40);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::shows_field(*term, e2e::solid_walls(30, 9));
    })) << testing::PrintToString(e2e::screen_text(*term));
    const std::string steps = std::string("w").append(12, 'd');
    const auto typed = e2e::Clock::now();
    e2e::type(*term, steps + "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
    const auto elapsed = e2e::Clock::now() - typed;
    EXPECT_GE(elapsed, static_cast<int>(steps.size()) * frame)
        << std::chrono::duration_cast<e2e::milliseconds>(elapsed).count() << " ms for "
        << steps.size() << " steps and q at " << fps << " frames a second";
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(FrameLoop, KeysTypedFarAheadAreEachTakenInTurn) {
    // More keys than the terminal's input queue holds (a few KB), typed at
    // once: the first 20000 step to and fro in sight, so the game paints
    // while they wait; then 20000 steps right out of sight along the corridor
    // of a field without holes, and all but 10 of them back. One key lost
    // anywhere leaves the player elsewhere.
    constexpr int width = 20005;
    auto term = start({std::to_string(width), "2", "65535", "65535"}, 24, 80);
    std::vector<std::string> field = e2e::solid_walls(width, 2);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
        << testing::PrintToString(e2e::screen_text(*term));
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
                        << testing::PrintToString(e2e::screen_text(*term));
    EXPECT_FALSE(term->exited);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), 0);
}

TEST(FrameLoop, EachStartSeedsTheMazesFromTheTime) {
    // Many holes a row, so that two seeds giving the same maze is out of
    // the question.
    const auto first_maze = [](bool then_wait_a_second) {
        auto term = start({"60", "21", "4", "60"}, 24, 80);
        EXPECT_TRUE(e2e::wait_settled(*term, [&] { return maze_shown(*term, 60, 21, 20, 0); }));
        const std::vector<std::string> maze = e2e::screen_text(*term);
        // The game has seeded by now; the next start falls in a later second.
        const std::time_t seeded_by = std::time(nullptr);
        if (then_wait_a_second) {
            EXPECT_TRUE(e2e::wait_until(*term, [&] { return std::time(nullptr) > seeded_by; }));
        }
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), 0);
        return maze;
    };
    const std::vector<std::string> first = first_maze(true);
    const std::vector<std::string> second = first_maze(false);
    EXPECT_NE(first, second) << testing::PrintToString(first);
}

} // namespace
