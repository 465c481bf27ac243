// The README's picture of the game: runs the real maze in an 11x40
// pseudo-terminal, waits for a whole maze on the screen and writes the
// screen's text into README.md's capture block. Run it through the build:
// `cmake --build build --target capture`.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "readme_capture.hpp"

namespace {

constexpr int rows = 11;
constexpr int cols = 40;

// Exactly one of ch on the screen, in the given row.
bool alone_in_row(const e2e::Terminal& term, char ch, int row) {
    int count = 0;
    bool in_row = false;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (e2e::cell(term, y, x).ch == ch) {
                ++count;
                in_row = y == row;
            }
        }
    }
    return count == 1 && in_row;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_capture README.md\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream readme;
    readme << in.rdbuf();
    std::string text = readme.str();
    const auto block = readme::capture_block(text);
    if (!block) {
        std::fprintf(stderr, "screen_capture: no capture block in %s\n", argv[1]);
        return 1;
    }

    e2e::Options options;
    options.rows = rows;
    options.cols = cols;
    auto term = e2e::launch_game({"40", "11", "8", "60"}, options);
    // The first journey runs upwards: the player on the bottom row, the goal on the top.
    const bool shown = term && e2e::wait_settled(*term, [&] {
                           return alone_in_row(*term, 'P', rows - 1) && alone_in_row(*term, 'G', 0);
                       });
    if (!shown) {
        std::fprintf(stderr, "screen_capture: no maze appeared\n");
        return 1;
    }
    std::string screen;
    for (const std::string& row : e2e::screen_text(*term)) {
        screen += row + "\n";
    }
    e2e::type(*term, "q");
    if (e2e::wait_exit(*term) != 0) {
        std::fprintf(stderr, "screen_capture: maze did not quit cleanly\n");
        return 1;
    }

    text.replace(block->begin, block->end - block->begin, screen);
    std::ofstream out(argv[1]);
    out << text;
    return out ? 0 : 1;
}
