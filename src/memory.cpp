// The two grids, their allocation and the memory probe. The probe reads
// what the kernel says the game may still take (memory available, the
// address-space limit less what the process maps, each cgroup limit less its
// working set) from the places MemoryPlaces names; size_grids asks it before
// allocating the grids in huge pages. Start with size_grids at the end.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "memory.hpp"

// The grids are defined beside what allocates and releases them.
char* playfield = nullptr;
Object* rendered = nullptr;

namespace {

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// What is left of total once used is taken, never below nothing.
std::size_t less(std::size_t total, std::size_t used) {
    return total > used ? total - used : 0;
}

// count * unit, or no_limit where the product would not fit.
std::size_t times(std::size_t count, std::size_t unit) {
    return unit != 0 && count > no_limit / unit ? no_limit : count * unit;
}

// The start of a small file from the kernel (which reports a size of 0 for
// them, so it is read to its end); nothing when it cannot be opened.
std::optional<std::string> text_of(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char block[4096];
    std::size_t got = 0;
    while (text.size() < (std::size_t{1} << 20) &&
           (got = std::fread(block, 1, sizeof block, file)) > 0) {
        text.append(block, got);
    }
    std::fclose(file);
    return text;
}

// The decimal number text starts with, and the rest of the text after it.
std::optional<std::size_t> leading_number(std::string_view& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A file that holds one number and an optional newline, as a cgroup's
// figures are written; nothing for "max", a missing file or anything else.
std::optional<std::size_t> number_in(const std::string& path) {
    const std::optional<std::string> text = text_of(path);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    const std::optional<std::size_t> value = leading_number(rest);
    if (!value || !(rest.empty() || rest == "\n")) {
        return std::nullopt;
    }
    return value;
}

// Physical memory of the machine, for a kernel that does not say what of it
// is available.
std::size_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
        return no_limit;
    }
    return times(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size));
}

// The part of text before the first separator, or all of it, taken off the
// front of text together with that separator: the kernel's files are read
// a line, or a comma-separated field, at a time.
std::string_view take_until(std::string_view& text, char separator) {
    const std::size_t end = std::min(text.find(separator), text.size());
    const std::string_view part = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return part;
}

// The rest of the first line of text that starts with key, without its
// newline; nothing when no line does. /proc/meminfo and memory.stat are both
// written a "key value" to the line.
std::optional<std::string_view> line_after(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::string_view line = take_until(text, '\n');
        if (line.starts_with(key)) {
            return line.substr(key.size());
        }
    }
    return std::nullopt;
}

// MemAvailable: what the kernel can hand out without swapping, page cache it
// would drop included. Installed memory counts what others already hold.
std::size_t available_memory(const char* meminfo) {
    const std::optional<std::string> text = text_of(meminfo);
    std::optional<std::string_view> rest;
    if (text) {
        rest = line_after(*text, "MemAvailable:");
    }
    if (!rest) {
        return physical_memory();
    }
    rest->remove_prefix(std::min(rest->find_first_not_of(' '), rest->size()));
    const std::optional<std::size_t> kilobytes = leading_number(*rest);
    if (!kilobytes || !rest->starts_with(" kB")) {
        return physical_memory();
    }
    return times(*kilobytes, 1024);
}

// Beyond its address-space limit an allocation fails, however much memory
// the machine has, and what the process maps already (its code, curses, the
// C library's own heap) counts against it.
std::size_t address_space_left(const char* statm) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return no_limit;
    }
    const auto bytes = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, no_limit));
    const std::string text = text_of(statm).value_or("");
    std::string_view fields = text;
    const std::optional<std::size_t> pages = leading_number(fields);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (!pages || page_size <= 0) {
        return bytes;
    }
    return less(bytes, times(*pages, static_cast<std::size_t>(page_size)));
}

// Whether a comma-separated list of cgroup controllers names the memory one.
bool lists_memory(std::string_view controllers) {
    while (!controllers.empty()) {
        if (take_until(controllers, ',') == "memory") {
            return true;
        }
    }
    return false;
}

// File cache of a cgroup that nobody has touched lately, which the kernel
// drops before it kills anyone for the limit: inactive_file in the unified
// hierarchy, total_inactive_file in v1, which counts the cgroup's whole
// subtree as its usage does. Nothing where memory.stat does not say.
std::size_t reclaimable(const std::string& directory, bool unified) {
    const std::optional<std::string> text = text_of(directory + "/memory.stat");
    if (!text) {
        return 0;
    }
    std::optional<std::string_view> rest =
        line_after(*text, unified ? "inactive_file " : "total_inactive_file ");
    if (!rest) {
        return 0;
    }
    const std::optional<std::size_t> bytes = leading_number(*rest);
    return bytes && rest->empty() ? *bytes : 0;
}

// What a cgroup's limit leaves once its working set (the game's and every
// other process's in it, less the file cache the kernel would drop) is
// taken; no_limit without a limit.
std::size_t cgroup_left(const std::string& directory, bool unified) {
    const std::optional<std::size_t> limit =
        number_in(directory + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limit) {
        return no_limit;
    }
    const std::optional<std::size_t> usage =
        number_in(directory + (unified ? "/memory.current" : "/memory.usage_in_bytes"));
    return less(*limit, less(usage.value_or(0), reclaimable(directory, unified)));
}

// The least room left in the game's cgroup and in every cgroup above it,
// whichever hierarchy holds the memory controller: memory.max less
// memory.current in the unified one (v2), memory.limit_in_bytes less
// memory.usage_in_bytes in the controller's own (v1), each usage less the
// file cache its memory.stat says the kernel would drop. Past that the kernel
// kills the game, or another process of the cgroup, while the grids fill.
std::size_t cgroup_room(const MemoryPlaces& places) {
    const std::optional<std::string> listed = text_of(places.cgroup_list);
    if (!listed) {
        return no_limit;
    }
    std::size_t least = no_limit;
    std::string_view lines = *listed;
    while (!lines.empty()) {
        // ID:CONTROLLERS:PATH, where the unified hierarchy lists no controllers.
        const std::string_view entry = take_until(lines, '\n');
        const std::size_t first = entry.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : entry.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = entry.substr(first + 1, second - first - 1);
        const bool unified = controllers.empty();
        if (!unified && !lists_memory(controllers)) {
            continue;
        }
        const std::string hierarchy = std::string(places.cgroup_root) + (unified ? "" : "/memory");
        std::string path(entry.substr(second + 1));
        // Up to the root of the hierarchy, which is what a container without
        // a cgroup namespace of its own has mounted as its cgroup.
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        for (;;) {
            least = std::min(least, cgroup_left(hierarchy + path, unified));
            if (path.empty()) {
                break;
            }
            const std::size_t slash = path.rfind('/');
            path.erase(slash == std::string::npos ? 0 : slash);
        }
    }
    return least;
}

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

std::size_t usable_memory(const MemoryPlaces& places) {
    return std::min(
        {available_memory(places.meminfo), address_space_left(places.statm), cgroup_room(places)});
}

bool grids_fit(std::size_t width, std::size_t height, std::size_t reserve,
               const MemoryPlaces& places) {
    const std::size_t usable = usable_memory(places);
    const std::size_t grids = grid_bytes(width, height);
    return grids <= usable && reserve <= usable - grids;
}

void free_grids() {
    std::free(playfield);
    playfield = nullptr;
    std::free(rendered);
    rendered = nullptr;
}

bool allocate_grids() {
    free_grids();
    const std::size_t cells = cell_count();
    playfield = static_cast<char*>(allocate_grid(cells));
    rendered = static_cast<Object*>(allocate_grid(cells * sizeof(Object)));
    if (playfield == nullptr || rendered == nullptr) {
        free_grids();
        return false;
    }
    // Neither grid holds anything yet.
    note_new_field();
    return true;
}

bool size_grids(std::size_t reserve, const MemoryPlaces& places) {
    // The grids held are released first, so that they do not count as in use.
    free_grids();
    return grids_fit(SCR_X, SCR_Y, reserve, places) && allocate_grids();
}
