// Whether the game may start: the settings, what is known of the terminal
// and the memory figures go in; "start" or a refusal (exit status and
// message) comes out. Nothing here reads the system: main gathers the facts
// (terminal.cpp, memory.cpp) and this only decides, so that every refusal,
// its order and its message are unit-tested with plain values. Every
// message of a refused start is written once, in the table of
// start_check.cpp, in the order the refusals are checked. Start with
// check_start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The settings the command line has left (game.hpp's SCR_X, SCR_Y,
// Hole_Div, FPS).
struct Settings {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hole_div = 0;
    std::uint16_t fps = 0;
};

// What the terminal and its description say, read before curses starts so
// that a start refused for them never touches the terminal.
struct TerminalCheck {
    bool terminal = false;        // standard input and output are both terminals
    bool same_terminal = false;   // and the same one
    bool input_readable = false;  // standard input is open for reading
    bool output_writable = false; // standard output is open for writing
    bool descriptor_free = false; // a file can be opened to load the description
    bool term_set = false;        // TERM is set
    std::string term;             // and names this
    bool damaged = false;         // curses crashed, hung or found damage trying the description
    bool trial_short = false;     // trying the description, curses would run out of memory
    bool known = false;           // TERM names a description the database holds
    bool addressable = false;     // curses drives it and can move the cursor to any cell
    std::size_t rows = 0;         // the size curses will start at
    std::size_t cols = 0;
    // Known only once the game waits to be the foreground job: it is in the
    // background and its process group orphaned, so nothing brings it back.
    bool orphaned = false;
};

// What the memory allows, from the probe (memory.hpp): the stack's figures
// read first, before curses loads a description, the rest by measure_memory.
struct MemoryFigures {
    bool stack_short = false;    // too little stack left to load a description
    std::size_t stack_limit = 0; // the soft stack limit in bytes
    std::size_t usable = 0;      // bytes the game may still take
    std::size_t mapping = 0;     // bytes its limits and its addresses still let it map
};

// Every reason a start is refused, in the order they are checked.
enum class Refusal : std::uint8_t {
    none,
    no_divisor,
    no_rate,
    not_a_terminal,
    not_one_terminal,
    input_not_readable,
    output_not_writable,
    no_stack_for_description,
    past_curses,
    no_descriptor,
    no_memory_for_description,
    damaged_description,
    unknown_terminal,
    no_terminal_type,
    no_cursor,
    no_memory,
    orphaned,
};

// What the check's table holds for a refusal; facts are what the check
// reads, {} in text marks where a figure of them goes, in order.
struct StartFacts {
    const Settings& settings;
    const TerminalCheck& terminal;
    const MemoryFigures& memory;
};
struct RefusalRule {
    Refusal refusal;
    int status;
    const char* text;
    bool (*refuses)(const StartFacts&);
    std::vector<std::string> (*figures)(const StartFacts&);
};

// The table, in check order.
std::span<const RefusalRule> refusal_rules();

// How much of outside text (TERM, the only such text a message repeats) a
// message shows, in bytes of the text; what is left out shows as "...".
constexpr std::size_t outside_text_shown = 64;

// Outside text as a message shows it: at most outside_text_shown bytes of
// it, each byte below 0x20, 0x7f and each from 0x80 up as \xHH and the
// backslash as \\, so that what a message repeats never reaches the
// terminal as a control sequence. Every figure of outside text goes
// through this.
std::string shown_as_text(std::string_view text);

// The usage line the settings' refusals end with.
extern const char* const usage_line;

// The outcome: Refusal::none to start, else the status to end with and the
// message for standard error (its lines, without the last newline).
struct Start {
    Refusal refusal = Refusal::none;
    int status = 0;
    std::string message;
};

// The first refusal of the table whose test the facts meet, or start.
Start check_start(const Settings& settings, const TerminalCheck& terminal,
                  const MemoryFigures& memory);

// A refusal's message with its figures put in, in order; the usage line
// after a setting's.
std::string refusal_message(Refusal refusal, const std::vector<std::string>& figures = {});

// The refusal with its status and message, figures put in.
Start refused(Refusal refusal, const std::vector<std::string>& figures = {});

// Its exit status.
int refusal_status(Refusal refusal);
