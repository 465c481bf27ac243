// End-to-end tests of the session: the terminal's scroll region the game
// leaves to the shell after resizes, stops and fg, under an interactive
// shell with job control; and resizes under a memory limit that lies
// between curses' screens for the field and for the window.
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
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

// A resize under an address-space limit that lies between curses' screens
// for the field's visible part and its screens for the whole window: the
// field's are taken, so the field is painted as far as the terminal now
// shows it. For a field far wider than tall, in a window grown to the most
// rows curses holds, and for one far taller than wide, in a window grown to
// the most columns; the emulator holds the screen curses is to take, and the
// game starts in a window narrower or shorter than it (stty), so that the
// part newly in sight shows whether curses' screen followed.
TEST(Resize, UnderALimitBetweenTheFieldsScreensAndTheWindowsTheFieldIsFollowed) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    const auto most = static_cast<unsigned short>(curses_size_max);
    const struct {
        const char* what;
        int width;
        int height;
        Size emulator;
        const char* start; // the game's window as it starts
        winsize window;    // told to the game alone
    } cases[] = {
        {"far wider than tall", 30000, 9, {24, 1000}, "stty cols 600;", {most, 1000, 0, 0}},
        {"far taller than wide", 9, 30000, {1000, 80}, "stty rows 600;", {1000, most, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Options options{c.emulator.rows, c.emulator.cols};
        options.address_space = e2e::small_address_space;
        auto term =
            e2e::launch(e2e::after_shell(c.start, {std::to_string(c.width),
                                                   std::to_string(c.height), "65535", "60"}),
                        options);
        ASSERT_NE(term, nullptr);
        const auto screen = [&] {
            return "status " + std::to_string(term->status) + ", " +
                   testing::PrintToString(e2e::screen_text(*term));
        };
        const std::vector<std::string> field = e2e::solid_walls(c.width, c.height);
        ASSERT_TRUE(e2e::wait_settled(*term, [&] { return e2e::ever_sent(*term, wall_char); }))
            << screen();
        ASSERT_FALSE(e2e::shows_field(*term, field)) << "the emulator shows more than the window";
        ioctl(term->master, TIOCSWINSZ, &c.window);
        EXPECT_TRUE(e2e::wait_settled(*term, [&] { return e2e::shows_field(*term, field); }))
            << screen();
        e2e::type(*term, "q");
        EXPECT_EQ(e2e::wait_exit(*term), status_quit) << screen();
        EXPECT_TRUE(e2e::restored(*term));
    }
}

} // namespace
