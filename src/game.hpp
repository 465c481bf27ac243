// The one game state of maze and every operation that works on it.
//
// All state lives in the module-level variables declared here and defined
// once in model.cpp. Operations take no arguments and act on that state
// directly. Start reading at main.cpp for the frame loop, then model.cpp for
// the maze and the rules of motion.
#pragma once

#include <cstddef>
#include <cstdint>

// One rendered cell: what the front end paints at a screen position. The
// widest fields come first, so that a cell packs into 8 bytes.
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

// Colour-pair numbers, one per kind of cell, plus a border nothing uses.
constexpr std::uint16_t blank_color = 0;
constexpr std::uint16_t wall_color = 1;
constexpr std::uint16_t goal_color = 2;
constexpr std::uint16_t player_color = 3;
constexpr std::uint16_t border_color = 4;

// Results of the key handler.
constexpr std::uint16_t key_none = 0;
constexpr std::uint16_t key_quit = 1;
constexpr std::uint16_t key_goal = 2;

// Settings, fixed once the command line has been applied.
extern std::uint16_t SCR_X;        // maze width in cells
extern std::uint16_t SCR_Y;        // maze height in cells
extern std::uint16_t Hole_Div;     // every row gets SCR_X / Hole_Div holes
extern std::uint16_t FPS;          // frames per second of the frame loop
extern std::uint16_t Quit_on_pass; // 1: draw nothing, end at the first goal

// The grids, SCR_X * SCR_Y cells each, row-major from the top-left.
extern char* playfield;  // the game's truth
extern Object* rendered; // the playfield as coloured cells, as of the last frame

// What changed in the playfield since the front end last painted it, so that
// a frame renders and paints only that. A step writes two cells; more than
// fit here (keys applied while nothing is drawn) count as the whole field.
constexpr std::size_t changed_capacity = 4;
extern std::size_t changed_cells[changed_capacity]; // grid indices, oldest first
extern std::size_t changed_count;                   // how many of them are in use
// A new maze or new grids: every cell is to be redone, whatever the list holds.
extern bool field_changed;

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

// Bytes both grids take for a field of the given size.
inline std::size_t grid_bytes(std::size_t width, std::size_t height) {
    return width * height * (sizeof(char) + sizeof(Object));
}

// lower + rand() mod (upper - lower + 1), both bounds inclusive.
int randomInt(int lower, int upper);

// Builds a new maze into playfield and places the goal and the player.
void generate_maze();

// Applies the key in inchar: "q" quits, "w" "a" "s" "d" move the player.
// Returns key_none, key_quit or key_goal.
std::uint16_t handle_key();

// Records that the playfield cell at index was written.
void note_changed(std::size_t index);

// Forgets what changed, once the frame has painted it.
void forget_changes();

// Where the memory limit of the game's cgroup is read: the list of the
// process's cgroups, and the directory the cgroup file systems are mounted in.
extern const char* cgroup_list; // "/proc/self/cgroup"
extern const char* cgroup_root; // "/sys/fs/cgroup"

// Bytes the game may really use: the least of the machine's physical memory,
// the game's address-space limit and the memory limit of the game's cgroup.
std::size_t usable_memory();

// Releases any grids held and allocates both for SCR_X * SCR_Y cells.
// Returns false, with both grids released, when they would not fit in the
// memory the game may use or an allocation fails.
bool size_grids();

// Releases both grids, playfield first.
void free_grids();

// The colour pair a cell character is shown in; anything unexpected shows
// as floor.
std::uint16_t color_of(char letter);

// Brings rendered up to date with playfield: every cell after a new maze,
// otherwise only the cells that changed.
void render_maze();

// Converts a number as the command line reads it: leading blanks and a sign,
// decimal digits, no digits giving 0, kept modulo 65536.
std::uint16_t parse_number(const char* text);

// Applies the positional command line to the settings.
void apply_command_line(int argc, const char* const* argv);

// Curses front end (terminal.cpp): starts the session on the terminal and
// sets up the screen; stdscr stays null when curses cannot start on it.
void init();

// Sets up the current curses screen as init does once curses has started:
// input modes, colour pairs, the floor's attribute, and a cleared screen.
void set_up_screen();

// Whether the terminal whose description is loaded lets curses move the
// cursor to any cell.
bool cursor_addressable();

// Moves the cursor where painting the shown_x by shown_y visible cells one
// by one, in a terminal of lines by columns, would leave it.
void place_cursor(std::size_t shown_x, std::size_t shown_y, std::size_t lines, std::size_t columns);

// The terminal's size when draw_maze last painted (-1 before the first frame).
extern int drawn_lines;
extern int drawn_columns;

// Paints on the standard screen what changed in rendered and lies inside the
// terminal, all of its visible part after a new maze or a resize, and
// refreshes the screen.
void draw_maze();

// Driver (main.cpp): reads at most one key without waiting and applies it.
std::uint16_t keyinput();
