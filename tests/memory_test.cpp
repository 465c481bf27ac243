// Tests of the memory probe, the estimates and the grids' allocation: the
// sizes, saturating where they pass std::size_t; what the game may still
// take, read from a meminfo, a statm, a status and a cgroup file system the
// tests lay out themselves so that no figure of the machine's own takes
// part, and under address-space and data limits the tests set. Then the
// game itself, end to end: under a real memory cgroup of the test's own at
// every limit around a field's size, beside a second process of the cgroup
// holding memory, and under tiny stack and data limits. A core-only build
// (MAZE_CORE_ONLY, no game) has only the tests before the game's.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game_reset.hpp"
#ifndef MAZE_CORE_ONLY
#include "harness.hpp"
#endif
#include "memory.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

std::size_t page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        reset_game();
        char pattern[] = "/tmp/maze-memory-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        meminfo = (root / "meminfo").string();
        statm = (root / "statm").string();
        cgroup_list = (root / "self-cgroup").string();
        cgroup_root = (root / "fs").string();
        status = (root / "status").string();
        places = MemoryPlaces{meminfo.c_str(), statm.c_str(), cgroup_list.c_str(),
                              cgroup_root.c_str(), status.c_str()};
        // Plenty available, nothing mapped, in no cgroup, unless a test says.
        write(meminfo, "MemTotal:       2147483648 kB\nMemFree:        2147483648 kB\n"
                       "MemAvailable:   1073741824 kB\nBuffers:            1024 kB\n");
        write(statm, "0 0 0 0 0 0 0\n");
        write(cgroup_list, "");
        write(status, "Name:\tmaze\nVmPeak:\t    1000 kB\nVmData:\t       0 kB\n"
                      "VmStk:\t     132 kB\n");
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        free_grids();
    }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A file of the fake cgroup file system.
    void write_cgroup(const std::string& path, const std::string& text) const {
        write(root / "fs" / path, text);
    }

    std::filesystem::path root;
    std::string meminfo;
    std::string statm;
    std::string cgroup_list;
    std::string cgroup_root;
    std::string status;
    MemoryPlaces places;
};

// The arithmetic every size goes through, at the scale where it saturates
// on any machine: past std::size_t a size is larger than any memory, never
// the small remainder of a wrapped product.
TEST(Sizes, EverySizeSaturatesRatherThanWraps) {
    constexpr std::size_t top = no_limit;
    struct Case {
        const char* what;
        std::size_t got;
        std::size_t expected;
    };
    const std::size_t last_whole_page = top / huge_page * huge_page;
    const Case cases[] = {
        {"a product past the top", mul_sat(top / 2, 3), top},
        {"a cell count's bytes past the top", mul_sat(top / 9 + 1, 9), top},
        {"a product just within", mul_sat(top / 9, 9), top / 9 * 9},
        {"a product by nothing", mul_sat(top, 0), 0},
        {"a sum past the top", add_sat(top - 1, 2), top},
        {"a sum to the top", add_sat(top - 1, 1), top},
        {"a sum within", add_sat(top / 2, top / 2), top / 2 * 2},
        {"huge pages for all but a byte", whole_huge_pages(top - 1), top},
        {"huge pages past the last whole one", whole_huge_pages(last_whole_page + 1), top},
        {"huge pages to the last whole one", whole_huge_pages(last_whole_page), last_whole_page},
        {"huge pages for a byte", whole_huge_pages(1), huge_page},
        {"huge pages for none", whole_huge_pages(0), 0},
        {"grids of more cells than there are bytes", grid_bytes(top / 2, 3), top},
        {"grids whose records pass the top", grid_bytes(top / 4, 1), top},
        {"grids whose sum passes the top", grid_bytes(top / 9, 1), top},
        {"curses' screens past the top", curses_reserve(top / 2, 3), top},
        {"curses' line records past the top", curses_reserve(top, 0), top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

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
        EXPECT_EQ(grids_fit(field.width, field.height, 0, places),
                  charged < (std::uint64_t{3} << 30))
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
    const std::size_t others = usable_memory(places);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(meminfo);
        if (!c.meminfo.empty()) {
            write(meminfo, c.meminfo);
        }
        EXPECT_EQ(usable_memory(places), std::min(c.usable, others));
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
    // 30000000 bytes of file cache the kernel would drop, amid the rest of
    // the figures as each hierarchy writes them.
    const std::string v2_stat = "anon 1000000\nfile 40000000\ninactive_anon 900000\n"
                                "active_anon 100000\ninactive_file 30000000\n"
                                "active_file 10000000\n";
    const std::string v1_stat = "cache 36000000\nrss 1000000\ninactive_file 1000000\n"
                                "active_file 500000\ntotal_cache 36000000\n"
                                "total_inactive_file 30000000\ntotal_active_file 6000000\n";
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
        {"v2, less the inactive file cache",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", v2_stat}},
         35000000},
        {"v2, the last line of memory.stat, without a newline",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "active_file 9000000\ninactive_file 25000000"}},
         30000000},
        {"v2, more inactive file cache than usage: the limit alone",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "20000000\n"},
          {"game/memory.stat", v2_stat}},
         50000000},
        {"v2, memory.stat without inactive_file: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "anon 1000000\nfile 40000000\nactive_file 9000000\n"}},
         5000000},
        {"v2, inactive_file unreadable: the whole usage",
         "0::/game\n",
         {{"game/memory.max", "50000000\n"},
          {"game/memory.current", "45000000\n"},
          {"game/memory.stat", "inactive_file 30000000 bytes\n"}},
         5000000},
        {"v2, a parent's cache relieves the parent",
         "0::/a/b\n",
         {{"a/b/memory.max", "35000000\n"},
          {"a/b/memory.current", "1000000\n"},
          {"a/memory.max", "40000000\n"},
          {"a/memory.current", "39000000\n"},
          {"a/memory.stat", v2_stat}},
         31000000},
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
        {"v1, less the subtree's inactive file cache",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", v1_stat}},
         32000000},
        {"v1, more inactive file cache than usage: the limit alone",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "20000000\n"},
          {v1_dir + "memory.stat", v1_stat}},
         40000000},
        {"v1, memory.stat without total_inactive_file: the whole usage",
         v1_list,
         {{v1_dir + "memory.limit_in_bytes", "40000000\n"},
          {v1_dir + "memory.usage_in_bytes", "38000000\n"},
          {v1_dir + "memory.stat", "cache 36000000\ninactive_file 30000000\n"}},
         2000000},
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
    const std::size_t usable = usable_memory(places);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root / "fs");
        write(cgroup_list, c.listed);
        for (const File& file : c.files) {
            write_cgroup(file.path, file.text);
        }
        EXPECT_EQ(usable_memory(places), std::min<std::uint64_t>(usable, c.room));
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
        EXPECT_EQ(grids_fit(c.width, c.height, 0, places), c.fits);
        EXPECT_EQ(size_grids(0, places), c.fits);
        EXPECT_EQ(playfield != nullptr, c.fits);
        EXPECT_EQ(rendered != nullptr, c.fits);
    }
    // What more the caller reserves counts too.
    const std::size_t left = room - crash_stack_bytes - grid_bytes(1000, 999);
    EXPECT_TRUE(grids_fit(1000, 999, left, places));
    EXPECT_FALSE(grids_fit(1000, 999, left + 1, places));
    EXPECT_FALSE(grids_fit(0, 0, room, places));
    EXPECT_FALSE(grids_fit(1, 1, static_cast<std::size_t>(-1), places));
    SCR_X = 1000;
    SCR_Y = 999;
    EXPECT_TRUE(size_grids(left, places));
    EXPECT_FALSE(size_grids(left + 1, places));
    EXPECT_EQ(playfield, nullptr);
    // With the limit lifted, a field it refused fits.
    write_cgroup("game/memory.max", "max\n");
    SCR_X = 2000;
    SCR_Y = 2000;
    EXPECT_TRUE(size_grids(0, places));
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
        const std::size_t usable = usable_memory(places);
        const bool lowered = lower_to(limit) == limit;
        const std::size_t limited = usable_memory(places);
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
        const std::size_t usable = usable_memory(places);
        const bool lowered = lower_to(limit) == limit;
        const std::size_t limited = usable_memory(places);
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
    const std::size_t usable = usable_memory();
    const bool large_refused = !size_grids();
    const bool large_released = playfield == nullptr && rendered == nullptr;
    SCR_X = small;
    SCR_Y = small;
    const bool small_allocated = size_grids();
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

using std::chrono::milliseconds;

// Time enough for a field of some 300 MB on a slow, emulated machine.
constexpr milliseconds large_field_deadline{60000};

// How a run of the game under a limit ended.
enum class Outcome { refused, played, other };

// Runs the game until it has taken the terminal and quits it with "q", or
// until it has ended by itself; what it ended as. Refused is status_error with
// the memory message alone; played, status_quit after "q".
Outcome run_game(const std::vector<std::string>& args, const e2e::Options& options,
                 std::string& said) {
    auto term = e2e::launch_game(args, options);
    if (term == nullptr) {
        said = "no terminal";
        return Outcome::other;
    }
    e2e::wait_until(
        *term, [&] { return term->exited || e2e::taken_over(*term); }, large_field_deadline);
    const bool refused = term->exited;
    if (!refused) {
        e2e::type(*term, "q");
    }
    const int status = e2e::wait_exit(*term, large_field_deadline);
    said = "status " + std::to_string(status) + ", " + testing::PrintToString(term->output);
    if (refused && status == status_error && term->output.starts_with(e2e::not_enough_memory) &&
        term->output.find('\n') == term->output.size() - 1 && e2e::restored(*term)) {
        return Outcome::refused;
    }
    if (!refused && status == status_quit && e2e::restored(*term)) {
        return Outcome::played;
    }
    return Outcome::other;
}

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
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            const std::string path = line.substr(second + 1);
            if (controllers.find(",memory,") != std::string::npos) {
                parent = "/sys/fs/cgroup/memory" + path;
                unified = false;
                break;
            }
            if (controllers == ",," &&
                std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
                parent = "/sys/fs/cgroup" + path;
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
            if (held != MAP_FAILED) {
                std::memset(held, 1, bytes);
                const char byte = 1;
                (void)!write(ready[1], &byte, 1);
            }
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        pollfd wait_ready{ready[0], POLLIN, 0};
        char byte = 0;
        const bool held = poll(&wait_ready, 1, 60000) == 1 && read(ready[0], &byte, 1) == 1;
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

    std::string directory;
    std::string limit_file;
    std::string swap_file;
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
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    const auto player_at = [&](int x) {
        const auto player = e2e::find_one(*term, 'P', 100, 60);
        return player && *player == e2e::Pos{x, 59};
    };
    ASSERT_TRUE(e2e::wait_settled(*term, [&] { return player_at(0); })) << screen();
    // Told to the game alone: the emulator keeps its size.
    winsize window{};
    window.ws_row = 60;
    window.ws_col = static_cast<unsigned short>(curses_size_max);
    ioctl(term->master, TIOCSWINSZ, &window);
    // Two keys, each seen played: the second comes a frame after the resize
    // at the latest.
    e2e::type(*term, "d");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return player_at(1); })) << screen();
    e2e::type(*term, "a");
    EXPECT_TRUE(e2e::wait_settled(*term, [&] { return player_at(0); })) << screen();
    EXPECT_FALSE(term->exited) << term->status;
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit);
    EXPECT_TRUE(e2e::restored(*term));
}

// Fields whose bytes pass 32 bits, and on a 32-bit machine wrap to a small
// allocation unless saturated: each is refused with the memory message.
// There without a limit, as no 32-bit process can map them at all; on a
// 64-bit machine, where some could fit, far beyond the test's address-space
// limit.
TEST(Sizes, FieldsWhoseBytesPass32BitsAreRefused) {
    constexpr bool narrow = sizeof(std::size_t) == 4;
    // A 32-bit game runs without a limit.
    const char* why = narrow ? nullptr : e2e::no_address_space_limit();
    if (why != nullptr) {
        GTEST_SKIP() << why;
    }
    struct Case {
        std::vector<std::string> args;
        int width;
        int height;
    };
    const Case cases[] = {
        {{"65535", "65535"}, 65535, 65535},
        {{"-1", "-1"}, 65535, 65535},
        {{"65535", "8193"}, 65535, 8193},
        {{"23170", "23180"}, 23170, 23180},
    };
    e2e::Options options;
    options.address_space = narrow ? 0 : e2e::small_address_space;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string said;
        EXPECT_EQ(run_game(c.args, options, said), Outcome::refused) << said;
        EXPECT_NE(said.find(e2e::no_memory(c.width, c.height)), std::string::npos) << said;
    }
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
    const auto screen = [&] { return testing::PrintToString(e2e::screen_text(*term)); };
    ASSERT_TRUE(e2e::wait_settled(*term, [&] {
        return term->altscreen && e2e::maze_on_screen(*term, 4000, 2000, 100);
    })) << screen();
    EXPECT_FALSE(term->exited) << "status " << term->status << "\n" << screen();
    EXPECT_FALSE(e2e::screen_contains(*term, "maze:")) << screen();
    e2e::type(*term, "q");
    EXPECT_EQ(e2e::wait_exit(*term), status_quit) << screen();
    EXPECT_TRUE(e2e::restored(*term));
}

} // namespace
#endif
