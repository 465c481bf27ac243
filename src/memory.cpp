// The two grids, their allocation, what the game will take and the memory
// probe. The probe reads what the kernel says the game may still take
// (memory available, the address-space and data limits less what the
// process maps, each cgroup limit less its working set) from the places
// MemoryPlaces names; size_grids asks it before allocating the grids in huge
// pages. Start with size_grids at the end.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "memory.hpp"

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

// What is left of total once used is taken, never below nothing.
template <typename Size> Size less(Size total, Size used) {
    return total > used ? total - used : 0;
}

// A figure the kernel gives in 64 bits, as far as std::size_t holds it.
std::size_t as_size(std::uint64_t value) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(value, no_limit));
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
// In 64 bits whatever std::size_t holds: the kernel's figures pass 4 GiB on
// a 32-bit machine too.
std::optional<std::uint64_t> leading_number(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A file that holds one number and an optional newline, as a cgroup's
// figures are written; nothing for "max", a missing file or anything else.
std::optional<std::uint64_t> number_in(const std::string& path) {
    const std::optional<std::string> text = text_of(path);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    const std::optional<std::uint64_t> value = leading_number(rest);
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
    return mul_sat(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size));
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
    const std::optional<std::uint64_t> kilobytes = leading_number(*rest);
    if (!kilobytes || !rest->starts_with(" kB")) {
        return physical_memory();
    }
    return mul_sat(as_size(*kilobytes), 1024);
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
    const std::optional<std::uint64_t> pages = leading_number(fields);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (!pages || page_size <= 0) {
        return bytes;
    }
    return less(bytes, mul_sat(as_size(*pages), static_cast<std::size_t>(page_size)));
}

// Beyond its data limit (ulimit -d) an allocation fails too: the kernel
// counts against it every private writable mapping but the stack, the
// program's own data, the C library's heap and the grids alike, as VmData.
std::size_t data_space_left(const char* status) {
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return no_limit;
    }
    const auto bytes = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, no_limit));
    const std::optional<std::string> text = text_of(status);
    std::optional<std::string_view> rest;
    if (text) {
        rest = line_after(*text, "VmData:");
    }
    if (!rest) {
        return bytes;
    }
    rest->remove_prefix(std::min(rest->find_first_not_of(" \t"), rest->size()));
    const std::optional<std::uint64_t> kilobytes = leading_number(*rest);
    if (!kilobytes || !rest->starts_with(" kB")) {
        return bytes;
    }
    return less(bytes, mul_sat(as_size(*kilobytes), 1024));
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
std::uint64_t reclaimable(const std::string& directory, bool unified) {
    const std::optional<std::string> text = text_of(directory + "/memory.stat");
    if (!text) {
        return 0;
    }
    std::optional<std::string_view> rest =
        line_after(*text, unified ? "inactive_file " : "total_inactive_file ");
    if (!rest) {
        return 0;
    }
    const std::optional<std::uint64_t> bytes = leading_number(*rest);
    return bytes && rest->empty() ? *bytes : 0;
}

// What a cgroup's limit leaves once its working set (the game's and every
// other process's in it, less the file cache the kernel would drop) is
// taken; no_limit without a limit. In 64 bits, as the kernel counts, before
// the room left is cut to what std::size_t holds.
std::size_t cgroup_left(const std::string& directory, bool unified) {
    const std::optional<std::uint64_t> limit =
        number_in(directory + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limit) {
        return no_limit;
    }
    const std::optional<std::uint64_t> usage =
        number_in(directory + (unified ? "/memory.current" : "/memory.usage_in_bytes"));
    return as_size(
        less<std::uint64_t>(*limit, less(usage.value_or(0), reclaimable(directory, unified))));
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

std::size_t mapping_room(const MemoryPlaces& places) {
    try {
        return std::min(address_space_left(places.statm), data_space_left(places.status));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t grid_bytes(std::size_t width, std::size_t height) {
    const std::size_t cells = mul_sat(width, height);
    return add_sat(grid_cost(cells), grid_cost(mul_sat(cells, sizeof(Object))));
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

std::size_t stack_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return no_limit;
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, no_limit));
}

// The kernel lets the stack grow down from its top to the limit. The
// program's path is the last thing it wrote at the top (AT_EXECFN), so the
// stack in use runs from the page that ends it down to this frame.
bool stack_has_room(std::size_t bytes) {
    const std::size_t limit = stack_limit();
    const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const long page_size = sysconf(_SC_PAGESIZE);
    if (limit == no_limit || path == nullptr || page_size <= 0) {
        return true;
    }
    const auto page = static_cast<std::uintptr_t>(page_size);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(path) + std::strlen(path) + 1;
    const std::uintptr_t top = (end + page - 1) / page * page;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::size_t used = top > here ? static_cast<std::size_t>(top - here) : 0;
    return used <= limit && bytes <= limit - used;
}

std::size_t usable_memory(const MemoryPlaces& places) {
    try {
        return std::min(
            {available_memory(places.meminfo), cgroup_room(places), mapping_room(places)});
    } catch (const std::bad_alloc&) {
        return 0;
    }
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

bool grids_fit(std::size_t width, std::size_t height, std::size_t reserve,
               const MemoryPlaces& places) {
    return grids_fit_in(width, height, reserve, usable_memory(places), mapping_room(places));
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
    rendered = static_cast<Object*>(allocate_grid(mul_sat(cells, sizeof(Object))));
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
