// Shells for the tests. For the shipping and document tests: run a shell
// command and take its status and output, quote a path for the shell, read
// a file whole, take a document's shell blocks, and the few string helpers
// both use. For the end-to-end tests of stops and of signals typed at a
// shell: an interactive shell with job control on a pseudo-terminal, the
// game started from its prompt, and the status it ended with.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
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
// test failed with the screen it shows, when it does not come to it.
inline std::unique_ptr<e2e::Terminal> job_control_shell() {
    e2e::Options options;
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
    e2e::type(shell, "echo maze-status=$?\r");
    EXPECT_TRUE(e2e::wait_settled(shell, [&] {
        return e2e::screen_contains(shell, "maze-status=" + std::to_string(status));
    })) << e2e::screen_print(shell);
    e2e::type(shell, "exit\r");
    EXPECT_EQ(e2e::wait_exit(shell), 0);
}

} // namespace shell
