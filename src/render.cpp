// Turning the playfield into coloured cells: render_maze at the end. No
// terminal here: the front end in terminal.cpp paints what this builds.
#include <cstddef>

#include "game.hpp"

std::uint16_t color_of(char letter) {
    if (letter == goal_char) {
        return goal_color;
    }
    if (letter == player_char) {
        return player_color;
    }
    if (letter == wall_char) {
        return wall_color;
    }
    return blank_color;
}

namespace {

// The cell's record, its direction left alone.
void render_cell(std::size_t x, std::size_t y, std::size_t index) {
    Object& cell = rendered[index];
    const char letter = playfield[index];
    cell.x = static_cast<std::uint16_t>(x);
    cell.y = static_cast<std::uint16_t>(y);
    cell.color = color_of(letter);
    cell.letter = letter;
}

} // namespace

// A new maze is rendered whole, in one pass; a step only redoes the cells it
// wrote, so a frame costs what changed, not the size of the field.
void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    if (field_changed) {
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                render_cell(x, y, y * width + x);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < changed_count; ++i) {
        const std::size_t index = changed_cells[i];
        render_cell(index % width, index / width, index);
    }
}
