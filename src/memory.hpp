// Memory the game may still use, what it will take, and the two grids taken
// from it: the probe reads what the kernel says is available, the limits on
// address space and data, and the cgroup limits, each less what is already
// in use; the estimates count the grids as they are allocated, curses'
// screens and the game's own pages still to come, so that a field too large
// is refused before any large allocation rather than killed while it fills.
// Every size is computed saturating: past std::size_t, as 65535 x 65535
// cells' bytes are on a 32-bit machine, it is larger than any memory. Start
// with size_grids; memory.cpp holds the code.
#pragma once

#include <cstddef>

#include "game.hpp"

// Where the probe reads the system's figures; tests lay out their own files.
struct MemoryPlaces {
    const char* meminfo = "/proc/meminfo";         // MemAvailable
    const char* statm = "/proc/self/statm";        // pages the process maps
    const char* cgroup_list = "/proc/self/cgroup"; // the process's cgroups
    const char* cgroup_root = "/sys/fs/cgroup";    // where their file systems are mounted
    const char* status = "/proc/self/status";      // VmData, what the data limit counts
};

// A size too large for std::size_t: no memory holds it.
constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// A transparent huge page, in which a grid of one or more is allocated.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// a * b and a + b, or no_limit where the result would not fit (as C++26's
// std::mul_sat and std::add_sat).
std::size_t mul_sat(std::size_t a, std::size_t b);
std::size_t add_sat(std::size_t a, std::size_t b);

// bytes rounded up to whole huge pages, or no_limit.
std::size_t whole_huge_pages(std::size_t bytes);

// Bytes both grids take for a field of the given size once written: each
// as allocated (in whole huge pages from one huge page on), with its page
// tables.
std::size_t grid_bytes(std::size_t width, std::size_t height);

// Bytes curses allocates for its screens on a terminal of rows x cols, and
// what it needs whatever the size (rows and cols 0): the terminal
// description, its own records, and the C library's heap growing for them.
std::size_t curses_reserve(std::size_t rows, std::size_t cols);

// The crash handler's stack (signals.cpp), large enough for the handler and
// the C library's own signal frame: mapped at start and touched only by a
// crash, the one part of the game's own memory that the memory check does
// not find in use already.
constexpr std::size_t crash_stack_bytes = std::size_t{64} << 10;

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
// address-space limit less what the process maps, the data limit less the
// data the process has, and every limit of the game's cgroup and the cgroups
// above it less what each already uses. Nothing when even the probe cannot
// allocate what it reads.
std::size_t usable_memory(const MemoryPlaces& places = {});

// The least room the address-space and data limits leave: what they count
// is mapped, whether touched or not. Nothing when the probe cannot allocate
// what it reads.
std::size_t mapping_room(const MemoryPlaces& places = {});

// Whether both grids of width x height cells, reserve bytes more and the
// crash handler's stack fit in usable bytes, with the huge page each grid's
// alignment maps beside it within mapping bytes.
bool grids_fit_in(std::size_t width, std::size_t height, std::size_t reserve, std::size_t usable,
                  std::size_t mapping);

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

// As size_grids without asking whether the grids fit: for fields known to
// be small, where the answer would only depend on the machine.
bool allocate_grids();

// Releases both grids, playfield first.
void free_grids();
