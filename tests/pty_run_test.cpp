// The runner the end-to-end tests start programs with (pty_run.hpp) and the
// harness's waits on them (harness.hpp): a command named bare is found on
// PATH as execvp finds it, a program that cannot start has ended with the
// reason by the time spawn returns, and every wait ends as soon as its
// program has, having looked once more at all it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "pty_run.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A file of the folder with the given mode.
std::string file_in(const TempDir& folder, const std::string& name, mode_t mode) {
    const fs::path at = folder.path / name;
    fs::create_directories(at.parent_path());
    std::ofstream(at) << "#!/bin/sh\n";
    chmod(at.c_str(), mode);
    return at.string();
}

TEST(FindCommand, FindsABareNameAsExecvpDoes) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string dir = scratch.path.string();
    const std::string first = file_in(scratch, "a/emu", 0755);
    const std::string second = file_in(scratch, "b/emu", 0755);
    file_in(scratch, "plain/emu", 0644);                 // not executable
    fs::create_directories(scratch.path / "folder/emu"); // not a file
    const std::string here = file_in(scratch, "emu-here", 0755);
    const struct {
        const char* what;
        std::string command;
        std::string path;
        std::string found;
    } cases[] = {
        {"the first folder that has it", "emu", dir + "/a:" + dir + "/b", first},
        {"a later folder", "emu", dir + "/none:" + dir + "/b", second},
        {"past a file that is not executable", "emu", dir + "/plain:" + dir + "/b", second},
        {"past a folder of that name", "emu", dir + "/folder:" + dir + "/a", first},
        {"found nowhere: as it is", "emu", dir + "/plain:" + dir + "/none", "emu"},
        {"a path: as it is", "a/emu", dir, "a/emu"},
        {"an absolute path: as it is", second, dir + "/a", second},
        {"an empty entry: the current folder", "emu-here", dir + "/a::" + dir + "/b", "./emu-here"},
        {"an empty entry at the end", "emu-here", dir + "/a:", "./emu-here"},
    };
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pty_run::find_command(c.command, c.path), c.found);
    }
    EXPECT_EQ(fs::canonical(pty_run::find_command("emu-here", ":")), fs::canonical(here));
    fs::current_path(before);
}

// The emulator of a cross build, as the tests run it: named bare, as a
// toolchain file may, it is found on PATH; a native build has none.
TEST(FindCommand, TheEmulatorIsFoundOnPath) {
    const std::vector<std::string> given MAZE_EMULATOR;
    if (given.empty()) {
        EXPECT_TRUE(pty_run::emulator.empty());
        const std::vector<std::string> sh = pty_run::found_on_path({"sh", "-c", "true"});
        ASSERT_EQ(sh.size(), 3U);
        EXPECT_EQ(sh[0][0], '/') << sh[0];
        EXPECT_EQ(access(sh[0].c_str(), X_OK), 0) << sh[0];
        return;
    }
    ASSERT_EQ(pty_run::emulator.size(), given.size());
    EXPECT_NE(pty_run::emulator[0].find('/'), std::string::npos) << pty_run::emulator[0];
    EXPECT_EQ(access(pty_run::emulator[0].c_str(), X_OK), 0) << pty_run::emulator[0];
}

// Deadlines far longer than any start or end takes: a wait that returns
// within half of one returned because its program had ended.
constexpr milliseconds long_deadline{60000};

bool well_within(pty_run::Clock::time_point since) {
    return pty_run::Clock::now() - since < long_deadline * pty_run::slowdown / 2;
}

TEST(Spawn, AProgramThatCannotStartHasEndedSayingWhy) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(scratch.path / "missing").string(), "No such file or directory"},
        {file_in(scratch, "not-executable", 0644), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        pty_run::Child child;
        pty_run::Spawn how;
        how.argv = {c.path};
        ASSERT_TRUE(pty_run::spawn(child, how));
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.status, 127);
        EXPECT_EQ(child.start_failure, "could not start " + c.path + ": " + c.reason);
        EXPECT_NE(child.output.find(child.start_failure), std::string::npos) << child.output;
        const auto before = pty_run::Clock::now();
        EXPECT_FALSE(pty_run::wait_until(
            child, [] { return false; }, long_deadline));
        EXPECT_TRUE(well_within(before));
    }
}

// Every wait returns at once once its program has ended: pty_run's and the
// harness's, on a program that ends at once and on one that could not start.
TEST(Waits, EndAsSoonAsTheProgramHasEnded) {
    const std::vector<std::vector<std::string>> programs = {{"/bin/true"},
                                                            {"/nonexistent/program"}};
    for (const std::vector<std::string>& argv : programs) {
        SCOPED_TRACE(argv[0]);
        {
            pty_run::Child child;
            pty_run::Spawn how;
            how.argv = argv;
            ASSERT_TRUE(pty_run::spawn(child, how));
            const auto before = pty_run::Clock::now();
            EXPECT_FALSE(pty_run::wait_until(
                child, [] { return false; }, long_deadline));
            EXPECT_TRUE(well_within(before));
        }
        const auto never = [] { return false; };
        const std::vector<std::function<bool(e2e::Terminal&)>> waits = {
            [&](e2e::Terminal& term) { return e2e::wait_until(term, never, long_deadline); },
            [&](e2e::Terminal& term) { return e2e::wait_settled(term, never, long_deadline); },
        };
        for (std::size_t which = 0; which < waits.size(); ++which) {
            SCOPED_TRACE(which == 0 ? "wait_until" : "wait_settled");
            auto term = e2e::launch(argv);
            ASSERT_NE(term, nullptr);
            const auto before = pty_run::Clock::now();
            EXPECT_FALSE(waits[which](*term));
            EXPECT_TRUE(well_within(before));
            EXPECT_TRUE(term->exited);
        }
        auto term = e2e::launch(argv);
        ASSERT_NE(term, nullptr);
        const auto before = pty_run::Clock::now();
        EXPECT_EQ(e2e::wait_exit(*term, long_deadline), argv[0] == "/bin/true" ? 0 : 127);
        EXPECT_TRUE(e2e::wait_output(*term, long_deadline));
        EXPECT_TRUE(well_within(before));
    }
}

// What a program sends just before it ends still counts: the condition is
// tried once more on it before a wait gives up. The program has ended (not
// yet reaped) before the wait begins, so the wait's first look finds
// nothing and its next reads the last words and the end together.
TEST(Waits, SeeWhatTheProgramSentLast) {
    const std::vector<std::string> argv = {"/bin/sh", "-c", "printf 'last words'; exit 3"};
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "wait_until" : "wait_settled");
        auto term = e2e::launch(argv);
        ASSERT_NE(term, nullptr);
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(term->pid), &info, WEXITED | WNOWAIT), 0);
        const auto said = [&] { return e2e::screen_contains(*term, "last words"); };
        EXPECT_TRUE(which == 0 ? e2e::wait_until(*term, said) : e2e::wait_settled(*term, said));
        EXPECT_TRUE(term->exited);
        EXPECT_EQ(term->status, 3);
    }
}

} // namespace
