// Turning the playfield into coloured cells. No terminal here: the front end
// in terminal.cpp paints what this builds.
#include <array>
#include <cstddef>
#include <cstring>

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

// The first bytes of a cell's record, up to its direction, which rendering
// never touches: column, row, character and colour.
constexpr std::size_t shown_bytes = offsetof(Object, dir);
static_assert(shown_bytes <= sizeof(std::uint64_t));

// The record bytes a cell at column 0 of row 0 gets for each character, so
// that a cell is one lookup, one addition of its place and one store.
std::array<std::uint64_t, 256> make_prototypes() {
    std::array<std::uint64_t, 256> prototypes{};
    for (std::size_t i = 0; i < prototypes.size(); ++i) {
        Object cell{};
        cell.letter = static_cast<char>(i);
        cell.color = color_of(cell.letter);
        std::memcpy(&prototypes[i], &cell, shown_bytes);
    }
    return prototypes;
}

const std::array<std::uint64_t, 256> prototypes = make_prototypes();

// What adding a column and a row to a prototype does to its bytes.
std::uint64_t place_bytes(std::size_t x, std::size_t y) {
    Object cell{};
    cell.x = static_cast<std::uint16_t>(x);
    cell.y = static_cast<std::uint16_t>(y);
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, &cell, shown_bytes);
    return bytes;
}

} // namespace

// One pass: each cell's character, colour and place in a single store.
void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    if (width == 0) {
        return;
    }
    const std::uint64_t next_column = place_bytes(1, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const unsigned char*>(playfield + y * width);
        Object* cell = rendered + y * width;
        std::uint64_t place = place_bytes(0, y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint64_t bytes = prototypes[source[x]] + place;
            std::memcpy(static_cast<void*>(cell + x), &bytes, shown_bytes);
            place += next_column;
        }
    }
}
