// The one game state of maze and every operation that works on it.
//
// All state lives in the module-level variables declared here and defined
// once in model.cpp, but for the two grids, defined in grids.cpp with what
// allocates them (grids.hpp). No curses type and no system probe here.
// Operations take no arguments and act on that state directly. Start
// reading at main.cpp for the frame loop, then model.cpp for the maze and
// the rules of motion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// One rendered cell: what the front end paints at a screen position. Its
// fields are kept as x, y, color, letter, dir so that a record is 8 bytes:
// with the letter before the colour, each byte field would be padded to the
// 16-bit alignment and a record would take 10.
struct Object {
    std::uint16_t x;     // the cell's column
    std::uint16_t y;     // the cell's row
    std::uint16_t color; // the colour-pair number to show it in
    char letter;         // the character to show
    std::uint8_t dir;    // a direction; nothing sets or reads it
};
static_assert(sizeof(Object) == 8);

// Cell characters: every playfield cell holds exactly one of these.
constexpr char blank_char = ' ';
constexpr char wall_char = '#';
constexpr char goal_char = 'G';
constexpr char player_char = 'P';

// Colour-pair numbers, one per kind of cell, plus a border no frame draws.
constexpr std::uint16_t blank_color = 0;
constexpr std::uint16_t wall_color = 1;
constexpr std::uint16_t goal_color = 2;
constexpr std::uint16_t player_color = 3;
constexpr std::uint16_t border_color = 4;

// Results of the key handler.
constexpr std::uint16_t key_none = 0;
constexpr std::uint16_t key_quit = 1;
constexpr std::uint16_t key_goal = 2;

// Exit statuses of the game.
constexpr int status_quit = 0; // "q"
// Refused, lost its terminal, or a hang-up, interrupt or termination.
constexpr int status_error = 1;
constexpr int status_usage = 2; // a setting the game cannot run with
constexpr int status_goal = 4;  // the goal in "-n" mode

// Settings, fixed once the command line has been applied.
constexpr std::uint16_t default_hole_div = 40;
constexpr std::uint16_t default_fps = 60;
// The highest frame rate FPS holds: a frame every 15 microseconds, as fast
// as the game goes.
constexpr std::uint16_t fastest_fps = std::numeric_limits<std::uint16_t>::max();
extern std::uint16_t SCR_X;        // maze width in cells
extern std::uint16_t SCR_Y;        // maze height in cells
extern std::uint16_t Hole_Div;     // every row gets SCR_X / Hole_Div holes
extern std::uint16_t FPS;          // frames per second of the frame loop
extern std::uint16_t Quit_on_pass; // 1: draw nothing, end at the first goal

// The grids, SCR_X * SCR_Y cells each, row-major from the top-left.
extern char* playfield;  // the game's truth
extern Object* rendered; // the playfield as coloured cells, as of the last frame

// What the model has written, for the front end to catch up on at its own
// pace: each reader keeps a Seen of how far it has come, and nothing here is
// ever reset. A step writes two cells, kept in a ring of the latest; a reader
// further behind than the ring holds redoes the whole field.
constexpr std::size_t written_capacity = 4;
extern std::size_t written_cells[written_capacity]; // the nth cell written at n % capacity
extern std::uint64_t cells_written;                 // cells written one by one, ever
extern std::uint64_t field_version; // moves on when every cell is new: a new maze or new grids

// How far a reader of the model's writes has caught up; the first catch-up
// always takes the whole field.
struct Seen {
    std::uint64_t field = 0; // field_version then
    std::uint64_t cells = 0; // cells_written then
};

// Whether a reader caught up at seen must redo every cell, rather than only
// those of written_cells from seen.cells on.
inline bool whole_field_since(const Seen& seen) {
    return seen.field != field_version || cells_written - seen.cells > written_capacity;
}

// Where the model's writes stand now.
inline Seen seen_now() {
    return Seen{field_version, cells_written};
}

// Records that every cell of the field is new.
void note_new_field();

// Play state.
extern std::uint16_t player_x; // the player's cell
extern std::uint16_t player_y;
extern std::uint16_t goal_x; // the goal's cell, as last placed
extern std::uint16_t goal_y;
extern std::uint16_t orient;  // 0: goal at the top; otherwise at the bottom
extern std::uint16_t rng_tmp; // column of the last hole drawn, never reset

// Key handling.
extern char inchar;              // the last key byte read
extern std::uint16_t inputs_tmp; // the key handler's last result

// Number of cells in either grid at the dimensions in force.
inline std::size_t cell_count() {
    return static_cast<std::size_t>(SCR_X) * static_cast<std::size_t>(SCR_Y);
}

// lower + rand() mod (upper - lower + 1), both bounds inclusive.
int randomInt(int lower, int upper);

// Builds a new maze into playfield and places the goal and the player.
void generate_maze();

// The goal reached: the next maze the other way up, turned for the player
// to start where the last walk ended. False under "-n", where the goal ends
// the game instead (orient turned all the same).
bool next_maze();

// Applies the key in inchar: "q" quits, "w" "a" "s" "d" move the player.
// Returns key_none, key_quit or key_goal.
std::uint16_t handle_key();

// The colour pair a cell character is shown in; anything unexpected shows
// as floor. A sum in which at most one term counts, rather than a chain of
// tests, so that a pass over many cells vectorises.
constexpr std::uint16_t color_of(char letter) {
    return static_cast<std::uint16_t>(blank_color +
                                      (letter == wall_char) * (wall_color - blank_color) +
                                      (letter == goal_char) * (goal_color - blank_color) +
                                      (letter == player_char) * (player_color - blank_color));
}

// Brings rendered up to date with playfield: every cell after a new maze or
// new grids, otherwise only the cells written since it last did.
void render_maze();

// Converts a number as the command line reads it: leading blanks and a sign,
// decimal digits, no digits giving 0, kept modulo 65536.
std::uint16_t parse_number(const char* text);

// Applies the positional command line to the settings.
void apply_command_line(int argc, const char* const* argv);
