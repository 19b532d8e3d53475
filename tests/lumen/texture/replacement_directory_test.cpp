// Pack folders: which files become registrations, in which order, what the
// walk refuses to enter, and the prefetch of every selected texture.
#include "lumen/texture/replacement/replacement_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "tests/lumen/texture/pack_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::texture;
using namespace lumen::test;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so the name must be one that parses as a replacement
// key.
TextureSourceKey parsed(const char* name)
{
    return *parse_replacement_filename(name);
}

// Workers stay paused from SetUp on, so a test sees what the directory walk registered without
// loads running beside it. The prefetch test resumes them itself.
class PackDirectory : public PackTest {
protected:
    void SetUp() override
    {
        PackTest::SetUp();
        gfx::texture_replacement::testing::set_workers_paused(true);
    }

    fs::path pack() const { return scratch.path() / "pack"; }

    // The default bytes are an 8x8 PNG even under a .dds name. That is enough here, because the
    // walk selects files by name and paused workers decode nothing.
    void file(const fs::path& relative, const Bytes& bytes = png_rgba(8, 8, {1, 2, 3, 4}))
    {
        write_bytes(pack() / relative, bytes);
    }

    // The path of the one entry registered under the file name's key.
    static fs::path registered_path(const ReplacementGroup& group, const char* name)
    {
        // The lookup goes by key, not by file name: asking for tex1_8x8_cd_14.dds also finds an
        // entry whose file is tex1_8x8_cd_14.png. With no match the result is an empty path, which
        // fails the caller's comparison.
        const TextureSourceKey key = parsed(name);
        for (const ReplacementRegistration& r : group) {
            if (r.key == ReplacementKey(key))
                return entry(r.key, r.id)->path;
        }
        return {};
    }

    // Sorted, so the tests that use it check which files were registered and not their order in
    // the group.
    static std::vector<std::string> registered_names(const ReplacementGroup& group)
    {
        std::vector<std::string> names;
        for (const ReplacementRegistration& r : group)
            names.push_back(entry(r.key, r.id)->path.filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Polls about once a millisecond for up to 2000 rounds. It returns at once when nothing is
    // outstanding, and it needs running workers, since paused ones would never bring done up to
    // total. A timeout is recorded as a failure, but the test goes on.
    void wait_for_prefetch() const
    {
        for (int i = 0; i < 2000; ++i) {
            const PrefetchStatus s = prefetch_status();
            if (s.done == s.total)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the prefetch did not finish";
    }
};

TEST_F(PackDirectory, TheFirstFileOfAKeyInFoldedPathOrderIsRegistered)
{
    file("a/tex1_8x8_ab_14.dds");
    file("B/tex1_8x8_ab_14.png");
    file("tex1_8x8_cd_14.dds");
    file("sub/tex1_8x8_cd_14.png");
    // Z and z are two folders only on a file system that tells case apart; elsewhere the second
    // write would land on the first file.
    file("Z/tex1_8x8_ef_14.png");
    file("z/tex1_8x8_ef_14.png");
    const ReplacementGroup group = load_replacement_directory(pack(), {});
    // Six files share three keys, so each key has one winner and one file that is dropped.
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(registered_path(group, "tex1_8x8_ab_14.dds"), pack() / "a/tex1_8x8_ab_14.dds")
        << "a sorts before B when case is ignored";
    EXPECT_EQ(registered_path(group, "tex1_8x8_cd_14.dds"), pack() / "sub/tex1_8x8_cd_14.png")
        << "the folder sub sorts before the file tex1_...";
    EXPECT_EQ(registered_path(group, "tex1_8x8_ef_14.dds"), pack() / "Z/tex1_8x8_ef_14.png")
        << "equal when folded: the exact bytes decide";
    EXPECT_EQ(registry().sourceEntryCount, 3u);
    EXPECT_TRUE(log.contains("Loaded 3 texture replacement registrations from " + pack().string()));
}

TEST(PackCandidates, CompareFoldedThenExactlyThenByLength)
{
    // The path is left empty, so the component list alone decides the comparison.
    auto c = [](std::vector<std::string> components) { return ReplacementCandidate{{}, std::move(components)}; };
    struct Case {
        const char* name;
        ReplacementCandidate first, second;
    };
    // The underscore row fixes the direction of folding: '_' (0x5F) comes before 'a' (0x61) but
    // after 'A' (0x41), so tex1_ goes before TEX1A only when letters fold to lower case. In the
    // exact-bytes row 'A' (0x41) precedes 'a' (0x61).
    const Case kCases[] = {
        {"folded letters", c({"a"}), c({"B"})},
        {"a prefix goes first", c({"ab"}), c({"ABC"})},
        {"equal folded, exact bytes", c({"AB"}), c({"ab"})},
        {"fewer components", c({"x"}), c({"x", "a"})},
        {"the first difference decides", c({"a", "z"}), c({"b", "a"})},
        {"underscore before folded letters", c({"tex1_"}), c({"TEX1A"})},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(compare_replacement_candidates(k.first, k.second));
        // The reverse must be false as well, otherwise two candidates would each claim to come
        // first and a sort could not rely on the order.
        EXPECT_FALSE(compare_replacement_candidates(k.second, k.first));
    }
    EXPECT_FALSE(compare_replacement_candidates(c({"a"}), c({"a"})));
}

TEST_F(PackDirectory, DumpsMipLevelsAndOtherFilesAreSkipped)
{
    const fs::path cache = pack() / "cache";
    // Held in a named string because the config is given its c_str() pointer, which has to stay
    // valid while the folder is loaded.
    const std::string cachePath = cache.string();
    g_config.cache_path = cachePath.c_str();
    g_config.dump_textures = true;
    file("tex1_8x8_01_14.dds");
    file("tex1_8x8_01_14_mip1.dds");
    // Covers two things at once: a level number with two digits and an extension in upper case.
    file("tex1_8x8_02_14_mip12.PNG");
    file("readme.txt");
    file("tex1_8x8_04_14.jpg");
    file("cache/texture_dumps/tex1_8x8_05_14.dds");
    // The dump folder is recognised without regard to case, and the folders below it are left out
    // too.
    file("CACHE/Texture_Dumps/deeper/tex1_8x8_06_14.dds");
    // Only texture_dumps is closed to the walk; the rest of the cache folder is searched like any
    // other.
    file("cache/elsewhere/tex1_8x8_07_14.dds");
    file("tex1_8x8_08_14.dDs");
    file("notakey.png");
    const ReplacementGroup group = load_replacement_directory(pack(), {});
    EXPECT_EQ(registered_names(group), (std::vector<std::string>{"tex1_8x8_01_14.dds", "tex1_8x8_07_14.dds",
                                                                  "tex1_8x8_08_14.dDs"}));
    EXPECT_TRUE(fs::is_directory(cache / "texture_dumps"));
}

TEST_F(PackDirectory, EmptyAndMissingFolders)
{
    // An empty path ends the call before anything is logged, unlike a missing folder, which is
    // created and reported with a count of zero.
    EXPECT_TRUE(load_replacement_directory({}, {}).empty());
    EXPECT_TRUE(log.lines().empty());

    // Two levels are missing, so the parent has to be created along with the folder.
    const fs::path missing = scratch.path() / "new" / "pack";
    EXPECT_TRUE(load_replacement_directory(missing, {}).empty());
    EXPECT_TRUE(fs::is_directory(missing));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "Loaded 0 texture replacement registrations from " + missing.string());
    EXPECT_EQ(log.lines()[0].level, LUMEN_LOG_INFO);
}

TEST_F(PackDirectory, LinksAreFollowedOnlyInsideThePackAndOnce)
{
    // Written first, so that the pack folder exists before links are placed in it.
    file("real/tex1_8x8_01_14.png");
    write_bytes(scratch.path() / "outside" / "tex1_8x8_02_14.png", png_rgba(8, 8, {1, 2, 3, 4}));
    fs::create_directory_symlink(pack() / "real", pack() / "inside");
    fs::create_directory_symlink(scratch.path() / "outside", pack() / "out");
    // A link to a single file is held to the same rule as one to a folder: the target lies outside
    // the pack, so key 03 is absent.
    fs::create_symlink(scratch.path() / "outside" / "tex1_8x8_02_14.png", pack() / "tex1_8x8_03_14.png");
    // The target is inside the pack, so this one counts, and under the link's own name: the
    // expected list has 04 beside 01.
    fs::create_symlink(pack() / "real" / "tex1_8x8_01_14.png", pack() / "tex1_8x8_04_14.png");
    // Leads back to the pack itself; without a record of the folders already entered the walk
    // would not end. The link named up reaches the pack again by way of its parent.
    fs::create_directory_symlink(pack(), pack() / "real" / "loop");
    fs::create_directory_symlink(scratch.path(), pack() / "up");
    fs::create_symlink(pack() / "nothing", pack() / "tex1_8x8_05_14.png");

    const ReplacementGroup group = load_replacement_directory(pack(), {});
    EXPECT_EQ(registered_names(group), (std::vector<std::string>{"tex1_8x8_01_14.png", "tex1_8x8_04_14.png"}));
}

TEST_F(PackDirectory, ReloadReplacesTheGroup)
{
    file("tex1_8x8_01_14.png");
    ReplacementGroup group = load_replacement_directory(pack(), {});
    ASSERT_EQ(group.size(), 1u);
    const u64 first = group[0].id;
    file("tex1_8x8_02_14.png");
    reload_replacement_directory(pack(), group, {});
    ASSERT_EQ(group.size(), 2u);
    // The id from before the reload finds nothing any more, so an id kept across a reload is stale
    // even when its file is unchanged.
    EXPECT_FALSE(entry(group[0].key, first));
    EXPECT_EQ(registry().entriesByKey.size(), 2u);
    EXPECT_EQ(registry().sourceEntryCount, 2u);
}

TEST_F(PackDirectory, PrefetchKeepsSelectedTexturesWithinItsBudget)
{
    file("tex1_8x8_01_14.png");
    file("tex1_8x8_02_14.png");
    file("tex1_8x8_03_14.png", Bytes(10, 0));  // fails to decode
    const ReplacementGroup group = load_replacement_directory(pack(), {});
    ASSERT_EQ(group.size(), 3u);
    gfx::texture_replacement::testing::set_workers_paused(false);

    // The total runs on from call to call, so the checks below use the difference from this
    // starting point.
    const PrefetchStatus before = prefetch_status();
    prefetch_replacements(1 << 20);
    wait_for_prefetch();
    PrefetchStatus status = prefetch_status();
    // The broken file counts towards the total too, otherwise done could not catch up with it.
    // Only the two decoded textures add bytes: 2 * 8 * 8 * 4 = 512.
    EXPECT_EQ(status.total - before.total, 3u);
    EXPECT_EQ(status.bytes, 2u * 8 * 8 * 4);
    EXPECT_FALSE(status.budget_reached);
    const fs::path broken = pack() / "tex1_8x8_03_14.png";
    EXPECT_TRUE(log.contains("texture_replacement: failed to load texture " + broken.string()));
    for (const ReplacementRegistration& r : group) {
        const bool kept = texture::detail::find_prefetched(r.id) != nullptr;
        EXPECT_EQ(kept, r.key != ReplacementKey(parsed("tex1_8x8_03_14.png")));
    }

    // A budget too small for one more: the flag is set, what was kept stays.
    prefetch_replacements(2u * 8 * 8 * 4 + 100);
    wait_for_prefetch();
    status = prefetch_status();
    EXPECT_EQ(status.total - before.total, 6u);
    EXPECT_EQ(status.bytes, 2u * 8 * 8 * 4);
    // The budget is 612 bytes and 512 are held. Another 256 would not fit, but a texture that is
    // loaded again takes the place of its own earlier copy, so the sum stays at 512.
    EXPECT_FALSE(status.budget_reached) << "the same two replace themselves";

    // Emptied first, so that the zero budget meets textures that are not held yet; the first 256
    // bytes already exceed it and nothing is kept.
    clear_prefetched_replacements();
    prefetch_replacements(0);
    wait_for_prefetch();
    status = prefetch_status();
    EXPECT_TRUE(status.budget_reached);
    EXPECT_EQ(status.bytes, 0u);
    EXPECT_EQ(texture::detail::find_prefetched(group[0].id), nullptr);
    prefetch_replacements(1 << 20);
    // Can be read before the loads finish, because 512 bytes cannot reach a budget of 1 MiB.
    EXPECT_FALSE(prefetch_status().budget_reached) << "a new call resets the flag";
    wait_for_prefetch();
}

}  // namespace
