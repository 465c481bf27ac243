// The README's picture of the game: runs the real maze in a pseudo-terminal
// of the capture's size (readme_capture.hpp), waits for a whole maze on the
// screen and writes the screen's text into README.md's capture block, unless
// the block is still a true capture of what the game shows (each run draws
// another random maze, which would change the README with nothing changed).
// Run it through the test command's build, the one with the tests:
// `cmake --build build-test --target capture`.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "readme_capture.hpp"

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

    const int rows = static_cast<int>(readme::capture_height);
    const int cols = static_cast<int>(readme::capture_width);
    auto term = e2e::launch_game(readme::capture_args(), e2e::Options{rows, cols});
    // The first journey runs upwards: the player on the bottom row, the goal on the top.
    const bool shown = term && e2e::wait_settled(*term, [&] {
                           return e2e::maze_shown(*term, cols, rows, rows - 1, 0);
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
    if (e2e::wait_exit(*term) != status_quit) {
        std::fprintf(stderr, "screen_capture: maze did not quit cleanly\n");
        return 1;
    }

    const std::string fault = readme::capture_fault(screen, {0, screen.size()});
    if (!fault.empty()) {
        std::fprintf(stderr, "screen_capture: the game showed no new maze: %s\n", fault.c_str());
        return 1;
    }
    if (readme::capture_fault(text, *block).empty()) {
        std::printf("%s: the capture is still true; left as it is\n", argv[1]);
        return 0;
    }
    text.replace(block->begin, block->end - block->begin, screen);
    std::ofstream out(argv[1]);
    out << text;
    std::printf("%s: a new capture written\n", argv[1]);
    return out ? 0 : 1;
}
