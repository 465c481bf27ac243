// The README's screen capture: the game's settings it is taken with, and
// where the README keeps it, the code block after the line capture_marker.
// The capture tool (screen_capture.cpp) runs the game so and rewrites the
// block; docs_test.cpp checks the block holds such a maze. Both find it
// with capture_block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace readme {

// A maze of the terminal's size, 40 x 11, with 40 / 8 = 5 holes a row.
constexpr std::size_t capture_width = 40;
constexpr std::size_t capture_height = 11;
constexpr std::size_t capture_hole_div = 8;
constexpr std::size_t capture_fps = 60;

// The game's command line for the capture.
inline std::vector<std::string> capture_args() {
    return {std::to_string(capture_width), std::to_string(capture_height),
            std::to_string(capture_hole_div), std::to_string(capture_fps)};
}

// The line before the block, naming the command that drew it.
inline const std::string capture_marker =
    "<!-- screen capture: maze " + std::to_string(capture_width) + " " +
    std::to_string(capture_height) + " " + std::to_string(capture_hole_div) + " " +
    std::to_string(capture_fps) + " -->\n";
constexpr const char* fence = "```\n";

// The block's text between its fences: [begin, end) of text.
struct Block {
    std::size_t begin;
    std::size_t end;
};

inline std::optional<Block> capture_block(const std::string& text) {
    const std::size_t marker = text.find(capture_marker);
    if (marker == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t open = marker + capture_marker.size();
    if (text.compare(open, std::string(fence).size(), fence) != 0) {
        return std::nullopt;
    }
    const std::size_t begin = open + std::string(fence).size();
    const std::size_t close = text.find(std::string("\n") + fence, begin - 1);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return Block{begin, close + 1};
}

} // namespace readme
