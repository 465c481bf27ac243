// The one runner of child programs on pseudo-terminals, shared by the
// end-to-end tests (harness.hpp), the README's screen capture and the
// black-box benchmark: spawn a program on a terminal of its own, type keys
// paced by the terminal's room for them while whatever the program sends
// keeps being read, and reap it. Its input queue holds only a few KB, and a
// program stuck writing to a terminal nobody reads stops reading keys, so
// typing and reading go together in pump. A program built for the target
// machine of a cross build runs behind the build's emulator (on_target).
// Start with spawn.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <utmp.h>
#include <vector>

namespace pty_run {

using Clock = std::chrono::steady_clock;

// The folders execvp searches for a command: PATH, or where PATH is unset
// the C library's default.
inline std::string search_path() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    std::string fallback(confstr(_CS_PATH, nullptr, 0), '\0');
    confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.resize(fallback.empty() ? 0 : fallback.size() - 1);
    return fallback;
}

// The program command names, found as execvp and a shell find it: command
// itself when it holds a "/", else the first executable file of that name in
// the folders of path (an empty entry is the current folder). A name found
// nowhere is given back as it is, so that starting it fails as it would.
inline std::string find_command(const std::string& command, const std::string& path) {
    if (command.empty() || command.find('/') != std::string::npos) {
        return command;
    }
    for (std::size_t begin = 0;;) {
        const std::size_t end = path.find(':', begin);
        const std::string folder = path.substr(begin, end == std::string::npos ? end : end - begin);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + command;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            return command;
        }
        begin = end + 1;
    }
}

// A command's words with its program found on PATH (find_command).
inline std::vector<std::string> found_on_path(std::vector<std::string> words) {
    if (!words.empty()) {
        words[0] = find_command(words[0], search_path());
    }
    return words;
}

// The emulator that runs the target's programs, with its arguments: CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, handed over as MAZE_EMULATOR, whose program
// a toolchain file may name bare, to be found on PATH as ctest finds it.
// Empty where they run as they are (a native build, or i386 on amd64).
inline const std::vector<std::string> emulator =
    found_on_path(std::vector<std::string> MAZE_EMULATOR);

// How many times longer a wait may take than on this machine's own
// programs: an emulated game runs several times slower (MAZE_TEST_SLOWDOWN,
// from CMake, which scales the tests' time-outs alike).
constexpr int slowdown = MAZE_TEST_SLOWDOWN;

// The command that runs argv, whose program is built for the target machine:
// argv itself, or behind the emulator. No machine runs a foreign program by
// itself here (no binfmt_misc), so every run of the game goes through this.
inline std::vector<std::string> on_target(const std::vector<std::string>& argv) {
    std::vector<std::string> command = emulator;
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// on_target(argv) as a line for sh, each word in single quotes.
inline std::string on_target_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : on_target(argv)) {
        line += line.empty() ? "'" : " '";
        line += word;
        line += '\'';
    }
    return line;
}

// A window of rows x cols cells, as a terminal holds its size.
inline winsize window_of(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    return size;
}

// Tells the terminal whose other end is master that its window is now rows x
// cols, as a window manager would: the program on it is sent SIGWINCH. An
// emulator reading the terminal keeps its own size.
inline void set_window_size(int master, int rows, int cols) {
    const winsize size = window_of(rows, cols);
    ioctl(master, TIOCSWINSZ, &size);
}

// How a program is started.
struct Spawn {
    std::vector<std::string> argv; // argv[0] is the program's path
    // argv[0] is built for the target machine (the game), not a tool of this
    // one (a shell): run through on_target.
    bool target = false;
    int rows = 24;
    int cols = 80;
    std::string term = "xterm-256color";                  // TERM; empty: unset
    std::vector<std::pair<std::string, std::string>> env; // set on top of this process's own
    // Bytes of address space the program may map (RLIMIT_AS); 0: this process's limit.
    std::uint64_t address_space = 0;
    // Further limits (setrlimit) the program starts under, soft and hard alike.
    std::vector<std::pair<int, std::uint64_t>> limits{};
    // The cgroup.procs file of a cgroup the program starts in; empty: this
    // process's own. A program that cannot join it ends with 126.
    std::string cgroup_procs{};
    // Keys typed before the program sets its own modes are queued as curses
    // will read them, one at a time and not echoed, rather than held for a
    // whole line: for keys typed ahead of start-up.
    bool raw = false;
    // The program's timer slack in nanoseconds (PR_SET_TIMERSLACK); 0 leaves
    // the default, which lets a short sleep overrun by 50 us.
    unsigned long timer_slack_ns = 0;
};

// One program running on its own pseudo-terminal.
struct Child {
    pid_t pid = -1;
    int master = -1; // the terminal's other end, non-blocking
    bool exited = false;
    int status = -1;                 // exit status, or 128 + the signal that ended it
    std::string output;              // every byte the program sent
    std::string keys;                // everything typed so far, sent or still waiting
    std::size_t sent = 0;            // how much of keys the terminal has taken
    Clock::time_point started{};     // just before the fork
    Clock::time_point finished{};    // when the program was reaped
    Clock::time_point last_output{}; // when the last bytes arrived
    termios final_modes{};           // the terminal's modes once the program ended
    // Why the program could not be started (its exec failed, or it could not
    // join its cgroup), as its output also says; empty once it was.
    std::string start_failure;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) {
            close(master);
        }
    }
};

// Both limits of resource, as far as rlim_t holds the value; between fork
// and exec.
inline void set_limit(int resource, std::uint64_t value) {
    const auto bytes = static_cast<rlim_t>(std::min<std::uint64_t>(value, RLIM_INFINITY));
    const rlimit limit{bytes, bytes};
    setrlimit(resource, &limit);
}

// Moves the calling process into the cgroup whose process list is at path
// ("0" names the writer); between fork and exec.
inline bool join_cgroup(const char* path) {
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool joined = write(file, "0", 1) == 1;
    close(file);
    return joined;
}

// Notes that the program has ended, with the status waitpid gave.
inline void note_exit(Child& child, int status) {
    child.finished = Clock::now();
    child.exited = true;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    tcgetattr(child.master, &child.final_modes);
}

// What the child reports through the pipe spawn gives it when it cannot
// become the program: the step that failed, and its errno.
struct StartFailure {
    int step; // 0: exec, 1: joining the cgroup
    int error;
};

inline void report_start_failure(int pipe_end, int step) {
    const StartFailure failure{step, errno};
    (void)!write(pipe_end, &failure, sizeof failure);
}

// Starts the program on a new rows x cols terminal; false when no terminal
// or process could be had. A program that cannot be executed has ended with
// 127 by the time this returns (126: it could not join its cgroup), with
// start_failure saying why, in its output too, so that every wait on it ends
// at once and the test shows the reason.
inline bool spawn(Child& child, const Spawn& how) {
    winsize size = window_of(how.rows, how.cols);
    int slave = -1;
    if (openpty(&child.master, &slave, nullptr, nullptr, &size) != 0) {
        return false;
    }
    if (how.raw) {
        termios modes{};
        tcgetattr(slave, &modes);
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tcsetattr(slave, TCSANOW, &modes);
    }
    // Everything the child needs is made before the fork: it only calls
    // what is safe between fork and exec.
    const std::vector<std::string> command = how.target ? on_target(how.argv) : how.argv;
    std::vector<char*> args;
    for (const std::string& arg : command) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Closed by a successful exec; what the child writes to it says why its
    // exec failed.
    int reasons[2];
    if (pipe2(reasons, O_CLOEXEC) != 0) {
        close(slave);
        close(child.master);
        child.master = -1;
        return false;
    }
    child.started = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(slave);
        close(child.master);
        close(reasons[0]);
        close(reasons[1]);
        child.master = -1;
        return false;
    }
    if (pid == 0) {
        close(child.master);
        close(reasons[0]);
        login_tty(slave);
        if (how.timer_slack_ns != 0) {
            prctl(PR_SET_TIMERSLACK, how.timer_slack_ns, 0UL, 0UL, 0UL);
        }
        // curses prefers these to the terminal's real size.
        unsetenv("LINES");
        unsetenv("COLUMNS");
        if (how.term.empty()) {
            unsetenv("TERM");
        } else {
            setenv("TERM", how.term.c_str(), 1);
        }
        for (const auto& [name, value] : how.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (how.address_space != 0) {
            set_limit(RLIMIT_AS, how.address_space);
        }
        for (const auto& [resource, bytes] : how.limits) {
            set_limit(resource, bytes);
        }
        if (!how.cgroup_procs.empty() && !join_cgroup(how.cgroup_procs.c_str())) {
            report_start_failure(reasons[1], 1);
            _exit(126);
        }
        // A program ended with SIGQUIT leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execv(args[0], args.data());
        report_start_failure(reasons[1], 0);
        _exit(127);
    }
    close(slave);
    close(reasons[1]);
    child.pid = pid;
    child.last_output = child.started;
    fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
    StartFailure failure{};
    ssize_t got = -1;
    do {
        got = read(reasons[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(reasons[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        child.start_failure =
            (failure.step == 0 ? "could not start " + command[0]
                               : "could not join the cgroup " + how.cgroup_procs) +
            ": " + std::strerror(failure.error);
        child.output += child.start_failure + "\r\n";
        child.last_output = Clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        note_exit(child, status);
    }
    return true;
}

// Reads all the terminal holds now; false once it can give no more: every
// program on it has closed it.
inline bool read_output(Child& child) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(child.master, buffer, sizeof buffer);
        if (n > 0) {
            child.output.append(buffer, static_cast<std::size_t>(n));
            child.last_output = Clock::now();
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Gives the terminal as many of the waiting keys as it has room for.
inline void send_keys(Child& child) {
    while (child.sent < child.keys.size() && child.master >= 0) {
        const ssize_t n =
            write(child.master, child.keys.data() + child.sent, child.keys.size() - child.sent);
        if (n <= 0) {
            return; // full for now: pump sends the rest when it has room
        }
        child.sent += static_cast<std::size_t>(n);
    }
}

inline bool typing(const Child& child) {
    return child.sent < child.keys.size();
}

// Queues keys behind any still waiting and sends what fits now.
inline void type(Child& child, const std::string& keys) {
    child.keys += keys;
    send_keys(child);
}

// Waits up to wait_ms for output or for room for keys, reads all output,
// sends the next keys, and reaps the program once it has ended, with its
// last bytes (the terminal's restore) read.
inline void pump(Child& child, int wait_ms = 5) {
    if (child.exited) {
        return;
    }
    pollfd terminal{child.master, static_cast<short>(POLLIN | (typing(child) ? POLLOUT : 0)), 0};
    poll(&terminal, 1, wait_ms);
    // Once the terminal is hung up the program has ended, or is ending.
    const bool hung_up = child.master >= 0 && !read_output(child);
    send_keys(child);
    int status = 0;
    if (waitpid(child.pid, &status, hung_up ? 0 : WNOHANG) != child.pid) {
        return;
    }
    note_exit(child, status);
    // Bytes still on their way through the terminal.
    while (read_output(child)) {
        pollfd again{child.master, POLLIN, 0};
        if (poll(&again, 1, 50) <= 0) {
            break;
        }
    }
}

// A wait's step where there is nothing to read: a pause of a few
// milliseconds, after which the wait goes on.
inline bool pause() {
    poll(nullptr, 0, 5);
    return true;
}

// A wait's step that does not pause, for a moment to be caught as soon as
// it comes, which a pause could miss.
inline bool no_pause() {
    return true;
}

// The one wait loop every wait builds on: tries the condition, and while it
// does not hold takes a step (reading what a program sent, or a pause),
// until the condition holds, a step says nothing more can change it
// (false), or the deadline, scaled by slowdown, passes. Says whether the
// condition held.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                     const std::function<bool()>& step) {
    const auto end = Clock::now() + deadline * slowdown;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= end || !step()) {
            return false;
        }
    }
}

// Pumps until the condition holds, or the program ends (the condition is
// tried once more on all it sent) or the deadline passes first; says
// whether it held.
inline bool wait_until(Child& child, const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline, int wait_ms = 5) {
    return wait_for(condition, deadline, [&] {
        if (child.exited) {
            return false;
        }
        pump(child, wait_ms);
        return true;
    });
}

// Pumps until the program has ended or the deadline has passed; says which.
inline bool wait_exit(Child& child, std::chrono::milliseconds deadline, int wait_ms = 5) {
    return wait_until(
        child, [&] { return child.exited; }, deadline, wait_ms);
}

// Ends the program at once; its status then says it was killed.
inline void stop(Child& child) {
    if (child.pid > 0 && !child.exited) {
        kill(child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        note_exit(child, status);
    }
}

} // namespace pty_run
