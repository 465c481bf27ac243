// The two grids and what the game will take (grids.cpp): the grids'
// allocation in huge pages, the bytes they take once written, curses'
// screens (and the largest it can hold) and the crash handler's stack, and
// whether all of that fits in figures the probe (memory.hpp) reads. Every
// size is computed saturating: past std::size_t, as 65535 x 65535 cells'
// bytes are on a 32-bit machine, it is larger than any memory. Nothing here
// reads the system.
#pragma once

#include <cstddef>

#include "game.hpp"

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

// Curses keeps a window's lines and columns in a signed 16-bit type.
constexpr std::size_t curses_size_max = 32767;

// Whether curses can hold a window of rows x cols.
inline bool curses_holds(std::size_t rows, std::size_t cols) {
    return rows <= curses_size_max && cols <= curses_size_max;
}

// The lines, or the columns, curses is told its screen has, for a window of
// window cells and a field of field cells that way: the field's cells and
// one beyond them, as far as the window reaches, and at least one. Past the
// field the terminal shows nothing, so a window larger than the field costs
// curses' screens and every frame no more than the field does; the line
// beyond keeps off the field curses' last row and column, where it assumes
// the terminal's margins act (am, xenl), which a wider terminal has not
// there. Curses is told no more than the window: the field is cut at its edge.
std::size_t curses_screen_size(std::size_t window, std::size_t field);

// Bytes curses allocates for its screens on a terminal of rows x cols, and
// what it needs whatever the size (rows and cols 0): the terminal
// description, its own records, and the C library's heap growing for them.
std::size_t curses_reserve(std::size_t rows, std::size_t cols);

// The crash handler's stack (signals.cpp), large enough for the handler and
// the C library's own signal frame: mapped at start and touched only by a
// crash, the one part of the game's own memory that the memory check does
// not find in use already.
constexpr std::size_t crash_stack_bytes = std::size_t{64} << 10;

// Whether both grids of width x height cells, reserve bytes more and the
// crash handler's stack fit in usable bytes, with the huge page each grid's
// alignment maps beside it within mapping bytes.
bool grids_fit_in(std::size_t width, std::size_t height, std::size_t reserve, std::size_t usable,
                  std::size_t mapping);

// Releases any grids held and allocates both for cells cells, once the
// start check has found by grids_fit_in that they fit in the probe's
// figures (memory.hpp), or without asking for fields known to be small,
// where the answer would only depend on the machine. False, with both
// grids released, when an allocation fails.
bool allocate_grids(std::size_t cells);

// Releases both grids, playfield first.
void free_grids();

// Whether a child process forked from now on gets the grids of a huge page
// or more (as it does by default), or none of them: a child that never
// touches the grids is forked faster without them, and costs no copy of
// their page tables, which would count against the game's memory limit.
void grids_in_forks(bool inherited);
