// The game model: the one game state, maze generation and the rules of
// motion. No terminal here; the front end reads this state to draw it.
// Start with generate_maze, then handle_key.
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "game.hpp"

std::uint16_t SCR_X = 0;
std::uint16_t SCR_Y = 0;
std::uint16_t Hole_Div = 40;
std::uint16_t FPS = 60;
std::uint16_t Quit_on_pass = 0;

char* playfield = nullptr;
Object* rendered = nullptr;

std::size_t changed_cells[changed_capacity] = {};
std::size_t changed_count = 0;
bool field_changed = true;

std::uint16_t player_x = 0;
std::uint16_t player_y = 0;
std::uint16_t goal_x = 0;
std::uint16_t goal_y = 0;
std::uint16_t orient = 0;
std::uint16_t rng_tmp = 0;

char inchar = 0;
std::uint16_t inputs_tmp = 0;

void note_changed(std::size_t index) {
    if (field_changed) {
        return;
    }
    if (changed_count == changed_capacity) {
        field_changed = true;
        return;
    }
    changed_cells[changed_count] = index;
    ++changed_count;
}

void forget_changes() {
    changed_count = 0;
    field_changed = false;
}

int randomInt(int lower, int upper) {
    return lower + std::rand() % (upper - lower + 1);
}

namespace {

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

void generate_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    field_changed = true;
    changed_count = 0;
    if (width == 0 || height == 0) {
        return;
    }
    // A divisor of 0 is refused at start-up; here it simply makes no holes.
    const std::size_t holes = Hole_Div == 0 ? 0 : width / Hole_Div;
    const int last_column = static_cast<int>(width) - 1;

    for (std::size_t y = 0; y < height; ++y) {
        char* row = playfield + y * width;
        const char fill = y % 2 == 0 ? wall_char : blank_char;
        for (std::size_t x = 0; x < width; ++x) {
            row[x] = fill;
        }
    }

    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row_start = y * width;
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
        note_changed(from);
        note_changed(to);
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

namespace {

// Physical memory of the machine in bytes; the grids must fit inside it, or
// the kernel would kill the game once generation touches them.
std::size_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
        return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// Transparent huge pages, where the kernel gives them on request, make the
// first touch of a big grid several times cheaper than 4 KiB pages do.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// A grid of at least one byte; a grid of a huge page or more is aligned to
// huge pages and asks the kernel for them.
void* allocate_grid(std::size_t bytes) {
    if (bytes < huge_page) {
        return std::malloc(bytes == 0 ? 1 : bytes);
    }
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* grid = std::aligned_alloc(huge_page, rounded);
    if (grid != nullptr) {
        // Only a hint: without it the grid works the same, only slower to fill.
        madvise(grid, rounded, MADV_HUGEPAGE);
    }
    return grid;
}

} // namespace

void free_grids() {
    std::free(playfield);
    playfield = nullptr;
    std::free(rendered);
    rendered = nullptr;
}

bool size_grids() {
    free_grids();
    const std::size_t cells = cell_count();
    if (grid_bytes(SCR_X, SCR_Y) > physical_memory()) {
        return false;
    }
    playfield = static_cast<char*>(allocate_grid(cells));
    rendered = static_cast<Object*>(allocate_grid(cells * sizeof(Object)));
    if (playfield == nullptr || rendered == nullptr) {
        free_grids();
        return false;
    }
    // Neither grid holds anything yet.
    field_changed = true;
    changed_count = 0;
    return true;
}
