// Shipping tests: the .deb that CPack builds (unpacked and played), the
// `cmake --install` layout, the manual page (rendered by groff without a
// warning, and in step with the game's usage line) and the README's screen
// capture. Each test works in a temporary folder of its own, so CTest may
// run them in parallel with everything else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "readme_capture.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output; // standard output and error together
};

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

Result run(const std::string& command) {
    Result result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder, removed with everything in it when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string name = (fs::temp_directory_path() / "maze-shipping-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

// A dynamically linked program names its loader in a PT_INTERP header.
bool statically_linked(const fs::path& program) {
    const std::string bytes = read_file(program);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header) {
        return false;
    }
    std::copy_n(bytes.data(), sizeof header, reinterpret_cast<char*>(&header));
    if (std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        return false;
    }
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * header.e_phentsize;
        Elf64_Phdr segment{};
        if (at + sizeof segment > bytes.size()) {
            return false;
        }
        std::copy_n(bytes.data() + at, sizeof segment, reinterpret_cast<char*>(&segment));
        if (segment.p_type == PT_INTERP) {
            return false;
        }
    }
    return true;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Runs the game once in "-n" mode on a field whose goal is right above the
// player: "w" must end it with status 4 and the terminal restored.
void expect_goal_ends_no_draw_game(const fs::path& game, const e2e::Options& options) {
    auto term = e2e::launch({game.string(), "10", "2", "40", "60", "-n"}, options);
    ASSERT_TRUE(term);
    ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term) || term->exited; }))
        << term->output;
    ASSERT_FALSE(term->exited) << "status " << term->status << ": " << term->output;
    e2e::type(*term, "w");
    EXPECT_EQ(e2e::wait_exit(*term), 4);
    EXPECT_TRUE(e2e::restored(*term));
}

TEST(Package, DebHoldsTheStaticGameAndItsPageAndTheUnpackedGamePlays) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path out = temp.path / "out";
    const Result packed = run(std::string(CPACK_COMMAND) + " -G DEB --config " +
                              quoted(CPACK_CONFIG) + " -B " + quoted(out));
    ASSERT_EQ(packed.status, 0) << packed.output;
    std::vector<fs::path> debs;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".deb") {
            debs.push_back(entry.path());
        }
    }
    ASSERT_EQ(debs.size(), 1u) << packed.output;
    const fs::path deb = debs[0];
    const Result arch = run("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0) << arch.output;
    EXPECT_EQ(deb.filename().string(),
              std::string("maze_") + MAZE_VERSION + "_" + trimmed(arch.output) + ".deb");

    struct Field {
        const char* name;
        std::string value; // empty: the field must be absent
    };
    const Field fields[] = {
        {"Package", "maze"},  {"Version", MAZE_VERSION},
        {"Section", "games"}, {"Architecture", trimmed(arch.output)},
        {"Depends", ""},      {"Pre-Depends", ""},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        const Result shown = run("dpkg-deb -f " + quoted(deb) + " " + field.name);
        ASSERT_EQ(shown.status, 0) << shown.output;
        EXPECT_EQ(trimmed(shown.output), field.value);
    }
    const Result maintainer = run("dpkg-deb -f " + quoted(deb) + " Maintainer");
    EXPECT_NE(trimmed(maintainer.output), "") << "dpkg refuses a package without a maintainer";

    const fs::path root = temp.path / "root";
    const Result unpacked = run("dpkg-deb -x " + quoted(deb) + " " + quoted(root));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    const std::set<std::string> expected{"usr/games/maze", "usr/share/man/man6/maze.6.gz"};
    ASSERT_EQ(files_under(root), expected);
    const fs::path game = root / "usr/games/maze";
    EXPECT_NE(fs::status(game).permissions() & fs::perms::others_exec, fs::perms::none);
    // The shipped build is static; a sanitizer build cannot be.
    EXPECT_EQ(statically_linked(game), MAZE_STATIC_BUILD != 0);
    const Result page = run("gzip -dc " + quoted(root / "usr/share/man/man6/maze.6.gz"));
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.output, read_file(fs::path(MAZE_SOURCE_DIR) / "maze.6"));

    // As a player would run it: the system's own terminal description.
    e2e::Options options;
    options.rows = 10;
    options.cols = 30;
    options.term = "xterm-256color";
    options.env = {};
    expect_goal_ends_no_draw_game(game, options);
}

TEST(Install, PutsTheGameInTheGamesDirAndThePageInSectionSix) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const Result installed = run(std::string(CMAKE_COMMAND) + " --install " +
                                 quoted(MAZE_BUILD_DIR) + " --prefix " + quoted(temp.path));
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The .deb above holds the game in usr/games whatever the build chose;
    // a local install honours MAZE_INSTALL_GAMESDIR (games by default).
    const std::string game = std::string(MAZE_GAMES_DIR) + "/maze";
    const std::set<std::string> expected{game, "share/man/man6/maze.6.gz"};
    ASSERT_EQ(files_under(temp.path), expected);
    expect_goal_ends_no_draw_game(temp.path / game, e2e::Options{10, 30});
}

TEST(ManualPage, RendersWithoutAWarningInItsSections) {
    const fs::path page = fs::path(MAZE_SOURCE_DIR) / "maze.6";
    const Result checked = run(std::string(GROFF_COMMAND) + " -man -Tutf8 -ww -z " + quoted(page));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "") << "groff warned";

    std::vector<std::string> sections;
    std::istringstream lines(read_file(page));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            sections.push_back(line.substr(4));
        }
    }
    const std::vector<std::string> expected{"NAME",      "SYNOPSIS",    "DESCRIPTION", "KEYS",
                                            "ARGUMENTS", "EXIT STATUS", "SIGNALS"};
    EXPECT_EQ(sections, expected);
}

TEST(ManualPage, SynopsisMatchesTheGamesUsageLine) {
    // The game prints its usage line when it refuses a hole divisor of 0.
    auto term = e2e::launch_game({"0"}, e2e::Options{10, 100});
    ASSERT_EQ(e2e::wait_exit(*term), 2);
    std::string usage;
    for (const std::string& row : e2e::screen_text(*term)) {
        if (row.rfind("usage: ", 0) == 0) {
            usage = trimmed(row.substr(7));
        }
    }
    ASSERT_NE(usage, "") << term->output;

    // Rendered as plain text, without bold or underlining.
    const Result rendered = run(std::string(GROFF_COMMAND) + " -man -Tutf8 -P-cbou " +
                                quoted(fs::path(MAZE_SOURCE_DIR) / "maze.6"));
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    std::istringstream lines(rendered.output);
    std::vector<std::string> synopsis;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == "SYNOPSIS";
        } else if (inside && trimmed(line) != "") {
            synopsis.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    std::vector<std::string> forms;
    for (std::size_t from = 0;;) {
        const std::size_t bar = usage.find(" | ", from);
        forms.push_back(usage.substr(from, bar - from));
        if (bar == std::string::npos) {
            break;
        }
        from = bar + 3;
    }
    EXPECT_EQ(synopsis, forms) << rendered.output;
}

TEST(Readme, ShowsACaptureOfARealMaze) {
    constexpr std::size_t width = 40;
    constexpr std::size_t height = 11;
    constexpr int holes = 40 / 8;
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
    // What the game draws: corridors on odd rows, walls with 1 to `holes`
    // gaps on even ones, the goal on the top row and the player on the bottom.
    for (std::size_t y = 0; y < height; ++y) {
        SCOPED_TRACE("row " + std::to_string(y) + ": " + rows[y]);
        EXPECT_EQ(rows[y].find_first_not_of(" #PG"), std::string::npos);
        const auto count = [&](char ch) { return std::count(rows[y].begin(), rows[y].end(), ch); };
        EXPECT_EQ(count('G'), y == 0 ? 1 : 0);
        EXPECT_EQ(count('P'), y == height - 1 ? 1 : 0);
        if (y % 2 == 1) {
            EXPECT_EQ(count('#'), 0);
        } else {
            const auto gaps = static_cast<int>(width) - count('#');
            EXPECT_GE(gaps, 1);
            EXPECT_LE(gaps, holes);
        }
    }
}

} // namespace
