// Shells for the tests. For the shipping and document tests: run a shell
// command and take its status and output, quote a path for the shell, read
// a file whole, take a document's shell blocks, and the few string helpers
// both use. For the end-to-end tests of stops and of signals typed at a
// shell: an interactive shell with job control on a pseudo-terminal, the
// game started from its prompt, and the status it ended with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game.hpp"
#include "harness.hpp"

namespace shell {

struct Result {
    int status;
    std::string output; // standard output and error together
};

inline std::string quoted(const std::filesystem::path& path) {
    // Built up in steps: g++ 12 warns falsely (-Wrestrict) of "'" + text.
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

// Runs command under sh with its standard error joined to its output; a
// status of -1 when it could not start or did not exit.
inline Result run(const std::string& command) {
    Result result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// text without the newlines and blanks it ends with.
inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The shell commands a Markdown document shows: the text of each block
// fenced as ```sh, indented as the document has it.
inline std::vector<std::string> command_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::string block;
    std::string fence; // the opening fence's line, while inside a block
    for (const std::string& line : lines_of(text)) {
        const std::size_t indent = line.find_first_not_of(' ');
        const std::string bare = indent == std::string::npos ? "" : line.substr(indent);
        if (fence.empty() && bare == "```sh") {
            fence = line;
            block.clear();
        } else if (!fence.empty() && bare == "```") {
            blocks.push_back(block);
            fence.clear();
        } else if (!fence.empty()) {
            block += line + "\n";
        }
    }
    return blocks;
}

// The one block of the document that holds part, or "" when none or more do.
inline std::string command_block(const std::string& text, const std::string& part) {
    std::string found;
    int count = 0;
    for (const std::string& block : command_blocks(text)) {
        if (contains(block, part)) {
            found = block;
            ++count;
        }
    }
    return count == 1 ? found : "";
}

// Whether the shell comes to its prompt, within the wait's deadline.
inline bool at_prompt(e2e::Terminal& shell) {
    return e2e::wait_settled(shell, [&] { return e2e::screen_contains(shell, "shell> "); });
}

// An interactive bash, which has job control as a player's shell does, with
// the prompt "shell> " and no history written, at its prompt; null, the
// test failed with the screen it shows, when it does not come to it; on a
// terminal as options say.
inline std::unique_ptr<e2e::Terminal> job_control_shell(e2e::Options options = {}) {
    options.env.emplace_back("PS1", "shell> ");
    options.env.emplace_back("HISTFILE", "/dev/null");
    auto shell = e2e::launch({"/bin/bash", "--norc", "--noprofile", "-i"}, options);
    if (shell != nullptr && !at_prompt(*shell)) {
        ADD_FAILURE() << "no prompt: " << e2e::screen_print(*shell);
        return nullptr;
    }
    return shell;
}

// Types the game's command for a 30 x 9 field with gaps at the prompt;
// whether its maze then comes up on the alternate screen.
inline bool start_game_in_sight(e2e::Terminal& shell) {
    e2e::type(shell, e2e::game_command_line() + " 30 9 5 60\r");
    return e2e::wait_settled(
        shell, [&] { return shell.altscreen && e2e::maze_on_screen(shell, 30, 9, 6); });
}

// The shell says what status the game ended with, then ends itself.
inline void expect_status_then_exit(e2e::Terminal& shell, int status) {
    // Ended by a full stop, so that 1 is not read in 129 or 150.
    e2e::type(shell, "echo maze-status=$?.\r");
    EXPECT_TRUE(e2e::wait_settled(shell, [&] {
        return e2e::screen_contains(shell, "maze-status=" + std::to_string(status) + ".");
    })) << e2e::screen_print(shell);
    e2e::type(shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(shell), 0) << e2e::screen_print(shell);
}

// The game's own process id, as the shell said it on the line it was asked
// to print ("game-pid=N"); -1 before it has.
inline pid_t game_pid(const e2e::Terminal& shell) {
    const std::size_t at = shell.output.rfind("game-pid=");
    return at == std::string::npos ? -1 : std::atoi(shell.output.c_str() + at + 9);
}

// A job-control shell with the game started from its prompt in the
// background with args: the shell, and the game's process id once the game
// waits stopped there, as it must before it touches the terminal.
struct BackgroundGame {
    std::unique_ptr<e2e::Terminal> shell;
    pid_t pid = -1;
};

// The shell at its prompt and the game stopped in the background; where
// either does not come, the test has failed with the screen, and the shell
// is null or the pid -1.
inline BackgroundGame game_in_background(const std::string& args) {
    BackgroundGame job{job_control_shell(), -1};
    if (job.shell == nullptr) {
        return job;
    }
    e2e::Terminal& shell = *job.shell;
    e2e::type(shell, e2e::game_command_line() + " " + args + " & echo game-pid=$!\r");
    pid_t pid = -1;
    if (e2e::wait_until(shell, [&] {
            pid = game_pid(shell);
            return pid > 0 && e2e::process_state(pid) == 'T';
        })) {
        job.pid = pid;
    } else {
        ADD_FAILURE() << "the game did not wait stopped in the background: "
                      << e2e::screen_print(shell);
    }
    return job;
}

// Continues the stopped job in the background (bg); whether the game,
// still not the foreground job, then stops again.
inline bool stops_again_after_bg(e2e::Terminal& shell, pid_t pid) {
    const std::size_t before = shell.output.size();
    e2e::type(shell, "bg; echo continued-$((1 + 1))\r");
    return e2e::wait_until(shell, [&] {
        return shell.output.find("continued-2", before) != std::string::npos &&
               e2e::process_state(pid) == 'T';
    });
}

// Types Ctrl-Z; whether the game stops, the shell saying so once the main
// screen is back.
inline bool stopped_by_ctrl_z(e2e::Terminal& shell) {
    // Read from what the shell sent: in a small window its long job line,
    // the emulator's words in it too, can scroll "Stopped" off the screen.
    const std::size_t before = shell.output.size();
    e2e::type(shell, "\x1a");
    return e2e::wait_settled(shell, [&] {
        return !shell.altscreen && shell.output.find("Stopped", before) != std::string::npos;
    });
}

// The game, back in the foreground, still plays: it steps up (harness.hpp),
// "q" then gives the shell back, and the game's status is "q"'s.
inline void step_up_then_quit(e2e::Terminal& shell) {
    ASSERT_TRUE(e2e::steps_up(shell)) << e2e::screen_print(shell);
    e2e::type(shell, "q");
    ASSERT_TRUE(e2e::wait_settled(shell, [&] { return !shell.altscreen; }))
        << e2e::screen_print(shell);
    expect_status_then_exit(shell, status_quit);
}

// Whether the process sits in a system call on its standard output, as a
// write the terminal has no room for holds it (/proc/PID/syscall: the call's
// number, then its arguments, the descriptor first).
inline bool held_writing(pid_t pid) {
    std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    std::string descriptor;
    return (calls >> number >> descriptor) && number != "running" && descriptor == "0x1";
}

// Stops the terminal's output as XOFF would (the program's writes are
// held), or starts it again as XON would.
inline bool flow_output(const e2e::Terminal& term, int action) {
    const int slave = open(ptsname(term.master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool done = slave >= 0 && tcflow(slave, action) == 0;
    if (slave >= 0) {
        close(slave);
    }
    return done;
}
inline bool stop_output(const e2e::Terminal& term) {
    return flow_output(term, TCOOFF);
}

} // namespace shell
