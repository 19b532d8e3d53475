// The LRU container of the content, copy and offscreen-target caches.
#include "lumen/texture/lru_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumen::gfx::LruCache;
using lumen::gfx::LruCacheLimits;

// Values, not keys, in the order the caches gave them up. It is global because the callback
// receives just the value, and so it outlives a single test.
std::vector<int> s_evicted;

void note_eviction(int& value)
{
    s_evicted.push_back(value);
}

using Cache = LruCache<int, int>;

// The keys from most to least recently used.
std::vector<int> order(Cache& cache)
{
    std::vector<int> keys;
    for (auto& entry : cache)
        keys.push_back(entry.key);
    return keys;
}

// Clears the shared list before each test; otherwise evictions noted by an earlier test would
// break the exact comparisons.
class LruCacheTest : public testing::Test {
protected:
    void SetUp() override { s_evicted.clear(); }
};

// The budget is held against unpinned bytes alone. Of 160 bytes 40 are pinned, so 120 count
// against 100. Key 2 is the oldest but pinned and is passed over; dropping key 3 leaves 80
// unpinned, and the total may stay at 120.
TEST_F(LruCacheTest, EvictsLeastRecentlyUsedFirstAndStepsOverPinned)
{
    Cache cache(LruCacheLimits{100, 0, false, 1}, note_eviction);
    cache.insert(1, 10, 40, false);
    cache.insert(2, 20, 40, true);
    cache.insert(3, 30, 40, false);
    cache.insert(4, 40, 40, false);  // inserting never evicts
    EXPECT_EQ(cache.total_bytes(), 160u);
    EXPECT_EQ(cache.pinned_bytes(), 40u);
    EXPECT_EQ(cache.pinned_count(), 1u);

    // Key 1 would otherwise be the oldest unpinned entry and be evicted instead of key 3.
    cache.touch(cache.find(1));
    EXPECT_EQ(order(cache), (std::vector<int>{1, 4, 3, 2}));
    cache.evict_to_budget();  // 120 unpinned bytes over a budget of 100
    EXPECT_EQ(s_evicted, (std::vector<int>{30}));
    EXPECT_EQ(order(cache), (std::vector<int>{1, 4, 2}));
    EXPECT_EQ(cache.total_bytes(), 120u);
}

// The old entry goes through the eviction callback even though it is pinned, and its bytes and pin
// leave the counters with it. The new entry takes its pin state from the second insert, not from
// the entry it replaces.
TEST_F(LruCacheTest, InsertOfAPresentKeyErasesTheOldEntry)
{
    Cache cache(LruCacheLimits{100, 0, false, 1}, note_eviction);
    cache.insert(1, 10, 40, true);
    cache.insert(1, 11, 30, false);
    EXPECT_EQ(s_evicted, (std::vector<int>{10}));
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.total_bytes(), 30u);
    EXPECT_EQ(cache.pinned_count(), 0u);
    EXPECT_EQ(cache.find(1)->value, 11);
}

// unpin applies the budget itself, with no call to evict_to_budget. Releasing key 3 makes 40 + 40
// = 80 unpinned bytes against 50, so key 1 has to go.
TEST_F(LruCacheTest, UnpinEnforcesTheBudget)
{
    Cache cache(LruCacheLimits{50, 0, false, 1}, note_eviction);
    cache.insert(1, 10, 40, true);
    cache.insert(2, 20, 60, true);
    cache.insert(3, 30, 40, true);
    cache.unpin(2);  // larger than the whole budget: erased at once
    EXPECT_EQ(s_evicted, (std::vector<int>{20}));
    cache.unpin(1);
    EXPECT_TRUE(s_evicted.size() == 1) << "40 unpinned bytes fit";
    cache.unpin(3);
    EXPECT_EQ(s_evicted, (std::vector<int>{20, 10})) << "the older of the two goes";
    cache.unpin(3);
    cache.unpin(9);  // not pinned, not present: nothing
    EXPECT_EQ(order(cache), (std::vector<int>{3}));
}

// age_sweep advances the frame counter and looks for old entries at multiples of 16. An entry goes
// when its age exceeds 32: at frame 32 key 1 is exactly 32 old and stays, at frame 48 it is 48 old
// and goes. Key 3 is then 16 old, and key 2 is kept by its pin.
TEST_F(LruCacheTest, AgeSweepEveryIntervalDropsUnpinnedOldEntries)
{
    Cache cache(LruCacheLimits{1000, 32, true, 16}, note_eviction);
    cache.insert(1, 10, 1, false);  // used at frame 0
    cache.insert(2, 20, 1, true);   // pinned at frame 0
    for (int frame = 1; frame <= 32; ++frame)
        cache.age_sweep();
    EXPECT_TRUE(s_evicted.empty()) << "32 frames old is not yet too old";
    cache.insert(3, 30, 1, false);  // used at frame 32
    for (int frame = 33; frame <= 47; ++frame)
        cache.age_sweep();
    EXPECT_TRUE(s_evicted.empty()) << "no check between multiples of 16";
    cache.age_sweep();  // frame 48
    EXPECT_EQ(s_evicted, (std::vector<int>{10}));
    EXPECT_EQ(order(cache), (std::vector<int>{3, 2}));
    EXPECT_EQ(cache.frame(), 48u);

    // With ageing switched off the sweep does not even count frames, so 64 calls leave the counter
    // at 0.
    Cache ageless(LruCacheLimits{1000, 0, false, 16}, note_eviction);
    ageless.insert(1, 10, 1, false);
    for (int frame = 0; frame < 64; ++frame)
        ageless.age_sweep();
    EXPECT_EQ(ageless.frame(), 0u);
    EXPECT_EQ(ageless.count(), 1u);
}

// The inner scope destroys the first cache before the list is checked. clear(), in contrast,
// passes the entries to the callback, pinned ones included, and brings the byte counters back to
// zero.
TEST_F(LruCacheTest, DestroyingTheCacheCallsNoEviction)
{
    {
        Cache cache(LruCacheLimits{100, 0, false, 1}, note_eviction);
        cache.insert(1, 10, 1, false);
    }
    EXPECT_TRUE(s_evicted.empty());
    Cache cache(LruCacheLimits{100, 0, false, 1}, note_eviction);
    cache.insert(1, 10, 1, true);
    cache.insert(2, 20, 1, false);
    cache.clear();
    EXPECT_EQ(s_evicted, (std::vector<int>{20, 10}));
    EXPECT_EQ(cache.total_bytes(), 0u);
    EXPECT_EQ(cache.pinned_bytes(), 0u);
}

}  // namespace
