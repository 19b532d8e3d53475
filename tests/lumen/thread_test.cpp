/*
 * Runs real threads to check what `Thread` applies to them (name, priority and CPU affinity) and
 * that destroying one stops and joins it. The thread bodies write into locals of the test, which
 * reads them only after the inner scope has destroyed, and so joined, the thread. The cache lookup
 * behind the pinning is tested apart, on CPU list strings and on a made-up sysfs tree, so those
 * results do not depend on the machine.
 */
#include "lumen/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumen::thread::Options;
using lumen::thread::Thread;
using lumen::thread::detail::find_cache_domain;
using lumen::thread::detail::parse_cpu_list;

// The priority hook below captures nothing, so it needs a variable at file scope to record into.
std::vector<s32> s_priorities;

TEST(Thread, NameIsCutTo15BytesAndPriorityClamped)
{
    struct Case {
        const char* name;
        const char* threadName;
        s32 priority;
        const char* systemName;
        s32 applied;
    };
    // Linux allows 16 bytes for a thread name with its terminator, so 20 characters are cut to 15.
    // A priority outside 0 to 2 becomes 1, not the nearest bound: 3 and -1 both give 1.
    const Case kCases[] = {
        {"short name, low", "Lumen", 0, "Lumen", 0},
        {"20 characters", "Lumen FIFO processor", 2, "Lumen FIFO proc", 2},
        {"priority 3", "a", 3, "a", 1},
        {"priority -1", "b", -1, "b", 1},
    };
    lumen::thread::set_priority_function([](s32 p) { s_priorities.push_back(p); });
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_priorities.clear();
        std::string seen;
        {
            Thread t(Options{c.threadName, c.priority, lumen::thread::kAffinityInherit}, [&](std::stop_token) {
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                seen = name;
            });
        }
        EXPECT_EQ(seen, c.systemName);
        // Compares the whole vector, so the hook must have run exactly once for the thread.
        EXPECT_EQ(s_priorities, std::vector<s32>{c.applied});
    }
    // The hook is global; left in place, it would go on recording for later tests.
    lumen::thread::set_priority_function(nullptr);
}

TEST(Thread, DestructionRequestsStopAndJoins)
{
    std::atomic<bool> stopped{false};
    {
        // The body ends only on a stop request. A destructor that merely joined would hang here,
        // and one that did not join could return before the flag is set.
        Thread t(Options{"waiter"}, [&](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::yield();
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped);
}

TEST(Thread, ParseCpuList)
{
    struct Case {
        const char* text;
        std::optional<std::vector<u32>> cpus;
    };
    // One bad part rejects the whole list: a reversed range, an empty item, or a number too large
    // for 32 bits such as 99999999999.
    const Case kCases[] = {
        {"0-7,16-23", std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"3", std::vector<u32>{3}},
        {"1,4-5", std::vector<u32>{1, 4, 5}},
        {"4-2", std::nullopt},
        {"", std::nullopt},
        {"1,,2", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpu_list(c.text), c.cpus);
    }
}

// A sysfs cache description for one CPU, made in a temporary folder.
class FakeSysfs {
public:
    // The process id keeps test runs side by side apart. Two objects in one process would share
    // the folder, so only one may exist at a time.
    FakeSysfs() : m_root(fs::temp_directory_path() / ("lumen-sysfs-" + std::to_string(getpid()))) {}
    ~FakeSysfs() { fs::remove_all(m_root); }

    void index(u32 cpu, int i, const char* level, const char* type, const char* list)
    {
        // For CPU 2 and index 3 this is `cpu2/cache/index3` under the root.
        const fs::path dir = m_root / ("cpu" + std::to_string(cpu)) / "cache" / ("index" + std::to_string(i));
        fs::create_directories(dir);
        std::ofstream(dir / "level") << level << "\n";
        std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "shared_cpu_list") << list << "\n";
    }
    // Ends in "cpu" without a number; the lookup adds the number of the CPU it is asked about.
    std::string prefix() const { return (m_root / "cpu").string(); }

private:
    fs::path m_root;
};

cpu_set_t cpus_below(u32 n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (u32 c = 0; c < n; ++c)
        CPU_SET(c, &set);
    return set;
}

TEST(Thread, CacheDomainIsTheHighestSharedDataCache)
{
    struct Case {
        const char* name;
        const char* level3List;
        u32 allowedBelow;
        std::vector<u32> cpus;
        u8 level;
    };
    const Case kCases[] = {
        {"level 3 wins", "0-7,16-23", 1024, {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}, 3},
        {"level 3 without this cpu", "8-15", 1024, {2, 3}, 2},
        {"invalid level 3 list", "4-2", 1024, {2, 3}, 2},
        {"only cpus 0-3 allowed", "0-7", 4, {0, 1, 2, 3}, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        // CPU 2 gets an instruction cache with the widest list, which must be passed over, and a
        // level 2 shared by 2-3. That one is the answer when the level 3 list is invalid or leaves
        // out CPU 2.
        sysfs.index(2, 0, "1", "Data", "2");
        sysfs.index(2, 1, "1", "Instruction", "0-31");
        sysfs.index(2, 2, "2", "Unified", "2-3");
        sysfs.index(2, 3, "3", "Unified", c.level3List);
        // The allowed set cuts the result: 0-7 with only CPUs below 4 allowed leaves 0-3.
        const auto domain = find_cache_domain(sysfs.prefix(), 2, cpus_below(c.allowedBelow));
        ASSERT_TRUE(domain);
        EXPECT_EQ(domain->cpus, c.cpus);
        EXPECT_EQ(domain->level, c.level);
    }
}

TEST(Thread, NoCacheDescriptionNoDomain)
{
    FakeSysfs sysfs;
    sysfs.index(0, 0, "1", "Instruction", "0");
    // CPU 0 has nothing but an instruction cache, and CPU 5 has no folder at all. Both must give
    // no domain.
    EXPECT_FALSE(find_cache_domain(sysfs.prefix(), 0, cpus_below(8)));
    EXPECT_FALSE(find_cache_domain(sysfs.prefix(), 5, cpus_below(8)));
}

std::vector<int> affinity_of_current()
{
    cpu_set_t set;
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    }
    return cpus;
}

TEST(Thread, PinnedThreadsShareOneCpuSet)
{
    std::vector<int> first;
    std::vector<int> second;
    std::vector<int> unpinned;
    const std::vector<int> inherited = affinity_of_current();
    {
        Thread a(Options{"pinned a", 1, lumen::thread::kAffinityCacheDomain},
                 [&](std::stop_token) { first = affinity_of_current(); });
    }
    {
        Thread b(Options{"pinned b", 1, lumen::thread::kAffinityCacheDomain},
                 [&](std::stop_token) { second = affinity_of_current(); });
        // Started while `b` is alive and by the same parent, so it also shows that pinning `b`
        // left the parent's own affinity alone.
        Thread c(Options{"free", 1, lumen::thread::kAffinityInherit},
                 [&](std::stop_token) { unpinned = affinity_of_current(); });
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(unpinned, inherited);
}

}  // namespace
