// The memory probe (memory.cpp): what the kernel, the rlimits and the
// cgroups still let the game take and map, each less what that limit counts
// as in use, read from the places MemoryPlaces names so that tests lay out
// their own files. Its figures go to the start check, whose rule
// (grids.hpp's grids_fit_in) judges the grids before they are allocated, so
// that a field too large is refused before any large allocation rather than
// killed while it fills; a resize judges curses' new screens by them too.
// Start with measure_memory.
#pragma once

#include <cstddef>

#include "grids.hpp"
#include "start_check.hpp"

// Where the probe reads the system's figures; tests lay out their own files.
struct MemoryPlaces {
    const char* meminfo = "/proc/meminfo";         // MemAvailable
    const char* statm = "/proc/self/statm";        // what the kernel counts as mapped
    const char* cgroup_list = "/proc/self/cgroup"; // the process's cgroups
    const char* cgroup_root = "/sys/fs/cgroup";    // where their file systems are mounted
    const char* status = "/proc/self/status";      // VmData, what the data limit counts
    const char* maps = "/proc/self/maps";          // the process's own mappings, as it sees them
};

// Stack that loading a terminal description takes: curses' reader nests
// three 32 KiB buffers (_nc_read_tic_entry, _nc_read_file_entry,
// _nc_read_termtype) and 4 KiB more (_nc_setup_tinfo) on the stack, some
// 100 KiB, counted with the frames around them.
constexpr std::size_t description_stack = std::size_t{128} << 10;

// Whether the stack limit leaves bytes more below the caller's frame.
bool stack_has_room(std::size_t bytes);

// The soft stack limit in bytes, or no_limit.
std::size_t stack_limit();

// The probe: fills memory's mapping and usable. mapping is the least room
// the address-space and data limits and the addresses the process can have
// at all (some 3 to 4 GiB for a 32-bit one) leave: what they count is
// mapped, whether touched or not. usable is the least of mapping, the
// memory available, and every limit of the game's cgroup and the cgroups
// above it less what each already uses. Both are nothing when even the
// probe cannot allocate what it reads.
void measure_memory(MemoryFigures& memory, const MemoryPlaces& places = {});
