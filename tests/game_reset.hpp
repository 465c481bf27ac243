// The one reset of the game state, which every test fixture, the fuzz target
// and the generation benchmark call before they set up a game of their own:
// no grids, the settings at their defaults and the play state at 0, as the
// game starts. What the front end has caught up on is its own and needs no
// reset: new grids make it redo the whole field.
#pragma once

#include "game.hpp"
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
