// A curses screen of a chosen size on a pseudo-terminal owned by this
// process, for the drawing test: what curses sends goes through a real
// terminal device and is read off its other end, frame by frame
// (take_frame). Start with open_screen.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "pty_run.hpp"

namespace pty_screen {

// Sent after a frame to find where its bytes end; curses never sends it.
constexpr const char frame_end[] = "\x1b_maze-frame-end\x1b\\";

struct Screen {
    int master = -1;
    int slave = -1;
    FILE* out = nullptr;
    FILE* in = nullptr;
    SCREEN* screen = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    std::string received;
    std::thread reader;

    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen() {
        if (screen != nullptr) {
            delscreen(screen);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        if (in != nullptr) {
            std::fclose(in);
        }
        if (slave >= 0) {
            close(slave);
        }
        // With every slave descriptor closed the reader's next read fails.
        if (reader.joinable()) {
            reader.join();
        }
        if (master >= 0) {
            close(master);
        }
    }
};

// Reads the master side until the slave side is closed, so that curses never
// blocks on a full terminal.
inline void read_terminal(Screen* term) {
    char buffer[65536];
    for (;;) {
        pollfd pfd{term->master, POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0) {
            continue;
        }
        const ssize_t n = read(term->master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        const std::lock_guard<std::mutex> guard(term->lock);
        term->received.append(buffer, static_cast<std::size_t>(n));
        term->arrived.notify_all();
    }
}

// Opens a rows x cols pseudo-terminal and starts curses on it as terminal
// type term_name, on a screen of the terminal's size, or of the size LINES
// and COLUMNS tell curses when sized_by_environment. The new screen is left
// current (set_term). Null when the terminal or curses cannot be had.
inline std::unique_ptr<Screen> open_screen(int rows, int cols, const char* term_name,
                                           bool sized_by_environment = false) {
    auto term = std::make_unique<Screen>();
    winsize size = pty_run::window_of(rows, cols);
    if (openpty(&term->master, &term->slave, nullptr, nullptr, &size) != 0) {
        return nullptr;
    }
    term->reader = std::thread(read_terminal, term.get());
    term->out = fdopen(dup(term->slave), "w");
    term->in = fdopen(dup(term->slave), "r");
    if (term->out == nullptr || term->in == nullptr) {
        return nullptr;
    }
    // curses prefers these to the terminal's own size.
    if (!sized_by_environment) {
        unsetenv("LINES");
        unsetenv("COLUMNS");
    }
    term->screen = newterm(term_name, term->out, term->in);
    if (term->screen == nullptr) {
        return nullptr;
    }
    set_term(term->screen);
    return term;
}

// Puts everything curses has sent since the last call in frame, once it has
// all arrived. False when it does not within a few seconds.
inline bool take_frame(Screen& term, std::string& frame) {
    std::fflush(term.out);
    const auto length = static_cast<ssize_t>(sizeof frame_end - 1);
    if (write(term.slave, frame_end, sizeof frame_end - 1) != length) {
        return false;
    }
    std::unique_lock<std::mutex> guard(term.lock);
    std::size_t end = std::string::npos;
    term.arrived.wait_for(guard, std::chrono::seconds(10) * MAZE_TEST_SLOWDOWN, [&] {
        end = term.received.find(frame_end);
        return end != std::string::npos;
    });
    if (end == std::string::npos) {
        return false;
    }
    frame = term.received.substr(0, end);
    term.received.erase(0, end + sizeof frame_end - 1);
    return true;
}

// Gives the terminal a new size, as a window change during play would, and
// leaves its curses screen current for the caller to fit.
inline void resize(Screen& term, int rows, int cols) {
    pty_run::set_window_size(term.master, rows, cols);
    set_term(term.screen);
}

} // namespace pty_screen
