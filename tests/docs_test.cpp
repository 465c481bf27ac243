// The documents: the manual page (rendered by groff without a warning, its
// sections in the order of man-pages(7), the release in its footer, the
// synopsis in step with the game's usage line, its signals, refusals and
// exit statuses as the game has them), the colours the README and the page
// name as the running game shows them, the README's exit statuses and its
// screen capture, which must have the shape of a real maze, the documented
// commands, which must name presets there are and folders they configure
// and leave no trap in a folder another command reuses, and the sources'
// formatting.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "maze_rows.hpp"
#include "memory.hpp"
#include "readme_capture.hpp"
#include "shell.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"
#include "terminal.hpp"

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
// man-pages(7) gives, KEYS, SIGNALS and MEMORY where a game's reader looks
// for them.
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
    const std::vector<std::string> expected{"NAME",        "SYNOPSIS",    "DESCRIPTION", "KEYS",
                                            "ARGUMENTS",   "EXIT STATUS", "SIGNALS",     "MEMORY",
                                            "ENVIRONMENT", "EXAMPLES",    "SEE ALSO"};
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
    const std::string quit = std::to_string(status_quit);
    const std::string error = std::to_string(status_error);
    const std::string usage = std::to_string(status_usage);
    const std::string goal = std::to_string(status_goal);
    const Entry entries[] = {
        {"EXIT STATUS", quit.c_str()},  {"EXIT STATUS", error.c_str()},
        {"EXIT STATUS", usage.c_str()}, {"EXIT STATUS", goal.c_str()},
        {"EXIT STATUS", "killed"},      {"ENVIRONMENT", "TERM"},
        {"ENVIRONMENT", "LINES"},       {"ENVIRONMENT", "TERMINFO"},
        {"SIGNALS", "SIGHUP"},          {"SIGNALS", "SIGTSTP"},
        {"EXAMPLES", "maze"},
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
    // The game prints its usage line when it refuses a hole divisor of 0,
    // before it asks for a terminal.
    const Result refused = run(e2e::game_command_line() + " 0 </dev/null");
    ASSERT_EQ(refused.status, status_usage) << refused.output;
    std::string usage;
    for (const std::string& line : lines_of(refused.output)) {
        if (line.rfind("usage: ", 0) == 0) {
            usage = trimmed(line.substr(7));
        }
    }
    ASSERT_NE(usage, "") << refused.output;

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

// EXIT STATUS names every refusal of the game's table in its own words, by
// status and in the order the game checks them: each message is there as its start (up to
// its first figure) or as its end after "...", so that a message changed in
// the game alone, or moved in its order, shows here.
TEST(ManualPage, ExitStatusNamesTheRefusalsInTheGamesOrder) {
    std::vector<std::string> named;
    bool inside = false;
    for (const std::string& line : lines_of(read_file(page))) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH EXIT STATUS";
        } else if (inside && line.rfind(".", 0) == 0) {
            for (std::size_t open = line.find('"'); open != std::string::npos;
                 open = line.find('"', open + 1)) {
                const std::size_t close = line.find('"', open + 1);
                if (close == std::string::npos) {
                    break;
                }
                const std::string text = line.substr(open + 1, close - open - 1);
                if (text.rfind("maze: ", 0) == 0 || text.rfind("... ", 0) == 0) {
                    named.push_back(text);
                }
                open = close;
            }
        }
    }
    std::vector<std::string> in_order;
    for (const std::string& text : named) {
        // The one message the text names: whole, else by its start, else by
        // its end after "... ".
        std::string found;
        int candidates = 0;
        for (const RefusalRule& rule : refusal_rules()) {
            const std::string message = rule.text;
            if (message == text) {
                found = message;
                candidates = 1;
                break;
            }
            const bool start = text.rfind("maze: ", 0) == 0 &&
                               message.substr(0, message.find("{}")).rfind(text, 0) == 0;
            const bool end = text.rfind("... ", 0) == 0 && message.ends_with(text.substr(4));
            if (start || end) {
                found = message;
                ++candidates;
            }
        }
        EXPECT_EQ(candidates, 1) << "\"" << text << "\" names " << candidates << " messages";
        in_order.push_back(found);
    }
    // The page goes by exit status, and within each by the game's order.
    std::vector<RefusalRule> by_status(refusal_rules().begin(), refusal_rules().end());
    std::stable_sort(
        by_status.begin(), by_status.end(),
        [](const RefusalRule& a, const RefusalRule& b) { return a.status < b.status; });
    std::vector<std::string> table;
    for (const RefusalRule& rule : by_status) {
        table.emplace_back(rule.text);
    }
    EXPECT_EQ(in_order, table);
}

// The names the documents give the terminal's eight colours, by index.
constexpr const char* colour_names[] = {"black", "red",     "green", "yellow",
                                        "blue",  "magenta", "cyan",  "white"};

// The colour each of the game's cells shows in on a colour terminal, by
// name, as the running game paints it: its background's.
std::map<char, std::string> colours_the_game_shows() {
    std::map<char, std::string> shown;
    auto term = e2e::launch_game({"30", "9", "5", "60"});
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return e2e::maze_on_screen(*term, 30, 9, 6); }))
        << testing::PrintToString(e2e::screen_text(*term));
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 30; ++x) {
            const e2e::Cell cell = e2e::cell(*term, y, x);
            if (cell.bg >= 0 && cell.bg < static_cast<int>(std::size(colour_names))) {
                shown[cell.ch] = colour_names[cell.bg];
            }
        }
    }
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    return shown;
}

// The first colour named after subject in the text's clause on colour (from
// "in colour" to the next closing parenthesis), as a word of its own, or ""
// when there is none.
std::string colour_named_for(const std::string& text, const std::string& subject) {
    const std::size_t begin = text.find("in colour");
    const std::string clause =
        begin == std::string::npos ? "" : text.substr(begin, text.find(')', begin) - begin);
    const auto letter = [&](std::size_t at) {
        return at < clause.size() && std::isalpha(static_cast<unsigned char>(clause[at])) != 0;
    };
    for (std::size_t at = clause.find(subject); at != std::string::npos && at < clause.size();
         ++at) {
        for (const std::string name : colour_names) {
            if (clause.compare(at, name.size(), name) == 0 && (at == 0 || !letter(at - 1)) &&
                !letter(at + name.size())) {
                return name;
            }
        }
    }
    return "";
}

// The README and the manual page name the colours the game shows the walls,
// the goal and the player in.
TEST(Documents, NameTheColoursTheGameShows) {
    const std::map<char, std::string> shown = colours_the_game_shows();
    std::string manual;
    for (const std::string& line : lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "maze.6.in"))) {
        manual += line + " ";
    }
    const std::string readme = read_file(fs::path(MAZE_SOURCE_DIR) / "README.md");
    const struct {
        const char* subject;
        char ch;
    } cells[] = {{"wall", wall_char}, {"goal", goal_char}, {"player", player_char}};
    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.subject);
        ASSERT_EQ(shown.count(cell.ch), 1u);
        EXPECT_EQ(colour_named_for(readme, cell.subject), shown.at(cell.ch)) << "README.md";
        EXPECT_EQ(colour_named_for(manual, cell.subject), shown.at(cell.ch)) << "maze.6.in";
    }
}

// The README's table of exit statuses has a row for each status the game
// ends with, and no other, each saying what brings it; every example it
// gives of a command line ends with its row's status.
TEST(Readme, ExitStatusTableHasTheGamesStatuses) {
    const std::string readme = read_file(fs::path(MAZE_SOURCE_DIR) / "README.md");
    const std::size_t begin = readme.find("\n## Exit status\n");
    ASSERT_NE(begin, std::string::npos) << "README.md has no section Exit status";
    const std::string table = readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
    std::map<std::string, std::string> rows;
    for (const std::string& line : lines_of(table)) {
        if (line.rfind("| ", 0) == 0) {
            const std::size_t bar = line.find(" | ", 2);
            rows[line.substr(2, bar - 2)] = line.substr(bar + 3);
        }
    }
    rows.erase("status");
    // What each row must say: the key, the refusal, the usage line, -n, and
    // the signal the game ends by.
    const std::map<std::string, std::string> expected{
        {std::to_string(status_quit), "`q`"},         {std::to_string(status_error), "refused"},
        {std::to_string(status_usage), "usage line"}, {std::to_string(status_goal), "`-n`"},
        {"killed by signal N", "raised again"},
    };
    for (const RefusalRule& rule : refusal_rules()) {
        EXPECT_EQ(expected.count(std::to_string(rule.status)), 1u) << rule.text;
    }
    std::vector<std::string> statuses;
    for (const auto& [status, text] : rows) {
        statuses.push_back(status);
    }
    std::vector<std::string> wanted;
    for (const auto& [status, text] : expected) {
        wanted.push_back(status);
    }
    EXPECT_EQ(statuses, wanted) << table;
    for (const auto& [status, word] : expected) {
        EXPECT_TRUE(contains(rows[status], word)) << status << ": " << rows[status];
        for (std::size_t at = rows[status].find("`maze "); at != std::string::npos;
             at = rows[status].find("`maze ", at + 1)) {
            const std::string args =
                rows[status].substr(at + 6, rows[status].find('`', at + 1) - at - 6);
            const Result run_as_shown = run(e2e::game_command_line() + " " + args + " </dev/null");
            EXPECT_EQ(std::to_string(run_as_shown.status), status)
                << "maze " << args << ": " << run_as_shown.output;
        }
    }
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

// What an install puts in is listed once, in packaging/debian.cmake: the
// packaging page names each file of that list (or the folder it goes to),
// and the README the game's full path under each prefix it installs to,
// which root needs to start it.
TEST(Documents, NameTheInstalledFilesAsTheInstallRulesListThem) {
    std::vector<std::string> files;
    std::istringstream listed(MAZE_DOCUMENTED_FILES);
    for (std::string file; listed >> file;) {
        files.push_back(file);
    }
    ASSERT_FALSE(files.empty());
    const std::string packaging = read_file(fs::path(MAZE_SOURCE_DIR) / "packaging/README.md");
    for (const std::string& file : files) {
        const std::string folder = fs::path(file).parent_path().string() + "/";
        EXPECT_TRUE(contains(packaging, "`" + file + "`") ||
                    contains(packaging, "`" + folder + "`"))
            << file << " is not named in packaging/README.md";
    }
    const std::string readme = read_file(fs::path(MAZE_SOURCE_DIR) / "README.md");
    for (const char* prefix : {"/usr/local/", "/usr/"}) {
        const std::string game = prefix + files.front();
        EXPECT_TRUE(contains(readme, "`" + game + "`")) << game << " is not named in README.md";
    }
}

// A command that configures a build folder, as a document or a script
// shows it.
struct Configure {
    std::string origin;                          // the file it is in
    std::string text;                            // the command, continuation lines joined
    std::string preset;                          // what follows --preset, if anything does
    std::string folder;                          // what follows -B, else the preset's folder
    std::map<std::string, std::string> settings; // the cache variables it sets (-D, the
                                                 // preset's) or clears (-U), with their values
    std::vector<std::string> read_env;           // variables CMake reads only when a folder is new
    std::string fault;                           // why the preset cannot be configured, if so
};

const fs::path presets_file = fs::path(MAZE_SOURCE_DIR) / "CMakePresets.json";

// What scripts/presets.cmake, which scripts/test reads the presets with too,
// prints: the names of the presets one may configure with, or with a name,
// its folder and settings.
Result presets_script(const std::string& name) {
    return run(std::string(CMAKE_COMMAND) + " -DPRESETS=" + quoted(presets_file) +
               (name.empty() ? "" : " -DPRESET=" + shell::quoted(name)) + " -P " +
               quoted(fs::path(MAZE_SOURCE_DIR) / "scripts/presets.cmake"));
}

std::vector<std::string> preset_names() {
    const Result listed = presets_script("");
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> names;
    std::istringstream words(listed.output);
    for (std::string name; words >> name;) {
        names.push_back(name);
    }
    return names;
}

// The folder and settings of the preset `name` into c, or why it has none
// into c.fault.
void apply_preset(Configure& c, const std::string& name) {
    c.preset = name;
    const Result resolved = presets_script(name);
    if (resolved.status != 0) {
        c.fault = trimmed(resolved.output);
        return;
    }
    const std::vector<std::string> lines = lines_of(resolved.output);
    c.folder = lines.empty() ? "" : lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        c.settings[lines[i].substr(0, equals)] =
            equals == std::string::npos ? "" : lines[i].substr(equals + 1);
    }
}

// A word of a command without the shell's quotes around it or in it.
std::string unquoted(std::string word) {
    word.erase(
        std::remove_if(word.begin(), word.end(), [](char c) { return c == '"' || c == '\''; }),
        word.end());
    return word;
}

// Whether the preset `name` matches `pattern`, a preset's name as a script
// writes it, where a shell variable ($arch, ${arch}) stands for any text.
bool matches(const std::string& pattern, const std::string& name) {
    const std::size_t dollar = pattern.find('$');
    if (dollar == std::string::npos) {
        return pattern == name;
    }
    std::size_t end = dollar + 1;
    if (end < pattern.size() && pattern[end] == '{') {
        end = pattern.find('}', end) + 1;
    } else {
        while (
            end < pattern.size() &&
            (std::isalnum(static_cast<unsigned char>(pattern[end])) != 0 || pattern[end] == '_')) {
            ++end;
        }
    }
    const std::string rest = pattern.substr(end);
    if (name.compare(0, dollar, pattern, 0, dollar) != 0) {
        return false;
    }
    for (std::size_t at = dollar + 1; at <= name.size(); ++at) {
        if (matches(rest, name.substr(at))) {
            return true;
        }
    }
    return false;
}

// Every `cmake -S` or `cmake --preset` command of the text, read word by
// word up to the end of the command (a redirection, a pipe, `;`, `&&`):
// one for each preset a script's shell variable may name.
std::vector<Configure> configures_in(const std::string& origin, const std::string& text) {
    std::string joined;
    for (const std::string& line : lines_of(text)) {
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1);
        } else {
            joined += line + "\n";
        }
    }
    std::vector<Configure> found;
    for (const std::string& line : lines_of(joined)) {
        std::size_t at = line.find("cmake -S ");
        if (at == std::string::npos) {
            at = line.find("cmake --preset");
        }
        if (at == std::string::npos) {
            continue;
        }
        std::string command = line.substr(at);
        for (const char* end : {" >", " 2>", " |", " ;", " &&"}) {
            command = command.substr(0, command.find(end));
        }
        Configure c{origin, trimmed(command), "", "", {}, {}, ""};
        std::istringstream before(line.substr(0, at));
        for (std::string word; before >> word;) {
            const std::string name = word.substr(0, word.find('='));
            for (const char* first_only : {"CXXFLAGS", "CPPFLAGS", "CFLAGS", "LDFLAGS", "CXX"}) {
                if (name == first_only) {
                    c.read_env.push_back(name);
                }
            }
        }
        // The preset first: the command's own -B and -D override it.
        std::string preset;
        std::vector<std::string> words;
        std::istringstream split(c.text);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "--preset" && i + 1 < words.size()) {
                preset = unquoted(words[i + 1]);
            } else if (words[i].rfind("--preset=", 0) == 0) {
                preset = unquoted(words[i].substr(9));
            }
        }
        std::vector<Configure> each;
        if (preset.empty()) {
            each.push_back(c);
        } else if (preset.find('$') == std::string::npos) {
            each.push_back(c);
            apply_preset(each.back(), preset);
        } else {
            for (const std::string& name : preset_names()) {
                if (matches(preset, name)) {
                    each.push_back(c);
                    apply_preset(each.back(), name);
                }
            }
            if (each.empty()) {
                c.preset = preset;
                c.fault = "no preset in CMakePresets.json matches " + preset;
                each.push_back(c);
            }
        }
        for (Configure& one : each) {
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string word = unquoted(words[i]);
                if (i > 0 && words[i - 1] == "-B") {
                    one.folder = word;
                } else if (word.rfind("-D", 0) == 0 || word.rfind("-U", 0) == 0) {
                    const std::size_t name_end = word.find_first_of("=:");
                    const std::size_t equals = word.find('=');
                    one.settings[word.substr(2, name_end - 2)] =
                        equals == std::string::npos ? "" : word.substr(equals + 1);
                }
            }
            found.push_back(std::move(one));
        }
    }
    return found;
}

const std::vector<const char*> documents = {"README.md", "CONTRIBUTING.md", "packaging/README.md",
                                            "bench/README.md", "toolchains/README.md"};
const std::vector<const char*> scripts = {"scripts/play", "scripts/test", "scripts/bench"};

// The commands of every document (its shell blocks) and of each script
// (all of it), by the file they are in.
std::vector<std::pair<std::string, std::string>> command_texts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* document : documents) {
        const fs::path path = fs::path(MAZE_SOURCE_DIR) / document;
        if (!fs::exists(path)) {
            continue;
        }
        for (const std::string& block : command_blocks(read_file(path))) {
            texts.emplace_back(document, block);
        }
    }
    for (const char* script : scripts) {
        texts.emplace_back(script, read_file(fs::path(MAZE_SOURCE_DIR) / script));
    }
    return texts;
}

// The configures of every document with commands, and of the scripts.
std::vector<Configure> documented_configures() {
    std::vector<Configure> all;
    for (const auto& [origin, text] : command_texts()) {
        for (Configure& c : configures_in(origin, text)) {
            all.push_back(std::move(c));
        }
    }
    return all;
}

// CMake reads the presets file whole (its schema, every preset a build or
// test preset names, the CMake it requires), and every preset one may
// configure with is the build of a document or a script.
TEST(Presets, CMakeReadsThemAndEachIsADocumentedBuild) {
    const Result listed =
        run("cd " + quoted(MAZE_SOURCE_DIR) + " && " + CMAKE_COMMAND + " --list-presets=all");
    EXPECT_EQ(listed.status, 0) << listed.output;
    const std::vector<std::string> names = preset_names();
    ASSERT_FALSE(names.empty());
    std::set<std::string> configured;
    for (const Configure& c : documented_configures()) {
        configured.insert(c.preset);
    }
    for (const std::string& name : names) {
        EXPECT_EQ(configured.count(name), 1u)
            << "no document or script configures with the preset " << name;
    }
}

// A folder two commands configure keeps what the first set unless the
// second sets it again: so wherever a folder is configured, each command
// sets every setting any of them does (its preset's settings among them).
// The environment CMake reads only for a new folder would be lost on a
// reused one, so none is given. Every preset named is one to configure with.
TEST(Commands, EveryConfigureOfAFolderSetsWhatAnyOtherSetsThere) {
    const std::vector<Configure> all = documented_configures();
    ASSERT_FALSE(all.empty());
    std::map<std::string, std::set<std::string>> settings_of;
    for (const Configure& c : all) {
        SCOPED_TRACE(c.origin + ": " + c.text);
        EXPECT_EQ(c.fault, "") << "the preset " << c.preset;
        EXPECT_NE(c.folder, "") << "no build folder";
        EXPECT_TRUE(c.read_env.empty())
            << testing::PrintToString(c.read_env) << ": CMake reads it only when the folder is new";
        for (const auto& setting : c.settings) {
            settings_of[c.folder].insert(setting.first);
        }
    }
    for (const Configure& c : all) {
        for (const std::string& setting : settings_of[c.folder]) {
            EXPECT_TRUE(c.settings.count(setting) == 1)
                << c.origin << ": " << c.text << "\nleaves " << setting << " as another command "
                << "configuring " << c.folder << " set it";
        }
    }
}

// A folder as one command or another writes it: build/ is build.
std::string folder_name(const std::string& folder) {
    std::string name = fs::path(folder).lexically_normal().string();
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

// The folder a command builds, tests or installs from, or whose uninstall
// script it runs, is one that a documented configure makes: a folder
// renamed in the presets shows in every command that still names the old
// one.
TEST(Commands, UseOnlyFoldersThatADocumentedConfigureMakes) {
    std::set<std::string> folders;
    for (const Configure& c : documented_configures()) {
        folders.insert(folder_name(c.folder));
    }
    ASSERT_FALSE(folders.empty());
    int used = 0;
    for (const auto& [origin, text] : command_texts()) {
        std::istringstream words(text);
        for (std::string word, last; words >> word; last = word) {
            std::string folder = unquoted(word);
            if (last == "-P" && !fs::exists(fs::path(MAZE_SOURCE_DIR) / folder)) {
                folder = fs::path(folder).parent_path().string(); // a build's own script
            } else if (last != "--build" && last != "--test-dir" && last != "--install") {
                continue;
            }
            // An option (--preset), a script's variable or a path the tarball names.
            if (folder.empty() || folder.rfind("--", 0) == 0 || contains(folder, "$") ||
                contains(folder, "*")) {
                continue;
            }
            ++used;
            EXPECT_EQ(folders.count(folder_name(folder)), 1u)
                << origin << " uses " << folder << ", which no documented configure makes";
        }
    }
    EXPECT_GT(used, 0);
}

// The test command sets its bounded fuzz run's length on every configure:
// after the long run configured in its folder, it is its own again.
TEST(Commands, TheTestCommandSetsItsFuzzTimeAfterALongRunInItsFolder) {
    if (run("command -v clang++").status != 0) {
        GTEST_SKIP() << "the fuzz build needs clang++ (scripts/test installs it)";
    }
    const std::vector<Configure> all = documented_configures();
    const auto fuzz_configure = [&](const std::string& origin) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const Configure& c) {
            return c.origin == origin && c.settings.count("MAZE_FUZZ_SECONDS") == 1 &&
                   c.text.find('$') == std::string::npos;
        });
        EXPECT_NE(found, all.end()) << origin << " configures no fuzz build";
        return found == all.end() ? Configure{} : *found;
    };
    const Configure long_run = fuzz_configure("CONTRIBUTING.md");
    const Configure test_command = fuzz_configure("scripts/test");
    ASSERT_NE(test_command.folder, "");
    ASSERT_NE(long_run.folder, "");
    const auto seconds_of = [](const Configure& c) { return c.settings.at("MAZE_FUZZ_SECONDS"); };
    ASSERT_NE(seconds_of(long_run), seconds_of(test_command));

    // Both in one scratch folder, the long run first.
    const TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path folder = scratch.path;
    const auto in_folder = [&](const Configure& c) {
        std::string text = c.text + " ";
        const std::string from = " -B " + c.folder + " ";
        const std::size_t at = text.find(from);
        if (at == std::string::npos) {
            text += "-B " + quoted(folder); // instead of the preset's folder
        } else {
            text.replace(at, from.size(), " -B " + quoted(folder) + " ");
        }
        return "cd " + quoted(MAZE_SOURCE_DIR) + " && " + text;
    };
    const Result configured_long = run(in_folder(long_run));
    EXPECT_EQ(configured_long.status, 0) << configured_long.output;
    const Result configured = run(in_folder(test_command));
    EXPECT_EQ(configured.status, 0) << configured.output;
    const Result listed =
        run("ctest --test-dir " + quoted(folder) + " -N -V -R '^fuzz_model_bounded$'");
    EXPECT_TRUE(contains(listed.output, "\"-max_total_time=" + seconds_of(test_command) + "\""))
        << listed.output;
}

// Every source of the game, its tests and its benchmark is as clang-format
// writes it by the project's .clang-format, with the clang-format the
// project formats with (scripts/test installs it).
TEST(Sources, AreAsClangFormatWritesThem) {
    const std::string formatter = CLANG_FORMAT_COMMAND;
    if (formatter.empty() || contains(formatter, "NOTFOUND")) {
        GTEST_SKIP()
            << "no clang-format-14 to check the formatting with (scripts/test installs it)";
    }
    std::string files;
    int count = 0;
    for (const char* folder : {"src", "tests", "bench"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(MAZE_SOURCE_DIR) / folder)) {
            const fs::path extension = entry.path().extension();
            if (extension == ".cpp" || extension == ".hpp") {
                files += " " + quoted(fs::relative(entry.path(), MAZE_SOURCE_DIR));
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0);
    const Result checked =
        run("cd " + quoted(MAZE_SOURCE_DIR) + " && " + formatter + " --dry-run --Werror" + files);
    // A line for each place that differs: FILE:LINE:COLUMN: error: ...
    std::set<std::string> differing;
    for (const std::string& line : lines_of(checked.output)) {
        if (contains(line, "[-Wclang-format-violations]")) {
            differing.insert(line.substr(0, line.find(':')));
        }
    }
    std::string named;
    for (const std::string& file : differing) {
        named += " " + file;
    }
    EXPECT_TRUE(differing.empty())
        << "these files differ from what " << formatter << " writes:" << named
        << "\n(format them with: " << fs::path(formatter).filename().string() << " -i" << named
        << ")";
    EXPECT_EQ(checked.status, differing.empty() ? 0 : 1) << checked.output;
}

// The manual page's figures for curses' screens are the ones the game
// counts them by (curses_reserve): a cell, a line, and what it takes
// whatever the size.
TEST(ManualPage, GivesTheMemoryCursesScreensTakeAsTheGameCountsIt) {
    const std::size_t fixed = curses_reserve(0, 0);
    const std::size_t cell = curses_reserve(1, 2) - curses_reserve(1, 1);
    const std::size_t line = curses_reserve(1, 1) - fixed - cell;
    ASSERT_EQ(fixed % 1024, 0u);
    std::string source;
    for (const std::string& text : lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "maze.6.in"))) {
        source += text + " ";
    }
    const std::string figures = std::to_string(cell) + " bytes a cell, " + std::to_string(line) +
                                " bytes a line and " + std::to_string(fixed / 1024) + " KiB more";
    EXPECT_TRUE(contains(source, figures)) << "maze.6.in does not say: " << figures;
}

// The manual page's bound on the description's trial is the game's own.
TEST(ManualPage, GivesTheDescriptionsTrialItsBound) {
    ASSERT_EQ(description_trial_ms % 1000, 0);
    std::string source;
    for (const std::string& text : lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "maze.6.in"))) {
        source += text + " ";
    }
    const std::string bound =
        "trial may take " + std::to_string(description_trial_ms / 1000) + " seconds";
    EXPECT_TRUE(contains(source, bound)) << "maze.6.in does not say: " << bound;
}

// CONTRIBUTING.md's list of the tests that skip is the tests' own: every
// test that can skip (GTEST_SKIP in its body, or in its fixture or a class
// the fixture is made from) is named there, as Suite.Name or with its suite
// as Suite.*, and every name there is of a test that can.
TEST(Contributing, ListsEveryTestThatSkipsAndNoOther) {
    // Spelt in two, so that this test's own body does not skip.
    const std::string skip = std::string("GTEST_") + "SKIP";
    std::set<std::string> skipping;
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(fs::path(MAZE_SOURCE_DIR) / "tests")) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        const std::string code = read_file(entry.path());
        // The classes a fixture is made from: name, its base, whether it skips.
        std::map<std::string, std::pair<std::string, bool>> classes;
        for (const std::string& line : lines_of(code)) {
            std::istringstream words(
                line.rfind("template <", 0) == 0 ? line.substr(line.find('>') + 1) : line);
            std::string kind, name, colon, access, base;
            words >> kind >> name >> colon >> access >> base;
            if (kind == "class" && colon == ":") {
                const std::size_t at = code.find(line);
                const std::size_t end =
                    contains(line, "{}") ? at + line.size() : code.find("\n};\n", at);
                classes[name] = {base.substr(0, base.find('<')),
                                 contains(code.substr(at, end - at), skip)};
            }
        }
        // A test's body runs from its TEST line to the brace that ends it,
        // the first one at the start of a line.
        for (std::size_t at = code.find("\nTEST"); at != std::string::npos;
             at = code.find("\nTEST", at + 1)) {
            const std::size_t open = code.find('(', at);
            const std::size_t comma = code.find(',', open);
            const std::size_t close = code.find(')', comma);
            const std::string macro = code.substr(at + 1, open - at - 1);
            if (macro != "TEST" && macro != "TEST_F") {
                continue;
            }
            const std::string suite = code.substr(open + 1, comma - open - 1);
            std::string name = suite + "." + code.substr(comma + 1, close - comma - 1);
            name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
            const std::size_t end = code.find("\n}\n", close);
            bool skips = contains(code.substr(close, end - close), skip);
            for (std::string fixture = suite; macro == "TEST_F" && classes.count(fixture) == 1;
                 fixture = classes[fixture].first) {
                skips = skips || classes[fixture].second;
            }
            all.insert(name);
            if (skips) {
                skipping.insert(name);
            }
        }
    }
    ASSERT_FALSE(skipping.empty());

    const std::string contributing = read_file(fs::path(MAZE_SOURCE_DIR) / "CONTRIBUTING.md");
    const std::size_t begin = contributing.find("\n## Skips\n");
    ASSERT_NE(begin, std::string::npos) << "CONTRIBUTING.md has no section Skips";
    const std::string section =
        contributing.substr(begin, contributing.find("\n## ", begin + 1) - begin);
    std::set<std::string> named;
    for (std::size_t at = section.find('`'); at != std::string::npos;
         at = section.find('`', section.find('`', at + 1) + 1)) {
        const std::string word = section.substr(at + 1, section.find('`', at + 1) - at - 1);
        const std::size_t dot = word.find('.');
        if (dot != std::string::npos && std::isupper(static_cast<unsigned char>(word[0])) != 0 &&
            word.find_first_of(" /") == std::string::npos) {
            named.insert(word);
        }
    }
    for (const std::string& name : named) {
        const bool suite = name.size() > 2 && name.compare(name.size() - 2, 2, ".*") == 0;
        const std::string prefix = name.substr(0, name.size() - 1);
        const bool matches =
            suite ? std::any_of(skipping.begin(), skipping.end(),
                                [&](const std::string& test) { return test.rfind(prefix, 0) == 0; })
                  : skipping.count(name) == 1;
        EXPECT_TRUE(matches) << name << " is named under Skips, but "
                             << (all.count(name) == 1 || suite ? "never skips" : "is no test");
    }
    for (const std::string& test : skipping) {
        const std::string suite = test.substr(0, test.find('.')) + ".*";
        EXPECT_TRUE(named.count(test) == 1 || named.count(suite) == 1)
            << test << " can skip, but CONTRIBUTING.md's Skips do not name it";
    }
}

} // namespace
