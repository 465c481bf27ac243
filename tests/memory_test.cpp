// Unit tests of the memory probe and the grids' allocation: what the game
// may still take, read from a meminfo, a statm and a cgroup file system the
// tests lay out themselves so that no figure of the machine's own takes part,
// and under an address-space limit the tests set.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "game_reset.hpp"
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
        places =
            MemoryPlaces{meminfo.c_str(), statm.c_str(), cgroup_list.c_str(), cgroup_root.c_str()};
        // Plenty available, nothing mapped, in no cgroup, unless a test says.
        write(meminfo, "MemTotal:       2147483648 kB\nMemFree:        2147483648 kB\n"
                       "MemAvailable:   1073741824 kB\nBuffers:            1024 kB\n");
        write(statm, "0 0 0 0 0 0 0\n");
        write(cgroup_list, "");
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
    MemoryPlaces places;
};

TEST_F(Memory, TheMemoryAvailableCountsNotTheMemoryInstalled) {
    struct Case {
        const char* what;
        std::string meminfo;
        std::size_t usable;
    };
    // Counted in 64 bits: a 32-bit std::size_t holds only 4 GiB of it, and
    // then the game counts all it can hold.
    const std::uint64_t bytes = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * page_size();
    const auto installed =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, static_cast<std::size_t>(-1)));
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
        // none: no limit counts. 64 bits wide, as the kernel writes them:
        // on a 32-bit machine a room beyond std::size_t is no limit at all.
        std::uint64_t room;
    };
    const std::string v1_list = "12:pids:/process_api/d06a\n4:memory:/process_api/d06a\n"
                                "1:cpu,cpuacct:/\n0::/\n";
    const std::string v1_dir = "memory/process_api/d06a/";
    constexpr std::size_t none = static_cast<std::size_t>(-1);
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
    // Exactly the grids of a 1000 x 1000 field left in the cgroup.
    const std::size_t room = grid_bytes(1000, 1000);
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
    EXPECT_TRUE(grids_fit(1000, 999, 1000 * (1 + sizeof(Object)), places));
    EXPECT_FALSE(grids_fit(1000, 999, 1000 * (1 + sizeof(Object)) + 1, places));
    EXPECT_FALSE(grids_fit(0, 0, room + 1, places));
    EXPECT_FALSE(grids_fit(1, 1, static_cast<std::size_t>(-1), places));
    SCR_X = 1000;
    SCR_Y = 999;
    EXPECT_TRUE(size_grids(1000 * (1 + sizeof(Object)), places));
    EXPECT_FALSE(size_grids(1000 * (1 + sizeof(Object)) + 1, places));
    EXPECT_EQ(playfield, nullptr);
    // With the limit lifted, a field it refused fits.
    write_cgroup("game/memory.max", "max\n");
    SCR_X = 2000;
    SCR_Y = 2000;
    EXPECT_TRUE(size_grids(0, places));
    EXPECT_NE(playfield, nullptr);
    EXPECT_NE(rendered, nullptr);
}

// The address-space limit is the one figure a test can set for real: it is
// lowered for the soft limit only and put back before anything is checked.
class AddressSpace : public Memory {
protected:
    void SetUp() override {
        Memory::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer's own reservations exceed any address-space limit";
#endif
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        have_saved = true;
        // qemu-user takes a program's own limit and keeps it from itself.
        lower_to(512 * mib);
        rlimit now{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &now), 0);
        put_back();
        if (now.rlim_cur != std::min<rlim_t>(512 * mib, saved.rlim_max)) {
            GTEST_SKIP() << "this process cannot lower its own address-space limit (an emulator "
                            "keeps it)";
        }
    }
    void TearDown() override {
        if (have_saved) {
            setrlimit(RLIMIT_AS, &saved);
        }
        Memory::TearDown();
    }

    // Lowers the soft limit to bytes, or below its hard limit.
    rlim_t lower_to(std::size_t bytes) {
        const rlim_t limit = std::min<rlim_t>(bytes, saved.rlim_max);
        const rlimit lowered{limit, saved.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
        return limit;
    }

    void put_back() {
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    }

    rlimit saved{};
    bool have_saved = false;
};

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
