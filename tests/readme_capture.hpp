// The README's screen capture: the game's settings it is taken with, and
// where the README keeps it, the code block after the line capture_marker.
// The capture tool (screen_capture.cpp) runs the game so and rewrites the
// block when it no longer holds such a maze (capture_fault); docs_test.cpp
// checks the block holds one. Both find it with capture_block.
#pragma once

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "maze_rows.hpp"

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

// What keeps the text between [begin, end) from being a capture of the game
// with these settings, or "" when nothing does: its size, and the shape and
// characters of a new maze as the tests' checker has them. Rows may have lost
// their trailing blanks to an editor.
inline std::string capture_fault(const std::string& text, const Block& block) {
    maze_rows::Rows rows;
    std::istringstream lines(text.substr(block.begin, block.end - block.begin));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > capture_width) {
            return "a row wider than " + std::to_string(capture_width) + ": " + line;
        }
        rows.push_back(line + std::string(capture_width - line.size(), ' '));
    }
    if (rows.size() != capture_height) {
        return std::to_string(rows.size()) + " rows, not " + std::to_string(capture_height);
    }
    return maze_rows::maze_fault(rows,
                                 {capture_width, capture_height, capture_width / capture_hole_div});
}

} // namespace readme
