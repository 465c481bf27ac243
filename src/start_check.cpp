// The start check: one table of every refusal, each with its status, its
// message and its test, walked in order by check_start. The first test the
// facts meet decides, so the order of the table is the order a start is
// refused in: the settings first (a usage error shows on any terminal),
// then whether there is one terminal, then what loading its description
// takes and finds, then the memory for the field, and last whether the game
// can ever be the terminal's foreground job. Start with the table.
#include "start_check.hpp"

#include "game.hpp"
#include "grids.hpp"

const char* const usage_line =
    "usage: maze [HOLE_DIVISOR] | maze WIDTH HEIGHT [HOLE_DIVISOR [FPS [-n]]]";

namespace {

std::vector<std::string> no_figures(const StartFacts&) {
    return {};
}

std::vector<std::string> terminal_name(const StartFacts& facts) {
    return {shown_as_text(facts.terminal.term)};
}

std::vector<std::string> terminal_size(const StartFacts& facts) {
    return {std::to_string(facts.terminal.cols), std::to_string(facts.terminal.rows),
            std::to_string(curses_size_max), std::to_string(curses_size_max)};
}

// Curses says only that it found no description, whether a file or an
// allocation failed: short of what it needs whatever the size, it is memory.
// A trial without the memory for curses' screen would fail as if damaged.
bool short_for_description(const StartFacts& facts) {
    return facts.terminal.trial_short ||
           (!facts.terminal.known && facts.memory.usable < curses_reserve(0, 0));
}

constexpr RefusalRule rules[] = {
    {Refusal::no_divisor, status_usage, "maze: the hole divisor must be at least 1 (got 0)",
     [](const StartFacts& facts) { return facts.settings.hole_div == 0; }, no_figures},
    {Refusal::no_rate, status_usage, "maze: the frame rate must be at least 1 (got 0)",
     [](const StartFacts& facts) { return facts.settings.fps == 0; }, no_figures},
    {Refusal::not_a_terminal, status_error, "maze: standard input and output must be a terminal",
     [](const StartFacts& facts) { return !facts.terminal.terminal; }, no_figures},
    {Refusal::not_one_terminal, status_error,
     "maze: standard input and output must be the same terminal",
     [](const StartFacts& facts) { return !facts.terminal.same_terminal; }, no_figures},
    // Opened the wrong way round (maze 0>/dev/tty, maze </dev/tty >&0), the
    // game would read no key or draw nothing.
    {Refusal::input_not_readable, status_error, "maze: standard input must be open for reading",
     [](const StartFacts& facts) { return !facts.terminal.input_readable; }, no_figures},
    {Refusal::output_not_writable, status_error, "maze: standard output must be open for writing",
     [](const StartFacts& facts) { return !facts.terminal.output_writable; }, no_figures},
    // Past the stack limit curses' reader of descriptions would crash.
    {Refusal::no_stack_for_description, status_error,
     "maze: not enough memory to load the terminal description (the stack is limited to {} "
     "KiB)",
     [](const StartFacts& facts) { return facts.memory.stack_short; },
     [](const StartFacts& facts) {
         return std::vector<std::string>{std::to_string(facts.memory.stack_limit >> 10)};
     }},
    // Past what curses can hold it cannot even load the description.
    {Refusal::past_curses, status_error,
     "maze: the terminal's size, {}x{}, is more than curses can hold (at most {}x{})",
     [](const StartFacts& facts) {
         return !curses_holds(facts.terminal.rows, facts.terminal.cols);
     },
     terminal_size},
    // With no descriptor free curses cannot open the description's file.
    {Refusal::no_descriptor, status_error,
     "maze: no file can be opened to load the terminal description (too many open files)",
     [](const StartFacts& facts) { return !facts.terminal.descriptor_free; }, no_figures},
    {Refusal::no_memory_for_description, status_error,
     "maze: not enough memory to load the terminal description", short_for_description, no_figures},
    // Tried in a child first: the game never loads such a description.
    {Refusal::damaged_description, status_error,
     "maze: the terminal description is damaged or cannot be read (TERM={})",
     [](const StartFacts& facts) { return facts.terminal.damaged; }, terminal_name},
    {Refusal::unknown_terminal, status_error, "maze: this terminal type is unknown (TERM={})",
     [](const StartFacts& facts) { return !facts.terminal.known && facts.terminal.term_set; },
     terminal_name},
    {Refusal::no_terminal_type, status_error, "maze: no terminal type is set (TERM is unset)",
     [](const StartFacts& facts) { return !facts.terminal.known; }, no_figures},
    // Curses reaches any cell with an absolute move, or by row and column
    // moves; with one-cell steps alone the frame lands as one stream. It
    // drives no hard-copy or generic terminal at all.
    {Refusal::no_cursor, status_error, "maze: this terminal cannot move the cursor (TERM={})",
     [](const StartFacts& facts) { return !facts.terminal.addressable; }, terminal_name},
    // The grids, curses' screens at the size it is told for this terminal
    // and field, and the crash stack must all fit: refused before any large
    // allocation, never killed filling one.
    {Refusal::no_memory, status_error, "maze: not enough memory for a {}x{} maze",
     [](const StartFacts& facts) {
         const Settings& field = facts.settings;
         return !grids_fit_in(field.width, field.height,
                              curses_reserve(curses_screen_size(facts.terminal.rows, field.height),
                                             curses_screen_size(facts.terminal.cols, field.width)),
                              facts.memory.usable, facts.memory.mapping);
     },
     [](const StartFacts& facts) {
         return std::vector<std::string>{std::to_string(facts.settings.width),
                                         std::to_string(facts.settings.height)};
     }},
    // Last: learned only when the game, ready to start, waits to be the
    // terminal's foreground job, which a job whose shell has gone never is.
    {Refusal::orphaned, status_error,
     "maze: the game is in the background, and nothing can bring it to the foreground",
     [](const StartFacts& facts) { return facts.terminal.orphaned; }, no_figures},
};

const RefusalRule* rule_of(Refusal refusal) {
    for (const RefusalRule& rule : rules) {
        if (rule.refusal == refusal) {
            return &rule;
        }
    }
    return nullptr;
}

} // namespace

std::string shown_as_text(std::string_view text) {
    constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text.substr(0, outside_text_shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xfu];
        } else {
            shown += c;
        }
    }
    if (text.size() > outside_text_shown) {
        shown += "...";
    }
    return shown;
}

std::span<const RefusalRule> refusal_rules() {
    return rules;
}

std::string refusal_message(Refusal refusal, const std::vector<std::string>& figures) {
    const RefusalRule* rule = rule_of(refusal);
    if (rule == nullptr) {
        return "";
    }
    const std::string text = rule->text;
    std::string message;
    std::size_t from = 0;
    for (const std::string& figure : figures) {
        const std::size_t mark = text.find("{}", from);
        if (mark == std::string::npos) {
            break;
        }
        message.append(text, from, mark - from).append(figure);
        from = mark + 2;
    }
    message.append(text, from);
    if (rule->status == status_usage) {
        message.append("\n").append(usage_line);
    }
    return message;
}

int refusal_status(Refusal refusal) {
    const RefusalRule* rule = rule_of(refusal);
    return rule == nullptr ? 0 : rule->status;
}

Start refused(Refusal refusal, const std::vector<std::string>& figures) {
    return Start{refusal, refusal_status(refusal), refusal_message(refusal, figures)};
}

Start check_start(const Settings& settings, const TerminalCheck& terminal,
                  const MemoryFigures& memory) {
    const StartFacts facts{settings, terminal, memory};
    for (const RefusalRule& rule : rules) {
        if (rule.refuses(facts)) {
            return refused(rule.refusal, rule.figures(facts));
        }
    }
    return Start{};
}
