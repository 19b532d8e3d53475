// Replacement keys built from GX texture objects in a guest-memory arena:
// the base level's hash and size, and the hash of the palette range the
// texture uses, checked against XXH64 of the bytes themselves.
#include "lumen/texture/replacement/replacement_key.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "lumen/gx/api/gx_api.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/gx_texture_format.h"

namespace {

using namespace lumen;
using namespace lumen::gfx::texture_replacement;
using lumen::texture::TextureSourceKey;

// The arena stands in for guest memory, and the GX state is a global. Both are reset before and
// after each test, so that no palette slot or pointer into a destroyed arena carries over.
class ReplacementKey : public testing::Test {
protected:
    void SetUp() override
    {
        gx::texture::set_guest_memory(m_arena);
        gx::g_gxState = gx::GXState();
    }
    void TearDown() override
    {
        gx::texture::set_guest_memory({});
        gx::g_gxState = gx::GXState();
    }

    // Neither this nor put checks the range; offsets and sizes must stay within the 64 KiB arena.
    u8* at(u64 offset) { return m_arena.data() + offset; }
    void put(u64 offset, const std::vector<u8>& bytes) { std::memcpy(at(offset), bytes.data(), bytes.size()); }

    static gx::TexMapState object(const u8* data, u32 width, u32 height, u32 format, u32 tlut = 0)
    {
        gx::TexMapState o;
        // Width minus one sits in bits 0 to 9, height minus one in bits 10 to 19 and the format
        // from bit 20 up. A 4x4 texture gives 3 | 3 << 10 = 0xC03 below the format, and a side can
        // be at most 1024.
        o.image0 = (width - 1) | (height - 1) << 10 | format << 20;
        o.data = data;
        o.tlut = tlut;
        return o;
    }

    std::vector<u8> m_arena = std::vector<u8>(1 << 16);
};

TEST_F(ReplacementKey, BaseLevelSizeFollowsTheFormat)
{
    struct Case {
        const char* name;
        u32 width, height, format;
        u32 expected;
    };
    // Sizes are rounded up to whole blocks or tiles. BC1 at 5x3 takes 2x1 blocks of 8 bytes, 16 in
    // all; I4 at 9x8 takes two 8x8 tiles of 32 bytes, 64 in all; CMPR at 16x16 takes four such
    // tiles, 128. The linear host formats are simply 15 texels times 1, 2 or 4 bytes.
    const Case kCases[] = {
        {"R8 host format", 5, 3, GX_TF_R8_PC, 15},
        {"RG8 host format", 5, 3, GX_TF_RG8_PC, 30},
        {"RGBA8 host format", 5, 3, GX_TF_RGBA8_PC, 60},
        {"BC1 host format in whole blocks", 5, 3, GX_TF_BC1_PC, 16},
        {"I4 in 8x8 tiles", 9, 8, GX_TF_I4, 64},
        {"RGBA8 in 4x4 tiles of 64 bytes", 4, 4, GX_TF_RGBA8, 64},
        {"CMPR", 16, 16, GX_TF_CMPR, 128},
        {"C14X2", 4, 4, GX_TF_C14X2, 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gx::TexMapState o;
        // Set through the separate fields instead of the packed image word, which stays zero here.
        o.width = c.width;
        o.height = c.height;
        o.format = c.format;
        EXPECT_EQ(texture_base_level_size(o), c.expected);
    }
    EXPECT_EQ(texture_base_level_size(gx::TexMapState()), 0u) << "nothing set";
}

TEST_F(ReplacementKey, SourceKeyHashesTheBaseLevelAsStored)
{
    // 4x4 texels of two bytes are 32 bytes, exactly one tile, so the hash must end right before
    // 0x1020.
    std::vector<u8> bytes(32);
    for (u32 i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(i * 7);
    put(0x1000, bytes);
    // Another level follows the base; it is not part of the key.
    put(0x1020, std::vector<u8>(8, 0xEE));

    const TextureSourceKey key = build_source_key(object(at(0x1000), 4, 4, GX_TF_RGB565));
    EXPECT_EQ(key.hash, XXH64(bytes.data(), bytes.size(), 0));
    EXPECT_EQ(key.width, 4u);
    EXPECT_EQ(key.height, 4u);
    EXPECT_EQ(key.format, u32(GX_TF_RGB565));
    EXPECT_FALSE(key.has_tlut);
    EXPECT_EQ(key.tlut_hash, 0u);

    // The image word says 64x64 I8, but the separate fields win: 8x4 in RGB565 is two tiles, 64
    // bytes. The hash therefore also covers the bytes after the first tile.
    gx::TexMapState overridden = object(at(0x1000), 64, 64, GX_TF_I8);
    overridden.width = 8;
    overridden.height = 4;
    overridden.format = GX_TF_RGB565;
    const TextureSourceKey fromOverrides = build_source_key(overridden);
    EXPECT_EQ(fromOverrides.width, 8u);
    EXPECT_EQ(fromOverrides.format, u32(GX_TF_RGB565));
    EXPECT_EQ(fromOverrides.hash, XXH64(at(0x1000), 64, 0));
}

TEST_F(ReplacementKey, UnreadableTexturesHashAsZero)
{
    struct Case {
        const char* name;
        gx::TexMapState object;
    };
    const Case kCases[] = {
        {"an address below 0x10000", object(reinterpret_cast<const u8*>(0x8000), 4, 4, GX_TF_RGB565)},
        {"bytes past guest memory", object(at(m_arena.size() - 16), 4, 4, GX_TF_RGB565)},
        {"no image word", [] {
             gx::TexMapState o;
             o.format = GX_TF_RGB565;
             return o;
         }()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_source_key(c.object).hash, 0u);
    }
}

TEST_F(ReplacementKey, PaletteHashCoversTheIndicesUsed)
{
    // C8, 8x4: one tile; indices 3 to 5.
    std::vector<u8> indices(32, 4);
    // All other indices are 4, so these two alone set the limits of the range. Entries 3 to 5 take
    // two bytes each, which makes 6 bytes starting at offset 6.
    indices[7] = 3;
    indices[30] = 5;
    put(0x1000, indices);
    std::vector<u8> palette(32);
    for (u32 i = 0; i < palette.size(); ++i)
        palette[i] = u8(0x40 + i);
    put(0x2000, palette);

    const gx::TexMapState c8 = object(at(0x1000), 8, 4, GX_TF_C8, 2);
    ASSERT_EQ(compute_referenced_tlut_hash(c8, palette), XXH64(palette.data() + 6, 6, 0));
    // Twelve bytes just hold entries 0 to 5, so the palette may end right after the largest index
    // used.
    EXPECT_EQ(compute_referenced_tlut_hash(c8, std::span(palette).first(12)), XXH64(palette.data() + 6, 6, 0));
    EXPECT_FALSE(compute_referenced_tlut_hash(c8, std::span(palette).first(11))) << "index 5 needs 12 bytes";
    EXPECT_FALSE(compute_referenced_tlut_hash(c8, {}));
    // A format without indices has no palette range, so the result is empty even though a palette
    // is given.
    EXPECT_FALSE(compute_referenced_tlut_hash(object(at(0x1000), 8, 4, GX_TF_I8), palette));

    // Through the GX state's palette slot; a palette that differs only
    // outside the range gives the same key.
    gx::g_gxState.tluts[2].data = at(0x2000);
    gx::g_gxState.tluts[2].entries = 16;
    const TextureSourceKey first = build_source_key(c8);
    EXPECT_TRUE(first.has_tlut);
    EXPECT_EQ(first.tlut_hash, XXH64(palette.data() + 6, 6, 0));
    // Byte 0 belongs to entry 0 and byte 12 to entry 6, on either side of the hashed bytes 6 to
    // 11.
    at(0x2000)[0] ^= 0xFF;
    at(0x2000)[12] ^= 0xFF;
    EXPECT_EQ(build_source_key(c8), first);
    // The first byte of entry 3, the lowest one used, so this change has to show.
    at(0x2000)[6] ^= 0xFF;
    EXPECT_NE(build_source_key(c8).tlut_hash, first.tlut_hash);

    gx::g_gxState.tluts[2].entries = 5;
    EXPECT_EQ(build_source_key(c8).tlut_hash, 0u) << "five entries hold 10 bytes";
    gx::g_gxState.tluts[2].entries = 16;
    gx::TexMapState badSlot = c8;
    // A slot number that cannot be used leaves the palette hash at zero; the key itself is still
    // built.
    badSlot.tlut = 20;
    EXPECT_EQ(build_source_key(badSlot).tlut_hash, 0u);
}

TEST_F(ReplacementKey, IndexFormatsReadTheirIndices)
{
    // 32768 entries, enough for every 14-bit index. It is passed directly as a span, since it
    // would fill the whole arena.
    std::vector<u8> palette(0x8000 * 2);
    for (u32 i = 0; i < palette.size(); ++i)
        palette[i] = u8(i * 13 + 1);
    struct Case {
        const char* name;
        u32 format, width, height;
        std::vector<u8> texels;
        u32 smallest, largest;
    };
    // Every nibble is 7 except the pair 2 and 12, so reading only the high or only the low nibbles
    // would miss one end. Entries 2 to 12 are 22 bytes from offset 4.
    std::vector<u8> c4(32, 0x77);
    c4[3] = 0x2C;  // both nibbles count
    std::vector<u8> c14(32, 0);
    for (u32 i = 0; i < 32; i += 2) {
        c14[i] = 0xC0;  // the top two bits are not index bits
        c14[i + 1] = 0x09;
    }
    // One word of 0x3FFF among words of 0xC009, high byte first. With the top two bits masked off,
    // those read as 9, so the range is 9 to 16383; unmasked they would be 49161, beyond the
    // palette.
    c14[0] = 0x3F;
    c14[1] = 0xFF;
    const Case kCases[] = {
        {"C4 nibbles", GX_TF_C4, 8, 8, c4, 2, 12},
        {"C14X2 words", GX_TF_C14X2, 4, 4, c14, 9, 0x3FFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        put(0x1000, c.texels);
        const gx::TexMapState o = object(at(0x1000), c.width, c.height, c.format);
        EXPECT_EQ(compute_referenced_tlut_hash(o, palette),
                  XXH64(palette.data() + c.smallest * 2, (c.largest - c.smallest + 1) * 2, 0));
    }
}

TEST_F(ReplacementKey, GxApiObjectsGiveTheKeysOfTheirTextures)
{
    put(0x1000, std::vector<u8>(32, 0x5A));
    GXTexObj plain;
    GXInitTexObj(&plain, at(0x1000), 4, 4, GX_TF_RGB5A3, GX_CLAMP, GX_CLAMP, false);
    // The name carries the size, the hash as 16 hex digits padded with zeros, and the format
    // number, which is 5 for RGB5A3.
    EXPECT_EQ(build_texture_replacement_name(gx::tex_obj(&plain)),
              fmt::format("tex1_4x4_{:016x}_5.dds", XXH64(at(0x1000), 32, 0)));
    EXPECT_EQ(texture_base_level_size(gx::tex_obj(&plain)), 32u);

    // A colour-index object: its palette from its slot in the GX state, or
    // from a palette object given with it.
    std::vector<u8> indices(32, 1);
    // The indices used are 1 and 2, so the hash covers 4 palette bytes from offset 2.
    indices[5] = 2;
    put(0x2000, indices);
    std::vector<u8> palette(32);
    for (u32 i = 0; i < palette.size(); ++i)
        palette[i] = u8(i + 1);
    put(0x3000, palette);
    put(0x3100, std::vector<u8>(32, 9));
    GXTexObj indexed;
    GXInitTexObjCI(&indexed, at(0x2000), 8, 4, GX_TF_C8, GX_CLAMP, GX_CLAMP, false, 4);
    // The slot is filled in directly; its number matches the last argument given to
    // GXInitTexObjCI.
    gx::g_gxState.tluts[4].data = at(0x3000);
    gx::g_gxState.tluts[4].entries = 16;
    const TextureSourceKey fromSlot = build_source_key(gx::tex_obj(&indexed));
    EXPECT_EQ(fromSlot.tlut_hash, XXH64(palette.data() + 2, 4, 0));
    EXPECT_EQ(fromSlot, build_source_key(object(at(0x2000), 8, 4, GX_TF_C8, 4))) << "the decoder's texture map";
    GXTlutObj other;
    GXInitTlutObj(&other, at(0x3100), GX_TL_RGB565, 16);
    // Slot 4 still holds the first palette, so this also shows that a palette passed along takes
    // precedence over the slot.
    EXPECT_EQ(build_source_key(gx::tex_obj(&indexed), gx::tlut_obj(&other)).tlut_hash, XXH64(at(0x3100) + 2, 4, 0));
    // The third way in, with the palette as plain bytes, must agree with the slot's result.
    EXPECT_EQ(compute_referenced_tlut_hash(gx::tex_obj(&indexed), palette), fromSlot.tlut_hash);
}

}  // namespace
