// The registry without a GPU: which entry a key shows, registrations refused,
// virtual entries and their reads, and the 4 GiB selected-texture cache.
#include "lumen/texture/replacement/replacement_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lumen/texture/replacement/replacement_lookup.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_cache_state.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/texture/pack_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::texture;
using namespace lumen::test;
using detail::Registry;

// Exactly the 256 bytes that one 8x8 RGBA8 level needs.
const Bytes kPixels(8 * 8 * 4, 0x80);

RawTextureReplacement raw(const char* label = "raw")
{
    return {kPixels, 8, 8, 1, GX_TF_RGBA8_PC, label};
}

// The key that the file name "tex1_8x8_ab_14" gives, without a palette.
const TextureSourceKey kKey{0xAB, 0, 8, 8, 14, false};

// selected_entry_locked needs the registry's mutex held by its caller. The id is copied out before
// the lock ends, because the entry pointer may not be used after that.
u64 selected_id(const ReplacementKey& key)
{
    std::lock_guard lock(detail::registry().mutex);
    const detail::ReplacementEntry* e = detail::selected_entry_locked(key);
    return e ? e->id : 0;
}

// A running count in shared state that need not start at 0, so the tests compare it with an
// earlier reading.
u64 pending_cache_clears()
{
    return gx::texture::detail::state().pendingCacheClears.load();
}

using Registrations = PackTest;

// Among the entries of one key the highest priority is shown, and among equals the latest. The
// others stay registered and take over when the shown one goes or falls below the floor.
TEST_F(Registrations, TheHighestPriorityThenTheLatestIsShown)
{
    const ReplacementRegistration first = register_replacement(kKey, raw(), {kPackPriority});
    const ReplacementRegistration second = register_replacement(kKey, raw(), {kPackPriority});
    ASSERT_NE(first.id, 0u);
    EXPECT_EQ(selected_id(kKey), second.id);
    unregister_replacement(second);
    EXPECT_EQ(selected_id(kKey), first.id) << "the earlier one returns";

    const ReplacementRegistration program = register_replacement(kKey, raw(), {kProgramPriority});
    // Registered last but with pack priority, so it has to wait behind the program's entry.
    const ReplacementRegistration later = register_replacement(kKey, raw(), {kPackPriority});
    EXPECT_EQ(selected_id(kKey), program.id) << "priority before sequence";
    set_replacement_priority_floor(1);
    EXPECT_EQ(selected_id(kKey), program.id);
    unregister_replacement(program);
    EXPECT_EQ(selected_id(kKey), 0u) << "packs are below the floor";
    // The pack entries were hidden, not removed: lowering the floor shows the later of them again.
    set_replacement_priority_floor(kLowestPriorityFloor);
    EXPECT_EQ(selected_id(kKey), later.id);
}

// A changed registry must drop textures the GX cache has already resolved, but a call that changes
// nothing must not cost a clear.
TEST_F(Registrations, ChangesClearTheGxTextureCacheOnlyWhenSomethingChanged)
{
    u64 clears = pending_cache_clears();
    const ReplacementRegistration r = register_replacement(kKey, raw(), {});
    // The increment sets the expected value and moves the baseline for the next step at once.
    EXPECT_EQ(pending_cache_clears(), ++clears);
    set_replacement_priority_floor(1);
    EXPECT_EQ(pending_cache_clears(), ++clears);
    set_replacement_priority_floor(1);
    EXPECT_EQ(pending_cache_clears(), clears) << "the floor it already had";
    // A known key with an id that no entry has, so the key alone is not enough to remove
    // something.
    unregister_replacement(ReplacementRegistration{r.id + 100, kKey});
    EXPECT_EQ(pending_cache_clears(), clears) << "an unknown registration";
    unregister_replacement({});
    unregister_replacement(r);
    // Two calls but one more clear: the empty registration adds none.
    EXPECT_EQ(pending_cache_clears(), ++clears);
}

// A refusal is reported as id 0 and leaves the entries, the source count and the GX cache as they
// were.
TEST_F(Registrations, RefusedRegistrationsChangeNothing)
{
    struct Case {
        const char* name;
        ReplacementKey key;
        RawTextureReplacement raw;
    };
    // Each row spoils one value of an otherwise valid registration.
    const Case kCases[] = {
        {"width 0", kKey, {kPixels, 0, 8, 1, GX_TF_RGBA8_PC, ""}},
        {"height 0", kKey, {kPixels, 8, 0, 1, GX_TF_RGBA8_PC, ""}},
        {"no levels", kKey, {kPixels, 8, 8, 0, GX_TF_RGBA8_PC, ""}},
        {"no data", kKey, {{}, 8, 8, 1, GX_TF_RGBA8_PC, ""}},
        {"address 0", TexturePointerKey{0}, raw()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u64 clears = pending_cache_clears();
        EXPECT_EQ(register_replacement(c.key, c.raw, {}).id, 0u);
        EXPECT_TRUE(registry().entriesByKey.empty());
        EXPECT_EQ(registry().sourceEntryCount, 0u);
        EXPECT_EQ(pending_cache_clears(), clears);
    }
    // The same kind of key with a real address is accepted, so the refusal above was due to the 0.
    const ReplacementRegistration pointer = register_replacement(TexturePointerKey{0x1234}, raw(), {});
    EXPECT_NE(pointer.id, 0u);
    EXPECT_EQ(registry().sourceEntryCount, 0u) << "pointer keys are not source keys";
}

bool read_nothing(void*, const char*, std::vector<u8>&)
{
    return false;
}

// The part after the last '/' is parsed for the key, while the full name is kept in the entry, so
// packs may use folders.
TEST_F(Registrations, VirtualNamesRegisterUnderTheirLastPart)
{
    const ReplacementRegistration r = register_virtual_replacement("packs/x/tex1_8x8_ab_14.png", {read_nothing}, {});
    ASSERT_NE(r.id, 0u);
    EXPECT_EQ(r.key, ReplacementKey(*parse_replacement_filename("tex1_8x8_ab_14.png")));
    // Checks the stored entry itself, as the registration carries just the id and the key.
    const std::optional<detail::ReplacementEntry> e = entry(r.key, r.id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, detail::kVirtualFile);
    EXPECT_EQ(e->virtual_name, "packs/x/tex1_8x8_ab_14.png");
    EXPECT_EQ(e->label, "TextureReplacement tex1_8x8_ab_14.png");
    EXPECT_EQ(registry().sourceEntryCount, 1u);

    // Refused because the last part doesn't parse as a texture name.
    EXPECT_EQ(register_virtual_replacement("packs/x/readme.txt", {read_nothing}, {}).id, 0u);
    EXPECT_EQ(register_virtual_replacement("packs/x/tex1_8x8_ab_14.png", {}, {}).id, 0u) << "no read function";
}

TEST_F(Registrations, UnregisteringByKeyGroupAndAll)
{
    const TextureSourceKey other{0xCD, 0, 8, 8, 14, false};
    const ReplacementRegistration a = register_replacement(kKey, raw(), {});
    register_replacement(kKey, raw(), {});
    const ReplacementRegistration c = register_replacement(other, raw(), {});
    const ReplacementRegistration pointer = register_replacement(TexturePointerKey{0x1234}, raw(), {});
    // Three source entries; the pointer entry is not counted.
    ASSERT_EQ(registry().sourceEntryCount, 3u);

    // Takes both entries under the key and the key itself, so no empty list stays behind in the
    // map.
    unregister_replacements(ReplacementKey(kKey));
    EXPECT_EQ(registry().sourceEntryCount, 1u);
    EXPECT_FALSE(registry().entriesByKey.contains(ReplacementKey(kKey)));
    unregister_replacements(ReplacementKey(kKey));  // unknown now: nothing happens

    ReplacementGroup group;
    // The group mixes a registration that is already gone, a live one, an empty one and a pointer.
    // The stale and empty members are passed over and the rest are still removed.
    group = {a, c, {}, pointer};
    unregister_replacements(group);
    EXPECT_TRUE(registry().entriesByKey.empty());
    EXPECT_EQ(registry().sourceEntryCount, 0u);

    const ReplacementRegistration d = register_replacement(kKey, raw(), {});
    EXPECT_GT(d.id, pointer.id) << "ids are never reused";
    {
        std::lock_guard lock(registry().mutex);
        // Set by hand, as no lookup runs here that could fail.
        registry().failedIds.insert(d.id);
    }
    clear_replacements();
    EXPECT_TRUE(registry().entriesByKey.empty());
    EXPECT_TRUE(registry().failedIds.empty());
    // Clearing doesn't restart the ids, so an old registration can't come to mean a new entry.
    EXPECT_GT(register_replacement(kKey, raw(), {}).id, d.id);
}

// A virtual source whose reads block until the test lets them go.
struct BlockingSource {
    // Guards entered and release, which are waited on through cv. reading is atomic instead
    // because the test checks it without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<bool> reading = false;

    // A plain static function; the source object comes back through the user pointer given at
    // registration.
    static bool read(void* user, const char*, std::vector<u8>& bytes)
    {
        auto* self = static_cast<BlockingSource*>(user);
        self->reading = true;
        std::unique_lock lock(self->mutex);
        self->entered = true;
        self->cv.notify_all();
        // Waiting gives up the mutex, which lets the test see entered and set release. The
        // predicate covers spurious wake-ups and a release that comes first.
        self->cv.wait(lock, [&] { return self->release; });
        bytes.assign(16, 0);
        // Cleared as the last step before returning, so a true value means that the callback is
        // still at work.
        self->reading = false;
        return true;
    }
};

// Once unregistering returns, no read for the entry may still run. The caller may then free the
// user pointer, here a local variable.
TEST_F(Registrations, UnregisteringWaitsForARunningRead)
{
    BlockingSource source;
    const ReplacementRegistration r =
        register_virtual_replacement("tex1_256x256_ab_14.dds", {BlockingSource::read, &source}, {});
    {
        // The read has to be under way before unregistering starts, or there would be nothing to
        // wait for.
        std::unique_lock lock(source.mutex);
        ASSERT_TRUE(source.cv.wait_for(lock, std::chrono::seconds(5), [&] { return source.entered; }))
            << "the thumbnail read did not start";
    }
    std::atomic<bool> returned = false;
    // Runs on its own thread because the call blocks until this test releases the read.
    std::thread unregistering([&] {
        unregister_replacement(r);
        returned = true;
        EXPECT_FALSE(source.reading) << "a read callback still runs";
    });
    // Gives a call that doesn't wait time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    {
        // Changed under the mutex so that the reader can't miss it between testing the predicate
        // and going to sleep.
        std::lock_guard lock(source.mutex);
        source.release = true;
    }
    source.cv.notify_all();
    unregistering.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(gfx::texture_replacement::testing::wait_for_completions(r.id, 1, 5000));
    const gfx::texture_replacement::StreamingStats stats = gfx::texture_replacement::process_streaming();
    // The read finished and counts as a completion, but its entry was gone, so the result is
    // dropped.
    EXPECT_EQ(stats.published, 0u);
    EXPECT_FALSE(entry(r.key, r.id)) << "no thumbnail for an entry that is gone";
}

// A texture record of the size the cache counts, without a GPU texture.
std::shared_ptr<gfx::TextureRef> gib_texture(u32 gib)
{
    auto t = std::make_shared<gfx::TextureRef>();
    t->format = wgpu::TextureFormat::RGBA8Unorm;
    t->size = {16384, 16384 * gib, 1};
    t->mipCount = 1;
    return t;
}

// Follows one cache through hits, evictions and a replaced record, checking that the byte count
// stays in step with what is held.
TEST_F(Registrations, SelectedCacheKeepsAtMost4GiBByRecentUse)
{
    std::vector<ReplacementRegistration> regs;
    for (u64 i = 0; i < 6; ++i)
        regs.push_back(register_replacement(TexturePointerKey{0x10000 + i * 0x100}, raw(), {}));
    // Caching under a key also makes it the most recent. The registry's mutex must be held for the
    // call.
    auto cache = [&](u32 i, u32 gib) {
        std::lock_guard lock(registry().mutex);
        detail::cache_replacement_locked(regs[i].key, regs[i].id, gib_texture(gib), detail::kTierComplete);
    };
    // Looks in the map directly, so checking doesn't change the order of use as a lookup would.
    auto cached = [&](u32 i) {
        std::lock_guard lock(registry().mutex);
        return registry().cacheByKey.contains(regs[i].key);
    };
    for (u32 i = 0; i < 4; ++i)
        cache(i, 1);
    EXPECT_EQ(registry().cacheBytes, u64(4) << 30) << "4 GiB exactly is kept";

    // A lookup that hits makes its key the most recent.
    gx::TexMapState zero;
    // The address of the first registration. The hit moves it behind the others, so the order from
    // oldest is 1, 2, 3, 0.
    zero.data = reinterpret_cast<const u8*>(0x10000);
    const std::optional<gfx::texture_replacement::ReplacementMatch> hit =
        gfx::texture_replacement::find_pointer_replacement(zero);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entry_id, regs[0].id);
    EXPECT_TRUE(hit->texture);

    // 5 GiB would be held, so entry 1 goes and the order becomes 2, 3, 0, 4.
    cache(4, 1);
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1)) << "the least recently used goes";
    EXPECT_TRUE(cached(2));
    EXPECT_EQ(registry().cacheBytes, u64(4) << 30);

    // 4 + 3 = 7 GiB: dropping 2, 3 and 0 brings it down to 4, and entry 4 stays.
    cache(5, 3);
    EXPECT_FALSE(cached(2));
    EXPECT_FALSE(cached(3));
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(4)) << "eviction stops at 4 GiB";
    EXPECT_TRUE(cached(5));
    EXPECT_EQ(registry().cacheBytes, u64(4) << 30);
    // The recency list loses its items together with the map, so two remain in both.
    EXPECT_EQ(registry().recency.size(), 2u);

    // Replaces entry 4's 1 GiB by 5, making 3 + 5 = 8. Entry 5 is older and goes first, but 5 GiB
    // is still too much, so the new record goes as well.
    cache(4, 5);
    EXPECT_FALSE(cached(4)) << "a record larger than the cache goes too";
    EXPECT_FALSE(cached(5));
    EXPECT_EQ(registry().cacheBytes, 0u);
}

}  // namespace
