// Unit tests of rendering: the rendered grid against the playfield, cell by
// cell, after a new field, after keys a frame and after more steps than the
// model's write log keeps. No terminal is involved: the drawing is
// terminal_test.cpp's.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "game_reset.hpp"
#include "look.hpp"

namespace {

using Rows = std::vector<std::string>;

class Render : public ::testing::Test {
protected:
    void SetUp() override { reset_game(); }
    void TearDown() override { free_grids(); }
};

// rendered against a full render of the playfield: every cell's place,
// character and colour.
void expect_rendered_is_playfield() {
    for (std::size_t i = 0; i < cell_count(); ++i) {
        const char letter = playfield[i];
        const std::uint16_t color = look::pair_of(letter);
        ASSERT_EQ(rendered[i].x, i % SCR_X) << "cell " << i;
        ASSERT_EQ(rendered[i].y, i / SCR_X) << "cell " << i;
        ASSERT_EQ(rendered[i].letter, letter) << "cell " << i;
        ASSERT_EQ(rendered[i].color, color) << "cell " << i;
    }
}

TEST_F(Render, ANewFieldRedoesEveryCellAndLeavesTheDirectionAlone) {
    const std::uint16_t widths[] = {1, 15, 16, 17, 250};
    const char letters[] = {' ', '#', 'G', 'P', 'x', '\xff', '\0'};
    for (const std::uint16_t width : widths) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(new_field(width, 5));
        for (std::size_t i = 0; i < cell_count(); ++i) {
            playfield[i] = letters[(i * 7 + i / 3) % sizeof letters];
            rendered[i] = Object{0xdead, 0xbeef, 0x7777, 'z', static_cast<std::uint8_t>(i)};
        }
        render_maze();
        ASSERT_NO_FATAL_FAILURE(expect_rendered_is_playfield());
        for (std::size_t i = 0; i < cell_count(); ++i) {
            ASSERT_EQ(rendered[i].dir, static_cast<std::uint8_t>(i)) << i;
        }
    }
}

// Frames as the game runs them: keys, each followed by a render and what the
// front end does once it has painted, or several keys with no frame drawn
// between them ("|" marks where a frame is drawn).
TEST_F(Render, AfterAnyKeysTheRenderedGridIsThePlayfield) {
    struct Case {
        const char* name;
        Rows layout;
        const char* keys;
    };
    const Rows corridor = {"#####G####", "          ", "##### ####", "    P     "};
    const Case cases[] = {
        {"steps, one a frame", corridor, "d|d|a|a|a|a|w|s|"},
        {"walls and edges in between", corridor, "s|w|a|a|a|a|a|d|w|"},
        {"a step back and forth in one frame", corridor, "da|"},
        {"many steps without a frame", corridor, "dddaaaaaaaadd|d|"},
        {"the goal reached and the next maze drawn", corridor, "d|w|w|w|w|s|a|"},
        {"keys that do nothing", corridor, "x|q|W|\xff|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_playfield(c.layout));
        Hole_Div = 3;
        orient = 0;
        std::srand(5);
        render_maze();
        for (const char* key = c.keys; *key != 0; ++key) {
            if (*key == '|') {
                render_maze();
                ASSERT_NO_FATAL_FAILURE(expect_rendered_is_playfield());
                continue;
            }
            inchar = *key;
            if (handle_key() == key_goal) {
                ASSERT_TRUE(next_maze());
            }
        }
    }
}

// As in "-n" mode: keys are applied and nothing renders, so more cells are
// written than the model keeps; the next render still catches up.
TEST_F(Render, CatchesUpAfterMoreStepsThanTheModelKeeps) {
    ASSERT_TRUE(load_playfield({"          ", "P         "}));
    render_maze();
    inchar = 'd';
    for (std::size_t steps = 0; steps < 7; ++steps) {
        handle_key();
    }
    EXPECT_EQ(player_x, 7);
    render_maze();
    expect_rendered_is_playfield();
}

} // namespace
