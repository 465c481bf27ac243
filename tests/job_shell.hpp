// The game under an interactive shell with job control, as a player runs
// it (harness.hpp): a bash at its prompt, and the status the shell says the
// game ended with. For the tests of stops, resizes and the session.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {

// Whether the shell comes to its prompt, within the wait's deadline.
inline bool at_prompt(Terminal& shell) {
    return wait_settled(shell, [&] { return screen_contains(shell, "shell> "); });
}

// An interactive bash, which has job control as a player's shell does, with
// the prompt "shell> " and no history written, at its prompt; null, the
// test failed with the screen it shows, when it does not come to it.
inline std::unique_ptr<Terminal> job_control_shell() {
    Options options;
    options.env.emplace_back("PS1", "shell> ");
    options.env.emplace_back("HISTFILE", "/dev/null");
    auto shell = launch({"/bin/bash", "--norc", "--noprofile", "-i"}, options);
    if (shell != nullptr && !at_prompt(*shell)) {
        ADD_FAILURE() << "no prompt: " << testing::PrintToString(screen_text(*shell));
        return nullptr;
    }
    return shell;
}

// The shell says what status the game ended with, then ends itself.
inline void expect_status_then_exit(Terminal& shell, int status) {
    type(shell, "echo maze-status=$?\r");
    EXPECT_TRUE(wait_settled(shell, [&] {
        return screen_contains(shell, "maze-status=" + std::to_string(status));
    })) << testing::PrintToString(screen_text(shell));
    type(shell, "exit\r");
    EXPECT_EQ(wait_exit(shell), 0);
}

} // namespace e2e
