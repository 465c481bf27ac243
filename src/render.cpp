// Turning the playfield into coloured cells: render_maze at the end brings
// the rendered grid up to date with what the model has written since it
// last did. No terminal here: the front end in terminal.cpp paints it.
#include <cstddef>

#include "game.hpp"

namespace {

// How far the rendered grid has caught up with the model's writes.
Seen rendered_seen;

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

// A new maze is rendered whole; a step only redoes the cells it wrote, so a
// frame costs what changed, not the size of the field.
void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    if (whole_field_since(rendered_seen)) {
        // In one pass the compiler vectorises: nothing in it branches on a cell.
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                render_cell(x, y, y * width + x);
            }
        }
    } else {
        for (std::uint64_t n = rendered_seen.cells; n != cells_written; ++n) {
            const std::size_t index = written_cells[n % written_capacity];
            render_cell(index % width, index / width, index);
        }
    }
    rendered_seen = seen_now();
}
