// Turning the playfield into coloured cells, in one pass: render_maze at the
// end. No terminal here: the front end in terminal.cpp paints what this builds.
#include <array>
#include <cstddef>
#include <cstring>
// Sixteen cells a step with AVX2 where the processor has it. A build that
// defines MAZE_PORTABLE_RENDER (the tests build the model so once more) keeps
// to the cell-at-a-time path that other processors take.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(MAZE_PORTABLE_RENDER)
#define MAZE_RENDER_AVX2 1
#include <immintrin.h>
#endif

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

// One row, a cell at a time: its character, colour and place in one store.
void render_row(const unsigned char* source, Object* cell, std::size_t width, std::size_t y) {
    const std::uint64_t next_column = place_bytes(1, 0);
    std::uint64_t place = place_bytes(0, y);
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint64_t bytes = prototypes[source[x]] + place;
        std::memcpy(static_cast<void*>(cell + x), &bytes, shown_bytes);
        place += next_column;
    }
}

#ifdef MAZE_RENDER_AVX2

// Sixteen cells make five 32-byte stores. Byte b of store j belongs to the
// 16-bit field (16 j + b / 2) mod 5 of cell (16 j + b / 2) / 5: column, row,
// character, colour, direction. Characters and colours come from one
// 16-byte lane of interleaved pairs (character, colour) of cells 0-7 or 8-15.
constexpr std::size_t block_cells = 16;
constexpr std::size_t block_stores = block_cells * sizeof(Object) / 32;
static_assert(sizeof(Object) == 10 && offsetof(Object, y) == 2 && offsetof(Object, letter) == 4 &&
              offsetof(Object, color) == 6 && offsetof(Object, dir) == 8);

struct Block {
    alignas(32) std::int8_t pick[block_stores][32];      // shuffle: character, colour or 0
    alignas(32) std::uint16_t column[block_stores][16];  // the cell's column in column fields
    alignas(32) std::uint16_t advance[block_stores][16]; // 16 in column fields
    alignas(32) std::uint16_t row[block_stores][16];     // 1 in row fields
    alignas(32) std::uint16_t keep[block_stores][16];    // all ones in direction fields
};

constexpr Block make_block() {
    Block block{};
    for (std::size_t j = 0; j < block_stores; ++j) {
        for (std::size_t b = 0; b < 32; ++b) {
            const std::size_t field_index = 16 * j + b / 2;
            const std::size_t cell = field_index / 5;
            const std::size_t field = field_index % 5;
            const std::size_t pair = 2 * (cell % 8);
            std::int8_t pick = -128; // a zero byte
            if (b % 2 == 0 && field == 2) {
                pick = static_cast<std::int8_t>(pair);
            } else if (b % 2 == 0 && field == 3) {
                pick = static_cast<std::int8_t>(pair + 1);
            }
            block.pick[j][b] = pick;
        }
        for (std::size_t lane = 0; lane < 16; ++lane) {
            const std::size_t field_index = 16 * j + lane;
            const std::size_t field = field_index % 5;
            block.column[j][lane] = field == 0 ? static_cast<std::uint16_t>(field_index / 5) : 0;
            block.advance[j][lane] = field == 0 ? block_cells : 0;
            block.row[j][lane] = field == 1 ? 1 : 0;
            block.keep[j][lane] = field == 4 ? 0xffff : 0;
        }
    }
    return block;
}

constexpr Block block = make_block();

// Renders sixteen cells of the row at x, whose places are in place.
__attribute__((target("avx2"))) inline void render_block(const unsigned char* source, Object* cell,
                                                         const __m256i* pick, const __m256i* place,
                                                         const __m256i* keep) {
    const __m128i letters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i walls = _mm_and_si128(_mm_cmpeq_epi8(letters, _mm_set1_epi8(wall_char)),
                                        _mm_set1_epi8(static_cast<char>(wall_color)));
    const __m128i goals = _mm_and_si128(_mm_cmpeq_epi8(letters, _mm_set1_epi8(goal_char)),
                                        _mm_set1_epi8(static_cast<char>(goal_color)));
    const __m128i players = _mm_and_si128(_mm_cmpeq_epi8(letters, _mm_set1_epi8(player_char)),
                                          _mm_set1_epi8(static_cast<char>(player_color)));
    // Floor, like anything unexpected, is colour 0.
    const __m128i colours = _mm_or_si128(walls, _mm_or_si128(goals, players));
    const __m128i first = _mm_unpacklo_epi8(letters, colours);
    const __m128i second = _mm_unpackhi_epi8(letters, colours);
    const __m256i sources[block_stores] = {
        _mm256_broadcastsi128_si256(first), _mm256_broadcastsi128_si256(first),
        _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1),
        _mm256_broadcastsi128_si256(second), _mm256_broadcastsi128_si256(second)};
    auto* out = reinterpret_cast<__m256i*>(cell);
    for (std::size_t j = 0; j < block_stores; ++j) {
        const __m256i fresh = _mm256_or_si256(_mm256_shuffle_epi8(sources[j], pick[j]), place[j]);
        const __m256i old = _mm256_loadu_si256(out + j);
        _mm256_storeu_si256(out + j, _mm256_blendv_epi8(fresh, old, keep[j]));
    }
}

// The whole field, sixteen cells at a time; rows narrower than that are
// left to render_row.
__attribute__((target("avx2"))) void render_field_avx2(std::size_t width, std::size_t height) {
    __m256i pick[block_stores];
    __m256i keep[block_stores];
    __m256i step[block_stores];      // from one block to the next
    __m256i row_start[block_stores]; // places of the row's first block
    __m256i next_row[block_stores];
    __m256i place[block_stores];
    for (std::size_t j = 0; j < block_stores; ++j) {
        pick[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.pick[j]));
        keep[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.keep[j]));
        step[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.advance[j]));
        row_start[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.column[j]));
        next_row[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.row[j]));
    }
    // The last block ends at the row's end and may cover cells already
    // done: rendering a cell twice gives the same record.
    const std::size_t last = width - block_cells;
    const auto last_column = _mm256_set1_epi16(static_cast<short>(last));
    for (std::size_t y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const unsigned char*>(playfield + y * width);
        Object* cell = rendered + y * width;
        for (std::size_t j = 0; j < block_stores; ++j) {
            place[j] = row_start[j];
        }
        for (std::size_t x = 0; x < last; x += block_cells) {
            render_block(source + x, cell + x, pick, place, keep);
            for (std::size_t j = 0; j < block_stores; ++j) {
                place[j] = _mm256_add_epi16(place[j], step[j]);
            }
        }
        for (std::size_t j = 0; j < block_stores; ++j) {
            place[j] = _mm256_add_epi16(
                row_start[j], _mm256_mullo_epi16(_mm256_srli_epi16(step[j], 4), last_column));
            row_start[j] = _mm256_add_epi16(row_start[j], next_row[j]);
        }
        render_block(source + last, cell + last, pick, place, keep);
    }
}

bool has_avx2() {
    static const bool found = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return found;
}

#endif

} // namespace

// One pass over the field, sixteen cells at a time where the processor can.
void render_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
#ifdef MAZE_RENDER_AVX2
    if (width >= block_cells && has_avx2()) {
        render_field_avx2(width, height);
        return;
    }
#endif
    for (std::size_t y = 0; y < height; ++y) {
        render_row(reinterpret_cast<const unsigned char*>(playfield + y * width),
                   rendered + y * width, width, y);
    }
}
