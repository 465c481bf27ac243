// The README's capture tool (screen_capture.cpp), run on copies of the
// README: a block that is still a true capture stays byte for byte, however
// often it runs; a stale one is rewritten once with a true capture, which
// the next run leaves alone.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pty_run.hpp"
#include "readme_capture.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell;

// Runs the capture tool on the README at path: behind the emulator where
// there is one, as every program built for the target.
Result capture(const fs::path& readme) {
    return run(pty_run::on_target_line({SCREEN_CAPTURE, readme.string()}));
}

TEST(Capture, LeavesATrueCaptureAsItIsAndRewritesAStaleOneOnce) {
    const std::string readme = read_file(fs::path(MAZE_SOURCE_DIR) / "README.md");
    const auto block = readme::capture_block(readme);
    ASSERT_TRUE(block) << "README.md has no capture block after " << readme::capture_marker;
    ASSERT_EQ(readme::capture_fault(readme, *block), "") << "README.md's capture is stale";
    const std::string shown = readme.substr(block->begin, block->end - block->begin);
    const auto with_block = [&](const std::string& text) {
        return readme.substr(0, block->begin) + text + readme.substr(block->end);
    };
    // One row's blanks trimmed, as an editor might.
    std::string trimmed_row = shown;
    trimmed_row.replace(trimmed_row.find('\n', trimmed_row.find('\n') + 1) - 1, 1, "");
    std::string other_wall = shown;
    std::replace(other_wall.begin(), other_wall.end(), '#', '+');

    struct Case {
        const char* what;
        std::string text;
        bool stays;
    };
    const Case cases[] = {
        {"the README as it is", readme, true},
        {"trailing blanks trimmed", with_block(trimmed_row), true},
        // The player's row: what is left is still the top of a maze.
        {"the last row missing",
         with_block(shown.substr(0, shown.rfind('\n', shown.size() - 2) + 1)), false},
        {"another wall character", with_block(other_wall), false},
        {"no maze", with_block("\n"), false},
    };
    const TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path copy = scratch.path / "README.md";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(copy, std::ios::binary) << c.text;
        const Result first = capture(copy);
        ASSERT_EQ(first.status, 0) << first.output;
        const std::string once = read_file(copy);
        EXPECT_EQ(once == c.text, c.stays) << first.output;
        const auto rewritten = readme::capture_block(once);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(readme::capture_fault(once, *rewritten), "") << once;
        // Outside the block nothing changes.
        EXPECT_EQ(once.substr(0, rewritten->begin), c.text.substr(0, rewritten->begin));
        const Result second = capture(copy);
        ASSERT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(read_file(copy), once) << "captured twice, the README changed";
    }
}

} // namespace
