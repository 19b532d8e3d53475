// Texture resolution and its caches: object, content, source-key, palette
// and copy caches, invalidation, the frame upkeep and the guest-memory bounds.
#include "lumen/texture/texture_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "lumen/gx/command_processor.h"
#include "lumen/gx/sink.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/texture_cache_state.h"
#include "tests/lumen/gx_stream.h"
#include "tests/lumen/texture/texture_fixture.h"

namespace {

using namespace lumen::gx;
namespace gfx = lumen::gfx;
namespace test = lumen::test;
using gfx::texture_replacement::ReplacementMatch;
using lumen::texture::TextureSourceKey;
namespace detail = lumen::gx::texture::detail;

// A texture object as the decoder leaves it after a load: size and format
// in the image word, no overrides.
TexMapState object(const u8* data, u32 width, u32 height, u32 format, u32 id, u32 version = 0, u32 mips = 1)
{
    TexMapState o;
    // Width less one sits in bits 0 to 9, height less one from bit 10 and the format from bit 20.
    // An 8 x 4 GX_TF_I8 texture gives 7 | 3 << 10 | 1 << 20, which is 0x100C07.
    o.image0 = (width - 1) | (height - 1) << 10 | format << 20;
    o.data = data;
    o.id = id;
    o.version = version;
    // With one level neither the flag nor the maximum LOD is set. Otherwise the LOD goes in from
    // bit 8 in sixteenths: two levels are LOD 1, so 16 << 8, or 0x1000.
    if (mips > 1) {
        o.flags = kTexMapMipmap;
        o.mode1 = (mips - 1) * 16 << 8;
    }
    return o;
}

// Entries are two bytes each, so `data` must point at 2 * `entries` bytes. The id is what the
// palette records are kept under, as the object's id is for textures.
TlutState palette(const u8* data, u16 entries, u32 format, u32 id, u32 version = 0)
{
    TlutState t;
    t.data = data;
    t.entries = entries;
    t.format = format;
    t.id = id;
    t.version = version;
    return t;
}

const TextureStats& stats()
{
    return texture_stats();
}

// What the replacement lookups were asked.
struct Lookups {
    // In the order of the lookups, so a test can tell its textures apart by position.
    std::vector<TextureSourceKey> sourceKeys;
    // Empty means there is no replacement. A match with a null texture means that one exists but
    // is still loading.
    std::optional<ReplacementMatch> answer;
};
// At namespace scope because the lookup lambdas capture nothing.
Lookups s_lookups;

// Call this before resolving anything and before setting an answer, since it clears both the
// recorded keys and the answer. The lookups it does not set stay as no_replacements() gives them.
void want_source_keys()
{
    s_lookups = {};
    texture::ReplacementLookups lookups = texture::no_replacements();
    lookups.should_build_source_key = [] { return true; };
    lookups.find_source_replacement = [](const TexMapState&, const TextureSourceKey& key) {
        s_lookups.sourceKeys.push_back(key);
        return s_lookups.answer;
    };
    texture::set_replacement_lookups(lookups);
}

// Filled by the backend hook that TextureCache installs, and emptied before each test.
std::vector<gfx::tex_palette_conv::ConvRequest> s_paletteConversions;

// The fixture swaps one backend entry, the queueing of palette conversions, for a recorder. Tests
// can then count the conversions and look at their sources and targets, while none of them runs on
// a GPU.
class TextureCache : public test::TextureTest {
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        s_paletteConversions.clear();
        // Copied after the base set-up and changed in one place, so the rest of the backend stays
        // as that set-up left it.
        gfx::TextureBackend backend = gfx::texture_backend();
        backend.queue_palette_conv = [](gfx::tex_palette_conv::ConvRequest&& r) {
            s_paletteConversions.push_back(std::move(r));
        };
        gfx::set_texture_backend(backend);
    }

    // `maps` is a bit mask of texture maps: 1 stands for map 0 and 2 for map 1.
    static void draw(u8 maps = 1) { resolve_sampled_textures(maps); }
    static const BoundTexture& binding(u32 map = 0) { return g_gxState.boundTextures[map]; }
};

TEST_F(TextureCache, EqualContentsShareOneTexture)
{
    put(0x1000, std::vector<u8>(32, 0x40));
    put(0x2000, std::vector<u8>(32, 0x40));
    // The two objects differ in id and address, so nothing but the contents can bring them
    // together. Both 32-byte sources are hashed, 64 bytes in all, but the 4 x 4 RGBA8 result is
    // uploaded once.
    const auto a = texture::resolve_static_texture(object(guest(0x1000), 4, 4, GX_TF_RGB565, 1));
    const auto b = texture::resolve_static_texture(object(guest(0x2000), 4, 4, GX_TF_RGB565, 2));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(stats().contentMisses, 1u);
    EXPECT_EQ(stats().contentHits, 1u);
    EXPECT_EQ(stats().bytesHashed, 64u);
    EXPECT_EQ(stats().bytesUploaded, 4u * 4 * 4);

    // One changed byte is enough for a new texture. The id is new too, so that no object record
    // can answer in place of the hash.
    guest(0x2000)[5] = 0x41;
    const auto c = texture::resolve_static_texture(object(guest(0x2000), 4, 4, GX_TF_RGB565, 3));
    EXPECT_NE(c, a);
    const auto d = texture::resolve_static_texture(object(guest(0x1000), 4, 4, GX_TF_RGB565, 4, 0, 2));
    EXPECT_NE(d, a) << "another level count is another content";
}

TEST_F(TextureCache, ObjectCacheHitsUntilTheRevisionChanges)
{
    put(0x1000, std::vector<u8>(32, 0x40));
    const TexMapState first = object(guest(0x1000), 8, 4, GX_TF_I8, 7, 1);
    const auto a = texture::resolve_static_texture(first);
    // The same id and version come straight from the object record. That is why bytesHashed stays
    // at 32, the size of one 8 x 4 I8 block.
    const auto b = texture::resolve_static_texture(first);
    EXPECT_EQ(a, b);
    EXPECT_EQ(stats().objectHits, 1u);
    EXPECT_EQ(stats().bytesHashed, 32u);

    // The cache does not notice this write by itself. The raised version in the next call is what
    // makes it hash the data again and reach 64 bytes.
    guest(0x1000)[0] = 0x41;
    const auto c = texture::resolve_static_texture(object(guest(0x1000), 8, 4, GX_TF_I8, 7, 2));
    EXPECT_NE(c, a);
    EXPECT_EQ(stats().bytesHashed, 64u);

    // Id 0 is never kept per object, but its contents are.
    const TexMapState anonymous = object(guest(0x1000), 8, 4, GX_TF_I8, 0);
    EXPECT_EQ(texture::resolve_static_texture(anonymous), c);
    EXPECT_EQ(texture::resolve_static_texture(anonymous), c);
    // Unchanged since the first half of the test: both anonymous calls were answered by content,
    // which gives the two content hits.
    EXPECT_EQ(stats().objectHits, 1u);
    EXPECT_EQ(stats().contentHits, 2u);
}

TEST_F(TextureCache, SourceKeysOfSolidSmallTexturesAreNotLookedUp)
{
    want_source_keys();
    put(0x1000, std::vector<u8>(64, 0x33));
    // 64 bytes of one value: no key reaches the lookup.
    texture::resolve_static_texture(object(guest(0x1000), 8, 8, GX_TF_I8, 1));
    EXPECT_TRUE(s_lookups.sourceKeys.empty());
    // 16 x 8 takes 128 bytes, the 64 written above and the 64 after them. This one is looked up,
    // and the hash below covers all 128.
    texture::resolve_static_texture(object(guest(0x1000), 16, 8, GX_TF_I8, 2));
    ASSERT_EQ(s_lookups.sourceKeys.size(), 1u);
    const TextureSourceKey& key = s_lookups.sourceKeys[0];
    EXPECT_EQ(key.width, 16u);
    EXPECT_EQ(key.height, 8u);
    EXPECT_EQ(key.format, u32(GX_TF_I8));
    EXPECT_FALSE(key.has_tlut);
    EXPECT_EQ(key.hash, XXH64(guest(0x1000), 128, 0));
    // Zero stands for the missing palette, in step with has_tlut.
    EXPECT_EQ(key.tlut_hash, 0u);
}

TEST_F(TextureCache, SameBytesAtAnotherSizeOrFormatMakeAnotherSourceKey)
{
    want_source_keys();
    put(0x1000, std::vector<u8>(128, 0x10));
    // One odd byte keeps the data from being solid, so that the rule for small solid textures has
    // no part here.
    guest(0x1000)[3] = 0x99;
    // All three take 128 bytes from one address and so hash alike. Size and format have to keep
    // their keys apart.
    texture::resolve_static_texture(object(guest(0x1000), 16, 8, GX_TF_I8, 1));
    texture::resolve_static_texture(object(guest(0x1000), 8, 16, GX_TF_I8, 2));
    texture::resolve_static_texture(object(guest(0x1000), 16, 8, GX_TF_IA4, 3));
    ASSERT_EQ(s_lookups.sourceKeys.size(), 3u);
    EXPECT_EQ(s_lookups.sourceKeys[1].width, 8u);
    EXPECT_EQ(s_lookups.sourceKeys[1].height, 16u);
    EXPECT_EQ(s_lookups.sourceKeys[2].format, u32(GX_TF_IA4));
}

TEST_F(TextureCache, PaletteRangeOfTheIndicesUsedGoesIntoTheSourceKey)
{
    want_source_keys();
    std::vector<u8> indices(32, 4);
    // The indices in use run from 3 to 5. At two bytes an entry that is palette bytes 6 to 11, so
    // six bytes from offset 6 are hashed.
    indices[0] = 3;
    indices[31] = 5;
    put(0x1000, indices);
    std::vector<u8> entries(32);
    // The 32 values all differ, so a hash taken over the wrong range would not match by chance.
    for (u32 i = 0; i < entries.size(); ++i)
        entries[i] = u8(i * 7);
    put(0x2000, entries);

    texture::resolve_static_palette_texture(object(guest(0x1000), 8, 4, GX_TF_C8, 1),
                                            palette(guest(0x2000), 16, GX_TL_RGB565, 9));
    // The same texels with a palette of five entries, whose last index is 4. The key still goes to
    // the lookup, with a palette hash of zero.
    texture::resolve_static_palette_texture(object(guest(0x1000), 8, 4, GX_TF_C8, 2),
                                            palette(guest(0x2000), 5, GX_TL_RGB565, 10));
    ASSERT_EQ(s_lookups.sourceKeys.size(), 2u);
    EXPECT_TRUE(s_lookups.sourceKeys[0].has_tlut);
    EXPECT_EQ(s_lookups.sourceKeys[0].tlut_hash, XXH64(guest(0x2000) + 6, 6, 0)) << "palette bytes 6 to 11";
    EXPECT_EQ(s_lookups.sourceKeys[1].tlut_hash, 0u) << "five entries do not hold index 5";

    // C14X2 keeps fourteen bits of each index: 0xC005 is index 5.
    std::vector<u8> wide(32, 0);
    wide[0] = 0xC0;
    wide[1] = 0x05;
    put(0x3000, wide);
    // The other fifteen indices are 0, so the range is 0 to 5 and the hash covers twelve bytes
    // from the start of the palette. With the top two bits kept, 0xC005 would lie far past the
    // sixteen entries.
    texture::resolve_static_palette_texture(object(guest(0x3000), 4, 4, GX_TF_C14X2, 3),
                                            palette(guest(0x2000), 16, GX_TL_RGB565, 9));
    EXPECT_EQ(s_lookups.sourceKeys.back().tlut_hash, XXH64(guest(0x2000), 12, 0)) << "indices 0 to 5";
}

TEST_F(TextureCache, SourceKeyCacheIsEmptiedAtItsLimit)
{
    want_source_keys();
    // A replacement answers every lookup, so no texture is made.
    s_lookups.answer = ReplacementMatch{gfx::new_static_texture_2d(1, 1, 1, gfx::kRawTextureFormat,
                                                                   std::vector<u8>(4), false, "pack"),
                                        1};
    // One step more than the limit. The cache fills up exactly, and the last key finds it full,
    // empties it and is then its one entry.
    for (u32 i = 0; i <= detail::kSourceKeyCacheLimit; ++i) {
        // The addresses repeat after 4096 steps of 32 bytes, which keeps the loop inside a small
        // part of guest memory. Writing the counter into the first four bytes still gives every
        // step contents of its own.
        u8* data = guest(0x1000 + 32 * (i % 4096));
        std::memcpy(data, &i, 4);
        // Id 0 leaves no object record, so each call gets as far as the source key.
        texture::resolve_static_texture(object(data, 16, 8, GX_TF_I8, 0));
        if (i + 1 == detail::kSourceKeyCacheLimit) {
            EXPECT_EQ(detail::state().sourceKeys.size(), detail::kSourceKeyCacheLimit);
        }
    }
    EXPECT_EQ(detail::state().sourceKeys.size(), 1u);
    EXPECT_EQ(stats().replacementHits, detail::kSourceKeyCacheLimit + 1);
    // The replacement is found before the content cache is asked, so nothing is converted.
    EXPECT_EQ(stats().contentMisses, 0u);
}

TEST_F(TextureCache, ContentCacheEvictsLeastRecentlyUsedOverItsBudget)
{
    // The default budget, checked before the override so that the end of the test can show it
    // restored.
    EXPECT_EQ(detail::state().content.limits().maxBytes, 128u << 20);
    texture::set_content_cache_budget_for_testing(2 * 64);  // two 4x4 RGBA8 textures
    for (u32 i = 0; i < 3; ++i)
        put(0x1000 + 32 * i, std::vector<u8>(32, u8(i + 1)));
    // Id 0 again, so that every call goes through the content cache and counts as a use there. A 4
    // x 4 IA8 source of 32 bytes becomes 64 bytes of RGBA8.
    auto resolve = [&](u32 i) {
        return texture::resolve_static_texture(object(guest(0x1000 + 32 * i), 4, 4, GX_TF_IA8, 0));
    };
    const auto first = resolve(0);
    resolve(1);
    EXPECT_EQ(resolve(0), first);  // now the most recently used
    // The third texture would make 192 bytes against 128. Texture 1 is now the one unused for
    // longest and has to go.
    resolve(2);
    EXPECT_EQ(stats().contentEvictions, 1u);
    EXPECT_EQ(stats().contentEntries, 2u);
    EXPECT_EQ(stats().contentBytes, 128u);
    EXPECT_EQ(resolve(0), first) << "the second, not the first, was evicted";
    // One miss for each of the three contents. The repeated calls for the first texture were all
    // hits.
    EXPECT_EQ(stats().contentMisses, 3u);

    put(0x2000, std::vector<u8>(128, 0));
    resolve(0);
    // 8 x 8 in RGBA8 is 256 bytes, twice the whole budget. The caller still gets its texture, and
    // the two entries already there are not pushed out for it.
    const auto large = texture::resolve_static_texture(object(guest(0x2000), 8, 8, GX_TF_IA8, 0));
    EXPECT_TRUE(large);
    EXPECT_EQ(stats().contentEntries, 2u) << "a texture over the budget is made but not kept";

    // Shutdown also undoes the budget set for testing, so the small limit does not reach later
    // tests.
    texture::shutdown();
    EXPECT_EQ(detail::state().content.limits().maxBytes, 128u << 20);
}

TEST_F(TextureCache, BindingsStayValidUntilTheGenerationMoves)
{
    put(0x1000, std::vector<u8>(32, 0x40));
    g_gxState.texMaps[0] = object(guest(0x1000), 4, 4, GX_TF_RGB5A3, 5);
    draw();
    const auto bound = binding().texture;
    ASSERT_TRUE(bound);
    EXPECT_EQ(binding().key.format, u32(GX_TF_RGB5A3));
    EXPECT_EQ(binding().generation, texture::current_bind_generation());

    // The generation has not moved, so this draw stops at the binding and does not get as far as
    // the object cache.
    draw();
    EXPECT_EQ(stats().objectHits, 0u) << "a valid binding is kept without a lookup";

    const u64 generation = texture::current_bind_generation();
    // Each of the three calls raises the generation by one, even with no draw in between, which
    // gives the + 3 below.
    texture::invalidate_bindings();
    texture::invalidate_bindings();
    clear_static_texture_cache();
    draw();
    EXPECT_EQ(binding().generation, generation + 3);
    EXPECT_EQ(binding().texture, bound);
    EXPECT_EQ(stats().contentHits, 1u) << "re-hashed after the clear, found by content";
    EXPECT_EQ(stats().contentMisses, 1u);

    // A map without data binds nothing as RGBA8.
    g_gxState.texMaps[1] = object(nullptr, 4, 4, GX_TF_RGB5A3, 6);
    // Mask 2 resolves map 1 alone.
    draw(2);
    EXPECT_FALSE(binding(1).texture);
    EXPECT_EQ(binding(1).key.format, u32(GX_TF_RGBA8));

    texture::shutdown();
    EXPECT_EQ(texture::frame_count(), 0u);
    // Shutdown sets the frame count back to 0 but the generation to 1.
    EXPECT_EQ(texture::current_bind_generation(), 1u);
}

TEST_F(TextureCache, ReplacementsBindInTheirFormatAndReplaceWhenReady)
{
    s_lookups = {};
    texture::ReplacementLookups lookups = texture::no_replacements();
    // This lookup gets the texture object and no source key, so the test needs no hashing of keys.
    lookups.find_pointer_replacement = [](const TexMapState&) { return s_lookups.answer; };
    texture::set_replacement_lookups(lookups);
    put(0x1000, std::vector<u8>(32, 0x40));
    g_gxState.texMaps[0] = object(guest(0x1000), 4, 4, GX_TF_RGB565, 5);

    // While the replacement has an id but no texture, the guest's own texture is bound and no
    // replacement hit is counted.
    s_lookups.answer = ReplacementMatch{nullptr, 77};  // still loading
    draw();
    const auto console = binding().texture;
    ASSERT_TRUE(console);
    EXPECT_EQ(stats().replacementHits, 0u);

    // 2 x 2 against the guest's 4 x 4, and a different object, so the comparison after the draw
    // cannot confuse the two.
    const auto pack = gfx::new_static_texture_2d(2, 2, 1, gfx::kRawTextureFormat, std::vector<u8>(16), false, "pack");
    s_lookups.answer = ReplacementMatch{pack, 77};
    // Both calls come before the draw, because a binding of the current generation would be kept
    // without asking the lookup again.
    texture::invalidate_replacement(77);
    texture::invalidate_bindings();
    draw();
    EXPECT_EQ(binding().texture, pack);
    // The format follows the texture that is bound, not the RGB565 of the guest's object.
    EXPECT_EQ(binding().key.format, u32(GX_TF_RGBA8_PC));
    EXPECT_EQ(stats().replacementHits, 1u);
}

TEST_F(TextureCache, PalettesResolveOnTheCpuAndEvictionDropsTheirTextures)
{
    // Each byte 0x01 holds the C4 indices 0 and 1, so both palette entries are used: 0xF800, red,
    // and 0x07E0, green.
    put(0x1000, std::vector<u8>(32, 0x01));
    put(0x2000, {0xF8, 0x00, 0x07, 0xE0});
    g_gxState.texMaps[0] = object(guest(0x1000), 8, 8, GX_TF_C4, 5);
    g_gxState.texMaps[0].tlut = 3;
    g_gxState.tluts[3] = palette(guest(0x2000), 2, GX_TL_RGB565, 9);
    draw();
    const auto first = binding().texture;
    ASSERT_TRUE(first);
    // The palette has been applied on the CPU, so the binding reports host RGBA8 and not C4.
    EXPECT_EQ(binding().key.format, u32(GX_TF_RGBA8_PC));
    // The palette's record lists the objects made with it. This is the link by which an eviction
    // of palette 9 reaches object 5.
    EXPECT_EQ(detail::state().tluts.at(9).dependents.count(5), 1u);

    // Evicting the palette drops the object's record and every binding.
    evict_tlut_object(9);
    EXPECT_EQ(detail::state().objects.count(5), 0u);
    EXPECT_NE(g_gxState.tluts[3].flags & kSlotStale, 0);
    draw();
    EXPECT_EQ(binding().texture, first) << "found again by content";
    EXPECT_EQ(detail::state().objects.count(5), 0u) << "a stale palette is not stored";

    // Evicting a texture object marks it stale without invalidating.
    g_gxState.tluts[3].flags = 0;
    texture::invalidate_bindings();
    draw();
    ASSERT_EQ(detail::state().objects.count(5), 1u);
    const u64 generation = texture::current_bind_generation();
    evict_texture_object(5);
    // The generation must stay put, so bindings made from the object remain valid. The stale flag
    // and the missing record are the traces of the eviction.
    EXPECT_EQ(texture::current_bind_generation(), generation);
    EXPECT_NE(g_gxState.texMaps[0].flags & kSlotStale, 0);
    EXPECT_EQ(detail::state().objects.count(5), 0u);

    g_gxState.texMaps[0].tlut = 20;
    texture::invalidate_bindings();
    draw();
    EXPECT_FALSE(binding().texture) << "palette slot 20 does not exist";
}

TEST_F(TextureCache, ColourIndexCopiesConvertOnTheGpuOncePerNewCopy)
{
    put(0x2000, {0xF8, 0x00, 0x07, 0xE0});
    const GXState::CopyTextureKey key{reinterpret_cast<uintptr_t>(guest(0x1000)), 16, 16, GX_TF_I8};
    // This puts an I8 copy at the address which the C8 object below reads. Its texels exist on the
    // GPU, so the palette has to be applied there and not on the CPU.
    texture::resolve_copy_texture(key);
    g_gxState.texMaps[0] = object(guest(0x1000), 16, 16, GX_TF_C8, 0);
    g_gxState.texMaps[0].tlut = 2;
    g_gxState.tluts[2] = palette(guest(0x2000), 2, GX_TL_RGB565, 9);

    draw();
    ASSERT_EQ(s_paletteConversions.size(), 1u);
    EXPECT_EQ(s_paletteConversions[0].variant, 1);
    // The conversion reads the copy itself and writes the texture that the draw binds.
    EXPECT_EQ(s_paletteConversions[0].source, g_gxState.copyTextures.at(key.destination).texture);
    EXPECT_EQ(s_paletteConversions[0].target, binding().texture);
    EXPECT_EQ(binding().key.format, u32(GX_TF_RGBA8));
    // The palette is a texture one texel wide for each entry, here two.
    EXPECT_EQ(s_paletteConversions[0].palette->size.width, 2u);

    // The bindings are dropped so that the draw has to resolve again. It finds the earlier
    // conversion, since the copy is the same one.
    texture::invalidate_bindings();
    draw();
    EXPECT_EQ(s_paletteConversions.size(), 1u) << "no new copy, no new conversion";

    // No invalidate_bindings() follows: the new copy alone has to make the next draw convert
    // again.
    texture::resolve_copy_texture(key);  // the EFB is copied there again
    draw();
    EXPECT_EQ(s_paletteConversions.size(), 2u);

    evict_copy_texture(key.destination);
    // Conversions are kept in the record of the palette they used, so evicting a copy has to reach
    // into the palette records.
    EXPECT_TRUE(detail::state().tluts.at(9).dynamicPalettes.empty()) << "conversions of the copy go with it";
    EXPECT_EQ(stats().copyRetirements, 1u);
}

TEST_F(TextureCache, CopiesArePinnedWhileTheirAddressRefersToThem)
{
    const u64 address = reinterpret_cast<uintptr_t>(guest(0x1000));
    // Both keys share an address, and an address can refer to one copy at a time.
    const GXState::CopyTextureKey big{address, 64, 48, GX_TF_RGBA8};
    const GXState::CopyTextureKey small{address, 32, 24, GX_TF_RGBA8};

    const auto a = texture::resolve_copy_texture(big);
    const auto b = texture::resolve_copy_texture(big);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.copyGeneration, 1u);
    // Every call stands for a new copy and raises the generation, also when the texture itself is
    // reused.
    EXPECT_EQ(b.copyGeneration, 2u);
    EXPECT_EQ(stats().copyCreations, 1u);
    EXPECT_EQ(stats().copyHits, 1u);
    // 64 * 48 * 4 is 12288 bytes. Pinned copies are counted here and not in copyEntries or
    // copyBytes.
    EXPECT_EQ(stats().copyPinnedBytes, 64u * 48 * 4);

    // The small copy takes over the address. The big one moves to the unpinned side with its 12288
    // bytes, where the budget applies.
    texture::resolve_copy_texture(small);
    EXPECT_EQ(stats().copyEntries, 1u) << "the first copy is unpinned but cached";
    EXPECT_EQ(stats().copyBytes, 64u * 48 * 4);
    // The two change places again: the big copy returns with its texture and a generation counted
    // on from 2, and the small one is now the unpinned entry.
    const auto again = texture::resolve_copy_texture(big);
    EXPECT_EQ(again.texture, a.texture);
    EXPECT_EQ(again.copyGeneration, 3u);
    EXPECT_EQ(stats().copyPinnedBytes, 64u * 48 * 4);

    // One byte holds no copy, so the unpinned small one is dropped inside this call, without
    // waiting for a sweep.
    texture::set_copy_cache_budget_for_testing(1);
    EXPECT_EQ(stats().copyEntries, 0u) << "unpinned copies go at once";
    EXPECT_EQ(g_gxState.copyTextures.at(address).texture, a.texture) << "pinned ones stay";
    texture::shutdown();
    EXPECT_EQ(detail::state().copies.limits().maxBytes, 64u << 20);
    // Pins do not outlive a shutdown, although the budget could not remove them.
    EXPECT_TRUE(g_gxState.copyTextures.empty());
}

TEST_F(TextureCache, UnusedCopiesAgeOutOnTheSweep)
{
    const u64 address = reinterpret_cast<uintptr_t>(guest(0x1000));
    const GXState::CopyTextureKey old{address, 8, 8, GX_TF_RGBA8};
    const GXState::CopyTextureKey recent{address + 0x100, 8, 8, GX_TF_RGBA8};
    // The same address as `old` in another size. Resolving it is what unpins `old`, since pinned
    // copies do not age out.
    const GXState::CopyTextureKey current{address, 4, 4, GX_TF_RGBA8};
    texture::resolve_copy_texture(old);
    texture::resolve_copy_texture(current);  // unpins `old`, used at cache frame 0
    for (u32 frame = 1; frame <= 16; ++frame)
        texture::end_frame();
    texture::resolve_copy_texture(recent);
    texture::resolve_copy_texture({address + 0x100, 4, 4, GX_TF_RGBA8});  // unpins `recent`, used at 16
    for (u32 frame = 17; frame <= 47; ++frame)
        texture::end_frame();
    // The two are `old` and `recent`; the two 4 x 4 copies are pinned and not counted. `old` was
    // 32 frames old at the sweep on frame 32 and stayed, just as `recent` does on frame 48.
    EXPECT_EQ(stats().copyEntries, 2u) << "no sweep between frames 32 and 48";
    texture::end_frame();  // frame 48: `old` is 48 frames old, `recent` 32
    EXPECT_EQ(stats().copyEntries, 1u);
    EXPECT_EQ(stats().copyRetirements, 1u);
}

TEST_F(TextureCache, ObjectRecordsAgeOutAfterSixHundredFrames)
{
    put(0x1000, std::vector<u8>(32, 0x40));
    const TexMapState o = object(guest(0x1000), 4, 4, GX_TF_RGB565, 5);
    texture::resolve_static_texture(o);
    // The record was last used at frame 0. An age of 600 is still within the limit, and the one
    // frame after it is not.
    for (u32 frame = 0; frame < 600; ++frame)
        texture::end_frame();
    EXPECT_EQ(detail::state().objects.count(5), 1u) << "last used 600 frames ago";
    texture::end_frame();
    EXPECT_EQ(detail::state().objects.count(5), 0u) << "601";
    EXPECT_EQ(texture::frame_count(), 601u);
    EXPECT_EQ(stats().contentEntries, 1u) << "the content stays";
}

TEST_F(TextureCache, TexturesReachingOutsideGuestMemoryAreRefused)
{
    struct Case {
        const char* name;
        // Counted in bytes from the start of guest memory.
        u64 offset;
        u32 width, height, format, mips;
        bool readable;
    };
    // An RGBA8 block is 64 bytes. At kArenaSize - 64 one block fits exactly, while a second level
    // needs another whole block and passes the end. The huge texture starts at 0 and is refused
    // for its 4 MiB alone.
    const Case kCases[] = {
        {"the last block", kArenaSize - 64, 4, 4, GX_TF_RGBA8, 1, true},
        {"one block past the end", kArenaSize - 32, 4, 4, GX_TF_RGBA8, 1, false},
        {"levels past the end", kArenaSize - 64, 4, 4, GX_TF_RGBA8, 2, false},
        {"a huge texture", 0, 1024, 1024, GX_TF_RGBA8, 1, false},
        {"a format without a layout", 0, 4, 4, 7, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count below sees the warnings of this one alone.
        log.clear();
        // Id 0 keeps a result from one case from answering for another.
        const TexMapState o = object(guest(c.offset), c.width, c.height, c.format, 0, 0, c.mips);
        EXPECT_EQ(texture::resolve_static_texture(o) != nullptr, c.readable);
        EXPECT_EQ(log.count(LUMEN_LOG_WARNING), c.readable ? 0u : 1u);
    }
    // The log holds the messages of the last case, the format without a layout.
    EXPECT_TRUE(log.contains("not drawn"));

    // A palette past the end refuses the palette texture.
    put(0x1000, std::vector<u8>(32, 0));
    // Two entries need four bytes and just two are left. The texture uses index 0 alone, so it is
    // the palette's full size that is checked and not the part in use.
    EXPECT_FALSE(texture::resolve_static_palette_texture(object(guest(0x1000), 8, 4, GX_TF_C8, 0),
                                                         palette(guest(kArenaSize - 2), 2, GX_TL_IA8, 0)));
}

TEST_F(TextureCache, TheDecodersEvictionsAndPaletteChangesReachTheCaches)
{
    Sink sink = default_sink();
    // Connected and installed before the stream runs, because the commands reach the texture
    // caches through the sink.
    texture::connect_sink(sink);
    set_sink(sink);
    put(0x1000, std::vector<u8>(32, 0x40));
    g_gxState.texMaps[0] = object(guest(0x1000), 4, 4, GX_TF_RGB565, 5);
    g_gxState.texMaps[0].format = 0xFFFFFFFF;
    draw();
    texture::resolve_copy_texture({reinterpret_cast<uintptr_t>(guest(0x8000)), 8, 8, GX_TF_RGBA8});
    // Taken after the draw and the copy, so that the difference below comes from the three
    // commands alone.
    const u64 generation = texture::current_bind_generation();

    test::GxStream stream;
    // The first command evicts object 5, the second the copy at 0x8000, and the third loads a
    // palette.
    stream.ext(0x0032).put32(5);
    stream.ext(0x0034).put_pointer(guest(0x8000));
    stream.ext(0x0031).put8(0).put_pointer(guest(0x2000)).put32(GX_TL_RGB565).put16(2).put32(9).put32(1);
    fifo::process(stream.data(), stream.size());
    // The default sink is put back at once, so the connected one serves this stream alone.
    set_sink(default_sink());

    EXPECT_EQ(detail::state().objects.count(5), 0u);
    EXPECT_NE(g_gxState.texMaps[0].flags & kSlotStale, 0);
    EXPECT_TRUE(g_gxState.copyTextures.empty());
    // Evicting the texture object adds nothing to the generation, so three commands give two
    // steps.
    EXPECT_EQ(texture::current_bind_generation(), generation + 2) << "the copy eviction and the palette change";
}

TEST_F(TextureCache, LevelCountIsHeldToTheFullChain)
{
    // The four levels take 128 + 32 + 32 + 32 = 224 bytes, all inside the data written here.
    put(0x1000, std::vector<u8>(256, 0x40));
    // Maximum LOD 15 on an 8 x 8 texture: four levels exist.
    TexMapState o = object(guest(0x1000), 8, 8, GX_TF_RGB565, 0);
    o.flags = kTexMapMipmap;
    // 0xF0 is 240 sixteenths, so LOD 15, which would be sixteen levels. The chain 8, 4, 2, 1 ends
    // after four, and the count is cut to that.
    o.mode1 = 0xF0 << 8;
    const auto texture = texture::resolve_static_texture(o);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->mipCount, 4u);
}

}  // namespace
