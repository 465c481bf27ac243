// The memory probe: what the kernel says the game may still take and map
// (memory available, the address-space and data limits and the addresses
// the process can have, each less what that limit counts, each cgroup
// limit less its working set), read from the places MemoryPlaces names. The start
// check judges the grids by these figures before they are allocated
// (grids.cpp). Start with measure_memory at the end.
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
#include <sys/resource.h>
#include <unistd.h>

#include "memory.hpp"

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

// The figure in bytes on the line of a /proc file that starts with key,
// written "key:   N kB" (/proc/meminfo, /proc/self/status); nothing where
// there is no such line or it reads otherwise.
std::optional<std::size_t> kilobytes_after(const char* path, std::string_view key) {
    const std::optional<std::string> text = text_of(path);
    std::optional<std::string_view> rest;
    if (text) {
        rest = line_after(*text, key);
    }
    if (!rest) {
        return std::nullopt;
    }
    rest->remove_prefix(std::min(rest->find_first_not_of(" \t"), rest->size()));
    const std::optional<std::uint64_t> kilobytes = leading_number(*rest);
    if (!kilobytes || !rest->starts_with(" kB")) {
        return std::nullopt;
    }
    return mul_sat(as_size(*kilobytes), 1024);
}

// The soft limit on a resource in bytes, or no_limit.
std::size_t soft_limit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return no_limit;
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, no_limit));
}

// MemAvailable: what the kernel can hand out without swapping, page cache it
// would drop included. Installed memory counts what others already hold.
std::size_t available_memory(const char* meminfo) {
    return kilobytes_after(meminfo, "MemAvailable:").value_or(physical_memory());
}

// Beyond its address-space limit an allocation fails, however much memory
// the machine has, and what the kernel counts the process mapping already
// (statm's first figure: its code, curses, the C library's heap, the stack)
// counts against it. Under qemu-user that is the emulator's own process,
// the guest's whole reserved space among it, and that is what the limit
// holds to as well.
std::size_t address_space_left(const char* statm) {
    const std::size_t bytes = soft_limit(RLIMIT_AS);
    if (bytes == no_limit) {
        return no_limit;
    }
    const std::string text = text_of(statm).value_or("");
    std::string_view fields = text;
    const std::optional<std::uint64_t> pages = leading_number(fields);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (!pages || page_size <= 0) {
        return bytes;
    }
    return less(bytes, mul_sat(as_size(*pages), static_cast<std::size_t>(page_size)));
}

// The next field of a line whose fields are separated by runs of spaces,
// taken off its front.
std::string_view next_field(std::string_view& line) {
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return take_until(line, ' ');
}

// A number written in hexadecimal, the whole of field; nothing otherwise.
std::optional<std::uint64_t> hexadecimal(std::string_view field) {
    std::uint64_t value = 0;
    const auto [past, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (error != std::errc{} || past != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

// The kernel's gate pages, which a process's maps show beyond the addresses
// it may map: a 32-bit Arm kernel's vectors page above its 3 GiB, x86-64's
// vsyscall page.
bool gate_page(std::string_view path) {
    return path == "[vectors]" || path == "[vsyscall]";
}

// a + b, or the largest figure where that would not fit.
std::uint64_t sum_of(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// What a process's own maps say of its addresses: the bytes of all its
// mappings, and the end of the highest, where its addresses end.
struct OwnMappings {
    std::uint64_t bytes = 0;
    std::uint64_t top = 0;
};

// The process's mappings as its maps list them, the gate pages left out;
// nothing when maps lists none. All of the file counts: a dynamic game's
// runs past 4 KiB, with the stack's line among the last.
std::optional<OwnMappings> own_mappings(const char* maps) {
    const std::optional<std::string> text = text_of(maps);
    if (!text) {
        return std::nullopt;
    }
    OwnMappings own;
    bool listed = false;
    std::string_view lines = *text;
    while (!lines.empty()) {
        // START-END PERMISSIONS OFFSET DEVICE INODE PATH, addresses in hexadecimal.
        std::string_view line = take_until(lines, '\n');
        std::string_view range = next_field(line);
        const std::optional<std::uint64_t> start = hexadecimal(take_until(range, '-'));
        const std::optional<std::uint64_t> end = hexadecimal(range);
        for (int field = 0; field < 4; ++field) {
            next_field(line);
        }
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (!start || !end || *end < *start || gate_page(line)) {
            continue;
        }
        own.bytes = sum_of(own.bytes, *end - *start);
        own.top = std::max(own.top, *end);
        listed = true;
    }
    if (!listed) {
        return std::nullopt;
    }
    return own;
}

// Beyond the addresses the process can have, an allocation fails too: a
// 32-bit process has some 3 to 4 GiB of them, whatever the machine's memory
// and limits, less what it maps already. Both figures are its own maps':
// under qemu-user the guest's, whose stack qemu puts at about 1 GiB with the
// guest's other mappings above it, up to its vectors page at the top.
std::size_t process_space_left(const char* maps) {
    const std::optional<OwnMappings> own = own_mappings(maps);
    if (!own) {
        return no_limit;
    }
    return as_size(less(own->top, own->bytes));
}

// Beyond its data limit (ulimit -d) an allocation fails too: the kernel
// counts against it every private writable mapping but the stack, the
// program's own data, the C library's heap and the grids alike, as VmData.
std::size_t data_space_left(const char* status) {
    const std::size_t bytes = soft_limit(RLIMIT_DATA);
    if (bytes == no_limit) {
        return no_limit;
    }
    const std::optional<std::size_t> data = kilobytes_after(status, "VmData:");
    return data ? less(bytes, *data) : bytes;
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

// A figure of a cgroup's memory.stat, whose lines are "key value": the
// value of the first line that starts with key (its trailing space
// included), or nothing when no line does or its value is no number.
std::optional<std::uint64_t> stat_figure(std::string_view stat, std::string_view key) {
    std::optional<std::string_view> rest = line_after(stat, key);
    if (!rest) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = leading_number(*rest);
    return value && rest->empty() ? value : std::nullopt;
}

// File cache of a cgroup that the kernel drops before it kills anyone for
// the limit: its file pages, active or inactive, less those mapped (the
// kernel keeps pages in use, a program's code among them) and those dirty
// or under writeback (which must reach the disk before they can go). The
// unified hierarchy's figures (v2), or v1's total_ ones, which count the
// cgroup's whole subtree as its usage does. Nothing unless memory.stat says
// all five: pages it cannot tell are free count as used.
std::uint64_t reclaimable(std::string_view stat, bool unified) {
    constexpr std::string_view v2_keys[] = {"active_file ", "inactive_file ", "file_mapped ",
                                            "file_dirty ", "file_writeback "};
    constexpr std::string_view v1_keys[] = {"total_active_file ", "total_inactive_file ",
                                            "total_mapped_file ", "total_dirty ",
                                            "total_writeback "};
    std::uint64_t figures[std::size(v2_keys)] = {};
    for (std::size_t i = 0; i < std::size(figures); ++i) {
        const std::optional<std::uint64_t> figure =
            stat_figure(stat, unified ? v2_keys[i] : v1_keys[i]);
        if (!figure) {
            return 0;
        }
        figures[i] = *figure;
    }
    const auto [active, inactive, mapped, dirty, writeback] = figures;
    return less(sum_of(active, inactive), sum_of(sum_of(mapped, dirty), writeback));
}

// The lower of two limits, either of which may be missing.
std::optional<std::uint64_t> tighter(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

// What a limit leaves once usage, less the file cache the kernel would
// drop, is taken; no_limit without a limit. In 64 bits, as the kernel
// counts, before the room left is cut to what std::size_t holds.
std::size_t left_of(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> usage,
                    std::uint64_t cache) {
    if (!limit) {
        return no_limit;
    }
    return as_size(less<std::uint64_t>(*limit, less(usage.value_or(0), cache)));
}

// What a cgroup's limit leaves once its working set (the game's and every
// other process's in it, less the file cache the kernel would drop) is
// taken; no_limit without a limit. v1 states in memory.stat the tightest
// limit of the cgroup and every one above it (hierarchical_memory_limit),
// those a bind mount or a cgroup namespace hides included, and with swap
// accounted the same of memory and swap together (hierarchical_memsw_limit,
// against memory.memsw.usage_in_bytes). What a hidden cgroup's other
// members use is not said: only this cgroup's usage counts against it.
std::size_t cgroup_left(const std::string& directory, bool unified) {
    const std::string stat = text_of(directory + "/memory.stat").value_or("");
    const std::uint64_t cache = reclaimable(stat, unified);
    if (unified) {
        return left_of(number_in(directory + "/memory.max"),
                       number_in(directory + "/memory.current"), cache);
    }
    const std::optional<std::uint64_t> usage = number_in(directory + "/memory.usage_in_bytes");
    const std::optional<std::uint64_t> with_swap =
        number_in(directory + "/memory.memsw.usage_in_bytes");
    return std::min(left_of(tighter(number_in(directory + "/memory.limit_in_bytes"),
                                    stat_figure(stat, "hierarchical_memory_limit ")),
                            usage, cache),
                    left_of(tighter(number_in(directory + "/memory.memsw.limit_in_bytes"),
                                    stat_figure(stat, "hierarchical_memsw_limit ")),
                            with_swap ? with_swap : usage, cache));
}

// The least room left in the game's cgroup and in every cgroup above it
// that can be read, whichever hierarchy holds the memory controller:
// memory.max less memory.current in the unified one (v2), the limits of
// memory.limit_in_bytes and memory.stat less memory.usage_in_bytes in the
// controller's own (v1), each usage less the file cache its memory.stat
// says the kernel would drop. Past that the kernel kills the game, or
// another process of the cgroup, while the grids fill. A limit on a v2
// cgroup above those mounted is beyond what the game can know.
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

} // namespace

std::size_t stack_limit() {
    return soft_limit(RLIMIT_STACK);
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

void measure_memory(MemoryFigures& memory, const MemoryPlaces& places) {
    try {
        memory.mapping = std::min({address_space_left(places.statm), data_space_left(places.status),
                                   process_space_left(places.maps)});
        memory.usable =
            std::min({available_memory(places.meminfo), cgroup_room(places), memory.mapping});
    } catch (const std::bad_alloc&) {
        memory.mapping = 0;
        memory.usable = 0;
    }
}
