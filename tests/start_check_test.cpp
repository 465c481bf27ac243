// The start check with plain values: which refusal a command line, a
// terminal and a memory picture get, in which order, with which status and
// message. The messages come from the game's table; what only the real
// binary shows (the message alone, the terminal untouched) is main_test's.
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "grids.hpp"
#include "start_check.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// A start every check lets through: a 30 x 9 field on an 80 x 24 xterm with
// a gigabyte to spare.
struct Facts {
    Settings settings{30, 9, 5, 60};
    TerminalCheck terminal = [] {
        TerminalCheck check;
        check.terminal = true;
        check.same_terminal = true;
        check.input_readable = true;
        check.output_writable = true;
        check.descriptor_free = true;
        check.term_set = true;
        check.term = "xterm";
        check.known = true;
        check.addressable = true;
        check.rows = 24;
        check.cols = 80;
        return check;
    }();
    MemoryFigures memory{false, 8 * mib, 1024 * mib, 1024 * mib};
};

Start check(const Facts& facts) {
    return check_start(facts.settings, facts.terminal, facts.memory);
}

TEST(StartCheck, AStartEveryCheckLetsThroughStarts) {
    const Start start = check(Facts{});
    EXPECT_EQ(start.refusal, Refusal::none);
    EXPECT_EQ(start.message, "");
}

// Each case changes the facts of a start that would go ahead; the first
// refusal its facts meet, with the figures its message names. The first case
// of each refusal is its fault alone, setting every fact its test reads:
// the order's test stacks them.
struct Case {
    const char* what;
    void (*change)(Facts&);
    Refusal refusal;
    std::vector<std::string> figures;
};
std::span<const Case> refusal_cases() {
    static const Case cases[] = {
        {"a divisor of 0", [](Facts& f) { f.settings.hole_div = 0; }, Refusal::no_divisor, {}},
        {"a divisor and a rate of 0, the divisor first",
         [](Facts& f) { f.settings.hole_div = f.settings.fps = 0; },
         Refusal::no_divisor,
         {}},
        {"a rate of 0", [](Facts& f) { f.settings.fps = 0; }, Refusal::no_rate, {}},
        {"a divisor of 0 on a 65535 x 65535 field, before its memory",
         [](Facts& f) {
             f.settings = {65535, 65535, 0, 60};
             f.memory.usable = f.memory.mapping = 256 * mib;
         },
         Refusal::no_divisor,
         {}},
        {"a rate of 0 on a terminal that cannot move the cursor",
         [](Facts& f) {
             f.settings.fps = 0;
             f.terminal.term = "dumb";
             f.terminal.addressable = false;
         },
         Refusal::no_rate,
         {}},
        {"a divisor of 0 on an unknown terminal",
         [](Facts& f) {
             f.settings.hole_div = 0;
             f.terminal.known = false;
         },
         Refusal::no_divisor,
         {}},
        {"a divisor of 0 off a terminal",
         [](Facts& f) {
             f.settings.hole_div = 0;
             f.terminal.terminal = false;
         },
         Refusal::no_divisor,
         {}},
        {"a divisor of 0 short of stack",
         [](Facts& f) {
             f.settings.hole_div = 0;
             f.memory.stack_short = true;
         },
         Refusal::no_divisor,
         {}},
        {"not a terminal",
         [](Facts& f) { f.terminal.terminal = false; },
         Refusal::not_a_terminal,
         {}},
        {"not a terminal, whatever TERM names",
         [](Facts& f) {
             f.terminal.terminal = false;
             f.terminal.known = f.terminal.addressable = false;
         },
         Refusal::not_a_terminal,
         {}},
        {"two terminals",
         [](Facts& f) { f.terminal.same_terminal = false; },
         Refusal::not_one_terminal,
         {}},
        {"two terminals, short of stack",
         [](Facts& f) {
             f.terminal.same_terminal = false;
             f.memory.stack_short = true;
         },
         Refusal::not_one_terminal,
         {}},
        {"standard input open for writing only",
         [](Facts& f) { f.terminal.input_readable = false; },
         Refusal::input_not_readable,
         {}},
        {"standard input and output both the wrong way round, the input first",
         [](Facts& f) { f.terminal.input_readable = f.terminal.output_writable = false; },
         Refusal::input_not_readable,
         {}},
        {"standard output open for reading only",
         [](Facts& f) { f.terminal.output_writable = false; },
         Refusal::output_not_writable,
         {}},
        {"standard output open for reading only, on two terminals",
         [](Facts& f) {
             f.terminal.output_writable = false;
             f.terminal.same_terminal = false;
         },
         Refusal::not_one_terminal,
         {}},
        {"standard output open for reading only, short of stack",
         [](Facts& f) {
             f.terminal.output_writable = false;
             f.memory.stack_short = true;
         },
         Refusal::output_not_writable,
         {}},
        {"short of stack for the description",
         [](Facts& f) {
             f.memory.stack_short = true;
             f.memory.stack_limit = 96 << 10;
             f.terminal.known = false; // it was never loaded
         },
         Refusal::no_stack_for_description,
         {"96"}},
        {"short of stack on a terminal past curses",
         [](Facts& f) {
             f.memory.stack_short = true;
             f.memory.stack_limit = 100 << 10;
             f.terminal.rows = 40000;
         },
         Refusal::no_stack_for_description,
         {"100"}},
        {"LINES=32768",
         [](Facts& f) { f.terminal.rows = 32768; },
         Refusal::past_curses,
         {"80", "32768", "32767", "32767"}},
        {"COLUMNS=65535, with no description loaded",
         [](Facts& f) {
             f.terminal.cols = 65535;
             f.terminal.known = false;
             f.memory.usable = 0;
         },
         Refusal::past_curses,
         {"65535", "24", "32767", "32767"}},
        {"no descriptor free for the description",
         [](Facts& f) {
             f.terminal.descriptor_free = false;
             f.terminal.known = false; // it was never loaded
         },
         Refusal::no_descriptor,
         {}},
        {"no descriptor free, with TERM unset and no memory for the description",
         [](Facts& f) {
             f.terminal.descriptor_free = false;
             f.terminal.known = false;
             f.terminal.term_set = false;
             f.memory.usable = 0;
         },
         Refusal::no_descriptor,
         {}},
        {"no descriptor free on a terminal past curses",
         [](Facts& f) {
             f.terminal.descriptor_free = false;
             f.terminal.cols = 40000;
         },
         Refusal::past_curses,
         {"40000", "24", "32767", "32767"}},
        {"no memory for the description",
         [](Facts& f) {
             f.terminal.known = false;
             f.memory.usable = curses_reserve(0, 0) - 1;
         },
         Refusal::no_memory_for_description,
         {}},
        {"no memory for the description, with TERM unset",
         [](Facts& f) {
             f.terminal.known = false;
             f.terminal.term_set = false;
             f.memory.usable = 0;
         },
         Refusal::no_memory_for_description,
         {}},
        {"a trial of the description that ran out of memory, with memory to spare later",
         [](Facts& f) {
             f.terminal.trial_short = true;
             f.terminal.known = false; // never loaded
         },
         Refusal::no_memory_for_description,
         {}},
        {"a trial short of memory on a terminal past curses",
         [](Facts& f) {
             f.terminal.trial_short = true;
             f.terminal.known = false;
             f.terminal.rows = 40000;
         },
         Refusal::past_curses,
         {"80", "40000", "32767", "32767"}},
        {"a damaged description",
         [](Facts& f) {
             f.terminal.damaged = true;
             f.terminal.known = false; // never loaded
         },
         Refusal::damaged_description,
         {"xterm"}},
        {"a damaged description, with no memory to load it",
         [](Facts& f) {
             f.terminal.damaged = true;
             f.terminal.known = false;
             f.memory.usable = 0;
         },
         Refusal::no_memory_for_description,
         {}},
        {"a damaged description holding escape sequences in its name",
         [](Facts& f) {
             f.terminal.damaged = true;
             f.terminal.known = false;
             f.terminal.term = "\x1b]0;x\x07";
         },
         Refusal::damaged_description,
         {"\\x1b]0;x\\x07"}},
        {"an unknown terminal with just the memory for its description",
         [](Facts& f) {
             f.terminal.known = false;
             f.terminal.term_set = true;
             f.terminal.term = "no-such-terminal";
             f.memory.usable = curses_reserve(0, 0);
         },
         Refusal::unknown_terminal,
         {"no-such-terminal"}},
        {"TERM holding escape sequences, shown as text",
         [](Facts& f) {
             f.terminal.known = false;
             f.terminal.term = "\x1b[?1049h\x1b[?25l\\";
         },
         Refusal::unknown_terminal,
         {"\\x1b[?1049h\\x1b[?25l\\\\"}},
        {"TERM empty",
         [](Facts& f) {
             f.terminal.known = false;
             f.terminal.term = "";
         },
         Refusal::unknown_terminal,
         {""}},
        {"TERM unset",
         [](Facts& f) {
             f.terminal.known = false;
             f.terminal.term_set = false;
             f.terminal.term = "";
         },
         Refusal::no_terminal_type,
         {}},
        {"TERM=dumb",
         [](Facts& f) {
             f.terminal.term = "dumb";
             f.terminal.addressable = false;
         },
         Refusal::no_cursor,
         {"dumb"}},
        {"a hard-copy or generic terminal: known, and curses drives it not",
         [](Facts& f) {
             f.terminal.term = "lpr";
             f.terminal.addressable = false;
         },
         Refusal::no_cursor,
         {"lpr"}},
        {"TERM=dumb and a field past the memory, the terminal first",
         [](Facts& f) {
             f.terminal.term = "dumb";
             f.terminal.addressable = false;
             f.settings.width = f.settings.height = 65535;
         },
         Refusal::no_cursor,
         {"dumb"}},
        // About 1.1 GB and 47 GB of grids: each fits some machine's memory,
        // and neither fits 256 MiB.
        {"10000 x 10000 in 256 MiB",
         [](Facts& f) {
             f.settings.width = f.settings.height = 10000;
             f.memory.usable = f.memory.mapping = 256 * mib;
         },
         Refusal::no_memory,
         {"10000", "10000"}},
        {"65535 x 65535 in 256 MiB",
         [](Facts& f) {
             f.settings.width = f.settings.height = 65535;
             f.memory.usable = f.memory.mapping = 256 * mib;
         },
         Refusal::no_memory,
         {"65535", "65535"}},
        {"grids that fit in memory but not in what may be mapped",
         [](Facts& f) {
             f.settings.width = f.settings.height = 4000;
             f.memory.mapping = grid_bytes(4000, 4000) + curses_reserve(24, 80) + crash_stack_bytes;
         },
         Refusal::no_memory,
         {"4000", "4000"}},
        {"curses' screens for the terminal counted beside the grids",
         [](Facts& f) {
             f.terminal.rows = f.terminal.cols = 32767;
             f.memory.usable = grid_bytes(30, 9) + curses_reserve(0, 0) + crash_stack_bytes;
         },
         Refusal::no_memory,
         {"30", "9"}},
        // Curses is told the field's visible part and a line beyond it, not
        // the window: a 30 x 9 field's screens are 10 x 31 in any window.
        {"curses' screens of a small field's size in the largest window, a byte short",
         [](Facts& f) {
             f.terminal.rows = f.terminal.cols = 32767;
             f.memory.usable = grid_bytes(30, 9) + curses_reserve(10, 31) + crash_stack_bytes - 1;
         },
         Refusal::no_memory,
         {"30", "9"}},
        {"curses' screens of a small field's size in the largest window",
         [](Facts& f) {
             f.terminal.rows = f.terminal.cols = 32767;
             f.memory.usable = grid_bytes(30, 9) + curses_reserve(10, 31) + crash_stack_bytes;
         },
         Refusal::none,
         {}},
        // What a 32-bit process has: 4 GiB, some of it mapped already. A
        // 20000 x 20000 window's own field needs more than 32 bits count.
        {"a 20000 x 20000 window's own field in a 32-bit process",
         [](Facts& f) {
             f.terminal.rows = f.terminal.cols = 20000;
             f.settings.width = f.settings.height = 20000;
             f.memory.usable = f.memory.mapping = std::size_t{0xffc00000};
         },
         Refusal::no_memory,
         {"20000", "20000"}},
        {"a 30 x 9 field in a 20000 x 20000 window in a 32-bit process",
         [](Facts& f) {
             f.terminal.rows = f.terminal.cols = 20000;
             f.memory.usable = f.memory.mapping = std::size_t{0xffc00000};
         },
         Refusal::none,
         {}},
        {"orphaned in the background",
         [](Facts& f) { f.terminal.orphaned = true; },
         Refusal::orphaned,
         {}},
        {"orphaned in the background with a field past the memory, the memory first",
         [](Facts& f) {
             f.terminal.orphaned = true;
             f.settings.width = f.settings.height = 65535;
             f.memory.usable = f.memory.mapping = 256 * mib;
         },
         Refusal::no_memory,
         {"65535", "65535"}},
        // About 90 MB of grids fit within 256 MiB.
        {"4000 x 2000 in 256 MiB",
         [](Facts& f) {
             f.settings.width = 4000;
             f.settings.height = 2000;
             f.memory.usable = f.memory.mapping = 256 * mib;
         },
         Refusal::none,
         {}},
        {"LINES=32767", [](Facts& f) { f.terminal.rows = 32767; }, Refusal::none, {}},
        {"a field without cells",
         [](Facts& f) { f.settings.width = f.settings.height = 0; },
         Refusal::none,
         {}},
    };
    return cases;
}

TEST(StartCheck, EachRefusalHasItsStatusAndMessage) {
    for (const Case& c : refusal_cases()) {
        SCOPED_TRACE(c.what);
        Facts facts;
        c.change(facts);
        const Start start = check(facts);
        EXPECT_EQ(start.refusal, c.refusal);
        if (c.refusal == Refusal::none) {
            EXPECT_EQ(start.message, "");
            continue;
        }
        EXPECT_EQ(start.status, refusal_status(c.refusal));
        EXPECT_EQ(start.message, refusal_message(c.refusal, c.figures));
    }
}

// Outside text is shown byte for byte where it is printable ASCII, every
// other byte and the backslash escaped, and cut after outside_text_shown
// bytes of it.
TEST(StartCheck, OutsideTextIsShownEscapedAndBounded) {
    const std::string longest(outside_text_shown, 'x');
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "xterm-256color", "xterm-256color"},
        {"empty", "", ""},
        {"printable ASCII, the blank and the tilde", " !~", " !~"},
        {"ESC and a sequence", "\x1b[?1049h", "\\x1b[?1049h"},
        {"the lowest controls", std::string("\0\x01\x1f", 3), "\\x00\\x01\\x1f"},
        {"DEL", "\x7f", "\\x7f"},
        {"bytes from 0x80 up", "\x80\x9b\xc3\xa9\xff", "\\x80\\x9b\\xc3\\xa9\\xff"},
        {"newline and carriage return", "a\nb\r", "a\\x0ab\\x0d"},
        {"the backslash", "\\x1b", "\\\\x1b"},
        {"as long as is shown", longest, longest},
        {"one byte longer", longest + "y", longest + "..."},
        {"much longer", std::string(100000, 'x'), longest + "..."},
        {"escapes count as the bytes they show", std::string(outside_text_shown + 1, '\x1b'),
         [] {
             std::string escaped;
             for (std::size_t i = 0; i < outside_text_shown; ++i) {
                 escaped += "\\x1b";
             }
             return escaped + "...";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = shown_as_text(c.text);
        EXPECT_EQ(shown, c.shown);
        for (const char byte : shown) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << static_cast<int>(byte);
        }
    }
}

// The facts of a start that every refusal but the settings' meets: no
// terminal of any kind, no stack, no memory, and orphaned.
Facts worst_facts() {
    Facts facts;
    facts.terminal = TerminalCheck{};
    facts.terminal.damaged = true;
    facts.terminal.rows = 40000;
    facts.terminal.orphaned = true;
    facts.memory = {true, 64 << 10, 0, 0};
    return facts;
}

// A setting the game cannot run with is what the settings alone refuse, on a
// terminal and with memory that let every field through, each setting at
// its edges or as the default start has it. It is a usage error, on any
// terminal: before the terminal's refusals, whatever the terminal and the
// memory. Every other refusal is an error.
TEST(StartCheck, WhatTheSettingsAloneRefuseIsAUsageErrorOnAnyTerminal) {
    const Facts good;
    std::set<Refusal> by_settings;
    const auto values = [](std::uint16_t usual) {
        return std::vector<std::uint16_t>{0, 1, usual, 65534, 65535};
    };
    for (const std::uint16_t width : values(good.settings.width)) {
        for (const std::uint16_t height : values(good.settings.height)) {
            for (const std::uint16_t hole_div : values(good.settings.hole_div)) {
                for (const std::uint16_t fps : values(good.settings.fps)) {
                    SCOPED_TRACE(testing::Message()
                                 << width << " " << height << " " << hole_div << " " << fps);
                    Facts facts;
                    facts.settings = {width, height, hole_div, fps};
                    facts.memory.usable = facts.memory.mapping = no_limit;
                    const Start start = check(facts);
                    if (start.refusal == Refusal::none) {
                        continue;
                    }
                    by_settings.insert(start.refusal);
                    Facts worst = worst_facts();
                    worst.settings = facts.settings;
                    EXPECT_EQ(check(worst).refusal, start.refusal);
                }
            }
        }
    }
    EXPECT_FALSE(by_settings.empty());
    for (const RefusalRule& rule : refusal_rules()) {
        SCOPED_TRACE(rule.text);
        EXPECT_EQ(rule.status, by_settings.contains(rule.refusal) ? status_usage : status_error);
    }
}

// A usage error is followed by the usage line; every other refusal is an
// error of one line.
TEST(StartCheck, StatusesAndTheUsageLine) {
    for (const RefusalRule& rule : refusal_rules()) {
        SCOPED_TRACE(rule.text);
        const bool setting = rule.status == status_usage;
        const std::string message = refusal_message(rule.refusal);
        EXPECT_EQ(message.rfind("maze: ", 0), 0u);
        EXPECT_EQ(message,
                  setting ? std::string(rule.text) + "\n" + usage_line : std::string(rule.text));
        EXPECT_EQ(refusal_status(rule.refusal), rule.status);
    }
}

// Figures go into the message where its text marks them, in order.
TEST(StartCheck, FiguresFillTheMessageInOrder) {
    for (const RefusalRule& rule : refusal_rules()) {
        SCOPED_TRACE(rule.text);
        const std::string text = rule.text;
        std::vector<std::string> figures;
        std::string expected;
        std::size_t from = 0;
        for (std::size_t mark = text.find("{}"); mark != std::string::npos;
             mark = text.find("{}", from)) {
            figures.push_back(std::string(figures.size() + 1, '#'));
            expected.append(text, from, mark - from).append(figures.back());
            from = mark + 2;
        }
        expected.append(text, from);
        const std::string message = refusal_message(rule.refusal, figures);
        EXPECT_EQ(message.substr(0, message.find('\n')), expected);
    }
}

// The table is in the order of the refusals, each once (orphaned, learned
// only once the game waits to start, is always last). Each refusal's own
// fault (its first case above) stacked on the faults of every refusal after
// it brings that refusal: whatever else is wrong, the first in the table's
// order decides.
TEST(StartCheck, RefusalsComeInTheTablesOrder) {
    const auto rules = refusal_rules();
    ASSERT_EQ(rules.size(), static_cast<std::size_t>(Refusal::orphaned));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rules[i].refusal), i + 1) << rules[i].text;
    }
    Facts facts;
    for (std::size_t i = rules.size(); i-- > 0;) {
        SCOPED_TRACE(rules[i].text);
        const Case* fault = nullptr;
        for (const Case& c : refusal_cases()) {
            if (c.refusal == rules[i].refusal) {
                fault = &c;
                break;
            }
        }
        ASSERT_NE(fault, nullptr) << "no case of the table above brings this refusal";
        fault->change(facts);
        EXPECT_EQ(check(facts).refusal, rules[i].refusal) << "after " << fault->what;
    }
}

} // namespace
