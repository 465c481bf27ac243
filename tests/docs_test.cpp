// The documents: the manual page (rendered by groff without a warning, its
// sections in the order of man-pages(7), the release in its footer, the
// synopsis in step with the game's usage line, its signals as the game
// lists them) and the README's screen capture, which must have the shape
// of a real maze.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "maze_rows.hpp"
#include "readme_capture.hpp"
#include "shell.hpp"
#include "signals.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell;

const fs::path page = fs::path(MAZE_BUILD_DIR) / "maze.6";

// The page as plain text, without bold or underlining.
std::vector<std::string> rendered_page() {
    const Result rendered =
        run(std::string(GROFF_COMMAND) + " -man -Tutf8 -P-cbou " + quoted(page));
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    return lines_of(rendered.output);
}

// The text of one section of the rendered page, each line without its indent.
std::vector<std::string> section(const std::vector<std::string>& rendered,
                                 const std::string& name) {
    std::vector<std::string> text;
    bool inside = false;
    for (const std::string& line : rendered) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == name;
        } else if (inside && trimmed(line) != "") {
            text.push_back(trimmed(line.substr(line.find_first_not_of(' '))));
        }
    }
    return text;
}

// groff finds nothing to warn of, and the sections come in the order
// man-pages(7) gives, KEYS and SIGNALS where a game's reader looks for them.
TEST(ManualPage, RendersWithoutAWarningInItsSections) {
    const Result checked = run(std::string(GROFF_COMMAND) + " -man -Tutf8 -ww -z " + quoted(page));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "") << "groff warned";

    std::vector<std::string> sections;
    for (const std::string& line : lines_of(read_file(page))) {
        if (line.rfind(".SH ", 0) == 0) {
            sections.push_back(line.substr(4));
        }
    }
    const std::vector<std::string> expected{
        "NAME",        "SYNOPSIS", "DESCRIPTION", "KEYS",     "ARGUMENTS",
        "EXIT STATUS", "SIGNALS",  "ENVIRONMENT", "EXAMPLES", "SEE ALSO"};
    EXPECT_EQ(sections, expected);
}

// What a reader looks the page up for: every exit status and the variables
// curses reads, and the pages of curses and of terminal descriptions.
TEST(ManualPage, NamesEveryStatusTheEnvironmentAndItsNeighbours) {
    const std::vector<std::string> rendered = rendered_page();
    struct Entry {
        const char* section;
        const char* first_word; // a line of the section starts with it
    };
    const Entry entries[] = {
        {"EXIT STATUS", "0"},     {"EXIT STATUS", "1"},        {"EXIT STATUS", "2"},
        {"EXIT STATUS", "4"},     {"EXIT STATUS", "killed"},   {"ENVIRONMENT", "TERM"},
        {"ENVIRONMENT", "LINES"}, {"ENVIRONMENT", "TERMINFO"}, {"SIGNALS", "SIGHUP"},
        {"SIGNALS", "SIGTSTP"},   {"EXAMPLES", "maze"},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(std::string(entry.section) + ": " + entry.first_word);
        const std::vector<std::string> text = section(rendered, entry.section);
        EXPECT_TRUE(std::any_of(
            text.begin(), text.end(),
            [&](const std::string& line) { return line.rfind(entry.first_word, 0) == 0; }))
            << "\n"
            << read_file(page);
    }
    std::string see_also;
    for (const std::string& line : section(rendered, "SEE ALSO")) {
        see_also += line + " ";
    }
    for (const char* neighbour : {"ncurses(3X)", "terminfo(5)"}) {
        EXPECT_TRUE(contains(see_also, neighbour)) << neighbour << " not in: " << see_also;
    }
}

// The footer shows the version of the build (the project's, with the
// packager's suffix) and the date of NEWS.md's newest entry, which is the
// project's version.
TEST(ManualPage, FooterShowsTheVersionAndDateOfTheRelease) {
    std::string heading;
    for (const std::string& line : lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "NEWS.md"))) {
        if (line.rfind("## ", 0) == 0) {
            heading = line;
            break;
        }
    }
    const std::size_t open = heading.find(" (");
    ASSERT_TRUE(open != std::string::npos && heading.back() == ')') << heading;
    const std::string version = heading.substr(3, open - 3);
    const std::string date = heading.substr(open + 2, heading.size() - open - 3);
    EXPECT_EQ(version, MAZE_PROJECT_VERSION);

    std::vector<std::string> lines = rendered_page();
    while (!lines.empty() && trimmed(lines.back()) == "") {
        lines.pop_back();
    }
    ASSERT_FALSE(lines.empty());
    const std::string& footer = lines.back();
    EXPECT_EQ(footer.rfind(std::string("maze ") + MAZE_VERSION + " ", 0), 0u) << footer;
    EXPECT_TRUE(contains(footer, " " + date + " ")) << footer;
    EXPECT_TRUE(contains(footer, "MAZE(6)")) << footer;
}

// The signal of a name as the page writes it (SIGTERM), or 0.
int signal_named(const std::string& name) {
    for (int number = 1; number < SIGRTMIN; ++number) {
        const char* abbreviation = sigabbrev_np(number);
        if (abbreviation != nullptr && name == std::string("SIG") + abbreviation) {
            return number;
        }
    }
    return name == "SIGIO" ? SIGIO : 0; // Linux's other name of SIGPOLL
}

// SIGNALS tells each way the game ends by the game's own lists: one entry
// names exactly the signals that end it with status 1, one those it ends by
// (the real-time ones with them), one the faults.
TEST(ManualPage, SignalsListsExactlyTheGamesEndingSignals) {
    std::vector<std::set<int>> entries;
    std::vector<std::string> tags;
    bool inside = false;
    bool tag_next = false;
    for (const std::string& line : lines_of(read_file(page))) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH SIGNALS";
        } else if (inside && line == ".TP") {
            tag_next = true;
        } else if (tag_next) {
            tag_next = false;
            tags.push_back(line);
            std::set<int> named;
            for (std::size_t at = line.find("SIG"); at != std::string::npos;
                 at = line.find("SIG", at + 3)) {
                const std::size_t end =
                    line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", at);
                const std::string name = line.substr(at, end - at);
                EXPECT_NE(signal_named(name), 0) << name;
                named.insert(signal_named(name));
            }
            entries.push_back(named);
        }
    }
    const auto entry_of = [&](const int* first, const int* last) {
        const auto found = std::find(entries.begin(), entries.end(), std::set<int>(first, last));
        return found == entries.end() ? std::string()
                                      : tags[static_cast<std::size_t>(found - entries.begin())];
    };
    EXPECT_NE(entry_of(std::begin(status_signals), std::end(status_signals)), "")
        << testing::PrintToString(tags);
    EXPECT_TRUE(
        contains(entry_of(std::begin(raised_signals), std::end(raised_signals)), "real-time"))
        << testing::PrintToString(tags);
    EXPECT_NE(entry_of(std::begin(crash_signals), std::end(crash_signals)), "")
        << testing::PrintToString(tags);
}

TEST(ManualPage, SynopsisMatchesTheGamesUsageLine) {
    // The game prints its usage line when it refuses a hole divisor of 0.
    auto term = e2e::launch_game({"0"}, e2e::Options{10, 100});
    ASSERT_EQ(e2e::wait_exit(*term), status_usage);
    std::string usage;
    for (const std::string& row : e2e::screen_text(*term)) {
        if (row.rfind("usage: ", 0) == 0) {
            usage = trimmed(row.substr(7));
        }
    }
    ASSERT_NE(usage, "") << term->output;

    std::vector<std::string> forms;
    for (std::size_t from = 0;;) {
        const std::size_t bar = usage.find(" | ", from);
        forms.push_back(usage.substr(from, bar - from));
        if (bar == std::string::npos) {
            break;
        }
        from = bar + 3;
    }
    EXPECT_EQ(section(rendered_page(), "SYNOPSIS"), forms);
}

TEST(Readme, ShowsACaptureOfARealMaze) {
    constexpr std::size_t width = readme::capture_width;
    constexpr std::size_t height = readme::capture_height;
    constexpr std::size_t holes = width / readme::capture_hole_div;
    const std::string text = read_file(fs::path(MAZE_SOURCE_DIR) / "README.md");
    const auto block = readme::capture_block(text);
    ASSERT_TRUE(block) << "README.md has no capture block after " << readme::capture_marker;
    std::vector<std::string> rows;
    std::istringstream lines(text.substr(block->begin, block->end - block->begin));
    for (std::string line; std::getline(lines, line);) {
        // An editor may have trimmed the corridors' trailing blanks.
        ASSERT_LE(line.size(), width) << line;
        rows.push_back(line + std::string(width - line.size(), ' '));
    }
    ASSERT_EQ(rows.size(), height);
    EXPECT_EQ(maze_rows::maze_fault(rows, {width, height, holes}), "");
}

} // namespace
