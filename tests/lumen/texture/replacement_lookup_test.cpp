// Lookups on the CPU Vulkan adapter: by address and by source key with its
// two wildcards, what the priority floor hides, entries that cannot be made,
// pack files answered once their load is published or from their thumbnail,
// and the miss report and dump.
#include "lumen/texture/replacement/replacement_lookup.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>

#include "lumen/gx/api/gx_api.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/texture/pack_gpu_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::texture;
using namespace lumen::test;
using gfx::texture_replacement::find_pointer_replacement;
using gfx::texture_replacement::find_source_replacement;
using gfx::texture_replacement::ReplacementMatch;
namespace hooks = gfx::texture_replacement::testing;

// 1024 bytes at file scope, so a span over them, or over a prefix as in the "short" case below,
// stays valid for the whole run. An 8x8 RGBA8 level needs 8 * 8 * 4 = 256 of them.
const Bytes kPixels(16 * 16 * 4, 0x80);

// The default size of 8 differs from the 4x4 guest texture, so a width of 8 in a result proves
// that the replacement was drawn. In RGBA8, a size above 16 would need more bytes than kPixels
// holds.
RawTextureReplacement raw(u32 size = 8, u32 format = GX_TF_RGBA8_PC)
{
    return {kPixels, size, size, 1, format, "raw"};
}

// Serves entries that need a read function to be registered but whose contents don't matter to the
// test.
bool read_nothing(void*, const char*, std::vector<u8>&)
{
    return false;
}

// Folds "no match" into id 0, which is also the id of a refused registration. A match whose
// texture is null still gives its entry's id, so this tells which entry answered, not whether it
// can be drawn.
u64 answered_id(const std::optional<ReplacementMatch>& match)
{
    return match ? match->entry_id : 0;
}

// Gives each test two guest textures, an RGB565 one at 0x1000 and a C8 one at 0x2000 whose palette
// sits at 0x3000. Lookups take them as TexMapState and presence takes them as GXTexObj; both forms
// name the same memory, so they must lead to the same keys.
class Lookup : public PackGpuTest {
protected:
    void SetUp() override
    {
        PackGpuTest::SetUp();
        // An RGB565 texture and a C8 texture with indices 1 to 2 of the palette in slot 3.
        std::vector<u8> texels(32);
        // 4x4 texels of 2 bytes fill the 32 bytes exactly.
        for (u32 i = 0; i < texels.size(); ++i)
            texels[i] = u8(i);
        put(0x1000, texels);
        std::vector<u8> indices(32, 1);
        // 8x4 one-byte indices, all 1 except this 2. The palette range in use is therefore entries
        // 1 to 2, and the key test below relies on that when it hashes the palette by hand.
        indices[9] = 2;
        put(0x2000, indices);
        put(0x3000, std::vector<u8>(32, 0x55));
        // Slot 3 is the slot that c8() and c8_object() name. The state is written directly, so the
        // palette is in place for any key built later in the test.
        gx::g_gxState.tluts[3].data = guest(0x3000);
        gx::g_gxState.tluts[3].entries = 16;
    }

    gx::TexMapState rgb() { return object(guest(0x1000), 4, 4, GX_TF_RGB565); }
    // The last argument is the palette slot. The object holds no palette bytes itself, so its key
    // depends on what slot 3 points to when the key is built.
    gx::TexMapState c8() { return object(guest(0x2000), 8, 4, GX_TF_C8, 0, 3); }

    // The same textures as the GX API's objects, which presence is asked with.
    GXTexObj rgb_object()
    {
        GXTexObj o;
        GXInitTexObj(&o, guest(0x1000), 4, 4, GX_TF_RGB565, GX_CLAMP, GX_CLAMP, false);
        return o;
    }
    GXTexObj c8_object()
    {
        GXTexObj o;
        GXInitTexObjCI(&o, guest(0x2000), 8, 4, GX_TF_C8, GX_CLAMP, GX_CLAMP, false, 3);
        return o;
    }
    // Without a palette object, presence uses the palette in the texture's slot; a given one is
    // used instead of it.
    bool has(const GXTexObj& o, const GXTlutObj* tlut = nullptr) { return lumen::texture::has_replacement(&o, tlut); }

    TextureSourceKey rgbKey() { return gfx::texture_replacement::build_source_key(rgb()); }
    // Swaps the builder's four-character ".dds" ending for ".png". The parser takes both endings
    // and reads the same key from either, so the file still belongs to rgb().
    std::string build_texture_name_png()
    {
        std::string name = gfx::texture_replacement::build_texture_replacement_name(rgbKey());
        return name.replace(name.size() - 4, 4, ".png");
    }

    // Builds the key from the same object that is looked up, as a caller must: the lookup takes
    // the key as an argument next to the texture.
    static u64 find(const gx::TexMapState& o)
    {
        return answered_id(find_source_replacement(o, gfx::texture_replacement::build_source_key(o)));
    }
};

// A pointer key holds the host address of the texel data, so the texture's contents, size and
// format play no part in the registration.
TEST_F(Lookup, PointerKeysAnswerByAddress)
{
    const ReplacementRegistration r = register_replacement(TexturePointerKey{u64(uintptr_t(guest(0x1000)))},
                                                           raw(), {kProgramPriority});
    const std::optional<ReplacementMatch> first = find_pointer_replacement(rgb());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->entry_id, r.id);
    ASSERT_TRUE(first->texture);
    EXPECT_TRUE(first->texture->isReplacement);
    // The guest texture is 4 wide, so 8 can come only from the registered pixels.
    EXPECT_EQ(first->texture->size.width, 8u);
    EXPECT_EQ(find_pointer_replacement(rgb())->texture, first->texture) << "kept in the selected-texture cache";
    EXPECT_FALSE(find_pointer_replacement(c8()));
    EXPECT_FALSE(find_pointer_replacement(gx::TexMapState()));
    // Presence matches on the same data address, so the C8 object at 0x2000 has no replacement.
    EXPECT_TRUE(has(rgb_object()));
    EXPECT_FALSE(has(c8_object()));
}

// Registers one key at a time and asks for both textures. A texture is found by its exact key, by
// its texture hash with any palette, or by any texture hash with its exact palette hash. The two
// wildcards together match nothing.
TEST_F(Lookup, SourceKeysTryTheExactKeyThenTheWildcards)
{
    const TextureSourceKey rgbKey = gfx::texture_replacement::build_source_key(rgb());
    const TextureSourceKey c8Key = gfx::texture_replacement::build_source_key(c8());
    ASSERT_TRUE(c8Key.has_tlut);
    // The lowest index used is 1, so hashing starts 1 * 2 = 2 bytes into the palette. Entries 1 to
    // 2 cover 2 * 2 = 4 bytes, and the seed is 0. Palette entries that no texel uses don't change
    // the key.
    ASSERT_EQ(c8Key.tlut_hash, XXH64(guest(0x3000) + 2, 4, 0));
    // Works on a copy and changes the two hashes alone. Size, format and has_tlut stay, so an
    // RGB565 key given a palette wildcard still says that it has no palette.
    auto with = [](TextureSourceKey k, u64 hash, u64 tlut) {
        k.hash = hash;
        k.tlut_hash = tlut;
        return k;
    };
    struct Case {
        const char* name;
        TextureSourceKey registered;
        bool rgbFound, c8Found;
    };
    // Each row changes the key in one respect, and the two flags say which of the textures must
    // still find it. The last row shows that a matching hash is not enough: the size is part of
    // the key.
    const Case kCases[] = {
        {"the exact RGB565 key", rgbKey, true, false},
        {"the exact C8 key", c8Key, false, true},
        {"C8 with any palette", with(c8Key, c8Key.hash, kAnyPaletteHash), false, true},
        {"RGB565 with 'any palette' is never asked for", with(rgbKey, rgbKey.hash, kAnyPaletteHash), false, false},
        {"any RGB565 texture of its size", with(rgbKey, kAnyTextureHash, 0), true, false},
        {"any C8 texture using that palette range", with(c8Key, kAnyTextureHash, c8Key.tlut_hash), false, true},
        {"any C8 texture with another palette range", with(c8Key, kAnyTextureHash, 0x1234), false, false},
        {"both wildcards", with(c8Key, kAnyTextureHash, kAnyPaletteHash), false, false},
        {"another size", [&] {
             TextureSourceKey k = rgbKey;
             k.width = 8;
             return k;
         }(), false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Lives for one round only. An entry left registered could answer for the next row and
        // hide a failure there.
        const ReplacementRegistration r = register_replacement(c.registered, raw(), {});
        EXPECT_EQ(find(rgb()), c.rgbFound ? r.id : 0u);
        EXPECT_EQ(find(c8()), c.c8Found ? r.id : 0u);
        // Presence must agree with the lookup for every row, wildcards included, though it starts
        // from a GXTexObj.
        EXPECT_EQ(has(rgb_object()), c.rgbFound);
        EXPECT_EQ(has(c8_object()), c.c8Found);
        unregister_replacement(r);
    }

    // The exact key wins over a wildcard; a palette given apart from the GX
    // state takes the slot's place.
    const ReplacementRegistration exact = register_replacement(c8Key, raw(), {});
    // Even kProgramPriority doesn't lift the wildcard over the exact key: priority ranks the
    // entries of one key, and the exact key is asked first.
    register_replacement(with(c8Key, c8Key.hash, kAnyPaletteHash), raw(), {kProgramPriority});
    EXPECT_EQ(find(c8()), exact.id);
    // Bytes of 0x66 instead of 0x55 give another palette hash, so the exact C8 key no longer fits
    // and the entry for any palette has to answer.
    put(0x3100, std::vector<u8>(32, 0x66));
    GXTlutObj otherPalette;
    GXInitTlutObj(&otherPalette, guest(0x3100), GX_TL_RGB5A3, 16);
    const GXTexObj indexed = c8_object();
    EXPECT_NE(gfx::texture_replacement::build_source_key(gx::tex_obj(&indexed), gx::tlut_obj(&otherPalette)), c8Key);
    EXPECT_TRUE(has(c8_object(), &otherPalette)) << "through the any-palette key";
    // The table's entries are gone by now and the two that remain are C8 keys, so an RGB565
    // texture finds nothing, whatever palette comes with it.
    EXPECT_FALSE(has(rgb_object(), &otherPalette));
    EXPECT_FALSE(lumen::texture::has_replacement(nullptr, nullptr));
}

// The texture unit computes the keys of the textures it resolves on its
// own; they must be the keys the GX API's objects give.
TEST_F(Lookup, TheTextureUnitAsksWithTheKeysOfTheApiObjects)
{
    // Static so that the lambda below can reach it without a capture. It outlives the test body,
    // hence the clear before use.
    static std::vector<TextureSourceKey> s_asked;
    s_asked.clear();
    gx::texture::ReplacementLookups lookups = gx::texture::no_replacements();
    // Nothing is registered in this test, so the hook itself has to ask for keys.
    lookups.should_build_source_key = [] { return true; };
    // Records the key and reports a miss, so resolving goes on without a replacement.
    lookups.find_source_replacement = [](const gx::TexMapState&, const TextureSourceKey& key) {
        s_asked.push_back(key);
        return std::optional<ReplacementMatch>();
    };
    gx::texture::set_replacement_lookups(lookups);
    gx::g_gxState.texMaps[0] = rgb();
    gx::g_gxState.texMaps[1] = c8();
    // Bits 0 and 1 of the mask select the two texture maps set above, and their keys arrive in
    // that order.
    gx::resolve_sampled_textures(0x3);
    ASSERT_EQ(s_asked.size(), 2u);
    const GXTexObj plain = rgb_object();
    const GXTexObj indexed = c8_object();
    EXPECT_EQ(s_asked[0], gfx::texture_replacement::build_source_key(gx::tex_obj(&plain)));
    EXPECT_EQ(s_asked[1], gfx::texture_replacement::build_source_key(gx::tex_obj(&indexed)));
    // Rules out that the two C8 keys agree merely because both lack a palette hash.
    EXPECT_NE(s_asked[1].tlut_hash, 0u);
}

// An exact key that has entries ends the search even when the floor hides them all. The wildcard
// answers once the exact key has no entry left.
TEST_F(Lookup, TheFloorHidesAnExactKeyWithoutFallingBackToAWildcard)
{
    const TextureSourceKey key = gfx::texture_replacement::build_source_key(rgb());
    // kPackPriority lies below a floor of 1 and kProgramPriority does not, so the floor hides this
    // entry but not the wildcard.
    register_replacement(key, raw(), {kPackPriority});
    TextureSourceKey any = key;
    any.hash = kAnyTextureHash;
    const ReplacementRegistration wildcard = register_replacement(any, raw(), {kProgramPriority});
    set_replacement_priority_floor(1);
    EXPECT_EQ(find(rgb()), 0u);
    // Asked directly because find() turns a missing match into 0; here the optional itself must be
    // empty.
    EXPECT_FALSE(find_source_replacement(rgb(), key));
    EXPECT_TRUE(has(rgb_object())) << "presence ignores the floor";
    // Lowered before the exact entry goes, so the last check depends on the removal and not on the
    // floor.
    set_replacement_priority_floor(kLowestPriorityFloor);
    // Removes by key. The wildcard is stored under a different key and stays.
    unregister_replacements(ReplacementKey(key));
    EXPECT_EQ(find(rgb()), wildcard.id);
}

// Registration accepts these entries; the failure shows at the first lookup. The match then names
// the entry but has no texture, and the id is kept in failedIds so that later lookups don't try
// again.
TEST_F(Lookup, EntriesThatCannotBeMadeFailOnce)
{
    struct Case {
        const char* name;
        RawTextureReplacement raw;
        bool warns;
    };
    // The limits by number: 6 is no multiple of the 4-texel block; 8 * 8 * 4 = 256 bytes are
    // needed but 100 given; 8x8 has the four levels 8, 4, 2 and 1, not five. Of these the BC1 case
    // alone logs a warning.
    const Case kCases[] = {
        {"a format without a layout", {kPixels, 8, 8, 1, 7, "fmt7"}, false},
        {"BC1 that is no whole blocks", {kPixels, 6, 6, 1, GX_TF_BC1_PC, "odd"}, true},
        {"fewer bytes than the size needs", {std::span(kPixels).first(100), 8, 8, 1, GX_TF_RGBA8_PC, "short"}, false},
        {"more levels than the size has", {kPixels, 8, 8, 5, GX_TF_RGBA8_PC, "levels"}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Makes the warning counts below belong to this case alone.
        log.clear();
        const ReplacementRegistration r = register_replacement(TexturePointerKey{0x4000}, c.raw, {});
        gx::TexMapState o;
        // The same number as in the registered key. A pointer lookup matches on the address, so no
        // texels need to exist there.
        o.data = reinterpret_cast<const u8*>(0x4000);
        std::optional<ReplacementMatch> match = find_pointer_replacement(o);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->entry_id, r.id);
        EXPECT_FALSE(match->texture);
        EXPECT_TRUE(registry().failedIds.contains(r.id));
        EXPECT_EQ(log.count(LUMEN_LOG_WARNING), c.warns ? 1u : 0u);
        match = find_pointer_replacement(o);
        EXPECT_FALSE(match->texture);
        EXPECT_EQ(log.count(LUMEN_LOG_WARNING), c.warns ? 1u : 0u) << "not tried again";
        unregister_replacement(r);
        // The failure mark goes with its entry, so failedIds doesn't collect ids that no longer
        // exist.
        EXPECT_FALSE(registry().failedIds.contains(r.id));
    }
}

TEST_F(Lookup, PackFilesAnswerOnceTheirLoadIsPublished)
{
    // Paused before the directory is loaded, so no load can finish while the loop below checks the
    // waiting state.
    hooks::set_workers_paused(true);
    write_bytes(scratch.path() / build_texture_name_png(), png_rgba(8, 8, {200, 100, 50, 255}));
    const ReplacementGroup group = load_replacement_directory(scratch.path(), {});
    ASSERT_EQ(group.size(), 1u);
    const u64 id = group[0].id;

    // Repeated lookups stand for several frames. The first asks for the load, and the others must
    // find it already queued.
    for (int i = 0; i < 3; ++i) {
        const std::optional<ReplacementMatch> match = find_source_replacement(rgb(), rgbKey());
        ASSERT_TRUE(match);
        EXPECT_EQ(match->entry_id, id);
        EXPECT_FALSE(match->texture) << "still loading";
    }
    hooks::set_workers_paused(false);
    ASSERT_TRUE(hooks::wait_for_completions(id, 1, 5000));
    // Three lookups with one load leave no second completion to wait for, so this wait is expected
    // to run out.
    EXPECT_FALSE(hooks::wait_for_completions(id, 2, 50)) << "queued once";
    // A finished load is not visible to lookups by itself; this call publishes it. That is why the
    // texture is checked only afterwards.
    const gfx::texture_replacement::StreamingStats stats = gfx::texture_replacement::process_streaming();
    EXPECT_EQ(stats.published, 1u);
    EXPECT_EQ(stats.pending_full_loads, 0u);
    const std::optional<ReplacementMatch> match = find_source_replacement(rgb(), rgbKey());
    ASSERT_TRUE(match && match->texture);
    EXPECT_EQ(match->texture->size.width, 8u);
    EXPECT_EQ(match->texture->format, wgpu::TextureFormat::RGBA8Unorm);
    // The same texture object comes back, so a published load is kept and not created per lookup.
    EXPECT_EQ(find_source_replacement(rgb(), rgbKey())->texture, match->texture);
}

// Takes the two loads apart by pausing the workers between them: the thumbnail is read when the
// directory is loaded, the full file once a lookup asks for it.
TEST_F(Lookup, AThumbnailIsDrawnWhileTheFullLoadRuns)
{
    // Counts the 4x4 blocks of nine levels, 256 down to 1. With small levels rounded up to one
    // block that is 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 5463.
    u64 blocks = 0;
    for (u32 level = 0; level < 9; ++level)
        blocks += blocks_of(256 >> level, 256 >> level);
    const Bytes file = dds_file(dds_fields(256, 256, 9, "DXT1"), repeat(bc1_block(0x07E0), blocks));
    write_bytes(scratch.path() / gfx::texture_replacement::build_texture_replacement_name(rgbKey()), file);
    const ReplacementGroup group = load_replacement_directory(scratch.path(), {});
    const u64 id = group.at(0).id;
    // No lookup has been made yet, so this completion is the thumbnail's.
    ASSERT_TRUE(hooks::wait_for_completions(id, 1, 5000));
    // Must come before the first lookup, or the full load could finish early and replace the
    // thumbnail under test.
    hooks::set_workers_paused(true);
    gfx::texture_replacement::process_streaming();

    std::optional<ReplacementMatch> match = find_source_replacement(rgb(), rgbKey());
    ASSERT_TRUE(match && match->texture);
    // The thumbnail is the tail of the file's own mip chain: without the 256 and 128 levels, 64
    // down to 1 leaves seven.
    EXPECT_EQ(match->texture->size.width, 64u);
    EXPECT_EQ(match->texture->mipCount, 7u);
    EXPECT_EQ(find_source_replacement(rgb(), rgbKey())->texture, match->texture) << "the thumbnail is cached";

    hooks::set_workers_paused(false);
    ASSERT_TRUE(hooks::wait_for_completions(id, 1, 5000));
    // Publishing the full load replaces the cached thumbnail, so the next lookup gets all nine
    // levels.
    EXPECT_EQ(gfx::texture_replacement::process_streaming().published, 1u);
    match = find_source_replacement(rgb(), rgbKey());
    ASSERT_TRUE(match && match->texture);
    EXPECT_EQ(match->texture->size.width, 256u);
    EXPECT_EQ(match->texture->mipCount, 9u);
}

// A miss while dumping is on writes the texture to disk and warns with the registered keys that
// come near. Both happen once per key.
TEST_F(Lookup, AMissIsReportedAndDumpedOnce)
{
    const std::string cache = scratch.path().string();
    // The config holds a bare pointer into the local string, which therefore has to live until the
    // last lookup.
    g_config.cache_path = cache.c_str();
    g_config.dump_textures = true;
    // 16x16 RGB5A3, one texel red (5-5-5), the rest black.
    std::vector<u8> texels(512, 0);
    // Sets the high byte of each big-endian texel, giving 0x8000: the top bit selects opaque 5-5-5
    // and the colour bits are zero.
    for (u32 i = 0; i < texels.size(); i += 2)
        texels[i] = 0x80;
    // 0xFC00 is the top bit plus five set red bits.
    texels[0] = 0xFC;
    put(0x5000, texels);
    const gx::TexMapState missed = object(guest(0x5000), 16, 16, GX_TF_RGB5A3);
    const TextureSourceKey key = gfx::texture_replacement::build_source_key(missed);
    EXPECT_TRUE(gfx::texture_replacement::should_build_source_key()) << "dumping asks for keys";

    // Near keys of the same format, each with its reason; another format is no candidate.
    TextureSourceKey sameSize = key;
    sameSize.hash = 1;
    // Registered as a virtual file so that its candidate line has a path to show. The raw entry
    // below has none, and its line ends in an empty "path=".
    const ReplacementRegistration file = register_virtual_replacement(
        "packs/" + gfx::texture_replacement::build_texture_replacement_name(sameSize), {read_nothing}, {});
    TextureSourceKey sameHash = key;
    // Keeps the hash but halves the height, so the hash is the reason this key is listed.
    sameHash.height = 8;
    register_replacement(sameHash, raw(), {});
    TextureSourceKey otherFormat = key;
    otherFormat.format = GX_TF_RGB565;
    register_replacement(otherFormat, raw(), {});

    EXPECT_FALSE(find_source_replacement(missed, key));
    using gfx::texture_replacement::format_source_key_for_log;
    EXPECT_TRUE(log.contains("texture_replacement: missing runtime key " + format_source_key_for_log(key)));
    EXPECT_TRUE(log.contains("texture_replacement: candidate (same dimensions) " + format_source_key_for_log(sameSize) +
                             " path=packs/" + gfx::texture_replacement::build_texture_replacement_name(sameSize)));
    EXPECT_TRUE(log.contains("texture_replacement: candidate (same texture hash) " +
                             format_source_key_for_log(sameHash) + " path="));
    // One line for the missing key and two for the candidates; the RGB565 entry adds none.
    EXPECT_EQ(log.count(LUMEN_LOG_WARNING), 3u);
    (void)file;

    const std::filesystem::path dump =
        scratch.path() / "texture_dumps" / gfx::texture_replacement::build_texture_replacement_name(key);
    ASSERT_TRUE(std::filesystem::exists(dump));
    // A 128-byte DDS header and 16 * 16 * 4 = 1024 bytes of RGBA8.
    EXPECT_EQ(std::filesystem::file_size(dump), 1152u);
    std::ifstream in(dump, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first two texels after the header: the red one, then a black one, both opaque.
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + 136), (Bytes{255, 0, 0, 255, 0, 0, 0, 255}));

    // Log and file are both removed, so a second report or dump of the same key would show.
    log.clear();
    std::filesystem::remove(dump);
    EXPECT_FALSE(find_source_replacement(missed, key));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(dump)) << "once per key";

    // Beyond eight candidates the rest are counted.
    for (u64 i = 2; i < 11; ++i) {
        TextureSourceKey near = key;
        near.hash = i;
        register_replacement(near, raw(), {});
    }
    // New texels give a new hash and so a key that has not been reported yet.
    put(0x5000, std::vector<u8>(512, 0x81));
    const TextureSourceKey other = gfx::texture_replacement::build_source_key(missed);
    EXPECT_FALSE(find_source_replacement(missed, other));
    // Eleven entries share the format: the two from above and the nine with hashes 2 to 10. That
    // makes one line for the missing key, eight candidates and one line counting the other 3.
    EXPECT_EQ(log.count(LUMEN_LOG_WARNING), 1u + 8 + 1);
    EXPECT_TRUE(log.contains("texture_replacement: omitted 3 additional candidate(s) for missing key " +
                             format_source_key_for_log(other)));
}

// Building a source key means hashing texels, so it is asked for only when a source entry exists
// or dumping is on.
TEST_F(Lookup, WithoutSourceEntriesOrDumpsNothingIsAsked)
{
    EXPECT_FALSE(gfx::texture_replacement::should_build_source_key());
    // Pointer entries are found by address and need no hash, so they don't turn key building on.
    register_replacement(TexturePointerKey{0x1234}, raw(), {});
    EXPECT_FALSE(gfx::texture_replacement::should_build_source_key());
    const TextureSourceKey key = gfx::texture_replacement::build_source_key(rgb());
    EXPECT_FALSE(find_source_replacement(rgb(), key));
    register_replacement(key, raw(), {});
    EXPECT_TRUE(gfx::texture_replacement::should_build_source_key());
    EXPECT_TRUE(log.lines().empty()) << "a miss without dumping logs nothing";
}

}  // namespace
