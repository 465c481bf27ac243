// Tests of the memory probe, the estimates and the grids' allocation: what
// the game may still take, read from a meminfo, a statm, a status, a maps
// and a cgroup file system the tests lay out themselves so that no figure of the
// machine's own takes part, and under address-space and data limits the
// tests set. Then the game itself, end to end: under a real memory cgroup
// of the test's own at every limit around a field's size, beside a second
// process of the cgroup holding memory, and under tiny stack and data
// limits. The sizes themselves are grids_test.cpp's. A core-only build
// (MAZE_CORE_ONLY, no game) has only the tests before the game's.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game_reset.hpp"
#ifndef MAZE_CORE_ONLY
#include "limit_run.hpp"
#endif
#include "memory.hpp"
#include "temp_dir.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

std::size_t page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The probe's figures, read from places as the game reads its own.
MemoryFigures measured(const MemoryPlaces& places = {}) {
    MemoryFigures memory;
    measure_memory(memory, places);
    return memory;
}

// Whether the grids of a width x height field and reserve bytes more fit,
// by the start check's rule, in the figures the probe reads from places.
bool fits(std::size_t width, std::size_t height, std::size_t reserve, const MemoryPlaces& places) {
    const MemoryFigures memory = measured(places);
    return grids_fit_in(width, height, reserve, memory.usable, memory.mapping);
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        reset_game();
        root = scratch.path;
        ASSERT_FALSE(root.empty());
        meminfo = (root / "meminfo").string();
        statm = (root / "statm").string();
        cgroup_list = (root / "self-cgroup").string();
        cgroup_root = (root / "fs").string();
        status = (root / "status").string();
        maps = (root / "maps").string();
        places = MemoryPlaces{meminfo.c_str(),     statm.c_str(),  cgroup_list.c_str(),
                              cgroup_root.c_str(), status.c_str(), maps.c_str()};
        // Plenty available, nothing mapped, in no cgroup, unless a test says.
        write(meminfo, "MemTotal:       2147483648 kB\nMemFree:        2147483648 kB\n"
                       "MemAvailable:   1073741824 kB\nBuffers:            1024 kB\n");
        write(statm, "0 0 0 0 0 0 0\n");
        write(cgroup_list, "");
        write(status, "Name:\tmaze\nVmPeak:\t    1000 kB\nVmData:\t       0 kB\n"
                      "VmStk:\t     132 kB\n");
        // A 64-bit process's addresses, far beyond any other figure.
        write(maps, "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0          [stack]\n");
    }
    void TearDown() override { free_grids(); }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A file of the fake cgroup file system.
    void write_cgroup(const std::string& path, const std::string& text) const {
        write(root / "fs" / path, text);
    }

    const TempDir scratch; // removed with the fixture, however the test ends
    std::filesystem::path root;
    std::string meminfo;
    std::string statm;
    std::string cgroup_list;
    std::string cgroup_root;
    std::string status;
    std::string maps;
    MemoryPlaces places;
};

// The fields whose bytes pass 32 bits (65535 x 65535 cells fit in them,
// their bytes do not), and two the kernel killed at a cgroup's edge: the
// estimates count at least what the kernel charges, each grid in whole huge
// pages with an 8-byte page-table entry for each 4 KiB of it, and curses at
// least the three 4-byte screens of its terminal. Figures past std::size_t
// count as its largest value.
TEST_F(Memory, TheLargestFieldsCountAtLeastWhatTheKernelCharges) {
    struct Field {
        std::uint16_t width;
        std::uint16_t height;
    };
    const Field fields[] = {{65535, 65535}, {65535, 8193}, {23170, 23180}, {6000, 6000},
                            {11470, 1000},  {1000, 1000},  {3000, 100}};
    // A grid of a huge page or more is allocated in them.
    const auto huge_pages = [](std::uint64_t bytes) {
        const std::uint64_t page = std::uint64_t{2} << 20;
        return bytes < page ? bytes : (bytes + page - 1) / page * page;
    };
    const auto as_size = [](std::uint64_t bytes) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
    };
    // 3 GiB available: what a 32-bit machine could ever map.
    write(meminfo, "MemAvailable:   3145728 kB\n");
    for (const Field& field : fields) {
        SCOPED_TRACE(testing::Message() << field.width << "x" << field.height);
        const std::uint64_t cells = std::uint64_t{field.width} * field.height;
        const std::uint64_t grids = huge_pages(cells) + huge_pages(cells * sizeof(Object));
        const std::uint64_t charged = grids + grids / 512;
        EXPECT_GE(grid_bytes(field.width, field.height), as_size(charged));
        EXPECT_GE(curses_reserve(field.height, field.width), as_size(cells * 3 * 4));
        EXPECT_EQ(fits(field.width, field.height, 0, places), charged < (std::uint64_t{3} << 30))
            << grid_bytes(field.width, field.height);
        SCR_X = field.width;
        SCR_Y = field.height;
        EXPECT_EQ(cell_count(), cells);
    }
}

TEST_F(Memory, TheMemoryAvailableCountsNotTheMemoryInstalled) {
    struct Case {
        const char* what;
        std::string meminfo;
        std::size_t usable;
    };
    const std::size_t installed =
        mul_sat(static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)), page_size());
    const Case cases[] = {
        {"amid the other figures",
         "MemTotal:       8000000 kB\nMemFree:         100000 kB\nMemAvailable:    250000 kB\n",
         250000 * std::size_t{1024}},
        {"the first line", "MemAvailable: 3 kB\nMemTotal: 9 kB\n", 3 * std::size_t{1024}},
        {"none available", "MemTotal: 9 kB\nMemAvailable: 0 kB\n", 0},
        {"a kernel that does not say: what is installed", "MemTotal: 9 kB\nMemFree: 5 kB\n",
         installed},
        {"not a number: what is installed", "MemAvailable: lots kB\n", installed},
        {"no such file: what is installed", "", installed},
    };
    // What the other figures allow, such as an address-space limit the
    // tests run under.
    const std::size_t others = measured(places).usable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(meminfo);
        if (!c.meminfo.empty()) {
            write(meminfo, c.meminfo);
        }
        EXPECT_EQ(measured(places).usable, std::min(c.usable, others));
    }
}

// A process has only the addresses below the end of its highest mapping:
// some 4 GiB for a 32-bit one under a 64-bit kernel or qemu-user, 3 GiB
// under a 32-bit kernel. What its own maps list counts against them, and
// past them a field is refused whatever the memory and the limits allow.
// What the kernel counts (statm) is another process's under qemu-user, the
// emulator's, with the guest's whole space reserved: it counts against the
// address-space limit alone.
TEST_F(Memory, TheAddressesWhereItsMapsEndCountLessWhatTheyList) {
    struct Case {
        const char* what;
        std::optional<std::string> maps; // none: no such file
        std::uint64_t room;              // UINT64_MAX: none known
    };
    const std::string i386 =
        "5679b000-567bd000 rw-p 00000000 00:00 0                                  [heap]\n"
        "f7dcd000-f7dd1000 r--p 00000000 fe:00 5325195                            /usr/games/maze\n"
        "ffc29000-ffc4a000 rw-p 00000000 00:00 0                                  [stack]\n";
    // As qemu-arm shows a static armhf game its own: the stack at 1 GiB, the
    // grids above it, the vectors page at the top.
    const std::string qemu_arm =
        "10000-66000 r-xp 00000000 fe:00 10961490                                 /usr/games/maze\n"
        "66000-68000 r--p 00056000 fe:00 10961490                                 /usr/games/maze\n"
        "68000-6a000 rw-p 00058000 fe:00 10961490                                 /usr/games/maze\n"
        "6a000-8e000 rw-p 00000000 00:00 0                                        \n"
        "3ffff000-40000000 r-xp 00000000 00:00 0                                  \n"
        "40000000-40001000 ---p 00000000 00:00 0                                  \n"
        "40001000-40801000 rw-p 00000000 00:00 0                                  [stack]\n"
        "4fff0000-5fff0000 rw-p 00000000 00:00 0                                  \n"
        "ffff0000-ffff1000 r-xp 00000000 00:00 0                                  \n";
    const std::uint64_t qemu_arm_mapped =
        0x56000 + 0x2000 + 0x2000 + 0x24000 + 0x1000 + 0x1000 + 0x800000 + 0x10000000 + 0x1000;
    // A dynamic game's: a line for each part of each library, its stack's
    // line past the first 4 KiB.
    std::string dynamic = "56555000-56556000 r--p 00000000 fe:00 5325195  /usr/games/maze\n";
    for (unsigned part = 0; part < 64; ++part) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%08x-%08x r-xp 00000000 fe:00 9953284                    "
                      "/usr/lib/i386-linux-gnu/libncursesw.so.6.4\n",
                      0xf7a00000U + part * 0x1000U, 0xf7a01000U + part * 0x1000U);
        dynamic += line;
    }
    dynamic += "ffc29000-ffc4a000 rw-p 00000000 00:00 0                          [stack]\n";
    ASSERT_GT(dynamic.find("[stack]"), std::size_t{4096});
    const Case cases[] = {
        {"i386 under a 64-bit kernel", i386, 0xffc4a000 - (0x22000 + 0x4000 + 0x21000)},
        {"armhf under qemu-user", qemu_arm, 0xffff1000 - qemu_arm_mapped},
        {"a dynamic game's, longer than 4 KiB", dynamic,
         0xffc4a000 - (0x1000 + 64 * 0x1000 + 0x21000)},
        {"a 32-bit kernel's 3 GiB",
         "08048000-08050000 r-xp 00000000 fe:00 5 /usr/games/maze\n"
         "bf9e0000-bfa01000 rw-p 00000000 00:00 0          [stack]\n",
         0xbfa01000 - (0x8000 + 0x21000)},
        {"a 32-bit Arm kernel's, its vectors page beyond its 3 GiB",
         "00010000-00066000 r-xp 00000000 b3:02 5 /usr/games/maze\n"
         "bef00000-bef21000 rw-p 00000000 00:00 0          [stack]\n"
         "ffff0000-ffff1000 r-xp 00000000 00:00 0          [vectors]\n",
         0xbef21000 - (0x56000 + 0x21000)},
        {"a 64-bit process",
         "7ffc3a1b2000-7ffc3a1d3000 rw-p 00000000 00:00 0          [stack]\n"
         "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0  [vsyscall]\n",
         0x7ffc3a1d3000 - 0x21000},
        {"mappings listed twice, more than there are addresses",
         "00000000-c0000000 rw-p 00000000 00:00 0\n00000000-c0000000 rw-p 00000000 00:00 0\n", 0},
        {"lines that list no mapping: none known",
         "nonsense\nf7dd1000-f7dcd000 r--p 0 fe:00 5 /maze\n-f7dd1000 r--p 0 fe:00 5 /maze\n",
         UINT64_MAX},
        {"an empty file: none known", "", UINT64_MAX},
        {"no such file: none known", std::nullopt, UINT64_MAX},
    };
    // What the other figures allow, such as an address-space limit the
    // tests run under; under qemu-user's own, statm's figure counts against
    // that limit and nothing else.
    const std::string qemu_statm = "1102953 2766 1482 872 0 37470 0\n";
    write(statm, qemu_statm);
    std::filesystem::remove(maps);
    const std::size_t others = measured(places).mapping;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(maps);
        if (c.maps) {
            write(maps, *c.maps);
        }
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(c.room, SIZE_MAX));
        const MemoryFigures memory = measured(places);
        EXPECT_EQ(memory.mapping, std::min(room, others));
        EXPECT_LE(memory.usable, memory.mapping);
    }
    // In a 32-bit process's 4 GiB: the grids of a 14000 x 14000 field
    // (1.8 GB) fit beside curses' screens for an 80 x 24 window, not beside
    // those of its own 14000 x 14000 one (3.1 GB); a 20000 x 20000 field's
    // grids (3.6 GB) fit in none but its own, whose screens pass 32 bits.
    for (const std::string& own : {i386, qemu_arm}) {
        SCOPED_TRACE(own);
        write(maps, own);
        EXPECT_TRUE(fits(14000, 14000, curses_reserve(24, 80), places));
        EXPECT_FALSE(fits(14000, 14000, curses_reserve(14001, 14001), places));
        EXPECT_FALSE(fits(20000, 20000, curses_reserve(20000, 20000), places));
        EXPECT_TRUE(fits(30, 9, curses_reserve(10, 31), places));
        EXPECT_TRUE(fits(2, 2, curses_reserve(3, 3), places));
    }
}

TEST_F(Memory, EachCgroupLimitCountsLessWhatTheCgroupUses) {
    struct File {
        std::string path;
        std::string text;
    };
    struct Case {
        const char* what;
        std::string listed; // the process's cgroups, as the kernel lists them
        std::vector<File> files;
        std::uint64_t room; // none: no limit counts
    };
    const std::string v1_list = "12:pids:/process_api/d06a\n4:memory:/process_api/d06a\n"
                                "1:cpu,cpuacct:/\n0::/\n";
    const std::string v1_dir = "memory/process_api/d06a/";
    constexpr std::uint64_t none = static_cast<std::uint64_t>(-1);
    // 35000000 bytes of file cache the kernel would drop (40000000 less
    // 5000000 mapped, dirty or under writeback), amid the rest of the
    // figures as the unified hierarchy writes them.
    const std::string v2_stat = "anon 1000000\nfile 40000000\nfile_mapped 3000000\n"
                                "file_dirty 1500000\nfile_writeback 500000\n"
                                "inactive_anon 900000\nactive_anon 100000\n"
                                "inactive_file 30000000\nactive_file 10000000\n";
    // v2's figures of file pages, active, inactive, mapped, dirty and under
    // writeback, in that order.
    const auto v2_files = [](std::uint64_t active, std::uint64_t inactive, std::uint64_t mapped,
                             std::uint64_t dirty, std::uint64_t writeback) {
        return "anon 1000000\nfile_mapped " + std::to_string(mapped) + "\nfile_dirty " +
               std::to_string(dirty) + "\nfile_writeback " + std::to_string(writeback) +
               "\ninactive_file " + std::to_string(inactive) + "\nactive_file " +
               std::to_string(active) + "\n";
    };
    // v1's figures for the whole subtree: 32000000 bytes the kernel would
    // drop (36000000 less 4000000), beside the cgroup's own figures, which
    // leave out its children.
    const std::string v1_stat = "cache 36000000\nrss 1000000\nmapped_file 0\ndirty 0\n"
                                "writeback 0\ninactive_file 1000000\nactive_file 500000\n"
                                "hierarchical_memory_limit 9223372036854771712\n"
                                "total_cache 36000000\ntotal_mapped_file 2000000\n"
                                "total_dirty 1000000\ntotal_writeback 1000000\n"
                                "total_inactive_file 30000000\ntotal_active_file 6000000\n";
    // v1's figures for the subtree alone, in the same order as v2_files.
    const auto v1_files = [](std::uint64_t active, std::uint64_t inactive, std::uint64_t mapped,
                             std::uint64_t dirty, std::uint64_t writeback) {
        return "cache 0\nmapped_file 0\ndirty 0\nwriteback 0\ntotal_mapped_file " +
               std::to_string(mapped) + "\ntotal_dirty " + std::to_string(dirty) +
               "\ntotal_writeback " + std::to_string(writeback) + "\ntotal_inactive_file " +
               std::to_string(inactive) + "\ntotal_active_file " + std::to_string(active) + "\n";
    };
    // A cgroup bind-mounted over the controller, or the root of a cgroup
    // namespace: its limit is on an ancestor the game cannot read, which v1
    // states in memory.stat.
    const std::string hidden_list = "4:memory:/process_api/d06a/hidden\n";
    const std::string unlimited = "9223372036854771712\n";
    const Case cases[] = {
        {"v2, a limit",
         "0::/user.slice/game\n",
         {{"user.slice/game/memory.max", "50000000\n"}},
         50000000},
        {"v2, a limit less its usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"}, {"game/memory.current", "20000000\n"}},
         30000000},
        {"v2, a cgroup using more than its limit",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"}, {"game/memory.current", "60000000\n"}},
         0},
        {"v2, without a newline",
         "0::/game\n",
         {{"game/memory.max", "50000000"}, {"game/memory.current", "1000"}},
         49999000},
        {"v2, usage unreadable: the limit alone",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"}, {"game/memory.current", "some\n"}},
         50000000},
        // File cache charged to the cgroup, as after a build, which the
        // kernel drops before it kills anyone for the limit.
        {"v2, less the file cache neither mapped nor dirty",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_stat}},
         40000000},
        {"v2, the last line of memory.stat, without a newline",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "file_mapped 0\nfile_dirty 0\nfile_writeback 4000000\n"
                               "active_file 9000000\ninactive_file 25000000"}},
         35000000},
        // A sibling that has just written and read a large file: its pages
        // are active, and dropped all the same.
        {"v2, active file cache counts as free",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(20000000, 0, 0, 0, 0)}},
         25000000},
        {"v2, mapped file cache counts as used",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(10000000, 10000000, 15000000, 0, 0)}},
         10000000},
        {"v2, dirty file cache counts as used",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(10000000, 10000000, 0, 15000000, 0)}},
         10000000},
        {"v2, file cache under writeback counts as used",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(10000000, 10000000, 0, 0, 15000000)}},
         10000000},
        {"v2, more mapped and dirty than file cache: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(10000000, 10000000, 15000000, 10000000, 0)}},
         5000000},
        {"v2, pages kept past 64 bits: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_files(10000000, 10000000, UINT64_MAX, 2, 0)}},
         5000000},
        // Cache the kernel may have to keep, unless memory.stat says otherwise.
        {"v2, memory.stat without file_mapped: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "file_dirty 0\nfile_writeback 0\ninactive_file 30000000\n"}},
         5000000},
        {"v2, memory.stat without file_writeback: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "file_mapped 0\nfile_dirty 0\ninactive_file 30000000\n"
                               "active_file 0\n"}},
         5000000},
        {"v2, more file cache than usage: the limit alone",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "20000000\n"},
          {"game/memory.stat", v2_stat}},
         50000000},
        {"v2, memory.stat without inactive_file: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "anon 1000000\nfile 40000000\nactive_file 9000000\n"
                               "file_mapped 0\nfile_dirty 0\nfile_writeback 0\n"}},
         5000000},
        {"v2, inactive_file unreadable: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "active_file 9000000\ninactive_file 30000000 bytes\n"
                               "file_mapped 0\nfile_dirty 0\nfile_writeback 0\n"}},
         5000000},
        {"v2, a parent's cache relieves the parent",
         "0::/a/b\n",
         {{"a/b/memory.max", "35000000\n"},
          {"a/b/memory.current", "1000000\n"},
          {"a/memory.max", "40000000\n"},
          {"a/memory.current", "39000000\n"},
          {"a/memory.stat", v2_stat}},
         34000000},
        {"v2, max", "0::/game\n", {{"game/memory.max", "max\n"}}, none},
        {"v2, max with usage",
         "0::/game\n",
         {{"game/memory.max", "max\n"}, {"game/memory.current", "20000000\n"}},
         none},
        {"v2, a word", "0::/game\n", {{"game/memory.max", "lots\n"}}, none},
        {"v2, digits then garbage", "0::/game\n", {{"game/memory.max", "123abc\n"}}, none},
        {"v2, a sign", "0::/game\n", {{"game/memory.max", "-5\n"}}, none},
        {"v2, empty", "0::/game\n", {{"game/memory.max", ""}}, none},
        {"v2, beyond any size",
         "0::/game\n",
         {{"game/memory.max", "99999999999999999999999\n"}},
         none},
        {"v2, no file", "0::/game\n", {}, none},
        // Counted as the kernel does, where a 32-bit std::size_t would not
        // hold them.
        {"v2, figures past 32 bits",
         "0::/game\n",
         {{"game/memory.max", "6000000000\n"}, {"game/memory.current", "5000000000\n"}},
         1000000000},
        {"v1, a usage past 32 bits",
         "4:memory:/game\n",
         {{"memory/game/memory.limit_in_bytes", "5000000000\n"},
          {"memory/game/memory.usage_in_bytes", "4900000000\n"}},
         100000000},
        {"v2, a parent's lower limit",
         "0::/a/b\n",
         {{"a/b/memory.max", "max\n"}, {"a/memory.max", "30000000\n"}},
         30000000},
        {"v2, the own lower limit",
         "0::/a/b\n",
         {{"a/b/memory.max", "30000000\n"}, {"a/memory.max", "40000000\n"}},
         30000000},
        // Others in the parent use what the game's own cgroup would allow.
        {"v2, a parent's usage leaves less",
         "0::/a/b\n",
         {{"a/b/memory.max", "30000000\n"},
          {"a/b/memory.current", "1000000\n"},
          {"a/memory.max", "40000000\n"},
          {"a/memory.current", "25000000\n"}},
         15000000},
        {"v2, the own usage leaves less",
         "0::/a/b\n",
         {{"a/b/memory.max", "30000000\n"},
          {"a/b/memory.current", "20000000\n"},
          {"a/memory.max", "40000000\n"},
          {"a/memory.current", "25000000\n"}},
         10000000},
        // A container's own cgroup mounted as the root, listed by its path
        // on the host.
        {"v2, at the root",
         "0::/docker/abc\n",
         {{"memory.max", "20000000\n"}, {"memory.current", "5000000\n"}},
         15000000},
        {"v2, the process in the root", "0::/\n", {{"memory.max", "20000000\n"}}, 20000000},
        {"v1, nested amid other controllers",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "4000000\n"}},
         36000000},
        // The v1 cgroup's own inactive_file leaves out its children, whose
        // cache its usage counts.
        {"v1, less the subtree's file cache neither mapped nor dirty",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", v1_stat}},
         34000000},
        {"v1, more file cache than usage: the limit alone",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "20000000\n"},
          {v1_dir + "memory.stat", v1_stat}},
         40000000},
        {"v1, memory.stat without total_inactive_file: the whole usage",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", "cache 36000000\ninactive_file 30000000\nactive_file 0\n"
                                   "mapped_file 0\ndirty 0\nwriteback 0\n"
                                   "total_active_file 6000000\ntotal_mapped_file 0\n"
                                   "total_dirty 0\ntotal_writeback 0\n"}},
         2000000},
        {"v1, the subtree's active file cache counts as free",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", v1_files(30000000, 0, 0, 0, 0)}},
         32000000},
        {"v1, the subtree's mapped file cache counts as used",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", v1_files(10000000, 10000000, 15000000, 0, 0)}},
         7000000},
        {"v1, the subtree's dirty file cache and writeback count as used",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", v1_files(10000000, 10000000, 0, 10000000, 5000000)}},
         7000000},
        {"v1, memory.stat without total_dirty: the whole usage",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", "dirty 0\ntotal_mapped_file 0\ntotal_writeback 0\n"
                                   "total_inactive_file 30000000\ntotal_active_file 0\n"}},
         2000000},
        // The game's cgroup says no limit; an ancestor out of sight has one.
        {"v1, a hidden ancestor's limit",
         hidden_list,
         {{"memory/memory.limit_in_bytes", unlimited},
          {"memory/memory.usage_in_bytes", "5000000\n"},
          {"memory/memory.stat", "cache 0\nhierarchical_memory_limit 30000000\n"}},
         25000000},
        {"v1, a hidden ancestor's limit less the file cache",
         hidden_list,
         {{"memory/memory.limit_in_bytes", unlimited},
          {"memory/memory.usage_in_bytes", "20000000\n"},
          {"memory/memory.stat",
           "hierarchical_memory_limit 30000000\n" + v1_files(15000000, 0, 0, 0, 0)}},
         25000000},
        {"v1, the own limit below the hierarchy's",
         hidden_list,
         {{"memory/memory.limit_in_bytes", "20000000\n"},
          {"memory/memory.usage_in_bytes", "5000000\n"},
          {"memory/memory.stat", "hierarchical_memory_limit 30000000\n"}},
         15000000},
        {"v1, the hierarchy's limit unreadable: the own limit",
         hidden_list,
         {{"memory/memory.limit_in_bytes", "20000000\n"},
          {"memory/memory.usage_in_bytes", "5000000\n"},
          {"memory/memory.stat", "hierarchical_memory_limit lots\n"}},
         15000000},
        {"v1, the limit of a cgroup seen with its parents hidden",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", unlimited},
          {v1_dir + "memory.usage_in_bytes", "5000000\n"},
          {v1_dir + "memory.stat", "hierarchical_memory_limit 30000000\n"}},
         25000000},
        // Swap counted: memory and swap together against a hidden ancestor's
        // limit of both, which swap in use brings closer than memory alone.
        {"v1, a hidden ancestor's limit of memory and swap",
         hidden_list,
         {{"memory/memory.limit_in_bytes", unlimited},
          {"memory/memory.usage_in_bytes", "5000000\n"},
          {"memory/memory.memsw.limit_in_bytes", unlimited},
          {"memory/memory.memsw.usage_in_bytes", "15000000\n"},
          {"memory/memory.stat",
           "hierarchical_memory_limit 40000000\nhierarchical_memsw_limit 40000000\n"}},
         25000000},
        {"v1, memory and swap without their usage: the memory's",
         hidden_list,
         {{"memory/memory.limit_in_bytes", unlimited},
          {"memory/memory.usage_in_bytes", "5000000\n"},
          {"memory/memory.stat",
           "hierarchical_memory_limit 40000000\nhierarchical_memsw_limit 30000000\n"}},
         25000000},
        {"v1, the own limit of memory and swap",
         "4:memory:/game\n",
         {{"memory/game/memory.limit_in_bytes", "40000000\n"},
          {"memory/game/memory.usage_in_bytes", "10000000\n"},
          {"memory/game/memory.memsw.limit_in_bytes", "30000000\n"},
          {"memory/game/memory.memsw.usage_in_bytes", "20000000\n"}},
         10000000},
        {"v1, memory and swap less the file cache",
         "4:memory:/game\n",
         {{"memory/game/memory.limit_in_bytes", unlimited},
          {"memory/game/memory.usage_in_bytes", "10000000\n"},
          {"memory/game/memory.memsw.usage_in_bytes", "20000000\n"},
          {"memory/game/memory.stat",
           "hierarchical_memsw_limit 30000000\n" + v1_files(8000000, 0, 0, 0, 0)}},
         18000000},
        // v2 states no ancestor's limit: figures of v1's in its files count
        // for nothing.
        {"v2, v1's figures in memory.stat",
         "0::/game\n",
         {{"game/memory.stat", "hierarchical_memory_limit 30000000\n"},
          {"game/memory.current", "5000000\n"}},
         none},
        {"v1, no memory.stat: the whole usage",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"}},
         2000000},
        {"v1, unlimited",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "9223372036854771712\n"},
          {v1_dir + "memory.usage_in_bytes", "4000000\n"}},
         9223372036854771712u - 4000000},
        {"v1, garbage", v1_list, {{v1_dir + "memory.limit_in_bytes", "unlimited\n"}}, none},
        {"v1, a parent's limit less its usage",
         v1_list,
         {{"memory/process_api/memory.limit_in_bytes", "35000000\n"},
          {"memory/process_api/memory.usage_in_bytes", "30000000\n"},
          {v1_dir + "memory.limit_in_bytes", "20000000\n"}},
         5000000},
        {"v1, memory among the controllers listed",
         "4:hugetlb,memory:/game\n",
         {{"memory/game/memory.limit_in_bytes", "45000000\n"}},
         45000000},
        {"v1 file of a hierarchy without the memory controller",
         "5:cpu:/game\n",
         {{"memory/game/memory.limit_in_bytes", "10000000\n"}},
         none},
        {"v2 file names in the v1 hierarchy",
         "4:memory:/game\n",
         {{"memory/game/memory.max", "10000000\n"}},
         none},
        {"v1 usage counts only against a v1 limit",
         "4:memory:/game\n",
         {{"memory/game/memory.limit_in_bytes", "10000000\n"},
          {"memory/game/memory.current", "9000000\n"}},
         10000000},
        {"both hierarchies, the least",
         "4:memory:/game\n0::/game\n",
         {{"memory/game/memory.limit_in_bytes", "25000000\n"},
          {"game/memory.max", "35000000\n"},
          {"game/memory.current", "20000000\n"}},
         15000000},
        {"a line that is no entry",
         "nonsense\n0::/game\n",
         {{"game/memory.max", "12000000\n"}},
         12000000},
    };
    const std::size_t usable = measured(places).usable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root / "fs");
        write(cgroup_list, c.listed);
        for (const File& file : c.files) {
            write_cgroup(file.path, file.text);
        }
        EXPECT_EQ(measured(places).usable, std::min<std::uint64_t>(usable, c.room));
    }
}

TEST_F(Memory, GridsBeyondWhatIsLeftAreRefusedAndWithinItAllocated) {
    // Exactly the grids of a 1000 x 1000 field and the crash handler's
    // stack left in the cgroup.
    const std::size_t room = grid_bytes(1000, 1000) + crash_stack_bytes;
    write(cgroup_list, "0::/game\n");
    write_cgroup("game/memory.max", std::to_string(room + 7000000) + "\n");
    write_cgroup("game/memory.current", "7000000\n");
    struct Case {
        std::uint16_t width, height;
        bool fits;
    };
    const Case cases[] = {
        {0, 0, true},        {0, 65535, true},      {1, 1, true},
        {1000, 1000, true},  {1000, 1001, false},   {1001, 1000, false},
        {2000, 2000, false}, {10000, 10000, false}, {65535, 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SCR_X = c.width;
        SCR_Y = c.height;
        EXPECT_EQ(fits(c.width, c.height, 0, places), c.fits);
        EXPECT_EQ(fitted_field(0, places), c.fits);
        EXPECT_EQ(playfield != nullptr, c.fits);
        EXPECT_EQ(rendered != nullptr, c.fits);
    }
    // What more the caller reserves counts too.
    const std::size_t left = room - crash_stack_bytes - grid_bytes(1000, 999);
    EXPECT_TRUE(fits(1000, 999, left, places));
    EXPECT_FALSE(fits(1000, 999, left + 1, places));
    EXPECT_FALSE(fits(0, 0, room, places));
    EXPECT_FALSE(fits(1, 1, static_cast<std::size_t>(-1), places));
    SCR_X = 1000;
    SCR_Y = 999;
    EXPECT_TRUE(fitted_field(left, places));
    EXPECT_FALSE(fitted_field(left + 1, places));
    EXPECT_EQ(playfield, nullptr);
    // With the limit lifted, a field it refused fits.
    write_cgroup("game/memory.max", "max\n");
    SCR_X = 2000;
    SCR_Y = 2000;
    EXPECT_TRUE(fitted_field(0, places));
    EXPECT_NE(playfield, nullptr);
    EXPECT_NE(rendered, nullptr);
}

// The address-space and data limits are the figures a test can set for
// real: each is lowered for the soft limit only and put back before
// anything is checked.
template <int resource> class Limited : public Memory {
protected:
    void SetUp() override {
        Memory::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer's own reservations exceed any address-space or data limit";
#endif
        ASSERT_EQ(getrlimit(resource, &saved), 0);
        have_saved = true;
        // qemu-user takes a program's own limit and keeps it from itself.
        lower_to(512 * mib);
        rlimit now{};
        ASSERT_EQ(getrlimit(resource, &now), 0);
        put_back();
        if (now.rlim_cur != std::min<rlim_t>(512 * mib, saved.rlim_max)) {
            GTEST_SKIP() << "this process cannot lower its own address-space or data limit (an "
                            "emulator keeps it)";
        }
    }
    void TearDown() override {
        if (have_saved) {
            setrlimit(resource, &saved);
        }
        Memory::TearDown();
    }

    // Lowers the soft limit to bytes, or below its hard limit.
    rlim_t lower_to(std::size_t bytes) {
        const rlim_t limit = std::min<rlim_t>(bytes, saved.rlim_max);
        const rlimit lowered{limit, saved.rlim_max};
        EXPECT_EQ(setrlimit(resource, &lowered), 0);
        return limit;
    }

    void put_back() {
        ASSERT_EQ(setrlimit(resource, &saved), 0);
    }

    rlimit saved{};
    bool have_saved = false;
};

class AddressSpace : public Limited<RLIMIT_AS> {};
class DataSpace : public Limited<RLIMIT_DATA> {};

// ulimit -d counts the data the process has (VmData), the grids' alike.
TEST_F(DataSpace, TheLimitCountsLessTheDataTheProcessHas) {
    struct Case {
        const char* what;
        std::string status;
        std::size_t left; // of a 512 MiB limit
    };
    const std::size_t limit = 512 * mib;
    const Case cases[] = {
        {"no data", "VmPeak:\t 9000 kB\nVmData:\t       0 kB\nVmStk:\t 132 kB\n", limit},
        {"half of it", "VmData:\t  262144 kB\n", limit / 2},
        {"all but a KiB", "Name:\tmaze\nVmData:\t  524287 kB\n", 1024},
        {"more than the limit", "VmData:\t  600000 kB\n", 0},
        {"not said: the limit alone", "VmStk:\t 132 kB\n", limit},
        {"not a number: the limit alone", "VmData:\t lots kB\n", limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(status, c.status);
        const std::size_t usable = measured(places).usable;
        const bool lowered = lower_to(limit) == limit;
        const std::size_t limited = measured(places).usable;
        put_back();
        if (!lowered) {
            GTEST_SKIP() << "the hard data limit is below 512 MiB";
        }
        EXPECT_EQ(limited, std::min(usable, c.left));
    }
}

TEST_F(AddressSpace, TheLimitCountsLessWhatTheProcessMaps) {
    struct Case {
        const char* what;
        std::size_t mapped_pages;
        std::size_t left; // of a 512 MiB limit
    };
    const std::size_t limit = 512 * mib;
    const Case cases[] = {
        {"nothing mapped", 0, limit},
        {"half of it mapped", limit / 2 / page_size(), limit / 2},
        {"all but a page", limit / page_size() - 1, page_size()},
        {"more than the limit mapped", limit / page_size() + 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(statm, std::to_string(c.mapped_pages) + " 100 50 10 0 200 0\n");
        const std::size_t usable = measured(places).usable;
        const bool lowered = lower_to(limit) == limit;
        const std::size_t limited = measured(places).usable;
        put_back();
        if (!lowered) {
            GTEST_SKIP() << "the hard address-space limit is below 512 MiB";
        }
        EXPECT_EQ(limited, std::min(usable, c.left));
    }
}

// What the process really maps, read where the game reads it: a field whose
// grids fit in the limit only if nothing else were mapped is refused.
TEST_F(AddressSpace, AFieldThatFitsOnlyIfNothingElseWereMappedIsRefused) {
    std::size_t mapped_pages = 0;
    {
        std::FILE* file = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fscanf(file, "%zu", &mapped_pages), 1);
        std::fclose(file);
    }
    const std::size_t mapped = mapped_pages * page_size();
    ASSERT_GT(mapped, 4 * mib);
    // Room for a small field and nothing like what the process maps.
    const std::size_t room = 64 * mib;
    const std::size_t limit = mapped + room;
    // Grids of more than the room and less than the whole limit.
    const auto side = [](std::size_t bytes) {
        std::size_t width = 1;
        while (grid_bytes(width + 1, width + 1) <= bytes) {
            ++width;
        }
        return static_cast<std::uint16_t>(width);
    };
    const std::uint16_t large = side(room + mapped / 2);
    const std::uint16_t small = side(room / 4);
    ASSERT_GT(grid_bytes(large, large), room);
    ASSERT_LE(grid_bytes(large, large), limit);

    const bool lowered = lower_to(limit) == limit;
    SCR_X = large;
    SCR_Y = large;
    const std::size_t usable = measured().usable;
    const bool large_refused = !fitted_field();
    const bool large_released = playfield == nullptr && rendered == nullptr;
    SCR_X = small;
    SCR_Y = small;
    const bool small_allocated = fitted_field();
    free_grids();
    put_back();
    if (!lowered) {
        GTEST_SKIP() << "the hard address-space limit is below what the test needs";
    }
    EXPECT_LT(usable, limit - mapped / 2) << "what the process maps counts against the limit";
    EXPECT_TRUE(large_refused) << large << "x" << large << " with " << mapped << " bytes mapped";
    EXPECT_TRUE(large_released);
    EXPECT_TRUE(small_allocated) << small << "x" << small;
}

} // namespace

#ifndef MAZE_CORE_ONLY
namespace {

using e2e::ended_as;
using e2e::large_field_deadline;
using e2e::Outcome;
using e2e::run_game;

// A memory cgroup of the test's own, made below the one the test runs in
// and removed after it: root may make one wherever the memory controller is
// mounted (cgroup v1) or enabled for the children of its cgroup (v2).
class RealCgroup : public ::testing::Test {
protected:
    void SetUp() override {
        if (e2e::sanitized) {
            GTEST_SKIP() << "a sanitized game takes shadow memory beside its grids, which the "
                            "game does not count";
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root may make a cgroup";
        }
        const std::string reason = make();
        if (!reason.empty()) {
            GTEST_SKIP() << "no memory cgroup could be made: " << reason;
        }
    }
    void TearDown() override {
        release_holder();
        if (!cache_file.empty()) {
            std::filesystem::remove(cache_file);
        }
        if (!hidden.empty()) {
            rmdir(hidden.c_str());
        }
        if (!directory.empty()) {
            rmdir(directory.c_str());
        }
    }

    // Makes the cgroup; what stood in the way, or nothing.
    std::string make() {
        std::ifstream listed("/proc/self/cgroup");
        std::string line;
        std::string parent;
        while (std::getline(listed, line)) {
            // ID:CONTROLLERS:PATH, where the unified hierarchy lists none.
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            std::string controllers = ",";
            controllers.append(line, first + 1, second - first - 1).append(",");
            const std::string path = line.substr(second + 1);
            if (controllers.find(",memory,") != std::string::npos) {
                hierarchy = "/sys/fs/cgroup/memory";
                parent = hierarchy + path;
                unified = false;
                break;
            }
            if (controllers == ",," &&
                std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
                hierarchy = "/sys/fs/cgroup";
                parent = hierarchy + path;
                unified = true;
            }
        }
        if (parent.empty()) {
            return "no memory controller in /proc/self/cgroup";
        }
        if (unified && !put(parent + "/cgroup.subtree_control", "+memory")) {
            return "the memory controller cannot be enabled below " + parent + ": " +
                   std::strerror(errno);
        }
        const std::string made = parent + "/maze-test-" + std::to_string(getpid());
        rmdir(made.c_str());
        if (mkdir(made.c_str(), 0755) != 0) {
            return "mkdir " + made + ": " + std::strerror(errno);
        }
        directory = made;
        limit_file = directory + (unified ? "/memory.max" : "/memory.limit_in_bytes");
        if (!std::filesystem::exists(limit_file)) {
            return limit_file + " is missing";
        }
        // Without swap for the cgroup, the limit is the kernel's last word.
        swap_file = directory + (unified ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes");
        if (!std::filesystem::exists(swap_file)) {
            swap_file.clear();
        }
        return "";
    }

    static bool put(const std::string& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.flush();
        return out.good();
    }

    // Memory and swap together limited to bytes, as far as the kernel can
    // reclaim what the cgroup holds.
    void limit(std::uint64_t bytes) {
        const std::string text = std::to_string(bytes);
        if (unified) {
            ASSERT_TRUE(put(limit_file, text)) << std::strerror(errno);
            if (!swap_file.empty()) {
                ASSERT_TRUE(put(swap_file, "0"));
            }
            return;
        }
        // v1 keeps memory within memory and swap: lifted in that order, then
        // set in the other.
        if (!swap_file.empty()) {
            ASSERT_TRUE(put(swap_file, "-1"));
        }
        ASSERT_TRUE(put(limit_file, "-1"));
        ASSERT_TRUE(put(limit_file, text)) << bytes << ": " << std::strerror(errno);
        if (!swap_file.empty()) {
            ASSERT_TRUE(put(swap_file, text));
        }
    }

    e2e::Options in_cgroup() const {
        e2e::Options options;
        options.cgroup_procs = directory + "/cgroup.procs";
        return options;
    }

    // A cgroup below the test's own, of no limit of its own, that its
    // processes see mounted over the whole hierarchy, as in a container: the
    // test's cgroup and every one above it out of their sight. What stood
    // in the way, or nothing.
    std::string hide() {
        if (unified) {
            return "cgroup v2 states no ancestor's limit to a cgroup below it: a hidden one "
                   "cannot be known";
        }
        const std::string made = directory + "/hidden";
        if (mkdir(made.c_str(), 0755) != 0) {
            return "mkdir " + made + ": " + std::strerror(errno);
        }
        hidden = made;
        if (std::system("command -v unshare >/dev/null && command -v mount >/dev/null") != 0) {
            return "unshare or mount is missing";
        }
        if (std::system(("unshare --mount sh -c \"" + mount_hidden() + "\"").c_str()) != 0) {
            return "no mount namespace of its own could mount " + hidden + " over " + hierarchy;
        }
        return "";
    }

    std::string mount_hidden() const { return "mount --bind '" + hidden + "' '" + hierarchy + "'"; }

    // The game with args, started in the hidden cgroup, in a mount namespace
    // of its own where that cgroup is mounted over the hierarchy.
    std::unique_ptr<e2e::Terminal> launch_hidden(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = e2e::after_shell(mount_hidden() + " &&", args);
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec unshare --mount \"$0\" \"$@\""});
        e2e::Options options;
        options.cgroup_procs = hidden + "/cgroup.procs";
        return e2e::launch(argv, options);
    }

    // A process of the cgroup writes a file of bytes to the disk and reads it
    // back twice, so that its pages are charged to the cgroup as active file
    // cache, and ends. What stood in the way, or nothing.
    std::string fill_cache(std::size_t bytes) {
        struct statfs where {};
        if (statfs("/var/tmp", &where) != 0 || where.f_type == TMPFS_MAGIC) {
            return "/var/tmp is missing or in memory (tmpfs), where file pages are not cache";
        }
        const std::string file = "/var/tmp/maze-cache-" + std::to_string(getpid());
        cache_file = file;
        const std::string procs = directory + "/cgroup.procs";
        const pid_t writer = fork();
        if (writer < 0) {
            return std::string("fork: ") + std::strerror(errno);
        }
        if (writer == 0) {
            const int out = pty_run::join_cgroup(procs.c_str())
                                ? open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)
                                : -1;
            std::vector<char> block(mib, 'c');
            bool done = out >= 0;
            for (std::size_t written = 0; done && written < bytes; written += mib) {
                done = ::write(out, block.data(), mib) == static_cast<ssize_t>(mib);
            }
            done = done && fsync(out) == 0;
            for (int pass = 0; done && pass < 2; ++pass) {
                done = lseek(out, 0, SEEK_SET) == 0;
                while (done && ::read(out, block.data(), mib) > 0) {
                }
            }
            _exit(done ? 0 : 1);
        }
        int status = 0;
        if (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return "the file " + file + " could not be written and read in the cgroup";
        }
        return "";
    }

    // The cgroup's file cache, active and inactive, as its memory.stat says.
    std::uint64_t file_cache() const {
        std::ifstream stat(directory + "/memory.stat");
        std::uint64_t total = 0;
        std::string key;
        std::uint64_t value = 0;
        while (stat >> key >> value) {
            if (key == (unified ? "active_file" : "total_active_file") ||
                key == (unified ? "inactive_file" : "total_inactive_file")) {
                total += value;
            }
        }
        return total;
    }

    // A second process of the cgroup that holds bytes of memory, written, until the
    // test ends.
    void hold(std::size_t bytes) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const std::string procs = directory + "/cgroup.procs";
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            close(ready[0]);
            void* held = MAP_FAILED;
            if (pty_run::join_cgroup(procs.c_str())) {
                held = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                            0);
            }
            if (held == MAP_FAILED) {
                _exit(1); // its end closes the pipe: the wait below ends at once
            }
            std::memset(held, 1, bytes);
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        pollfd wait_ready{ready[0], POLLIN, 0};
        char byte = 0;
        const bool held =
            poll(&wait_ready, 1, 60000 * pty_run::slowdown) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        ASSERT_TRUE(held) << "the holder could not join the cgroup and take its memory";
    }

    bool holder_alive() const {
        int status = 0;
        return holder > 0 && waitpid(holder, &status, WNOHANG) == 0;
    }

    void release_holder() {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }

    std::string hierarchy; // where the hierarchy of the memory controller is mounted
    std::string directory;
    std::string hidden; // a cgroup below it (hide)
    std::string limit_file;
    std::string swap_file;
    std::string cache_file; // what fill_cache wrote
    bool unified = false;
    pid_t holder = -1;
};

constexpr std::uint64_t kib = 1024;

// Around the size of a 6000 x 6000 field's grids (324 MB): below it every
// start is refused, above it every one plays, and in between, where the
// kernel once killed the game while the grids filled (317400 to 319000 KiB),
// each is one or the other.
TEST_F(RealCgroup, AtEveryLimitAroundTheGridsTheGameIsRefusedOrPlays) {
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = 300 * mib; limit <= 330 * mib; limit += mib) {
        limits.push_back(limit);
    }
    for (std::uint64_t limit = 317000 * kib; limit <= 324000 * kib; limit += 200 * kib) {
        limits.push_back(limit);
    }
    int refused = 0;
    int played = 0;
    for (const std::uint64_t bytes : limits) {
        SCOPED_TRACE(testing::Message() << "limit " << bytes / kib << " KiB");
        limit(bytes);
        std::string said;
        const Outcome outcome = run_game({"6000", "6000"}, in_cgroup(), said);
        EXPECT_NE(outcome, Outcome::other) << said;
        refused += outcome == Outcome::refused ? 1 : 0;
        played += outcome == Outcome::played ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "the sweep reaches below what the game needs";
    EXPECT_GT(played, 0) << "the sweep reaches above what the game needs";
}

// Another process of the cgroup holds 100 MiB of its 200 MiB: the game is
// refused or plays, and the other process is never killed for it.
TEST_F(RealCgroup, AProcessBesideTheGameKeepsWhatItHolds) {
    limit(200 * mib);
    hold(100 * mib);
    int refused = 0;
    int played = 0;
    for (int width = 10800; width <= 11800; width += 50) {
        SCOPED_TRACE(testing::Message() << width << "x1000");
        std::string said;
        const Outcome outcome = run_game({std::to_string(width), "1000"}, in_cgroup(), said);
        EXPECT_NE(outcome, Outcome::other) << said;
        ASSERT_TRUE(holder_alive())
            << "the process beside the game was killed; the game ended " << said;
        refused += outcome == Outcome::refused ? 1 : 0;
        played += outcome == Outcome::played ? 1 : 0;
    }
    EXPECT_GT(refused, 0);
    // Behind an emulator, whose own memory counts in the cgroup too, no field
    // of the sweep may fit.
    if (pty_run::emulator.empty()) {
        EXPECT_GT(played, 0);
    }
}

// In a container whose cgroup is mounted over the hierarchy, the limit is on
// an ancestor out of sight: 200 MiB on the test's cgroup, none on the
// game's. A 6000 x 6000 field (324 MB) fits what the game's own cgroup
// says, not the ancestor's limit: it is refused, never killed while its
// grids fill. A field of a quarter of that plays.
TEST_F(RealCgroup, AHiddenAncestorsLimitRefusesAFieldBeyondIt) {
    const std::string reason = hide();
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    limit(200 * mib);
    const struct {
        std::vector<std::string> args;
        Outcome outcome;
    } cases[] = {
        {{"6000", "6000"}, Outcome::refused},
        {{"3000", "3000"}, Outcome::played},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string said;
        EXPECT_EQ(ended_as(launch_hidden(c.args), said), c.outcome) << said;
    }
}

// The same limit out of sight: a window grown to 5000 x 5000 with a 30 x 9
// field, of which curses is told only the field's visible part, and the
// game plays on ("w" steps up) until "q"; with a field whose visible part's
// screens the limit leaves no room for, the screens are not taken.
TEST_F(RealCgroup, AWindowBeyondAHiddenAncestorsLimitLeavesTheGamePlaying) {
    const std::string reason = hide();
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    limit(200 * mib);
    const auto term = launch_hidden({"30", "9", "200", "60"});
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return e2e::shows_field(*term, e2e::solid_walls(30, 9));
    })) << e2e::screen_print(*term);
    // Told to the game alone: the emulator keeps its size.
    pty_run::set_window_size(term->master, 5000, 5000);
    EXPECT_TRUE(e2e::steps_up_then_quits(*term)) << e2e::screen_print(*term);
    // A 3500 x 3500 field (some 110 MB of grids) in the same window: curses'
    // screens for its visible part (some 160 MB) would pass the hidden
    // limit, so they are not taken, and the game is never killed for them.
    const auto large = launch_hidden({"3500", "3500", "65535", "60"});
    ASSERT_NE(large, nullptr);
    const std::vector<std::string> field = e2e::solid_walls(3500, 3500);
    ASSERT_TRUE(e2e::wait_settled(*large, [&] { return e2e::shows_field(*large, field); }))
        << "status " << large->status;
    pty_run::set_window_size(large->master, 5000, 5000);
    const std::size_t painted = large->output.size();
    EXPECT_TRUE(e2e::wait_settled(*large, [&] {
        return large->exited || (large->output.size() > painted && e2e::shows_field(*large, field));
    }));
    e2e::type(*large, "q");
    EXPECT_EQ(e2e::wait_exit(*large), status_quit);
    EXPECT_TRUE(e2e::restored(*large));
}

// A process of the cgroup has written a 300 MiB file and read it back: its
// pages, active file cache, count against the 500 MiB limit until the
// kernel drops them for the grids of a 6000 x 6000 field (324 MB), which
// fit beside everything else the cgroup holds, and so play.
TEST_F(RealCgroup, ASiblingsFileCacheLeavesAFieldThatFitsPlaying) {
    limit(500 * mib);
    const std::string reason = fill_cache(300 * mib);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_GE(file_cache(), 250 * mib) << "the file's pages are charged to the cgroup";
    std::string said;
    EXPECT_EQ(run_game({"6000", "6000"}, in_cgroup(), said), Outcome::played) << said;
}

// A window whose curses screens do not fit what the cgroup leaves once the
// grids are held is not followed: the game plays on at its size rather than
// being killed while curses fills them. The field (32767 x 60, some 18 MB of
// grids in 40 MiB) is at least as large as the window (some 31 MB of
// screens), and its player stays in sight on the emulator's 60 rows.
TEST_F(RealCgroup, AResizeWhoseScreensDoNotFitLeavesTheGamePlaying) {
    limit(40 * mib);
    e2e::Options options = in_cgroup();
    options.rows = 60;
    options.cols = 100;
    auto term = e2e::launch_game({"32767", "60", "65535", "60"}, options);
    ASSERT_NE(term, nullptr);
    const auto player_at = [&](int x) {
        const auto player = e2e::find_one(*term, 'P', 100, 60);
        return player && *player == e2e::Pos{x, 59};
    };
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return player_at(0); })) << e2e::screen_print(*term);
    // Told to the game alone: the emulator keeps its size.
    pty_run::set_window_size(term->master, 60, static_cast<int>(curses_size_max));
    // Two keys, each seen played: the second comes a frame after the resize
    // at the latest.
    e2e::type(*term, "d");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return player_at(1); })) << e2e::screen_print(*term);
    e2e::type(*term, "a");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return player_at(0); })) << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited) << term->status;
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// Curses' reader of terminal descriptions takes some 100 KiB of stack, and
// the C library's start-up of a static program some 190 KiB of data: below
// what the game needs, its start is refused with the memory message; above
// it, the game plays.
TEST(SmallLimits, ATinyStackOrDataLimitIsRefusedAndALargerOnePlays) {
    if (!e2e::limits_reach_the_game()) {
        GTEST_SKIP() << e2e::unlimited_under_emulator;
    }
    struct Case {
        const char* what;
        int resource;
        std::uint64_t bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"ulimit -s 64", RLIMIT_STACK, 64 * kib, Outcome::refused},
        {"ulimit -s 100", RLIMIT_STACK, 100 * kib, Outcome::refused},
        {"ulimit -s 1024", RLIMIT_STACK, 1024 * kib, Outcome::played},
        {"ulimit -d 200", RLIMIT_DATA, 200 * kib, Outcome::refused},
        {"ulimit -d 300", RLIMIT_DATA, 300 * kib, Outcome::refused},
        {"ulimit -d 4096", RLIMIT_DATA, 4096 * kib, Outcome::played},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.resource == RLIMIT_DATA && e2e::sanitized) {
            continue; // the sanitizer's own reservations exceed any data limit
        }
        if (c.resource == RLIMIT_DATA && c.outcome == Outcome::refused && MAZE_STATIC_BUILD == 0) {
            continue; // a dynamic game's loader runs out first, before main, and says so itself
        }
        e2e::Options options;
        options.limits = {{c.resource, c.bytes}};
        std::string said;
        EXPECT_EQ(run_game({"10", "10"}, options, said), c.outcome) << said;
    }
}

// A field beyond the memory is refused before the terminal is touched: not
// one byte reaches it but the message. About 1.1 GB of grids, which fit some
// machine's memory and not the test's address-space limit.
TEST(Refusals, AFieldBeyondTheMemoryIsRefusedWithItsMessageAlone) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    e2e::Options options;
    options.address_space = e2e::small_address_space;
    auto term = e2e::launch_game({"10000", "10000"}, options);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(e2e::wait_exit(*term), status_error);
    EXPECT_EQ(term->output, e2e::as_sent({e2e::no_memory(10000, 10000)}));
    EXPECT_TRUE(e2e::restored(*term));
}

// The refusals above are of fields beyond the address-space limit; about
// 90 MB of grids fit within it, and are played.
TEST(Refusals, AFieldWithinTheAddressSpaceLimitIsPlayed) {
    if (const char* why = e2e::no_address_space_limit()) {
        GTEST_SKIP() << why;
    }
    e2e::Options options;
    options.address_space = e2e::small_address_space;
    auto term = e2e::launch_game({"4000", "2000", "40", "10"}, options);
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return term->altscreen && e2e::maze_on_screen(*term, 4000, 2000, 100);
    })) << e2e::screen_print(*term);
    EXPECT_FALSE(term->exited) << e2e::screen_print(*term);
    EXPECT_FALSE(e2e::screen_contains(*term, "maze:")) << e2e::screen_print(*term);
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit) << e2e::screen_print(*term);
    EXPECT_TRUE(e2e::restored(*term));
}

} // namespace
#endif
