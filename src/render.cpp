// Turning the playfield into coloured cells. No terminal here: the front end
// in terminal.cpp paints what this builds.
#include "game.hpp"

namespace {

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
    // Open floor, and anything unexpected, shows as floor.
    return blank_color;
}

} // namespace

void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    for (std::size_t y = 0; y < height; ++y) {
        const char* source = playfield + y * width;
        Object* cell = rendered + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            cell[x].x = static_cast<std::uint16_t>(x);
            cell[x].y = static_cast<std::uint16_t>(y);
            cell[x].letter = source[x];
            cell[x].color = color_of(source[x]);
        }
    }
}
