// Commands and files for the shipping and document tests: run a shell
// command and take its status and output, quote a path for the shell, read
// a file whole, take a document's shell blocks, and the few string helpers
// both use. Then the job-control shell the stop tests run the game under,
// and what they read of the game's process.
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

// ---------------------------------------------------------------------------
// The game as a job of an interactive shell.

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
        ADD_FAILURE() << "no prompt: " << testing::PrintToString(e2e::screen_text(*shell));
        return nullptr;
    }
    return shell;
}

// The shell says what status the game ended with, then ends itself.
inline void expect_status_then_exit(e2e::Terminal& shell, int status) {
    e2e::type(shell, "echo maze-status=$?\r");
    EXPECT_TRUE(e2e::wait_settled(shell, [&] {
        return e2e::screen_contains(shell, "maze-status=" + std::to_string(status));
    })) << testing::PrintToString(e2e::screen_text(shell));
    e2e::type(shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(shell), 0);
}

// The game, back in the foreground, still plays: "w" steps into the
// corridor above a start in the bottom row of a 30 x 9 field, always open;
// "q" then gives the shell back, and the game's status is "q"'s.
inline void step_up_then_quit(e2e::Terminal& shell) {
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(shell)); };
    e2e::type(shell, "w");
    ASSERT_TRUE(e2e::wait_settled(shell, [&] {
        return e2e::count_on_screen(shell, 'P', 30, 8) == 1;
    })) << screen();
    e2e::type(shell, "q");
    ASSERT_TRUE(e2e::wait_settled(shell, [&] { return !shell.altscreen; })) << screen();
    expect_status_then_exit(shell, status_quit);
}

// The process's state as /proc shows it (R, S, T, Z, ...), or 0 once gone.
inline char process_state(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.size() > 7) {
            return line[line.find_first_not_of(" \t", 6)];
        }
    }
    return 0;
}

// The game's own process id, as the shell said it on the line it was asked
// to print ("game-pid=N").
inline pid_t game_pid(const e2e::Terminal& shell) {
    const std::size_t at = shell.output.rfind("game-pid=");
    return at == std::string::npos ? -1 : std::atoi(shell.output.c_str() + at + 9);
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
