// The loader threads without a GPU: the pool's size, the two queues,
// thumbnails of DDS files, full loads with their separate mip files, virtual
// reads, and the messages of files that cannot be used.
#include "lumen/texture/replacement/replacement_loader.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "tests/lumen/texture/pack_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::texture;
using namespace lumen::test;
using detail::EntryLoadSnapshot;
using gfx::ConvertedTexture;
namespace fs = std::filesystem;
namespace testing_hooks = gfx::texture_replacement::testing;

// Threads of this process whose name begins as the loader names its workers
// (the kernel keeps 15 characters).
u32 worker_threads()
{
    u32 count = 0;
    // Linux lists one folder per thread here. A thread that ends between the listing and the read
    // yields an empty name and is not counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name.starts_with("Lumen texture w");
    }
    return count;
}

bool eventually(const std::function<bool()>& done)
{
    // Waits up to about five seconds and then asks once more, so the condition is evaluated
    // repeatedly and must be free of side effects that would matter. It suits changes that have to
    // come; that something does not happen needs a fixed wait instead.
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Describes a file that was never registered, so a test can run a full load on its own thread
// without the registry or the pool.
EntryLoadSnapshot file_snapshot(const fs::path& path)
{
    EntryLoadSnapshot s;
    s.id = 1;
    s.kind = detail::kPackFile;
    s.label = path.filename().string();
    s.path = path;
    return s;
}

// Virtual files served from a map, with the names asked for, in order.
struct MapSource {
    std::map<std::string, Bytes> files;
    std::vector<std::string> asked;
    // The read callback can run on a worker thread. The tests look at the list of names without
    // this lock, so they do so only while no load is reading.
    std::mutex mutex;

    static bool read(void* user, const char* name, std::vector<u8>& bytes)
    {
        auto* self = static_cast<MapSource*>(user);
        std::lock_guard lock(self->mutex);
        // Noted before the lookup, so names that are not found appear too; the tests use this to
        // see where the search for mip files stopped.
        self->asked.push_back(name);
        const auto at = self->files.find(name);
        if (at == self->files.end())
            return false;
        bytes = at->second;
        return true;
    }
    // Hands out a pointer to this object, which therefore has to outlive any load that may still
    // call the source.
    VirtualFileSource source() { return {read, this}; }
};

Bytes bc1_file(u32 width, u32 height, u32 mips)
{
    // Each level halves the sides but never goes below 1, and a level smaller than a block still
    // takes a whole one. For 256x256 with 9 levels that is 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1
    // + 1 = 5463 blocks.
    u64 blocks = 0;
    for (u32 i = 0; i < mips; ++i)
        blocks += blocks_of(std::max(1u, width >> i), std::max(1u, height >> i));
    return dds_file(dds_fields(width, height, mips, "DXT1"), repeat(bc1_block(0xF800), blocks));
}

using Loader = PackTest;

TEST(LoaderPool, SizeFollowsTheHardwareThreads)
{
    struct Case {
        unsigned hardware, workers;
    };
    // Half the hardware threads, kept between 1 and 4: 9 gives 4, 6 gives 3 and 1 gives 1. Zero is
    // a real input, since hardware_concurrency returns it when the number is unknown.
    const Case kCases[] = {{16, 4}, {10, 4}, {9, 4}, {6, 3}, {2, 1}, {1, 1}, {0, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hardware);
        EXPECT_EQ(detail::automatic_worker_count(c.hardware), c.workers);
    }
}

TEST_F(Loader, PoolStartsWithTheSizeSetForIt)
{
    // A joined thread can stay listed for a moment after it ended.
    ASSERT_TRUE(eventually([] { return worker_threads() == 0; }));
    // Has to come before the pool starts; the size is not taken up by a running pool.
    testing_hooks::set_worker_count(3);
    detail::start_worker_pool();
    EXPECT_TRUE(eventually([] { return worker_threads() == 3; }));
    testing_hooks::set_worker_count(1);  // too late: the pool runs
    detail::start_worker_pool();
    // After a shutdown the pool can be started again with another size, which the second half
    // relies on.
    gfx::texture_replacement::shutdown();
    EXPECT_TRUE(eventually([] { return worker_threads() == 0; }));

    // Zero hands the choice back to the automatic count.
    testing_hooks::set_worker_count(0);
    detail::start_worker_pool();
    const u32 automatic = detail::automatic_worker_count(std::thread::hardware_concurrency());
    EXPECT_TRUE(eventually([&] { return worker_threads() == automatic; }));
}

TEST_F(Loader, FullLoadsGoFirstAndOnce)
{
    // With a single worker the jobs run strictly one after the other, so the order of the names
    // asked for is the order of the queues.
    testing_hooks::set_worker_count(1);
    testing_hooks::set_workers_paused(true);
    MapSource files;
    files.files["a/tex1_256x256_01_14.dds"] = bc1_file(256, 256, 9);
    files.files["b/tex1_8x8_02_14.png"] = png_rgba(8, 8, {9, 9, 9, 9});
    // Registering a DDS file queues its thumbnail job, which is thus waiting before b's full load
    // is requested. The PNG gets no such job.
    const ReplacementRegistration a = register_virtual_replacement("a/tex1_256x256_01_14.dds", files.source(), {});
    const ReplacementRegistration b = register_virtual_replacement("b/tex1_8x8_02_14.png", files.source(), {});
    {
        // The lookup and the snapshot expect the registry's mutex to be held by the caller, and
        // here it is also held while queueing.
        std::lock_guard lock(registry().mutex);
        const EntryLoadSnapshot snapshot = detail::snapshot_entry(b.key, *detail::find_entry_locked(b.key, b.id));
        detail::queue_full_load(snapshot);
        detail::queue_full_load(snapshot);
    }
    EXPECT_FALSE(testing_hooks::wait_for_completions(a.id, 1, 50)) << "paused workers take nothing";
    // Registering and queueing alone read nothing from the source.
    EXPECT_TRUE(files.asked.empty());

    testing_hooks::set_workers_paused(false);
    ASSERT_TRUE(testing_hooks::wait_for_completions(a.id, 1, 5000));
    // Both jobs must be finished before the list is compared, since the worker appends to it.
    ASSERT_TRUE(testing_hooks::wait_for_completions(b.id, 1, 5000));
    // Here the timeout is the expected outcome: a second completion would mean that the two
    // requests were loaded separately.
    EXPECT_FALSE(testing_hooks::wait_for_completions(b.id, 2, 50)) << "a repeated request is one load";
    // b's full load (the base and a look for its first mip file) before a's thumbnail.
    EXPECT_EQ(files.asked, (std::vector<std::string>{"b/tex1_8x8_02_14.png", "b/tex1_8x8_02_14_mip1.png",
                                                     "a/tex1_256x256_01_14.dds"}));
}

TEST_F(Loader, DdsFilesGetTheSmallEndOfTheirChainAsThumbnail)
{
    // Four files for four outcomes: a chain that is cut, one small enough to keep whole, a large
    // texture with no smaller level, and a PNG.
    write_bytes(scratch.path() / "tex1_256x256_01_14.dds", bc1_file(256, 256, 9));
    write_bytes(scratch.path() / "tex1_32x32_02_14.dds", bc1_file(32, 32, 6));
    write_bytes(scratch.path() / "tex1_1024x1024_03_14.dds", bc1_file(1024, 1024, 1));
    write_bytes(scratch.path() / "tex1_8x8_04_14.png", png_rgba(8, 8, {1, 1, 1, 1}));
    const ReplacementGroup group = load_replacement_directory(scratch.path(), {});
    ASSERT_EQ(group.size(), 4u);
    auto find = [&](const char* name) {
        const ReplacementKey key = *parse_replacement_filename(name);
        for (const ReplacementRegistration& r : group) {
            if (r.key == key)
                return r;
        }
        return ReplacementRegistration{};
    };

    const ReplacementRegistration large = find("tex1_256x256_01_14.dds");
    // The entry is copied only after the job has completed; earlier the thumbnail could still be
    // missing.
    ASSERT_TRUE(testing_hooks::wait_for_completions(large.id, 1, 5000));
    std::optional<detail::ReplacementEntry> e = entry(large.key, large.id);
    ASSERT_TRUE(e && e->thumbnail);
    EXPECT_EQ(e->thumbnail->width, 64u);
    EXPECT_EQ(e->thumbnail->height, 64u);
    // The two largest levels are dropped, leaving 64x64 down to 1x1. Their blocks are 256 + 64 +
    // 16 + 4 + 1 + 1 + 1 = 343, at 8 bytes each 2744.
    EXPECT_EQ(e->thumbnail->mips, 7u);
    EXPECT_EQ(e->thumbnail->data.size(), 2744u);
    EXPECT_EQ(e->thumbnail_tier, detail::kTierMipTail);

    const ReplacementRegistration small = find("tex1_32x32_02_14.dds");
    ASSERT_TRUE(testing_hooks::wait_for_completions(small.id, 1, 5000));
    e = entry(small.key, small.id);
    ASSERT_TRUE(e && e->thumbnail);
    EXPECT_EQ(e->thumbnail->width, 32u);
    EXPECT_EQ(e->thumbnail->mips, 6u);
    EXPECT_EQ(e->thumbnail_tier, detail::kTierComplete) << "the whole texture";

    const ReplacementRegistration single = find("tex1_1024x1024_03_14.dds");
    // The job completes although it has no small level to offer, so waiting for a completion does
    // not imply that there is a thumbnail.
    ASSERT_TRUE(testing_hooks::wait_for_completions(single.id, 1, 5000));
    EXPECT_FALSE(entry(single.key, single.id)->thumbnail);

    const ReplacementRegistration png = find("tex1_8x8_04_14.png");
    EXPECT_FALSE(testing_hooks::wait_for_completions(png.id, 1, 50)) << "PNG files have no thumbnail job";
}

TEST_F(Loader, SeparateMipFilesExtendAOneLevelBase)
{
    const fs::path base = scratch.path() / "tex1_8x8_01_14.png";
    auto mip = [&](u32 n) { return scratch.path() / ("tex1_8x8_01_14_mip" + std::to_string(n) + ".png"); };
    write_bytes(base, png_rgba(8, 8, {10, 0, 0, 255}));
    write_bytes(mip(1), png_rgba(4, 4, {20, 0, 0, 255}));
    write_bytes(mip(2), png_rgba(2, 2, {30, 0, 0, 255}));

    std::optional<ConvertedTexture> t = detail::load_file_replacement(file_snapshot(base));
    ASSERT_TRUE(t);
    // The base and two files give three levels. A 1x1 file is missing, and the chain simply ends
    // before it.
    EXPECT_EQ(t->mips, 3u);
    // The levels follow each other without gaps: 64, 16 and 4 texels of 4 bytes. Level 1 starts at
    // texel 64 and level 2 at texel 80, where the red values 20 and 30 are checked.
    ASSERT_EQ(t->data.size(), (64u + 16 + 4) * 4);
    EXPECT_EQ(t->data[0], 10);
    EXPECT_EQ(t->data[64 * 4], 20);
    EXPECT_EQ(t->data[80 * 4], 30);

    struct Case {
        const char* name;
        Bytes mip2;
        u32 mips;
        std::string warning;
    };
    // Only the second mip file changes. The first stays good, so a bad level cuts the chain at its
    // own place and does not fail the load.
    const Case kCases[] = {
        {"a wrong size", png_rgba(3, 3, {30, 0, 0, 255}), 2,
         "texture_replacement: expected 2x2 for mip " + mip(2).string() + ", got 3x3"},
        {"not decodable", Bytes(20, 1), 2, "texture_replacement: could not load mip " + mip(2).string()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a warning from an earlier load cannot satisfy the check.
        log.clear();
        write_bytes(mip(2), c.mip2);
        t = detail::load_file_replacement(file_snapshot(base));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->mips, c.mips);
        EXPECT_EQ(t->data.size(), (64u + 16) * 4) << "the levels before it stay";
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    }

    // A level in another format ends the chain too.
    const fs::path rgba = scratch.path() / "tex1_4x4_04_14.dds";
    const fs::path bgra = scratch.path() / "tex1_4x4_04_14_mip1.dds";
    write_bytes(rgba, dds_file(dds_rgba_fields(4, 4, 1), Bytes(64)));
    // The right size but with the other channel order. The rejection shares its message with the
    // size check, which is why both sizes in it read 2x2.
    write_bytes(bgra, dds_file(dds_rgba_fields(2, 2, 1, true), Bytes(16)));
    log.clear();
    t = detail::load_file_replacement(file_snapshot(rgba));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mips, 1u);
    EXPECT_TRUE(log.contains("texture_replacement: expected 2x2 for mip " + bgra.string() + ", got 2x2"));

    // The chain ends at 1x1 whatever files follow.
    const fs::path tiny = scratch.path() / "tex1_2x2_02_14.png";
    write_bytes(tiny, png_rgba(2, 2, {1, 1, 1, 1}));
    for (u32 n = 1; n <= 3; ++n)
        write_bytes(scratch.path() / ("tex1_2x2_02_14_mip" + std::to_string(n) + ".png"), png_rgba(1, 1, {2, 2, 2, 2}));
    t = detail::load_file_replacement(file_snapshot(tiny));
    ASSERT_TRUE(t);
    // 2x2 has just one level below it, so the files for levels 2 and 3 are ignored although they
    // can be decoded.
    EXPECT_EQ(t->mips, 2u);

    // A mip file with levels of its own gives only its first; a base with
    // levels of its own takes no mip files.
    const fs::path dds = scratch.path() / "tex1_16x16_03_14.dds";
    write_bytes(dds, bc1_file(16, 16, 1));
    write_bytes(scratch.path() / "tex1_16x16_03_14_mip1.dds", bc1_file(8, 8, 4));
    t = detail::load_file_replacement(file_snapshot(dds));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mips, 2u);
    // 16 blocks for the base and 4 for the 8x8 level, at 8 bytes each. The other three levels in
    // the mip file would have made this larger.
    EXPECT_EQ(t->data.size(), 16u * 8 + 4 * 8);
    // The same base path now holds two levels, and the count below stays at those two although mip
    // files lie next to it.
    write_bytes(dds, bc1_file(16, 16, 2));
    write_bytes(scratch.path() / "tex1_16x16_03_14_mip2.dds", bc1_file(2, 2, 1));
    t = detail::load_file_replacement(file_snapshot(dds));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mips, 2u);
}

TEST_F(Loader, UnusableFilesAreReportedOnce)
{
    struct Case {
        const char* name;
        Bytes file;
        bool bc;
        std::string warning;
    };
    const fs::path path = scratch.path() / "tex1_8x8_01_14.dds";
    // Each file fails at a different stage: decoding, the device's support for the format, and the
    // block alignment of the base size. A 6x6 BC1 file can be stored in whole blocks, but its
    // sides are not multiples of 4. The format appears in the messages as its number.
    const Case kCases[] = {
        {"undecodable", Bytes(64, 7), true, "texture_replacement: failed to load texture " + path.string()},
        {"BC without the device's support", bc1_file(8, 8, 1), false,
         "texture_replacement: failed to load texture " + path.string() + " due to unsupported format: " +
             std::to_string(u32(wgpu::TextureFormat::BC1RGBAUnorm))},
        {"no whole blocks", bc1_file(6, 6, 1), true,
         "texture_replacement: failed to load texture " + path.string() +
             " because 6x6 is not aligned to 4x4 texel blocks for format " +
             std::to_string(u32(wgpu::TextureFormat::BC1RGBAUnorm))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so the missing BC support of the second does not carry over to
        // the third.
        gfx::TextureBackend backend;
        backend.bcTextures = c.bc;
        gfx::set_texture_backend(backend);
        log.clear();
        write_bytes(path, c.file);
        EXPECT_FALSE(detail::load_file_replacement(file_snapshot(path)));
        // Exactly one warning: a file that fails one check must not go on to report another.
        ASSERT_EQ(log.count(LUMEN_LOG_WARNING), 1u);
        EXPECT_EQ(log.lines().back().message, c.warning);
        EXPECT_EQ(log.lines().back().module, "lumen::texture");
    }
}

TEST_F(Loader, VirtualFilesAndTheirMipNames)
{
    MapSource files;
    files.files["packs/x/tex1_8x8_ab_14.png"] = png_rgba(8, 8, {1, 2, 3, 4});
    files.files["packs/x/tex1_8x8_ab_14_mip1.png"] = png_rgba(4, 4, {5, 6, 7, 8});
    files.files["packs/v.1/plain"] = bc1_file(4, 4, 1);
    const ReplacementRegistration r = register_virtual_replacement("packs/x/tex1_8x8_ab_14.png", files.source(), {});
    EntryLoadSnapshot snapshot;
    {
        // The snapshot is a copy taken under the lock. It can be changed below without touching
        // the registered entry, and the loads then run on this thread without the lock.
        std::lock_guard lock(registry().mutex);
        snapshot = detail::snapshot_entry(r.key, *detail::find_entry_locked(r.key, r.id));
    }
    std::optional<ConvertedTexture> t = detail::load_virtual_replacement(snapshot);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mips, 2u);
    // Level 2 was asked for and not found, which ended the chain at two levels.
    EXPECT_EQ(files.asked.back(), "packs/x/tex1_8x8_ab_14_mip2.png");

    // A dot only in a folder name is no extension; names without ".png" decode as DDS.
    snapshot.virtual_name = "packs/v.1/plain";
    t = detail::load_virtual_replacement(snapshot);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->format, wgpu::TextureFormat::BC1RGBAUnorm);
    // Without an extension the suffix goes at the very end. Splitting at the last dot of the whole
    // name would have asked for packs/v_mip1.1/plain.
    EXPECT_EQ(files.asked.back(), "packs/v.1/plain_mip1");

    snapshot.virtual_name = "packs/none.png";
    log.clear();
    // A source that returns false for the base gives an ordinary failed load with a warning, not
    // an exception.
    EXPECT_FALSE(detail::load_virtual_replacement(snapshot));
    EXPECT_TRUE(log.contains("texture_replacement: failed to load texture packs/none.png"));

    // The exception must be caught inside the load: on a worker thread, one that escaped would end
    // the process. It becomes a warning and an empty result.
    auto throwing = [](void*, const char*, std::vector<u8>&) -> bool { throw std::runtime_error("no"); };
    snapshot.source = {throwing, nullptr};
    log.clear();
    EXPECT_FALSE(detail::load_virtual_replacement(snapshot));
    EXPECT_TRUE(log.contains("texture_replacement: virtual read callback threw for packs/none.png"));

    // Cancelled (its entry unregistered): no read runs.
    snapshot.source = files.source();
    // The snapshot was taken earlier and still names a working source, yet its read state tells it
    // that the entry is gone. That is how a job already holding a snapshot learns of the removal.
    unregister_replacement(r);
    const size_t asked = files.asked.size();
    std::vector<u8> bytes;
    EXPECT_FALSE(detail::guarded_virtual_read(snapshot.read_state, snapshot.source, "packs/x/tex1_8x8_ab_14.png",
                                              bytes));
    // The same name could be read before, so an unchanged count shows that the callback was not
    // even called.
    EXPECT_EQ(files.asked.size(), asked);
}

TEST(LoaderUploads, RowsAreCountedIn256ByteSteps)
{
    // Only the format and the dimensions are filled in; the size is worked out from them, so no
    // texel data is needed.
    auto texture = [](wgpu::TextureFormat format, u32 w, u32 h, u32 mips) {
        ConvertedTexture t;
        t.format = format;
        t.width = w;
        t.height = h;
        t.mips = mips;
        return t;
    };
    EXPECT_EQ(detail::upload_size(texture(wgpu::TextureFormat::RGBA8Unorm, 1024, 2048, 1)), 8u << 20);
    // One texel is 4 bytes, but its row still takes a full step of 256.
    EXPECT_EQ(detail::upload_size(texture(wgpu::TextureFormat::RGBA8Unorm, 1, 1, 1)), 256u);
    // Level 0 has rows of 65 * 4 = 260 bytes, rounded up to 512, twice. Level 1 is 32x1 with a row
    // of 128 bytes, rounded up to 256.
    EXPECT_EQ(detail::upload_size(texture(wgpu::TextureFormat::RGBA8Unorm, 65, 2, 2)), 2u * 512 + 256);
    // For BC1 a row is a row of blocks: 64 blocks of 8 bytes make 512, and there are 64 such rows.
    // From 128x128 down each row takes 256 bytes, and the last three levels still need one row
    // each.
    EXPECT_EQ(detail::upload_size(texture(wgpu::TextureFormat::BC1RGBAUnorm, 256, 256, 9)),
              64u * 512 + 32 * 256 + 16 * 256 + 8 * 256 + 4 * 256 + 2 * 256 + 256 + 256 + 256);
}

}  // namespace
