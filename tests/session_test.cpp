// End-to-end tests of the session: the terminal's scroll region the game
// leaves to the shell after resizes, stops and fg, under an interactive
// shell with job control; and resizes under a memory limit that lies
// between curses' screens for the field and for the window.
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "grids.hpp"
#include "harness.hpp"
#include "job_shell.hpp"

namespace {

struct Size {
    int rows;
    int cols;
};

// Curses sets the scroll region to its own screen as it starts and on every
// return from a stop, and the region outlives the game: whatever the game
// went through, the shell it quits to scrolls the whole window as it is
// then, not the rows of the window it started in nor the rows the field
// took. Under a shell in an 80 x 24 window, a field without holes, resized
// as listed, stopped with Ctrl-Z and brought back with fg where asked.
TEST(Session, TheShellScrollsTheWholeWindowAfterResizesAndStops) {
    struct Case {
        const char* what;
        int width;
        int height;
        std::vector<Size> windows; // the sizes the window is given, in turn
        bool stop;
    };
    const Case cases[] = {
        {"a field larger than the window, made 120x40, Ctrl-Z, fg", 200, 100, {{40, 120}}, true},
        {"a field smaller than the window, made 120x40, Ctrl-Z, fg", 30, 9, {{40, 120}}, true},
        {"a field smaller than the window, made 120x40", 30, 9, {{40, 120}}, false},
        {"Ctrl-Z, fg in the window it started in", 30, 9, {}, true},
    };
    // A failed wait ends its case alone.
    const auto expect_whole_window = [](const Case& c) {
        auto shell = e2e::job_control_shell();
        ASSERT_NE(shell, nullptr);
        const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*shell)); };
        const std::vector<std::string> field = e2e::solid_walls(c.width, c.height);
        const auto field_up = [&] { return shell->altscreen && e2e::shows_field(*shell, field); };
        e2e::type(*shell, e2e::game_command_line() + " " + std::to_string(c.width) + " " +
                              std::to_string(c.height) + " 65535 60\r");
        ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << screen();
        for (const Size& window : c.windows) {
            e2e::resize(*shell, window.rows, window.cols);
            ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << screen();
        }
        if (c.stop) {
            e2e::type(*shell, "\x1a");
            ASSERT_TRUE(e2e::wait_settled(*shell, [&] {
                return !shell->altscreen && e2e::screen_contains(*shell, "Stopped");
            })) << screen();
            e2e::type(*shell, "fg\r");
            ASSERT_TRUE(e2e::wait_settled(*shell, field_up)) << screen();
        }
        e2e::type(*shell, "q");
        ASSERT_TRUE(e2e::wait_settled(*shell, [&] { return !shell->altscreen; })) << screen();
        e2e::expect_status_then_exit(*shell, status_quit);
        EXPECT_TRUE(e2e::whole_window_scrolls(*shell)) << screen();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_whole_window(c);
    }
}

} // namespace
