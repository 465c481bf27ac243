// The memory probe (memory.cpp): what the kernel, the rlimits and the
// cgroups still let the game take, each less what is already in use, read
// from the places MemoryPlaces names so that tests lay out their own files;
// and its verdict on the grids (grids.hpp) before they are allocated, so
// that a field too large is refused before any large allocation rather than
// killed while it fills. Start with usable_memory.
#pragma once

#include <cstddef>

#include "game.hpp"
#include "grids.hpp"

// Where the probe reads the system's figures; tests lay out their own files.
struct MemoryPlaces {
    const char* meminfo = "/proc/meminfo";         // MemAvailable
    const char* statm = "/proc/self/statm";        // pages the process maps
    const char* cgroup_list = "/proc/self/cgroup"; // the process's cgroups
    const char* cgroup_root = "/sys/fs/cgroup";    // where their file systems are mounted
    const char* status = "/proc/self/status";      // VmData, what the data limit counts
    const char* maps = "/proc/self/maps";          // the stack's end, the top of the addresses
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

// Bytes the game may still take: the least of the memory available, the
// address-space limit and the addresses the process can have, each less
// what the process maps, the data limit less the data the process has, and
// every limit of the game's cgroup and the cgroups above it less what each
// already uses. Nothing when even the probe cannot allocate what it reads.
std::size_t usable_memory(const MemoryPlaces& places = {});
// The same, with the process's mapping room already read (mapping_room).
std::size_t usable_memory(std::size_t mapping, const MemoryPlaces& places = {});

// The least room the address-space and data limits, and the addresses the
// process can have at all (some 3 to 4 GiB for a 32-bit one), leave: what
// they count is mapped, whether touched or not. Nothing when the probe
// cannot allocate what it reads.
std::size_t mapping_room(const MemoryPlaces& places = {});

// Whether both grids of width x height cells, reserve bytes more and the
// crash handler's stack fit in the memory the game may still take. What the
// process has touched so far (its data, the stack to the depth curses took
// it loading the description, the C library's heap) is in use already.
bool grids_fit(std::size_t width, std::size_t height, std::size_t reserve,
               const MemoryPlaces& places = {});

// Releases any grids held and allocates both for SCR_X * SCR_Y cells.
// Returns false, with both grids released, when they and reserve bytes more
// (what curses will take for its screens) would not fit in the memory the
// game may use, or an allocation fails.
bool size_grids(std::size_t reserve = 0, const MemoryPlaces& places = {});
