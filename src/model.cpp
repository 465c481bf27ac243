// The game model: the one game state, maze generation and the rules of
// motion. No terminal here; the front end reads this state to draw it.
// Start with generate_maze, then handle_key.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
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

const char* cgroup_list = "/proc/self/cgroup";
const char* cgroup_root = "/sys/fs/cgroup";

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

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// Beyond its address-space limit an allocation fails, however much memory
// the machine has.
std::size_t address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return no_limit;
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, no_limit));
}

// The number of bytes a cgroup limit file holds; no_limit for "max", for a
// file that is missing and for anything else that is not a number.
std::size_t limit_in(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return no_limit;
    }
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return no_limit;
    }
    std::size_t value = 0;
    std::size_t i = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::size_t>(text[i] - '0');
        if (value > (no_limit - digit) / 10) {
            return no_limit;
        }
        value = value * 10 + digit;
    }
    const bool number = i > 0 && (text[i] == '\0' || text[i] == '\n');
    return number ? value : no_limit;
}

// Whether a comma-separated list of cgroup controllers names the memory one.
bool lists_memory(std::string_view controllers) {
    for (;;) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        controllers.remove_prefix(comma + 1);
    }
}

// The least memory limit of the game's cgroup and of every cgroup above it,
// whichever hierarchy holds it: memory.max in the unified one (v2), or
// memory.limit_in_bytes in the memory controller's own (v1). Past that the
// kernel kills the game while generation fills the grids.
std::size_t cgroup_memory_limit() {
    std::FILE* list = std::fopen(cgroup_list, "r");
    if (list == nullptr) {
        return no_limit;
    }
    std::size_t least = no_limit;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        // ID:CONTROLLERS:PATH, where the unified hierarchy lists no controllers.
        std::string entry(line);
        if (!entry.empty() && entry.back() == '\n') {
            entry.pop_back();
        }
        const std::size_t first = entry.find(':');
        const std::size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string_view controllers(entry.data() + first + 1, second - first - 1);
        const bool unified = controllers.empty();
        if (!unified && !lists_memory(controllers)) {
            continue;
        }
        std::string directory = cgroup_root;
        if (!unified) {
            directory += "/memory";
        }
        const char* file = unified ? "/memory.max" : "/memory.limit_in_bytes";
        std::string path = entry.substr(second + 1);
        // Up to the root of the hierarchy, which is what a container without
        // a cgroup namespace of its own has mounted as its cgroup.
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        for (;;) {
            least = std::min(least, limit_in(directory + path + file));
            if (path.empty()) {
                break;
            }
            const std::size_t slash = path.rfind('/');
            path.erase(slash == std::string::npos ? 0 : slash);
        }
    }
    std::fclose(list);
    return least;
}

} // namespace

std::size_t usable_memory() {
    return std::min({physical_memory(), address_space_limit(), cgroup_memory_limit()});
}

void free_grids() {
    std::free(playfield);
    playfield = nullptr;
    std::free(rendered);
    rendered = nullptr;
}

bool size_grids() {
    free_grids();
    const std::size_t cells = cell_count();
    if (grid_bytes(SCR_X, SCR_Y) > usable_memory()) {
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
    return true;
}
