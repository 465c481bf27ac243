// The one reset of the game state, which every test fixture, the fuzz target
// and the generation benchmark call before they set up a game of their own:
// no grids, the settings at their defaults and the play state at 0, as the
// game starts. What the front end has caught up on is its own and needs no
// reset: new grids make it redo the whole field. Beside it, grids had as the
// game has them, past its memory check, and the unit tests' two ways of
// looking at the playfield: laid out by hand, and read as rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game.hpp"
#include "grids.hpp"
#include "memory.hpp"

inline void reset_game() {
    free_grids();
    SCR_X = 0;
    SCR_Y = 0;
    Hole_Div = default_hole_div;
    FPS = default_fps;
    Quit_on_pass = 0;
    player_x = 0;
    player_y = 0;
    goal_x = 0;
    goal_y = 0;
    orient = 0;
    rng_tmp = 0;
    inchar = 0;
    inputs_tmp = 0;
}

// The playfield as rows of characters, as maze_rows.hpp reads them.
inline std::vector<std::string> playfield_rows() {
    std::vector<std::string> rows;
    for (std::size_t y = 0; y < SCR_Y; ++y) {
        rows.emplace_back(playfield + y * SCR_X, SCR_X);
    }
    return rows;
}

// Grids for a width x height field; false when they cannot be had.
inline bool new_field(std::uint16_t width, std::uint16_t height) {
    SCR_X = width;
    SCR_Y = height;
    return allocate_grids(cell_count());
}

// Grids for the SCR_X x SCR_Y field as the game has them: allocated only
// when, by the start check's rule, they fit with reserve bytes more (for
// curses' screens) in the figures the game's probe reads from places; false,
// with no grids, when they do not fit or cannot be had.
inline bool fitted_field(std::size_t reserve = 0, const MemoryPlaces& places = {}) {
    free_grids();
    MemoryFigures memory;
    measure_memory(memory, places);
    return grids_fit_in(SCR_X, SCR_Y, reserve, memory.usable, memory.mapping) &&
           allocate_grids(cell_count());
}

// Grids for a hand-made playfield, laid out, the player put where its "P"
// is; false when the grids cannot be had.
inline bool load_playfield(const std::vector<std::string>& layout) {
    if (!new_field(static_cast<std::uint16_t>(layout.empty() ? 0 : layout[0].size()),
                   static_cast<std::uint16_t>(layout.size()))) {
        return false;
    }
    for (std::size_t y = 0; y < layout.size(); ++y) {
        for (std::size_t x = 0; x < layout[y].size(); ++x) {
            playfield[y * SCR_X + x] = layout[y][x];
            if (layout[y][x] == player_char) {
                player_x = static_cast<std::uint16_t>(x);
                player_y = static_cast<std::uint16_t>(y);
            }
        }
    }
    return true;
}
