// Unit tests of the game model: generation under a seeded generator and the
// rules of motion. No terminal is involved; rendering has its tests in
// render_test.cpp, the command line in command_line_test.cpp and the memory
// probe in memory_test.cpp.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "game_reset.hpp"
#include "maze_rows.hpp"

namespace {

using Rows = std::vector<std::string>;

// The first values of the C library's generator after srand(1).
constexpr int seed_one[] = {1804289383, 846930886,  1681692777, 1714636915, 1957747793,
                            424238335,  719885386,  1649760492, 596516649,  1189641421,
                            1025202362, 1350490027, 783368690,  1102520059};

// Each test puts the model's global state into a known condition, drives it through generate_maze
// or handle_key, and compares the globals and the rows read back with expected values. The model
// is shared by all tests, so the fixture resets it before each one and frees the grids afterwards.
// Generation tests make a field, set the divisor and orientation where the defaults don't serve,
// seed std::rand, generate, then look at the layout and at how many numbers were used. Motion
// tests load a drawn layout and send one key at a time through inchar. The mazes worked by hand
// hold only where the C library's rand gives the sequence in seed_one.
class Model : public ::testing::Test {
protected:
    void SetUp() override { reset_game(); }
    void TearDown() override { free_grids(); }

    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
    // calling test carries on and its later checks fail as well.
    static void field(std::uint16_t width, std::uint16_t height) {
        ASSERT_TRUE(new_field(width, height));
    }

    static Rows rows() { return playfield_rows(); }

    static void load(const Rows& layout) { ASSERT_TRUE(load_playfield(layout)); }

    // How many numbers a call used: the position of the next one in the
    // sequence that srand(seed) starts.
    static std::size_t draws_used(unsigned seed) {
        // Taking one more number marks where the code under test stopped. After reseeding, the
        // index of that number equals the count used before it: if two were used, the third is
        // found at n = 2. The seed must be the one set just before the measured call, and the
        // generator is left just past the match.
        const int next = std::rand();
        std::srand(seed);
        for (std::size_t n = 0; n < 100000; ++n) {
            if (std::rand() == next) {
                return n;
            }
        }
        // The largest size_t matches no expected count, so a sequence that is never found fails
        // the comparison.
        return static_cast<std::size_t>(-1);
    }
};

TEST_F(Model, RandomIntCoversBothBoundsInclusive) {
    std::srand(1);
    EXPECT_EQ(randomInt(0, 4), seed_one[0] % 5);
    EXPECT_EQ(randomInt(10, 12), 10 + seed_one[1] % 3);
    EXPECT_EQ(randomInt(3, 3), 3);
    // Three calls must have used three numbers, so randomInt(3, 3) draws one even though its
    // result is fixed. The values above are 1804289383 % 5 = 3 and 10 + 846930886 % 3 = 11.
    EXPECT_EQ(std::rand(), seed_one[3]);
}

// Worked on paper from seed_one, 5 x 3 with two holes a row:
// row 0 draws 3, 1 (goal on 1); row 1 draws 2, 0; row 2 draws 3, 0 (player on 0).
TEST_F(Model, HandWorkedMazesFromSeedOne) {
    field(5, 3);
    Hole_Div = 2;
    std::srand(1);
    generate_maze();
    // Row 1 uses its two draws although it ends up as an open corridor. The last draw of a row
    // gives the column of the piece on it, and the last draw of all, 0, stays in rng_tmp.
    EXPECT_EQ(rows(), (Rows{"#G# #", "     ", "P## #"}));
    EXPECT_EQ(goal_x, 1);
    EXPECT_EQ(goal_y, 0);
    EXPECT_EQ(player_x, 0);
    EXPECT_EQ(player_y, 2);
    EXPECT_EQ(rng_tmp, 0);
    EXPECT_EQ(std::rand(), seed_one[6]) << "exactly H x n = 6 draws";

    // Next maze the other way up, rng_tmp carried on: row 0 draws 1, 2
    // (player on 2); row 1 draws 4, 1; row 2 draws 2, 2 (goal on 2).
    std::srand(1);
    // The check above took the seventh number itself, so the sequence is restarted and the six
    // already used are skipped. The second maze then begins at seed_one[6].
    for (int i = 0; i < 6; ++i) {
        std::rand();
    }
    orient = 1;
    generate_maze();
    // Row 2 draws column 2 twice, which leaves one gap instead of two: the hole count is an upper
    // limit on distinct gaps.
    EXPECT_EQ(rows(), (Rows{"# P##", "     ", "##G##"}));
    EXPECT_EQ(player_x, 2);
    EXPECT_EQ(player_y, 0);
    EXPECT_EQ(goal_x, 2);
    EXPECT_EQ(goal_y, 2);
    EXPECT_EQ(std::rand(), seed_one[12]);
}

TEST_F(Model, EachMazeUsesHeightTimesHoleCountDraws) {
    struct Case {
        std::uint16_t width, height, divisor;
        std::size_t draws;
    };
    // The count is height times the whole part of width / divisor: 7 / 3 gives 2 holes, times 5
    // rows is 10, while 39 / 40 gives none. A zero width or height also gives none.
    const Case cases[] = {
        {80, 24, 40, 48}, {80, 24, 20, 96}, {7, 5, 3, 10}, {39, 4, 40, 0},
        {1, 1, 1, 1},     {0, 5, 1, 0},     {5, 0, 1, 0},  {300, 2, 1, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " / " << c.divisor);
        field(c.width, c.height);
        Hole_Div = c.divisor;
        std::srand(7);
        generate_maze();
        EXPECT_EQ(draws_used(7), c.draws);
    }
}

TEST_F(Model, MazesHaveCorridorsAndGappedWallsWithOneGoalAndOnePlayer) {
    struct Case {
        std::uint16_t width, height, divisor;
    };
    // Even heights end on a corridor row and odd ones on a wall row, so the bottom piece is tried
    // on both kinds.
    const Case cases[] = {{80, 24, 40}, {31, 9, 5}, {2, 2, 1}, {200, 51, 3}};
    for (const Case& c : cases) {
        for (std::uint16_t o = 0; o < 2; ++o) {
            for (unsigned seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << c.width << "x" << c.height << " orient " << o << " seed " << seed);
                field(c.width, c.height);
                Hole_Div = c.divisor;
                orient = o;
                std::srand(seed);
                generate_maze();
                const Rows maze = rows();
                const std::size_t holes = c.width / c.divisor;
                // maze_fault answers with an empty string when the layout fits the given size,
                // hole count and orientation; otherwise its text appears in the failure message.
                EXPECT_EQ(maze_rows::maze_fault(maze, {c.width, c.height, holes, o == 0}), "");
                const std::uint16_t bottom = static_cast<std::uint16_t>(c.height - 1);
                EXPECT_EQ(goal_y, o == 0 ? 0 : bottom);
                EXPECT_EQ(player_y, o == 0 ? bottom : 0);
                EXPECT_EQ(maze[goal_y][goal_x], goal_char);
                EXPECT_EQ(maze[player_y][player_x], player_char);
            }
        }
    }
}

TEST_F(Model, OddHeightPutsTheBottomPieceInAGapOfTheLastWallRow) {
    for (std::uint16_t o = 0; o < 2; ++o) {
        SCOPED_TRACE(o);
        field(40, 5);
        Hole_Div = 10;
        orient = o;
        std::srand(3);
        generate_maze();
        const Rows maze = rows();
        const char bottom_piece = o == 0 ? player_char : goal_char;
        // With walls on rows 0, 2 and 4, the last row is a wall row. Four draws over 40 columns
        // can't open it completely, so wall characters must remain beside the piece.
        EXPECT_EQ(maze[4].find(bottom_piece), o == 0 ? player_x : goal_x);
        EXPECT_NE(maze[4].find(wall_char), std::string::npos) << "row 4 is a wall row";
    }
}

TEST_F(Model, OneRowHighThePlayerReplacesTheGoal) {
    for (std::uint16_t o = 0; o < 2; ++o) {
        SCOPED_TRACE(o);
        field(12, 1);
        Hole_Div = 4;
        orient = o;
        std::srand(5);
        generate_maze();
        const std::string row = rows()[0];
        // Top and bottom are the same row here and both pieces take the last hole's column. The
        // player must be the one visible in both orientations, while goal_x and goal_y still name
        // the shared cell.
        EXPECT_EQ(row.find(goal_char), std::string::npos);
        EXPECT_EQ(row[rng_tmp], player_char);
        EXPECT_EQ(player_x, rng_tmp);
        EXPECT_EQ(goal_x, rng_tmp);
        EXPECT_EQ(player_y, 0);
        EXPECT_EQ(goal_y, 0);
    }
}

TEST_F(Model, NoHolesPlacesBothPiecesOnTheColumnLeftInRngTmp) {
    // Never drawn: column 0, over solid wall.
    field(10, 4);
    // Divisor, orientation and rng_tmp are not set here, so the expected rows depend on what
    // reset_game leaves: a divisor above 10, the goal on top and column 0.
    generate_maze();
    EXPECT_EQ(rows(), (Rows{"G#########", "          ", "##########", "P         "}));

    // After a maze with holes the last hole drawn is kept across mazes.
    Hole_Div = 5;
    std::srand(9);
    generate_maze();
    const std::uint16_t left_over = rng_tmp;
    Hole_Div = 40;
    orient = 1;
    generate_maze();
    EXPECT_EQ(rng_tmp, left_over);
    // Turned over, the player replaces a wall cell in the solid top row, and the goal stands in
    // row 3, which is a corridor.
    std::string top(10, wall_char);
    top[left_over] = player_char;
    std::string bottom(10, blank_char);
    bottom[left_over] = goal_char;
    EXPECT_EQ(rows(), (Rows{top, std::string(10, blank_char), std::string(10, wall_char), bottom}));
    EXPECT_EQ(player_x, left_over);
    EXPECT_EQ(goal_x, left_over);
    EXPECT_EQ(goal_y, 3);
}

// A divisor larger than the width leaves every wall row solid: from four
// rows up one lies between the player and the goal, in either orientation,
// wherever the pieces stand. Two or three rows high, the pieces' own rows
// hold them, with at most a corridor between.
TEST_F(Model, WithoutHolesNoWalkReachesTheGoalFromFourRowsUp) {
    struct Case {
        std::uint16_t width, height, divisor;
        bool reachable;
    };
    const Case cases[] = {{10, 4, 40, false}, {39, 5, 40, false}, {80, 24, 100, false},
                          {1, 9, 2, false},   {10, 2, 40, true},  {10, 3, 40, true}};
    for (const Case& c : cases) {
        for (const std::uint16_t o : {std::uint16_t{0}, std::uint16_t{1}}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << "x" << c.height << " / " << c.divisor << ", orient " << o);
            field(c.width, c.height);
            Hole_Div = c.divisor;
            orient = o;
            // With no draws this column decides where both pieces go. The last one is the far end
            // from the default column 0 and still lies inside the field.
            rng_tmp = static_cast<std::uint16_t>(c.width - 1);
            generate_maze();
            // An empty route means no walk exists. At 10 x 4 the solid row 2 separates the pieces,
            // while at 10 x 3 they stand on rows 0 and 2 with only the corridor between.
            EXPECT_EQ(maze_rows::route(rows()).empty(), !c.reachable)
                << testing::PrintToString(rows());
        }
    }
}

TEST_F(Model, FieldWithoutCellsWritesAndPlacesNothing) {
    const std::uint16_t sizes[][2] = {{0, 0}, {0, 7}, {9, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        field(size[0], size[1]);
        Hole_Div = 1;
        // Five different nonzero values make any write show up, including one that merely sets a
        // position to zero.
        player_x = 3;
        player_y = 4;
        goal_x = 5;
        goal_y = 6;
        rng_tmp = 2;
        std::srand(11);
        generate_maze();
        EXPECT_EQ(player_x, 3);
        EXPECT_EQ(player_y, 4);
        EXPECT_EQ(goal_x, 5);
        EXPECT_EQ(goal_y, 6);
        EXPECT_EQ(rng_tmp, 2);
        EXPECT_EQ(draws_used(11), 0u);
        // The player's position lies outside a field without cells, so each move has to be refused
        // as an ordinary key without effect.
        for (const char key : {'w', 'a', 's', 'd'}) {
            inchar = key;
            EXPECT_EQ(handle_key(), key_none);
        }
    }
}

TEST_F(Model, MovementRule) {
    struct Case {
        const char* what;
        Rows before;
        char key;
        std::uint16_t result;
        Rows after;
    };
    const Rows open = {"   ", " P ", "   "};
    // Reaching the goal is reported without moving the player, so those layouts stay the same. In
    // the left edge case the row above is blank, so a step that wrapped to the end of that row
    // would change the result.
    const Case cases[] = {
        {"up into floor", open, 'w', key_none, {" P ", "   ", "   "}},
        {"left into floor", open, 'a', key_none, {"   ", "P  ", "   "}},
        {"down into floor", open, 's', key_none, {"   ", "   ", " P "}},
        {"right into floor", open, 'd', key_none, {"   ", "  P", "   "}},
        {"up into wall", {" # ", " P ", "   "}, 'w', key_none, {" # ", " P ", "   "}},
        {"left into wall", {"   ", "#P ", "   "}, 'a', key_none, {"   ", "#P ", "   "}},
        {"down into wall", {"   ", " P ", " # "}, 's', key_none, {"   ", " P ", " # "}},
        {"right into wall", {"   ", " P#", "   "}, 'd', key_none, {"   ", " P#", "   "}},
        {"top edge", {" P ", "   "}, 'w', key_none, {" P ", "   "}},
        {"left edge", {"   ", "P  "}, 'a', key_none, {"   ", "P  "}},
        {"bottom edge", {"   ", " P "}, 's', key_none, {"   ", " P "}},
        {"right edge", {"   ", "  P"}, 'd', key_none, {"   ", "  P"}},
        {"down the first column", {"P  ", "   "}, 's', key_none, {"   ", "P  "}},
        {"up the last column", {"   ", "  P"}, 'w', key_none, {"  P", "   "}},
        {"right along the top row", {"P  ", "   "}, 'd', key_none, {" P ", "   "}},
        {"left along the bottom row", {"   ", "  P"}, 'a', key_none, {"   ", " P "}},
        {"goal from below", {" G ", " P "}, 'w', key_goal, {" G ", " P "}},
        {"goal from above", {" P ", " G "}, 's', key_goal, {" P ", " G "}},
        {"goal from the right", {"GP"}, 'a', key_goal, {"GP"}},
        {"goal from the left", {"PG"}, 'd', key_goal, {"PG"}},
        {"quit", open, 'q', key_quit, open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading also sets the player's position from the P in the layout, which handle_key then
        // works from.
        load(c.before);
        inchar = c.key;
        EXPECT_EQ(handle_key(), c.result);
        EXPECT_EQ(rows(), c.after);
        const Rows now = rows();
        EXPECT_EQ(now[player_y][player_x], player_char) << "position names the player's cell";
    }
}

TEST_F(Model, OtherKeysDoNothing) {
    const Rows open = {"   ", " P ", "   "};
    // Upper case, an arrow key's bytes, no key at all (ERR) and a resize.
    const char keys[] = {'W',
                         'A',
                         'S',
                         'D',
                         'Q',
                         27,
                         '[',
                         'A',
                         'x',
                         ' ',
                         0,
                         static_cast<char>(255),
                         static_cast<char>(154)};
    for (const char key : keys) {
        SCOPED_TRACE(static_cast<int>(key));
        // Reloading for each key keeps an unwanted move by one from spoiling the checks of the
        // next.
        load(open);
        inchar = key;
        EXPECT_EQ(handle_key(), key_none);
        EXPECT_EQ(rows(), open);
        EXPECT_EQ(player_x, 1);
        EXPECT_EQ(player_y, 1);
    }
}

// The field ends at its last row and column whatever lies beyond them: here
// a guard row of floor after the grid's last row, inside the allocation, so
// that a step past the edge would move into it rather than be stopped by a
// wall or caught only by the sanitizer.
TEST_F(Model, AStepOffTheBottomRowStaysInTheField) {
    struct Case {
        const char* what;
        Rows field_and_guard; // the last row is the guard
        char key;
    };
    const Case cases[] = {
        {"down from the bottom row", {"   ", " P ", "   "}, 's'},
        {"down from the bottom row's first cell", {"   ", "P  ", "   "}, 's'},
        {"right from the bottom row's last cell", {"   ", "  P", "   "}, 'd'},
        {"down from a field one row high", {" P ", "   "}, 's'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.field_and_guard);
        const Rows before = rows();
        SCR_Y = static_cast<std::uint16_t>(SCR_Y - 1);
        const std::uint16_t x = player_x;
        const std::uint16_t y = player_y;
        inchar = c.key;
        EXPECT_EQ(handle_key(), key_none);
        EXPECT_EQ(player_x, x);
        EXPECT_EQ(player_y, y);
        SCR_Y = static_cast<std::uint16_t>(SCR_Y + 1);
        EXPECT_EQ(rows(), before) << "the guard row is untouched";
    }
}

// The goal brings the next maze the other way up, or under "-n" ends the
// game with orient turned and the field as it was.
TEST_F(Model, TheGoalBringsTheNextMazeTheOtherWayUpOrEndsUnderN) {
    for (const std::uint16_t quit_on_pass : {std::uint16_t{0}, std::uint16_t{1}}) {
        SCOPED_TRACE(quit_on_pass);
        reset_game();
        field(30, 9);
        Hole_Div = 5;
        Quit_on_pass = quit_on_pass;
        std::srand(1);
        generate_maze();
        const Rows first = rows();
        const Seen before = seen_now();
        for (const std::uint16_t turned : {std::uint16_t{1}, std::uint16_t{0}}) {
            EXPECT_EQ(next_maze(), quit_on_pass == 0);
            EXPECT_EQ(orient, turned);
            if (quit_on_pass == 0) {
                EXPECT_TRUE(whole_field_since(before)) << "a new maze";
                EXPECT_EQ(rows()[turned == 1 ? 0 : 8].find(player_char) != std::string::npos, true)
                    << "the player starts at the " << (turned == 1 ? "top" : "bottom");
            } else {
                EXPECT_FALSE(whole_field_since(before));
                EXPECT_EQ(rows(), first);
            }
        }
    }
}

} // namespace
