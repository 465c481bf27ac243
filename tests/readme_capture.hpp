// Where the README keeps its screen capture: the code block after the line
// capture_marker. The capture tool (screen_capture.cpp) rewrites it and
// package_test.cpp checks it; both find it with capture_block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace readme {

constexpr const char* capture_marker = "<!-- screen capture: maze 40 11 8 60 -->\n";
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
    const std::size_t open = marker + std::string(capture_marker).size();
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
