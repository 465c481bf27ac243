// libFuzzer target over the game model: small settings and a key sequence
// from the input, with the invariants a player relies on checked after every
// key, the rendered grid among them. Built with clang when MAZE_FUZZ is on; the sanitizers catch
// any access outside the grids. Start at LLVMFuzzerTestOneInput.
//
// Input: width, height, hole divisor, orientation, generator seed and the
// first hole column, one byte each, then one byte per key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game.hpp"
#include "game_reset.hpp"
#include "grids.hpp"
#include "look.hpp"

namespace {

constexpr std::size_t header_bytes = 6;
constexpr std::size_t largest_side = 64;
constexpr char movement_keys[] = {'w', 'a', 's', 'd'};

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s (field %ux%u, player %u,%u, goal %u,%u)\n", what,
                     unsigned{SCR_X}, unsigned{SCR_Y}, unsigned{player_x}, unsigned{player_y},
                     unsigned{goal_x}, unsigned{goal_y});
        std::abort();
    }
}

std::size_t index_of(std::size_t x, std::size_t y) {
    return y * SCR_X + x;
}

// Bytes with the top bit set are movement keys, so that mutations walk the
// maze; the others, and the no-key and resize bytes, are typed as they are.
char key_of(std::uint8_t byte) {
    if (byte < 0x80 || byte == 0xff || byte == 0x9a) {
        return static_cast<char>(byte);
    }
    return movement_keys[byte % 4];
}

bool field_has_cells() {
    return SCR_X != 0 && SCR_Y != 0;
}

// What every freshly built maze and every key must leave behind.
void check_field() {
    if (!field_has_cells()) {
        return;
    }
    const std::size_t cells = cell_count();
    std::size_t players = 0;
    std::size_t goals = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        const char cell = playfield[i];
        check(cell == blank_char || cell == wall_char || cell == goal_char || cell == player_char,
              "every cell holds a game character");
        players += cell == player_char;
        goals += cell == goal_char;
    }
    check(player_x < SCR_X && player_y < SCR_Y, "the player is inside the field");
    check(players == 1, "exactly one cell holds the player");
    check(playfield[index_of(player_x, player_y)] == player_char,
          "the player's position names the cell holding P");
    if (SCR_Y == 1) {
        // The player was placed on the goal's cell and replaced it.
        check(goals == 0, "a one-row maze shows no goal");
        return;
    }
    check(goals == 1, "exactly one cell holds the goal");
    check(goal_x < SCR_X && goal_y < SCR_Y, "the goal is inside the field");
    check(playfield[index_of(goal_x, goal_y)] == goal_char, "the goal cell keeps G");
}

// What a frame leaves: rendered brought up to date shows the playfield, each
// cell at its place in its colour.
void check_frame() {
    render_maze();
    const std::size_t cells = cell_count();
    for (std::size_t i = 0; i < cells; ++i) {
        const char letter = playfield[i];
        const std::uint16_t color = look::pair_of(letter);
        check(rendered[i].letter == letter, "the rendered grid shows the playfield");
        check(rendered[i].color == color, "each rendered cell has its character's colour");
        check(rendered[i].x == i % SCR_X && rendered[i].y == i / SCR_X,
              "each rendered cell knows its place");
    }
}

void build_maze() {
    generate_maze();
    check_field();
}

// Applies one key and checks that it changed only what a step may change.
void press(char key) {
    const std::vector<char> before(playfield, playfield + cell_count());
    const std::size_t from_x = player_x;
    const std::size_t from_y = player_y;
    inchar = key;
    const std::uint16_t result = handle_key();

    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        changed += before[i] != playfield[i];
    }
    const bool moved = player_x != from_x || player_y != from_y;
    if (key == 'q') {
        check(result == key_quit, "q quits");
    } else {
        check(result != key_quit, "only q quits");
    }
    if (!moved) {
        check(changed == 0, "a key that does not move the player changes no cell");
    } else {
        const bool movement = key == 'w' || key == 'a' || key == 's' || key == 'd';
        check(movement, "only w, a, s and d move the player");
        const std::size_t to_x = player_x;
        const std::size_t to_y = player_y;
        const std::size_t distance = (to_x > from_x ? to_x - from_x : from_x - to_x) +
                                     (to_y > from_y ? to_y - from_y : from_y - to_y);
        check(distance == 1, "a step moves the player by one cell");
        check(key != 'w' || to_y < from_y, "w moves up");
        check(key != 'a' || to_x < from_x, "a moves left");
        check(key != 's' || to_y > from_y, "s moves down");
        check(key != 'd' || to_x > from_x, "d moves right");
        check(before[index_of(to_x, to_y)] == blank_char, "the player steps only onto floor");
        check(playfield[index_of(from_x, from_y)] == blank_char, "the cell left behind is floor");
        check(changed == 2, "a step changes only the two cells it moves between");
        check(result == key_none, "a step reports nothing");
    }
    if (result == key_goal) {
        check(!moved && changed == 0, "running into the goal changes nothing");
        check(SCR_Y != 1, "a one-row maze has no goal to reach");
        const std::size_t dx = goal_x > from_x ? goal_x - from_x : from_x - goal_x;
        const std::size_t dy = goal_y > from_y ? goal_y - from_y : from_y - goal_y;
        check(dx + dy == 1, "the goal is reached from a neighbouring cell");
    }
    check_field();
    if (result == key_goal) {
        // As the frame loop does: the next maze, the other way up.
        check(next_maze(), "the goal brings the next maze");
        check_field();
    }
    check_frame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes) {
        return 0;
    }
    reset_game();
    SCR_X = static_cast<std::uint16_t>(data[0] % (largest_side + 1));
    SCR_Y = static_cast<std::uint16_t>(data[1] % (largest_side + 1));
    Hole_Div = data[2];
    orient = data[3];
    std::srand(data[4]);
    // The game only ever holds a column of its own field here.
    rng_tmp = SCR_X == 0 ? 0 : static_cast<std::uint16_t>(data[5] % SCR_X);
    // Without asking the machine what memory it has: a small field always
    // fits, and no input reads the system's files.
    check(allocate_grids(cell_count()), "a small field can be allocated");

    build_maze();
    check_frame();
    for (std::size_t i = header_bytes; i < size; ++i) {
        press(key_of(data[i]));
    }
    free_grids();
    return 0;
}
