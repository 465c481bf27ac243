// Memory the game may still use, and the two grids taken from it: the probe
// reads what the kernel says is available, the address-space limit and the
// cgroup limits, each less what is already in use, so that a field too large
// is refused before any large allocation rather than killed while it fills.
// Start with size_grids; memory.cpp holds the code.
#pragma once

#include <cstddef>

#include "game.hpp"

// Where the probe reads the system's figures; tests lay out their own files.
struct MemoryPlaces {
    const char* meminfo = "/proc/meminfo";         // MemAvailable
    const char* statm = "/proc/self/statm";        // pages the process maps
    const char* cgroup_list = "/proc/self/cgroup"; // the process's cgroups
    const char* cgroup_root = "/sys/fs/cgroup";    // where their file systems are mounted
};

// Transparent huge pages, where the kernel gives them on request, make the
// first touch of a big grid several times cheaper than 4 KiB pages do.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// Bytes both grids take for a field of the given size.
inline std::size_t grid_bytes(std::size_t width, std::size_t height) {
    return width * height * (sizeof(char) + sizeof(Object));
}

// Bytes the game may still take: the least of the memory available, the
// address-space limit less what the process maps, and every limit of the
// game's cgroup and the cgroups above it less what each already uses.
std::size_t usable_memory(const MemoryPlaces& places = {});

// Whether both grids of width x height cells and reserve bytes more fit in
// the memory the game may still take.
bool grids_fit(std::size_t width, std::size_t height, std::size_t reserve,
               const MemoryPlaces& places = {});

// Releases any grids held and allocates both for SCR_X * SCR_Y cells.
// Returns false, with both grids released, when they and reserve bytes more
// (what curses will take for its screens) would not fit in the memory the
// game may use, or an allocation fails.
bool size_grids(std::size_t reserve = 0, const MemoryPlaces& places = {});

// As size_grids without asking whether the grids fit: for fields known to
// be small, where the answer would only depend on the machine.
bool allocate_grids();

// Releases both grids, playfield first.
void free_grids();
