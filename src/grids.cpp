// The two grids (game.hpp's playfield and rendered), their allocation in
// huge pages, and what the game will take for them and for curses' screens.
// Only arithmetic and the C library's allocator: the memory probe, which
// reads the kernel's figures, is memory.cpp's. Every size is computed
// saturating. Start with allocate_grids at the end.
#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>

#include "grids.hpp"

// The grids are defined beside what allocates and releases them.
char* playfield = nullptr;
Object* rendered = nullptr;

std::size_t mul_sat(std::size_t a, std::size_t b) {
    return b != 0 && a > no_limit / b ? no_limit : a * b;
}

std::size_t add_sat(std::size_t a, std::size_t b) {
    return a > no_limit - b ? no_limit : a + b;
}

std::size_t whole_huge_pages(std::size_t bytes) {
    const std::size_t pages = bytes / huge_page + (bytes % huge_page != 0 ? 1 : 0);
    return mul_sat(pages, huge_page);
}

namespace {

// A grid of at least one byte; a grid of a huge page or more is aligned to
// huge pages and asks the kernel for them: transparent huge pages, where the
// kernel gives them on request, make the first touch of a big grid several
// times cheaper than 4 KiB pages do.
void* allocate_grid(std::size_t bytes) {
    if (bytes < huge_page) {
        return std::malloc(bytes == 0 ? 1 : bytes);
    }
    const std::size_t rounded = whole_huge_pages(bytes);
    if (rounded == no_limit) {
        return nullptr;
    }
    void* grid = std::aligned_alloc(huge_page, rounded);
    if (grid != nullptr) {
        // Only a hint: without it the grid works the same, only slower to fill.
        madvise(grid, rounded, MADV_HUGEPAGE);
    }
    return grid;
}

// What a grid of bytes takes once written. Each figure is one the kernel
// counts against a limit: the allocation as allocate_grid makes it, every
// huge page of it touched whole; and the page tables, an 8-byte entry for
// each 4 KiB page (a huge page keeps a page of them deposited for its
// split), with two pages for the tables above them.
std::size_t grid_cost(std::size_t bytes) {
    constexpr std::size_t upper_tables = 2 * 4096;
    const std::size_t allocated = bytes < huge_page ? bytes : whole_huge_pages(bytes);
    return add_sat(add_sat(allocated, allocated / 512), upper_tables);
}

// What aligned_alloc maps beside a grid in huge pages to align it, a huge
// page: never touched, it counts only against the address-space and data
// limits.
std::size_t alignment_slack(std::size_t bytes) {
    return bytes < huge_page ? 0 : huge_page;
}

} // namespace

std::size_t grid_bytes(std::size_t width, std::size_t height) {
    const std::size_t cells = mul_sat(width, height);
    return add_sat(grid_cost(cells), grid_cost(mul_sat(cells, sizeof(Object))));
}

std::size_t curses_screen_size(std::size_t window, std::size_t field) {
    return std::max<std::size_t>(std::min(window, add_sat(field, 1)), 1);
}

// Measured with ncurses 6.4 (the C library's heap in use around newterm and
// a first refresh, on terminals of 1x1 to 3000x3000): 13 bytes a cell, a
// 4-byte chtype in each of stdscr, newscr and curscr and a byte of curses'
// output buffer; 100 bytes a line, the line records of the three screens and
// the per-line tables; 33 KB whatever the size, the terminal description and
// curses' own records. Counted with a fifth more of each, so that the
// estimate stays above what curses takes.
std::size_t curses_reserve(std::size_t rows, std::size_t cols) {
    constexpr std::size_t cell = 16;
    constexpr std::size_t line = 128;
    constexpr std::size_t fixed = std::size_t{40} << 10;
    return add_sat(fixed, mul_sat(rows, add_sat(line, mul_sat(cols, cell))));
}

bool grids_fit_in(std::size_t width, std::size_t height, std::size_t reserve, std::size_t usable,
                  std::size_t mapping) {
    const std::size_t touched =
        add_sat(add_sat(grid_bytes(width, height), reserve), crash_stack_bytes);
    const std::size_t cells = mul_sat(width, height);
    const std::size_t mapped = add_sat(add_sat(touched, alignment_slack(cells)),
                                       alignment_slack(mul_sat(cells, sizeof(Object))));
    return touched <= usable && mapped <= mapping;
}

namespace {

// The cells of the grids held now.
std::size_t grid_cells = 0;

} // namespace

void free_grids() {
    std::free(playfield);
    playfield = nullptr;
    std::free(rendered);
    rendered = nullptr;
    grid_cells = 0;
}

bool allocate_grids(std::size_t cells) {
    free_grids();
    playfield = static_cast<char*>(allocate_grid(cells));
    rendered = static_cast<Object*>(allocate_grid(mul_sat(cells, sizeof(Object))));
    if (playfield == nullptr || rendered == nullptr) {
        free_grids();
        return false;
    }
    grid_cells = cells;
    // Neither grid holds anything yet.
    note_new_field();
    return true;
}

void grids_in_forks(bool inherited) {
    const int advice = inherited ? MADV_DOFORK : MADV_DONTFORK;
    // Only a grid of a huge page or more is a whole run of pages of its own.
    if (playfield != nullptr && grid_cells >= huge_page) {
        madvise(playfield, whole_huge_pages(grid_cells), advice);
    }
    const std::size_t rendered_bytes = mul_sat(grid_cells, sizeof(Object));
    if (rendered != nullptr && rendered_bytes >= huge_page) {
        madvise(rendered, whole_huge_pages(rendered_bytes), advice);
    }
}
