// Turning the playfield into coloured cells: render_maze at the end brings
// the rendered grid up to date with what the model has written since it
// last did. No terminal here: the front end in terminal.cpp paints it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A record is two 32-bit words in memory where the game is built (little
// endian, fields in order): where the cell is, x and then y, and how it
// looks, its colour, letter and direction. Written as such words, the pass
// over a row vectorises without byte shuffles, which plain SSE2 lacks.
constexpr bool records_as_words = std::endian::native == std::endian::little &&
                                  offsetof(Object, x) == 0 && offsetof(Object, y) == 2 &&
                                  offsetof(Object, color) == 4 && offsetof(Object, letter) == 6 &&
                                  offsetof(Object, dir) == 7;
constexpr std::uint32_t dir_bits = 0xff000000u;

// Every cell of row y, the directions left alone, in one pass with no
// branch on a cell. The compiler builds it twice, and the processor the game
// runs on picks at start-up: twice as wide vectors where it has AVX2 make a
// new maze's pass a third cheaper, and any x86-64 still runs the game.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target_clones("avx2", "default")]]
#endif
void render_row(std::size_t y, std::size_t width) {
    const std::size_t start = y * width;
    if constexpr (!records_as_words) {
        for (std::size_t x = 0; x < width; ++x) {
            render_cell(x, y, start + x);
        }
        return;
    }
    const char* letters = playfield + start;
    auto* cells = reinterpret_cast<unsigned char*>(rendered + start);
    // x in the low half, y in the high one, counted in 32 bits as the
    // vector lanes hold them; x stays below 65535, so it never carries.
    std::uint32_t place = std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
    for (std::size_t x = 0; x < width; ++x, ++place) {
        const char letter = letters[x];
        unsigned char* cell = cells + x * sizeof(Object);
        std::uint32_t look = 0;
        std::memcpy(&look, cell + offsetof(Object, color), sizeof look);
        look = (look & dir_bits) | color_of(letter) |
               std::uint32_t{static_cast<unsigned char>(letter)} << 16;
        std::memcpy(cell, &place, sizeof place);
        std::memcpy(cell + offsetof(Object, color), &look, sizeof look);
    }
}

} // namespace

// A new maze is rendered whole; a step only redoes the cells it wrote, so a
// frame costs what changed, not the size of the field.
void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    if (whole_field_since(rendered_seen)) {
        for (std::size_t y = 0; y < height; ++y) {
            render_row(y, width);
        }
    } else {
        for (std::uint64_t n = rendered_seen.cells; n != cells_written; ++n) {
            const std::size_t index = written_cells[n % written_capacity];
            render_cell(index % width, index / width, index);
        }
    }
    rendered_seen = seen_now();
}
