// The game model: the one game state, maze generation and the rules of
// motion, with the record of what they wrote that the front end catches up
// on. No terminal and no other I/O here; the grids are defined and allocated
// in grids.cpp. Start with generate_maze, then handle_key.
#include <cstdlib>
#include <cstring>

#include "game.hpp"

std::uint16_t SCR_X = 0;
std::uint16_t SCR_Y = 0;
std::uint16_t Hole_Div = default_hole_div;
std::uint16_t FPS = default_fps;
std::uint16_t Quit_on_pass = 0;

std::size_t written_cells[written_capacity] = {};
std::uint64_t cells_written = 0;
// Past the 0 of a reader that has not caught up yet.
std::uint64_t field_version = 1;

std::uint16_t player_x = 0;
std::uint16_t player_y = 0;
std::uint16_t goal_x = 0;
std::uint16_t goal_y = 0;
std::uint16_t orient = 0;
std::uint16_t rng_tmp = 0;

char inchar = 0;
std::uint16_t inputs_tmp = 0;

int randomInt(int lower, int upper) {
    return lower + std::rand() % (upper - lower + 1);
}

void note_new_field() {
    ++field_version;
}

namespace {

void note_written(std::size_t index) {
    written_cells[cells_written % written_capacity] = index;
    ++cells_written;
}

void place_goal(std::size_t row_start, std::uint16_t y) {
    playfield[row_start + rng_tmp] = goal_char;
    goal_x = rng_tmp;
    goal_y = y;
}

void place_player(std::size_t row_start, std::uint16_t y) {
    playfield[row_start + rng_tmp] = player_char;
    player_x = rng_tmp;
    player_y = y;
}

} // namespace

// One pass a row, while the row is in cache: its fill, its holes, then the
// goal or the player. Rows are independent, so the maze and the order of the
// draws are those of filling the whole field first.
void generate_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    note_new_field();
    if (width == 0 || height == 0) {
        return;
    }
    // A divisor of 0 is refused at start-up; here it simply makes no holes.
    const std::size_t holes = Hole_Div == 0 ? 0 : width / Hole_Div;
    const int last_column = static_cast<int>(width) - 1;

    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row_start = y * width;
        std::memset(playfield + row_start, y % 2 == 0 ? wall_char : blank_char, width);
        // Every draw is made, corridor rows included, so a seed always
        // yields the same sequence of mazes.
        for (std::size_t i = 0; i < holes; ++i) {
            rng_tmp = static_cast<std::uint16_t>(randomInt(0, last_column));
            playfield[row_start + rng_tmp] = blank_char;
        }
        // rng_tmp may be left over from a wider field; there is no cell for it.
        if (rng_tmp >= width) {
            continue;
        }
        const auto row = static_cast<std::uint16_t>(y);
        const bool top = y == 0;
        const bool bottom = y == height - 1;
        if (orient == 0) {
            if (top) {
                place_goal(row_start, row);
            }
            if (bottom) {
                place_player(row_start, row);
            }
        } else {
            if (bottom) {
                place_goal(row_start, row);
            }
            if (top) {
                place_player(row_start, row);
            }
        }
    }
}

namespace {

// The movement rule for one step towards (target_x, target_y), which the
// caller has found inside the field.
std::uint16_t step_to(std::size_t target_x, std::size_t target_y) {
    const std::size_t width = SCR_X;
    const std::size_t from = static_cast<std::size_t>(player_y) * width + player_x;
    const std::size_t to = target_y * width + target_x;
    if (playfield[to] == blank_char) {
        playfield[from] = blank_char;
        playfield[to] = player_char;
        note_written(from);
        note_written(to);
        player_x = static_cast<std::uint16_t>(target_x);
        player_y = static_cast<std::uint16_t>(target_y);
        return key_none;
    }
    if (playfield[to] == goal_char) {
        return key_goal;
    }
    return key_none;
}

} // namespace

std::uint16_t handle_key() {
    if (inchar == 'q') {
        return key_quit;
    }
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    const std::size_t x = player_x;
    const std::size_t y = player_y;
    // A player outside the field (a field without cells) has nowhere to go.
    if (x >= width || y >= height) {
        return key_none;
    }
    if (inchar == 'w') {
        return y != 0 ? step_to(x, y - 1) : key_none;
    }
    if (inchar == 'a') {
        return x != 0 ? step_to(x - 1, y) : key_none;
    }
    if (inchar == 's') {
        return y + 1 < height ? step_to(x, y + 1) : key_none;
    }
    if (inchar == 'd') {
        return x + 1 < width ? step_to(x + 1, y) : key_none;
    }
    return key_none;
}

bool next_maze() {
    orient = orient == 0 ? 1 : 0;
    if (Quit_on_pass == 1) {
        return false;
    }
    generate_maze();
    return true;
}
