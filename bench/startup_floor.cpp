// The floor of maze's start-up: the least a game of the same size must do
// between exec and exit after "q". Both grids come straight from the kernel
// in transparent huge pages and are written at memory speed with memset,
// 1 + 8 bytes a cell, with the same number of rand draws as the game's holes
// (HEIGHT x WIDTH over the game's default hole divisor); curses starts as in
// the game, the visible part is drawn once, and "q" ends it with status 0.
// It builds no record cell by cell: that is the game's own work, which the
// benchmark measures against this.
//
//     startup_floor WIDTH HEIGHT
//
// Start at main.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/mman.h>
#include <vector>

#include "floor.hpp"
#include "game.hpp"
#include "grids.hpp"
#include "terminal.hpp"

namespace {

// Memory for the given bytes, aligned to a huge page and marked for
// transparent huge pages, so the kernel can fault it in a huge page at a time.
void* take_huge_pages(std::size_t bytes) {
    const std::size_t length = whole_huge_pages(bytes);
    void* mapped = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t end = start + length + huge_page;
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    if (end > aligned + length) {
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    }
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// Both grids at memory speed: each playfield row set with memset and given
// its holes while it is in cache, the goal and the player on the last holes
// of the top and bottom rows as in the game, and the records, which the game
// must write too, set with one memset.
void fill(char* field, Object* records, std::size_t width, std::size_t height) {
    const std::size_t holes = width / default_hole_div;
    for (std::size_t y = 0; y < height; ++y) {
        char* row = field + y * width;
        std::memset(row, y % 2 == 0 ? wall_char : blank_char, width);
        std::size_t last = 0;
        for (std::size_t i = 0; i < holes; ++i) {
            last = static_cast<std::size_t>(std::rand()) % width;
            row[last] = blank_char;
        }
        if (y == 0) {
            row[last] = goal_char;
        }
        if (y == height - 1) {
            row[last] = player_char;
        }
    }
    std::memset(static_cast<void*>(records), 0, width * height * sizeof(Object));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_floor WIDTH HEIGHT\n");
        return 2;
    }
    const std::size_t width = floor_program::setting(argv[1]);
    const std::size_t height = floor_program::setting(argv[2]);
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "startup_floor: WIDTH and HEIGHT must be numbers from 1 to 65535\n");
        return 2;
    }
    floor_program::start_curses(static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height));
    set_up_screen();
    const std::size_t cells = width * height;
    auto* field = static_cast<char*>(take_huge_pages(cells));
    auto* records = static_cast<Object*>(take_huge_pages(cells * sizeof(Object)));
    if (field == nullptr || records == nullptr) {
        endwin();
        std::fprintf(stderr, "startup_floor: no memory for a %zux%zu field\n", width, height);
        return 1;
    }
    fill(field, records, width, height);
    floor_program::draw_first_screen(field, width, width, height);

    // The key is waited for, not polled: a floor spends nothing on waiting.
    nodelay(stdscr, FALSE);
    int status = 0;
    for (;;) {
        const int key = wgetch(stdscr);
        if (key == 'q') {
            break;
        }
        if (key == ERR) {
            status = 1; // the terminal is gone
            break;
        }
    }
    endwin();
    munmap(field, whole_huge_pages(cells));
    munmap(records, whole_huge_pages(cells * sizeof(Object)));
    return status;
}
