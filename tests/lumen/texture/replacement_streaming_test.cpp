// Publishing finished loads on the CPU Vulkan adapter: 12 MiB of uploads a
// frame but always one texture, the most recently requested first, and
// loads that fail or lose their selection.
#include "lumen/texture/replacement/replacement_loader.h"

#include <gtest/gtest.h>

#include <map>

#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/replacement_lookup.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/texture/pack_gpu_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::texture;
using namespace lumen::test;
using gfx::texture_replacement::process_streaming;
using gfx::texture_replacement::StreamingStats;
namespace hooks = gfx::texture_replacement::testing;

// Uncompressed DDS files served from memory.
struct Files {
    // Keyed by the name a file is registered under. Registrations hold a pointer to this struct,
    // so it has to stay alive while loads can still read from it.
    std::map<std::string, Bytes> bytes;

    // Static, with the files handed in through `user`, so that it fits the reader pair given to
    // register_virtual_replacement(). An unknown name returns false and leaves `out` as it was.
    static bool read(void* user, const char* name, std::vector<u8>& out)
    {
        const auto& files = static_cast<Files*>(user)->bytes;
        const auto at = files.find(name);
        if (at == files.end())
            return false;
        out = at->second;
        return true;
    }
};

class Streaming : public PackGpuTest {
protected:
    // A virtual RGBA8 file of width x height under a key of its own, cut to
    // `size` bytes when that is set.
    ReplacementRegistration add(u32 width, u32 height, u64 hash, size_t size = 0)
    {
        // The hash does two jobs: it makes the key, and so the file name, distinct, and its low
        // byte fills the pixels. Two calls with the same hash would write over one file.
        const TextureSourceKey key{hash, 0, 8, 8, GX_TF_RGB565, false};
        const std::string name = "mem/" + gfx::texture_replacement::build_texture_replacement_name(key);
        Bytes file = dds_file(dds_rgba_fields(width, height, 1), Bytes(u64(width) * height * 4, u8(hash)));
        if (size != 0)
            file.resize(size);
        // Stored before the registration, so that a job which starts at once finds the file.
        m_files.bytes[name] = std::move(file);
        return register_virtual_replacement(name, {Files::read, &m_files}, {});
    }

    // Its thumbnail job (a DDS file has one) and its full load have finished.
    static bool loaded(const ReplacementRegistration& r)
    {
        return hooks::wait_for_completions(r.id, 2, 10000);
    }

    // The lookup itself asks for the load, and the order of these calls is what the publishing
    // order is checked against. The match goes by key, so an empty texture object will do. A
    // failed ASSERT_TRUE leaves this helper, not the test that called it.
    static void request(const ReplacementRegistration& r)
    {
        const auto match = gfx::texture_replacement::find_source_replacement(
            gx::TexMapState(), std::get<TextureSourceKey>(r.key));
        ASSERT_TRUE(match);
        EXPECT_EQ(match->entry_id, r.id);
    }

    // The lock is needed because the registry is shared with the loader. The id is compared too,
    // since another registration under the same key could own the cache entry.
    static bool cached(const ReplacementRegistration& r)
    {
        std::lock_guard lock(registry().mutex);
        const auto at = registry().cacheByKey.find(r.key);
        return at != registry().cacheByKey.end() && at->second.entry_id == r.id;
    }

    Files m_files;
};

TEST_F(Streaming, TwelveMiBAFrameInOrderOfTheLatestRequest)
{
    // Each texture is 1024 * 2048 * 4 bytes, which is 8 MiB, so a second one in the same frame
    // would make 16 of the 12 MiB allowed.
    const ReplacementRegistration a = add(1024, 2048, 1);
    const ReplacementRegistration b = add(1024, 2048, 2);
    const ReplacementRegistration c = add(1024, 2048, 3);
    // With the workers paused, all four requests are in before a load can finish, so the order
    // comes from the requests and not from the speed of the loads.
    hooks::set_workers_paused(true);
    request(a);
    request(b);
    request(c);
    request(a);  // asked again: published first
    hooks::set_workers_paused(false);
    // All three must be ready before the first frame, or a slow load would change what that frame
    // can choose from.
    for (const ReplacementRegistration& r : {a, b, c})
        ASSERT_TRUE(loaded(r));

    struct Frame {
        const ReplacementRegistration* published;
        u64 pending;
    };
    // The last requests were b, then c, then a, so publishing runs backwards through them: a, c,
    // b.
    const Frame kFrames[] = {{&a, 2}, {&c, 1}, {&b, 0}};
    for (const Frame& f : kFrames) {
        const StreamingStats stats = process_streaming();
        EXPECT_EQ(stats.published, 1u) << "8 + 8 MiB is past the budget";
        EXPECT_EQ(stats.published_bytes, 8u << 20);
        EXPECT_EQ(stats.pending_full_loads, f.pending);
        EXPECT_TRUE(cached(*f.published));
    }
    EXPECT_EQ(process_streaming().published, 0u);
    EXPECT_EQ(registry().cacheBytes, 3u * (8u << 20));
}

TEST_F(Streaming, ATextureLargerThanTheBudgetGoesAlone)
{
    const ReplacementRegistration big = add(4096, 4096, 1);
    const ReplacementRegistration small = add(128, 128, 2);
    // The small texture is asked for first so that the big one is the latest request and leads.
    // 4096 * 4096 * 4 bytes is 64 MiB, past the budget by itself, and it leaves no room for the 64
    // KiB of the small one until the next frame.
    request(small);
    request(big);
    ASSERT_TRUE(loaded(small));
    ASSERT_TRUE(loaded(big));
    StreamingStats stats = process_streaming();
    EXPECT_EQ(stats.published, 1u);
    EXPECT_EQ(stats.published_bytes, 64u << 20);
    EXPECT_TRUE(cached(big));
    stats = process_streaming();
    EXPECT_EQ(stats.published, 1u);
    EXPECT_TRUE(cached(small));
}

TEST_F(Streaming, FailedAndUnselectedLoadsAreDropped)
{
    const ReplacementRegistration broken = add(128, 128, 1, 200);  // cut inside its data
    const ReplacementRegistration replaced = add(128, 128, 2);
    request(broken);
    request(replaced);
    // A load that fails counts as a completion as well, so this wait succeeds for the broken file.
    ASSERT_TRUE(loaded(broken));
    ASSERT_TRUE(loaded(replaced));
    // A newer registration under the key takes the selection before publishing.
    const Bytes pixels(128 * 128 * 4, 1);
    const ReplacementRegistration newer =
        register_replacement(replaced.key, {pixels, 128, 128, 1, GX_TF_RGBA8_PC, "newer"}, {});

    const StreamingStats stats = process_streaming();
    EXPECT_EQ(stats.published, 0u);
    EXPECT_EQ(stats.pending_full_loads, 0u);
    // Both loads are dropped, but just the broken one is marked as failed. Losing the selection is
    // no error of the file.
    EXPECT_TRUE(registry().failedIds.contains(broken.id));
    EXPECT_FALSE(registry().failedIds.contains(replaced.id));
    EXPECT_TRUE(log.contains("texture_replacement: failed to load texture mem/"));

    // A failed entry is not loaded again.
    const auto match = gfx::texture_replacement::find_source_replacement(gx::TexMapState(),
                                                                         std::get<TextureSourceKey>(broken.key));
    ASSERT_TRUE(match);
    // The entry is still selected and found, but it has no texture to give.
    EXPECT_FALSE(match->texture);
    // The wait has to run out: no completion may follow the two that loaded() has already waited
    // for.
    EXPECT_FALSE(hooks::wait_for_completions(broken.id, 1, 50));
    (void)newer;
}

}  // namespace
