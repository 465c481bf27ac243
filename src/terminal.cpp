// The curses front end (terminal.hpp): what the terminal and its
// description allow (check_terminal, before curses starts), starting
// curses, and painting the rendered grid on the standard screen. Every
// curses call of the game is here or in the session.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "game.hpp"
#include "grids.hpp"
#include "signals.hpp"
#include "terminal.hpp"

// curses_reserve counts a cell as three of these and a byte.
static_assert(sizeof(chtype) == 4);

namespace {

// The window's rows as the game was last told them, for a terminal that
// cannot say its size.
std::size_t window_rows = 0;

// The screen curses is told of for a window of rows x cols.
std::size_t told_rows(std::size_t rows) {
    return curses_screen_size(rows, SCR_Y);
}
std::size_t told_columns(std::size_t cols) {
    return curses_screen_size(cols, SCR_X);
}

} // namespace

void tell_screen_size(std::size_t rows, std::size_t cols) {
    window_rows = rows;
    setenv("LINES", std::to_string(told_rows(rows)).c_str(), 1);
    setenv("COLUMNS", std::to_string(told_columns(cols)).c_str(), 1);
}

void fit_screen(std::size_t rows, std::size_t cols) {
    window_rows = rows;
    resizeterm(static_cast<int>(told_rows(rows)), static_cast<int>(told_columns(cols)));
    clearok(curscr, TRUE);
}

namespace {

// The game's look: each colour pair's foreground and background.
struct PairColours {
    std::uint16_t pair;
    short foreground;
    short background;
};

constexpr PairColours pair_colours[] = {
    {blank_color, COLOR_WHITE, COLOR_WHITE}, {wall_color, COLOR_BLACK, COLOR_RED},
    {goal_color, COLOR_BLACK, COLOR_GREEN},  {player_color, COLOR_BLACK, COLOR_YELLOW},
    {border_color, COLOR_WHITE, COLOR_BLUE},
};

} // namespace

void set_up_screen() {
    noecho();
    nodelay(stdscr, TRUE);
    start_color();
    // Pair 0 is asked for like the others; curses keeps its own unless
    // default colours are on, and the floor is then drawn in that.
    for (const PairColours& colours : pair_colours) {
        init_pair(static_cast<short>(colours.pair), colours.foreground, colours.background);
    }
    wattr_on(stdscr, static_cast<attr_t>(COLOR_PAIR(blank_color)), nullptr);
    wclear(stdscr);
}

// Where painting the visible cells one by one would leave the cursor: just
// after the last of them, on the next line when it ends a line, or on the
// last cell itself when that is the screen's bottom-right corner. The cursor
// goes there every frame, so the terminal sees what that painting sends.
void place_cursor(std::size_t shown_x, std::size_t shown_y, std::size_t lines,
                  std::size_t columns) {
    std::size_t y = shown_y - 1;
    std::size_t x = shown_x;
    if (x == columns) {
        if (y + 1 < lines) {
            ++y;
            x = 0;
        } else {
            x = columns - 1;
        }
    }
    wmove(stdscr, static_cast<int>(y), static_cast<int>(x));
}

namespace {

// How far the screen has caught up with the model's writes, and the
// terminal's size when draw_maze last painted (-1 before the first frame).
Seen painted_seen;
int painted_lines = -1;
int painted_columns = -1;

// One cell in its colour pair and nothing else.
void paint_cell(std::size_t x, std::size_t y, const Object& cell) {
    const chtype shown = static_cast<chtype>(static_cast<unsigned char>(cell.letter)) |
                         static_cast<chtype>(COLOR_PAIR(cell.color));
    mvwaddch(stdscr, static_cast<int>(y), static_cast<int>(x), shown);
}

} // namespace

// Curses keeps what the screen shows, so only what changed is painted again:
// the whole visible part after a new maze or when the terminal has been
// resized (its size is read every frame), otherwise the changed cells that
// lie inside it. A cell outside the terminal is never drawn.
void draw_maze() {
    const std::size_t width = SCR_X;
    const std::size_t height = SCR_Y;
    const int lines = std::max(getmaxy(stdscr), 0);
    const int columns = std::max(getmaxx(stdscr), 0);
    const std::size_t shown_x = std::min(width, static_cast<std::size_t>(columns));
    const std::size_t shown_y = std::min(height, static_cast<std::size_t>(lines));
    if (whole_field_since(painted_seen) || lines != painted_lines || columns != painted_columns) {
        for (std::size_t y = 0; y < shown_y; ++y) {
            for (std::size_t x = 0; x < shown_x; ++x) {
                paint_cell(x, y, rendered[y * width + x]);
            }
        }
    } else {
        for (std::uint64_t n = painted_seen.cells; n != cells_written; ++n) {
            const std::size_t index = written_cells[n % written_capacity];
            const std::size_t x = index % width;
            const std::size_t y = index / width;
            if (x < shown_x && y < shown_y) {
                paint_cell(x, y, rendered[index]);
            }
        }
    }
    if (shown_x > 0 && shown_y > 0) {
        place_cursor(shown_x, shown_y, static_cast<std::size_t>(lines),
                     static_cast<std::size_t>(columns));
    }
    wrefresh(stdscr);
    painted_seen = seen_now();
    painted_lines = lines;
    painted_columns = columns;
}

// Here, after everything else: it defines every capability name (lines,
// columns, ...) as a macro. The entry's header has the reader's free.
#include <term.h>
#include <term_entry.h>

// The folders curses searches for descriptions, in its order (ncurses'
// db_iterator.c; its header is curses' internal one). The iterator's state
// is an enumeration of curses' own, an int.
extern "C" {
void _nc_first_db(int* state, int* offset);
const char* _nc_next_db(int* state, int* offset);
void _nc_last_db(void);
}

namespace {

// The size curses takes in one direction: the environment's (LINES or
// COLUMNS, when it reads as a whole number above 0), else the window's;
// 0 leaves it to the terminal's description.
std::size_t size_taken(const char* variable, unsigned short window) {
    const char* text = std::getenv(variable);
    if (text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 0);
        if (end != text && *end == '\0' && value > 0 && value <= INT_MAX) {
            return static_cast<std::size_t>(value);
        }
    }
    return window;
}

bool has_string(const char* name) {
    const char* bytes = tigetstr(name);
    return bytes != nullptr && bytes != reinterpret_cast<const char*>(-1);
}

// Which terminal a descriptor is: the device behind it, which for
// /dev/tty is the terminal it stands for.
dev_t terminal_device(int descriptor) {
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (ioctl(descriptor, TIOCGDEV, &device) == 0) {
        return static_cast<dev_t>(device); // encoded as stat encodes a device
    }
#endif
    struct stat status {};
    fstat(descriptor, &status);
    return status.st_rdev;
}

// Whether two descriptors are one terminal. Where the device behind
// /dev/tty cannot be asked for (qemu-user passes no TIOCGDEV on), /dev/tty
// still stands for the controlling terminal, and the other descriptor is
// that terminal when both answer for the same foreground job: a terminal
// not the game's controlling one answers for none.
bool one_terminal(int first, int second) {
    const dev_t one = terminal_device(first);
    const dev_t other = terminal_device(second);
    if (one == other) {
        return true;
    }
    const dev_t controlling = makedev(5, 0);
    if (one != controlling && other != controlling) {
        return false;
    }
    const pid_t job = tcgetpgrp(first);
    return job >= 0 && job == tcgetpgrp(second);
}

// Whether the descriptor is open for reading (O_RDONLY) or writing
// (O_WRONLY), alone or both.
bool open_for(int descriptor, int access) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && ((flags & O_ACCMODE) == access || (flags & O_ACCMODE) == O_RDWR);
}

// Whether a descriptor is free, as loading a description opens a file:
// under a descriptor limit (ulimit -n) with none left, curses would say
// only that it found no description.
bool descriptor_free() {
    const int spare = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (spare < 0) {
        return errno != EMFILE;
    }
    close(spare);
    return true;
}

// Whether the database holds a description of this name, read as curses
// reads it, for a name curses found no usable description of: a generic
// one (gn), which curses declines, is there; an unknown name is not.
bool description_exists(const char* name) {
    char file[PATH_MAX] = "";
    TERMTYPE entry{};
    if (name == nullptr || _nc_read_entry(name, file, &entry) != 1) {
        return false;
    }
    // Deprecated only for tack, which has its own; the entry is freed as
    // the reader allocated it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    _nc_free_termtype(&entry);
#pragma GCC diagnostic pop
    return true;
}

// The trial's verdict on a description; untried where no child could be had.
enum class Trial : std::uint8_t { sound, damaged, short_of_memory, untried };

// Whether the first file of the database that bears the description's name
// is no plain file (a FIFO, a device): curses would hang reading it, or read
// nothing there, and a device is no description.
bool description_not_a_file(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
        return false;
    }
    int state = 0;
    int offset = 0;
    _nc_first_db(&state, &offset);
    bool not_a_file = false;
    for (const char* folder = _nc_next_db(&state, &offset); folder != nullptr;
         folder = _nc_next_db(&state, &offset)) {
        const std::string path = std::string(folder) + '/' + name[0] + '/' + name;
        struct stat status {};
        if (stat(path.c_str(), &status) == 0) {
            not_a_file = !S_ISREG(status.st_mode);
            break;
        }
    }
    _nc_last_db();
    return not_a_file;
}

// The statuses of a trial's child: no verdict (the child could not be set
// up, or curses would not start), curses reported damage, or there was not
// the memory to try the description.
constexpr int trial_no_verdict = 3;
constexpr int trial_reported = 4;
constexpr int trial_no_memory = 5;

// The screen whose memory the first trial makes sure of: the least that
// shows a cell in every colour pair and the cursor after them, no more than
// the smallest field's start takes; a larger field's is judged after it.
constexpr std::size_t trial_rows = 2;
constexpr std::size_t trial_cols = std::size(pair_colours) + 3;

// The room for the restore bytes the first trial reads; any description's
// are a few dozen bytes, and a larger set is read by the game itself.
constexpr std::size_t read_restore_room = 16 * 1024;

// What the first trial's child read of the description, in memory it
// shares with the game: the game itself never loads the description
// before curses starts, where curses could crash on it.
struct DescriptionRead {
    bool read = false; // the child read it, and all of it is here
    bool known = false;
    bool addressable = false;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t restore_length = 0;
    char restore[read_restore_room];
};

// A trial's child, on entering: it never outlives the game, has the game's
// signal mask and holds no terminal; curses' reports of damage (on standard
// error) go to a file in memory, and unless the terminal is kept (read, never
// written), input and output lead nowhere. None of it allocates: the
// child's heap stays the game's as it forked.
bool enter_trial(pid_t game, const sigset_t& game_mask, bool keep_terminal) {
    // Never outlives the game, should it end while the trial hangs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != game) {
        return false;
    }
    sigprocmask(SIG_SETMASK, &game_mask, nullptr);
    mark_terminal_taken(false);
    // One descriptor at a time, so that one free is enough.
    if (!keep_terminal) {
        const int nowhere = open("/dev/null", O_RDWR);
        if (nowhere < 0 || dup2(nowhere, STDIN_FILENO) < 0 || dup2(nowhere, STDOUT_FILENO) < 0) {
            return false;
        }
        close(nowhere);
    }
    // Without a file in memory for them (a kernel or a filter that has no
    // memfd), curses' reports go nowhere: a crash or a hang still shows.
    int reports = memfd_create("maze-trial-reports", 0);
    if (reports < 0) {
        reports = open("/dev/null", O_WRONLY);
    }
    if (reports < 0 || dup2(reports, STDERR_FILENO) < 0) {
        return false;
    }
    if (reports != STDERR_FILENO) {
        close(reports);
    }
    return true;
}

// Whether curses reported damage in the trial's child.
bool damage_reported() {
    struct stat status {};
    return fstat(STDERR_FILENO, &status) == 0 && status.st_size > 0;
}

// The first trial's child: reads into shared what the start check needs
// of the description, as the game would (the terminal's size included),
// so that a crash, a hang or damage curses reports shows here. It needs no
// descriptor of the game's but the one the description is read with, so
// it runs wherever the game could read the description itself.
[[noreturn]] void try_description(pid_t game, const sigset_t& game_mask, const char* type,
                                  DescriptionRead* shared) {
    if (!enter_trial(game, game_mask, true)) {
        _exit(trial_no_verdict);
    }
    // Without the memory curses takes to read the description and start the
    // smallest screen it would fail in ways that look like damage: that is
    // the memory's refusal.
    void* room = std::malloc(curses_reserve(trial_rows, trial_cols));
    if (room == nullptr) {
        _exit(trial_no_memory);
    }
    std::free(room);
    TerminalCheck check{};
    std::string restore;
    read_description(type, check, restore);
    if (damage_reported()) {
        _exit(trial_reported);
    }
    if (shared == nullptr) {
        _exit(0);
    }
    if (restore.size() > sizeof shared->restore) {
        _exit(trial_no_verdict);
    }
    shared->known = check.known;
    shared->addressable = check.addressable;
    shared->rows = check.rows;
    shared->cols = check.cols;
    shared->restore_length = restore.size();
    std::memcpy(shared->restore, restore.data(), restore.size());
    shared->read = true;
    _exit(0);
}

// The last trial's child: starts curses exactly as the game is about to,
// from the game's own heap, environment and streams, but for where the
// three descriptors lead, so that a description whose damage shows or not
// by what lies around it in memory (curses reads past a string a damaged
// one leaves open) fails here as it would in the game. It then uses the
// description as a frame does, in every colour pair.
[[noreturn]] void try_start(pid_t game, const sigset_t& game_mask, const char*, DescriptionRead*) {
    if (!enter_trial(game, game_mask, false)) {
        _exit(trial_no_verdict);
    }
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        _exit(damage_reported() ? trial_reported : trial_no_verdict);
    }
    set_up_screen();
    const auto screen_cols = static_cast<std::size_t>(std::max(COLS, 1));
    const auto screen_lines = static_cast<std::size_t>(std::max(LINES, 1));
    std::size_t x = 0;
    for (const PairColours& colours : pair_colours) {
        Object cell{};
        cell.color = colours.pair;
        cell.letter = wall_char;
        paint_cell(std::min(x++, screen_cols - 1), 0, cell);
    }
    place_cursor(std::min(x, screen_cols), 1, screen_lines, screen_cols);
    wrefresh(stdscr);
    endwin();
    _exit(damage_reported() ? trial_reported : 0);
}

// Milliseconds from one reading of the clock to another.
long milliseconds_between(const timespec& from, const timespec& to) {
    return static_cast<long>(to.tv_sec - from.tv_sec) * 1000 +
           (to.tv_nsec - from.tv_nsec) / 1000000;
}

// The longest the trial waits at a time: a stop of the game drops the wait
// it fell in, so no more than this of the trial's time goes uncounted.
constexpr long trial_slice_ms = 100;

// Takes the signals waited for that are pending; whether a continue was
// among them.
bool continued_meanwhile(const sigset_t& waited) {
    bool continued = false;
    const timespec now{0, 0};
    for (int got = sigtimedwait(&waited, nullptr, &now); got > 0;
         got = sigtimedwait(&waited, nullptr, &now)) {
        continued = continued || got == SIGCONT;
    }
    return continued;
}

// Waits for the trial's child within the bound, counting only the time the
// game ran, and reads its verdict; a status that cannot be read is a failed
// trial, as is a child that outlasts the bound (killed then).
Trial judge_trial(pid_t child, const sigset_t& waited) {
    long counted = 0;
    int how = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &how, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            return Trial::damaged;
        }
        if (counted >= description_trial_ms) {
            kill(child, SIGKILL);
            while (waitpid(child, &how, 0) < 0 && errno == EINTR) {
            }
            return Trial::damaged;
        }
        const long slice = std::min(trial_slice_ms, description_trial_ms - counted);
        const timespec wait{slice / 1000, (slice % 1000) * 1000000};
        timespec before{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const int got = sigtimedwait(&waited, nullptr, &wait);
        timespec after{};
        clock_gettime(CLOCK_MONOTONIC, &after);
        // A continue means the game was stopped during this wait, for as
        // long as the shell kept it so: none of it counts.
        if (got != SIGCONT && !continued_meanwhile(waited)) {
            counted += std::max(milliseconds_between(before, after), 0L);
        }
    }
    if (WIFEXITED(how)) {
        switch (WEXITSTATUS(how)) {
        case 0:
        case trial_no_verdict:
            return Trial::sound;
        case trial_no_memory:
            return Trial::short_of_memory;
        default:
            return Trial::damaged;
        }
    }
    return Trial::damaged;
}

// A trial's child, run in a child process forked from the game.
using TrialChild = void (*)(pid_t game, const sigset_t& game_mask, const char* type,
                            DescriptionRead* shared);

// Runs child_part in a child process and judges it. The game owns SIGCHLD
// while it waits: one inherited ignored would have the child reaped
// unseen. Where no child can be had, there is no trial.
Trial run_trial(TrialChild child_part, const char* type, DescriptionRead* shared) {
    sigset_t waited{};
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGCONT);
    sigset_t game_mask{};
    sigprocmask(SIG_BLOCK, &waited, &game_mask);
    struct sigaction own {};
    own.sa_handler = SIG_DFL;
    sigemptyset(&own.sa_mask);
    struct sigaction inherited {};
    sigaction(SIGCHLD, &own, &inherited);
    const pid_t game = getpid();
    const pid_t child = fork();
    if (child == 0) {
        child_part(game, game_mask, type, shared);
    }
    const Trial verdict = child < 0 ? Trial::untried : judge_trial(child, waited);
    continued_meanwhile(waited);
    sigaction(SIGCHLD, &inherited, nullptr);
    sigprocmask(SIG_SETMASK, &game_mask, nullptr);
    return verdict;
}

// Whether the description is damaged or unreadable: it is no plain file,
// or curses crashes, hangs or reports damage ("corrupt data found") reading
// it in a child process, so that the game itself never sends the terminal
// a byte of it. What the child read comes back in check and restore; where
// it could not say (no memory to share with it, no child, no verdict), the
// game reads a description not found damaged itself.
Trial try_terminal_description(const char* type, TerminalCheck& check, std::string& restore) {
    if (description_not_a_file(type)) {
        return Trial::damaged;
    }
    // Without memory to share, the child still judges the description, and
    // the game reads a sound one itself.
    void* mapped = mmap(nullptr, sizeof(DescriptionRead), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    DescriptionRead* shared = mapped == MAP_FAILED ? nullptr : new (mapped) DescriptionRead;
    const Trial verdict = run_trial(try_description, type, shared);
    if (verdict == Trial::sound && shared != nullptr && shared->read) {
        check.known = shared->known;
        check.addressable = shared->addressable;
        check.rows = shared->rows;
        check.cols = shared->cols;
        restore.assign(shared->restore, shared->restore_length);
    } else if (verdict == Trial::sound || verdict == Trial::untried) {
        read_description(type, check, restore);
    }
    if (shared != nullptr) {
        munmap(mapped, sizeof(DescriptionRead));
    }
    return verdict;
}

// Where tputs puts the bytes of a string from the description.
std::string* collected = nullptr;

extern "C" int collect_byte(int byte) {
    collected->push_back(static_cast<char>(byte));
    return byte;
}

} // namespace

bool init() {
    // What curses makes of a damaged description can depend on the heap
    // around what it reads: tried once more, from the game's own state, in
    // a child that has no need of the grids.
    grids_in_forks(false);
    const Trial last = run_trial(try_start, nullptr, nullptr);
    grids_in_forks(true);
    if (last == Trial::damaged) {
        return false;
    }
    // newterm, unlike initscr, gives back null on a terminal curses cannot
    // start on rather than ending the process, so the start check says why.
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        return true;
    }
    set_up_screen();
    // A read must never wait for a key. Ctrl-C or Ctrl-Z empties the input
    // queue, so a key curses found waiting can be gone when it reads; a read
    // that waited for one byte would then hold the game, and the signal's
    // note with it, until the next key. Kept for the return from a stop too.
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_cc[VMIN] = 0;
        modes.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        def_prog_mode();
    }
    return true;
}

TerminalCheck check_terminal(bool load_description, std::string& restore) {
    TerminalCheck check;
    // Keys must come from the terminal and the maze must go to it, and to
    // the same one: curses would set the modes of one and read the other.
    check.terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    check.same_terminal = one_terminal(STDIN_FILENO, STDOUT_FILENO);
    check.input_readable = open_for(STDIN_FILENO, O_RDONLY);
    check.output_writable = open_for(STDOUT_FILENO, O_WRONLY);
    const char* type = std::getenv("TERM");
    check.term_set = type != nullptr;
    check.term = type != nullptr ? type : "";
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) {
        window = winsize{};
    }
    check.rows = size_taken("LINES", window.ws_row);
    check.cols = size_taken("COLUMNS", window.ws_col);
    check.descriptor_free = descriptor_free();
    // Past what curses can hold it cannot even load the description; and a
    // start refused for the terminal itself needs neither its trial nor its
    // description.
    const bool one_terminal =
        check.terminal && check.same_terminal && check.input_readable && check.output_writable;
    if (!load_description || !one_terminal || !curses_holds(check.rows, check.cols) ||
        !check.descriptor_free) {
        return check;
    }
    // A description curses would crash on, hang on or find damaged is
    // never loaded here.
    if (!check.term_set) {
        read_description(type, check, restore);
        return check;
    }
    const Trial trial = try_terminal_description(type, check, restore);
    check.damaged = trial == Trial::damaged;
    check.trial_short = trial == Trial::short_of_memory;
    return check;
}

void read_description(const char* type, TerminalCheck& check, std::string& restore) {
    int error = 0;
    if (setupterm(type, STDOUT_FILENO, &error) != OK) {
        // Found, but not a terminal curses drives: a hard-copy one (1), or
        // a generic one (0, as for a name not found); neither can move the
        // cursor. Curses leaves a hard-copy description loaded: freed here.
        if (cur_term != nullptr) {
            del_curterm(cur_term);
        }
        check.known = error == 1 || (error == 0 && description_exists(type));
        return;
    }
    check.known = true;
    // Curses reaches any cell with an absolute move, or by row and column
    // moves (vpa, hpa). With one-cell steps alone it loses its place and the
    // frame lands as one stream of characters, as without any move.
    check.addressable = has_string("cup") || (has_string("vpa") && has_string("hpa"));
    // The size as curses itself takes it: the environment's, the window's,
    // or the description's.
    check.rows = static_cast<std::size_t>(std::max(tigetnum("lines"), 0));
    check.cols = static_cast<std::size_t>(std::max(tigetnum("cols"), 0));
    // tputs turns the description's padding into what it sends.
    collected = &restore;
    for (const char* name : restore_capabilities) {
        if (has_string(name)) {
            tputs(tigetstr(name), 1, collect_byte);
        }
    }
    collected = nullptr;
    del_curterm(cur_term);
}

// Curses sets the terminal's scroll region to its own screen as it starts
// and on every return from a stop, and the region outlives the game: on a
// screen smaller than the window the shell would scroll only the lines the
// field took. So once curses' own bytes have gone out, the region of the
// whole window follows them, as the terminal sizes the window now; the next
// refresh clears and paints the terminal again, as setting a region moves
// the cursor. Curses' copy of the description is only read.
void keep_scroll_region() {
    wrefresh(stdscr);
    winsize window{};
    const std::size_t rows = ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_row > 0
                                 ? window.ws_row
                                 : window_rows;
    if (!has_string("csr") || rows == 0 || rows > INT_MAX) {
        return;
    }
    // tputs turns the description's padding into what it sends.
    std::string region;
    collected = &region;
    tputs(tiparm(tigetstr("csr"), 0, static_cast<int>(rows - 1)), 1, collect_byte);
    collected = nullptr;
    for (std::size_t sent = 0; sent < region.size();) {
        const ssize_t n = write(STDOUT_FILENO, region.data() + sent, region.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    clearok(curscr, TRUE);
}
