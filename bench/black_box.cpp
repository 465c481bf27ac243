// The black-box benchmark of maze: the real game and the two floor programs
// (frame_floor.cpp, startup_floor.cpp) run in pseudo-terminals of the same
// sizes, each with its timer slack at 1 ns so that a frame's sleep ends when
// it should and does not hide the frame. A frame is timed from outside: a run
// with K keys, fed as the program reads them, and then "q", less a run with
// "q" alone, over K, so that start-up, quit and teardown cancel. Rounds
// alternate game and floor, so that a busy machine slows both alike; the
// figures are medians, and every ratio is printed with its target.
//
//     black_box [--quick | --smoke]
//
// --smoke runs each program briefly and fails unless all end as they should;
// the test suite runs it so that the benchmark keeps working. Start at main.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The terminal type the pseudo-terminals describe: the usual one, always
// installed with ncurses.
constexpr const char* bench_term = "xterm-256color";

// What curses sends for the wall colour's red background: a program that
// sent it has drawn its maze.
constexpr const char* wall_background = "\x1b[41m";

// Keys go to the terminal a few at a time: its input queue holds only a few
// KB, and output must keep being read meanwhile or both ends stall.
constexpr std::size_t key_chunk = 64;

constexpr const char* fastest_fps = "65535";
constexpr const char* hole_divisor = "40";
constexpr double frame_target = 1.25;
constexpr double startup_target = 1.5;

struct Settings {
    int rounds;
    double key_seconds;  // least time the keys of a run should take
    double idle_seconds; // how long idle CPU is watched
};

constexpr Settings full_settings{5, 0.25, 3.0};
constexpr Settings quick_settings{3, 0.05, 1.0};

constexpr std::size_t fewest_keys = 8;
constexpr std::size_t most_keys = 200000;

// A program to run and the terminal it runs in.
struct Program {
    std::vector<std::string> argv;
    int rows;
    int cols;
};

// One run of a program in its own pseudo-terminal.
struct Child {
    pid_t pid = -1;
    int master = -1;
    std::string keys; // what is typed, in order
    std::size_t sent = 0;
    bool ended = false;
    int status = -1; // exit status, 128 + a signal, or -1 when stopped at the deadline
    Clock::time_point started{};
    Clock::time_point finished{};
    Clock::time_point last_output{};
    std::string tail; // the last bytes read, so a sequence split between reads is seen
    bool drew_walls = false;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool start(Child& child, const Program& program, const std::string& keys) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(program.rows);
    size.ws_col = static_cast<unsigned short>(program.cols);
    int slave = -1;
    if (openpty(&child.master, &slave, nullptr, nullptr, &size) != 0) {
        return false;
    }
    // Keys typed before curses starts are queued as it will read them, one
    // at a time and not echoed, rather than held for a whole line.
    termios modes{};
    tcgetattr(slave, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(slave, TCSANOW, &modes);
    std::vector<char*> args;
    for (const std::string& arg : program.argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    child.keys = keys;
    child.started = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(slave);
        close(child.master);
        return false;
    }
    if (pid == 0) {
        close(child.master);
        login_tty(slave);
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        // curses prefers these to the terminal's real size.
        unsetenv("LINES");
        unsetenv("COLUMNS");
        setenv("TERM", bench_term, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    child.pid = pid;
    child.last_output = child.started;
    fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void note_output(Child& child, const char* bytes, std::size_t count) {
    child.tail.append(bytes, count);
    if (!child.drew_walls && child.tail.find(wall_background) != std::string::npos) {
        child.drew_walls = true;
    }
    const std::size_t keep = std::strlen(wall_background);
    if (child.tail.size() > keep) {
        child.tail.erase(0, child.tail.size() - keep);
    }
    child.last_output = Clock::now();
}

void reap(Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.finished = Clock::now();
    child.ended = true;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(child.master);
    child.master = -1;
}

// Waits up to wait_ms for the terminal, reads all it has, types the next few
// keys when it has room, and reaps the program once it has closed the
// terminal by ending.
void pump(Child& child, int wait_ms) {
    if (child.ended) {
        return;
    }
    const bool typing = child.sent < child.keys.size();
    pollfd terminal{child.master, static_cast<short>(POLLIN | (typing ? POLLOUT : 0)), 0};
    poll(&terminal, 1, wait_ms);
    bool closed = false;
    if ((terminal.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(child.master, buffer, sizeof buffer);
            if (n > 0) {
                note_output(child, buffer, static_cast<std::size_t>(n));
                continue;
            }
            closed = n == 0 || errno != EAGAIN;
            break;
        }
    }
    if (closed) {
        reap(child);
        return;
    }
    if (typing && (terminal.revents & POLLOUT) != 0) {
        const std::size_t count = std::min(key_chunk, child.keys.size() - child.sent);
        const ssize_t n = write(child.master, child.keys.data() + child.sent, count);
        if (n > 0) {
            child.sent += static_cast<std::size_t>(n);
        }
    }
}

void stop(Child& child) {
    if (!child.ended) {
        kill(child.pid, SIGKILL);
        reap(child);
        child.status = -1;
    }
}

// Pumps until the program ends, or stops it at the deadline.
void finish(Child& child, double deadline_seconds) {
    while (!child.ended) {
        pump(child, 100);
        if (!child.ended && seconds_between(child.started, Clock::now()) > deadline_seconds) {
            stop(child);
        }
    }
}

std::string command_line(const Program& program) {
    std::string line;
    for (const std::string& arg : program.argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line + " (in " + std::to_string(program.cols) + "x" + std::to_string(program.rows) + ")";
}

// A run that does not end with status 0 makes every figure meaningless.
[[noreturn]] void fail(const Program& program, const Child& child) {
    std::fprintf(stderr, "black_box: %s %s\n", command_line(program).c_str(),
                 child.status < 0 ? "did not end in time"
                                  : ("ended with status " + std::to_string(child.status)).c_str());
    std::exit(1);
}

constexpr double run_deadline = 300.0;

// Seconds from fork to the program's end, with the keys typed and "q" last.
double run(const Program& program, const std::string& keys) {
    Child child;
    if (!start(child, program, keys + "q")) {
        std::fprintf(stderr, "black_box: no pseudo-terminal for %s\n",
                     command_line(program).c_str());
        std::exit(1);
    }
    finish(child, run_deadline);
    if (child.status != 0) {
        fail(program, child);
    }
    return seconds_between(child.started, child.finished);
}

// Seconds of a run with "q" alone that follows another of the same program,
// so that it faults in memory the kernel has just freed. A virtual machine
// that hands free memory back to its host (free page reporting) makes memory
// left free for a couple of seconds far dearer to fault in again, the more
// so in huge pages; that cost is the host's, not the program's.
double warm_run(const Program& program) {
    run(program, "");
    return run(program, "");
}

std::string repeat(const std::string& pattern, std::size_t count) {
    std::string keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys += pattern[i % pattern.size()];
    }
    return keys;
}

// Seconds a key's frame takes: K keys and "q" less "q" alone, over K; the
// keys' run follows the other, so both start up alike.
double per_key(const Program& program, const std::string& pattern, std::size_t keys) {
    const double alone = warm_run(program);
    const double typed = run(program, repeat(pattern, keys));
    return (typed - alone) / static_cast<double>(keys);
}

// Enough keys that they take the settings' key time, and no less than a run
// with "q" alone, whose jitter would otherwise swamp them.
std::size_t choose_keys(const Program& program, const std::string& pattern, double key_seconds) {
    const double alone = warm_run(program);
    const double wanted = std::max(key_seconds, alone);
    std::size_t keys = fewest_keys;
    double each = 0.0;
    for (;;) {
        const double spent = run(program, repeat(pattern, keys)) - alone;
        each = spent / static_cast<double>(keys);
        if (spent >= wanted / 2 || keys >= most_keys) {
            break;
        }
        const double grow = spent > 0.0 ? std::clamp(wanted / spent, 2.0, 16.0) : 16.0;
        keys = std::min(most_keys, static_cast<std::size_t>(static_cast<double>(keys) * grow));
    }
    if (each <= 0.0) {
        return keys;
    }
    return std::clamp(static_cast<std::size_t>(wanted / each), fewest_keys, most_keys);
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Pair {
    double game;  // median seconds
    double floor; // median seconds
    double ratio; // median of the rounds' game / floor
};

// Measures game and floor round by round, taking turns at going first.
Pair alternate(int rounds, const std::function<double()>& measure_game,
               const std::function<double()>& measure_floor) {
    std::vector<double> game;
    std::vector<double> floor;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double g = 0.0;
        double f = 0.0;
        if (round % 2 == 0) {
            g = measure_game();
            f = measure_floor();
        } else {
            f = measure_floor();
            g = measure_game();
        }
        game.push_back(g);
        floor.push_back(f);
        if (f > 0.0) {
            ratios.push_back(g / f);
        }
    }
    return {median(game), median(floor), median(ratios)};
}

std::string size_name(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

void print_row(const std::string& what, const std::string& game, const std::string& floor,
               double ratio, double target) {
    if (ratio <= 0.0) {
        // Every round's floor came out at no time: the keys were too few.
        std::printf("  %-36s %11s %11s  no ratio\n", what.c_str(), game.c_str(), floor.c_str());
        return;
    }
    std::printf("  %-36s %11s %11s %7.2f   <= %.2f %s\n", what.c_str(), game.c_str(), floor.c_str(),
                ratio, target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

struct FrameCase {
    const char* what;
    const char* keys; // repeated: a key with no function, or steps right and left
    int width;        // the field
    int height;
    int cols; // the terminal
    int rows;
};

// Even heights, so that the player starts in a full corridor, the bottom row.
constexpr FrameCase frame_cases[] = {
    {"no-op key", "x", 80, 24, 80, 24},     {"no-op key", "x", 250, 70, 250, 70},
    {"no-op key", "x", 2000, 2000, 80, 24}, {"no-op key", "x", 6000, 6000, 80, 24},
    {"stepping", "da", 250, 70, 250, 70},   {"stepping", "da", 6000, 6000, 250, 70},
};

Program frame_program(const char* path, const FrameCase& c) {
    return {{path, std::to_string(c.width), std::to_string(c.height), hole_divisor, fastest_fps},
            c.rows,
            c.cols};
}

std::string frame_case_name(const FrameCase& c) {
    return std::string(c.what) + ", " + size_name(c.width, c.height) + " in " +
           size_name(c.cols, c.rows);
}

Pair measure_frame(const FrameCase& c, const Settings& settings) {
    const Program game = frame_program(MAZE_BINARY, c);
    const Program floor = frame_program(FRAME_FLOOR, c);
    const std::string pattern = c.keys;
    const std::size_t game_keys = choose_keys(game, pattern, settings.key_seconds);
    const std::size_t floor_keys = choose_keys(floor, pattern, settings.key_seconds);
    return alternate(
        settings.rounds, [&] { return per_key(game, pattern, game_keys); },
        [&] { return per_key(floor, pattern, floor_keys); });
}

struct StartupCase {
    int width;
    int height;
};

constexpr StartupCase startup_cases[] = {{6000, 6000}, {12000, 12000}};
constexpr int startup_cols = 80;
constexpr int startup_rows = 24;

Pair measure_startup(int width, int height, int rounds) {
    const Program game{
        {MAZE_BINARY, std::to_string(width), std::to_string(height), hole_divisor, fastest_fps},
        startup_rows,
        startup_cols};
    const Program floor{
        {STARTUP_FLOOR, std::to_string(width), std::to_string(height)}, startup_rows, startup_cols};
    return alternate(
        rounds, [&] { return warm_run(game); }, [&] { return warm_run(floor); });
}

// The processor time a process has used so far, in seconds; negative when
// it cannot be read.
double cpu_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return -1.0;
    }
    // The name in parentheses may hold blanks; the fields after it are
    // fixed: user time is the 12th after it, system time the 13th.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return -1.0;
    }
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 11; ++i) {
        fields >> field;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system)) {
        return -1.0;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Pumps until the program has drawn its maze and then sent nothing for a
// moment: a game with nothing changing sends nothing more.
bool wait_drawn(Child& child, double deadline_seconds) {
    constexpr double quiet = 0.25;
    while (!child.ended) {
        pump(child, 20);
        const Clock::time_point now = Clock::now();
        if (child.drew_walls && seconds_between(child.last_output, now) >= quiet) {
            return true;
        }
        if (seconds_between(child.started, now) > deadline_seconds) {
            return false;
        }
    }
    return false;
}

// The share of a core the game uses at 60 frames a second with no key
// pressed, watched for the given seconds once its first frame is drawn;
// negative when the game did not get that far.
double idle_cpu(int width, int height, double watch_seconds) {
    const Program game{
        {MAZE_BINARY, std::to_string(width), std::to_string(height), hole_divisor, "60"},
        startup_rows,
        startup_cols};
    Child child;
    if (!start(child, game, "")) {
        return -1.0;
    }
    double share = -1.0;
    if (wait_drawn(child, run_deadline)) {
        const Clock::time_point from = Clock::now();
        const double used_before = cpu_seconds(child.pid);
        while (!child.ended && seconds_between(from, Clock::now()) < watch_seconds) {
            pump(child, 50);
        }
        const Clock::time_point to = Clock::now();
        const double used_after = cpu_seconds(child.pid);
        if (!child.ended && used_before >= 0.0 && used_after >= 0.0) {
            share = (used_after - used_before) / seconds_between(from, to);
        }
    }
    child.keys += "q";
    finish(child, run_deadline);
    if (child.status != 0) {
        fail(game, child);
    }
    return share;
}

void print_idle(int width, int height, double watch_seconds) {
    const double share = idle_cpu(width, height, watch_seconds);
    if (share < 0.0) {
        std::printf("  %-36s could not be read\n", (size_name(width, height) + " field").c_str());
    } else {
        std::printf("  %-36s %10.1f %% of a core\n", (size_name(width, height) + " field").c_str(),
                    share * 100.0);
    }
    std::fflush(stdout);
}

int benchmark(const Settings& settings) {
    std::printf("maze black-box benchmark: %d rounds, game and floor alternating, medians\n\n",
                settings.rounds);
    std::printf("Frame: per key, K keys then \"q\" less \"q\" alone, over K; FPS %s\n",
                fastest_fps);
    std::printf("  %-36s %11s %11s %7s   %s\n", "case", "game", "floor", "ratio", "target");
    double small_noop = 0.0;
    double large_noop = 0.0;
    for (const FrameCase& c : frame_cases) {
        const Pair pair = measure_frame(c, settings);
        print_row(frame_case_name(c), microseconds(pair.game), microseconds(pair.floor), pair.ratio,
                  frame_target);
        if (c.keys[0] == 'x' && c.width == 80) {
            small_noop = pair.game;
        }
        if (c.keys[0] == 'x' && c.width == 6000) {
            large_noop = pair.game;
        }
    }
    if (small_noop > 0.0) {
        std::printf("  the game's no-op frame, 6000x6000 over 80x24 field: %.2f (flat: about 1)\n",
                    large_noop / small_noop);
    }

    std::printf("\nStart-up: fork to exit after \"q\", in %s, against the start-up floor\n",
                size_name(startup_cols, startup_rows).c_str());
    std::printf("  %-36s %11s %11s %7s   %s\n", "field", "game", "floor", "ratio", "target");
    for (const StartupCase& c : startup_cases) {
        const Pair pair = measure_startup(c.width, c.height, settings.rounds);
        print_row(size_name(c.width, c.height), milliseconds(pair.game), milliseconds(pair.floor),
                  pair.ratio, startup_target);
    }

    std::printf("\nIdle CPU at 60 fps, no key pressed, in %s: user + system time over %.0f s\n",
                size_name(startup_cols, startup_rows).c_str(), settings.idle_seconds);
    print_idle(80, 24, settings.idle_seconds);
    print_idle(8000, 8000, settings.idle_seconds);
    return 0;
}

// The timer slack the program runs with, in nanoseconds; negative when the
// system does not show it.
long timer_slack(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/timerslack_ns");
    long slack = -1;
    if (!(file >> slack)) {
        return -1;
    }
    return slack;
}

// Each program once with a few keys: it must draw its maze, run with the
// timer slack the figures rely on (where the system shows it) and end with
// status 0 after "q"; then every kind of measurement once, briefly.
int smoke() {
    constexpr double smoke_deadline = 30.0;
    const Program programs[] = {
        {{MAZE_BINARY, "200", "100", hole_divisor, fastest_fps}, 24, 80},
        {{FRAME_FLOOR, "200", "100", hole_divisor, fastest_fps}, 24, 80},
        {{STARTUP_FLOOR, "200", "100"}, 24, 80},
    };
    int failures = 0;
    for (const Program& program : programs) {
        Child child;
        if (!start(child, program, "")) {
            std::fprintf(stderr, "smoke: no pseudo-terminal for %s\n",
                         command_line(program).c_str());
            return 1;
        }
        const bool drawn = wait_drawn(child, smoke_deadline);
        const long slack = child.ended ? -1 : timer_slack(child.pid);
        child.keys = "dadxq";
        finish(child, smoke_deadline);
        std::string problem;
        if (!drawn) {
            problem = "drew no maze";
        } else if (child.status != 0) {
            problem = child.status < 0 ? "did not end after \"q\""
                                       : "ended with status " + std::to_string(child.status);
        } else if (slack >= 0 && slack != 1) {
            problem = "ran with a timer slack of " + std::to_string(slack) + " ns, not 1";
        }
        std::printf("smoke: %s: %s\n", command_line(program).c_str(),
                    problem.empty() ? "ok" : problem.c_str());
        failures += problem.empty() ? 0 : 1;
    }
    // Keys enough to fill the terminal's input queue (20 KB on Linux) and
    // its output queue with the steps painted: typing them stalls unless
    // what the game paints is read meanwhile.
    constexpr std::size_t many_keys = 40000;
    const Program stepping{{MAZE_BINARY, "80", "24", hole_divisor, fastest_fps}, 24, 80};
    Child typed;
    if (!start(typed, stepping, repeat("da", many_keys) + "q")) {
        return 1;
    }
    finish(typed, smoke_deadline);
    std::printf("smoke: %s, %zu steps typed ahead: %s\n", command_line(stepping).c_str(), many_keys,
                typed.status == 0 ? "ok" : "did not end with status 0");
    failures += typed.status == 0 ? 0 : 1;
    if (failures > 0) {
        return 1;
    }
    // These end the program with a message of their own when a run fails.
    const Settings brief{1, 0.001, 0.1};
    const FrameCase& c = frame_cases[0];
    const Pair frame = measure_frame(c, brief);
    std::printf("smoke: %s: game %s, floor %s\n", frame_case_name(c).c_str(),
                microseconds(frame.game).c_str(), microseconds(frame.floor).c_str());
    const Pair startup = measure_startup(200, 100, 1);
    std::printf("smoke: start-up of 200x100: game %s, floor %s\n",
                milliseconds(startup.game).c_str(), milliseconds(startup.floor).c_str());
    const double idle = idle_cpu(80, 24, brief.idle_seconds);
    if (idle < 0.0) {
        std::printf("smoke: the idle game's processor time could not be read\n");
        return 1;
    }
    std::printf("smoke: idle 80x24 at 60 fps: %.1f %% of a core\n", idle * 100.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && mode != "--quick" && mode != "--smoke")) {
        std::fprintf(stderr, "usage: black_box [--quick | --smoke]\n");
        return 2;
    }
    if (mode == "--smoke") {
        return smoke();
    }
    return benchmark(mode == "--quick" ? quick_settings : full_settings);
}
