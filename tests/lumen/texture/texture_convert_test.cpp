// The console's texture and palette formats decoded from hand-made tiles.
#include "lumen/texture/texture_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "lumen/texture/texture_backend.h"

namespace {

using namespace lumen::gfx;
using lumen::gx::texture::texture_source_size;
using Rgba = std::array<u8, 4>;
using Bytes = std::vector<u8>;

// The index counts texels of four bytes from the start of the output. Levels follow one another
// without gaps, so a texel of level 1 is reached by adding the texel count of level 0.
Rgba texel(const ConvertedTexture& t, u64 index)
{
    const u8* p = t.data.data() + index * 4;
    return {p[0], p[1], p[2], p[3]};
}

u16 index_at(const ConvertedTexture& t, u64 index)
{
    u16 v;
    // Copied out and not read through a cast pointer, because the data is a plain byte array. The
    // index is in host byte order, unlike the big-endian source.
    std::memcpy(&v, t.data.data() + index * 2, 2);
    return v;
}

// A source of `size` zero bytes with some bytes set.
Bytes bytes(u64 size, std::initializer_list<std::pair<u64, u8>> set)
{
    Bytes b(size, 0);
    // Offsets must lie below `size`, as they are not checked. When one is given twice, the later
    // value stays.
    for (const auto& [at, value] : set)
        b[at] = value;
    return b;
}

// Sets the device's abilities for the life of the object and puts the previous backend back at the
// end of the scope, also when a failed assertion leaves the test early.
class DeviceCapabilities {
public:
    DeviceCapabilities(bool swizzles, bool bc)
    {
        TextureBackend backend = m_saved;
        backend.componentSwizzles = swizzles;
        backend.bcTextures = bc;
        set_texture_backend(backend);
    }
    ~DeviceCapabilities() { set_texture_backend(m_saved); }

private:
    // Initialized before the constructor's body runs, so it holds the backend as it was before the
    // change.
    TextureBackend m_saved = texture_backend();
};

TEST(TextureConvert, ColourFormatsGiveTheirRgba)
{
    struct Case {
        const char* name;
        u32 format;
        u32 width, height;
        // Bytes in the console's tile order. In the RGBA8 case texel 5 is column 1 of row 1, the
        // sixth of its block: alpha and red are at 5 * 2 = 10 and 11, green and blue 32 bytes
        // later at 42 and 43.
        Bytes source;
        u64 texel;  // row-major index in the output
        Rgba expected;
    };
    // Short channels are widened so that their maximum becomes 255. I4 gives 1 * 17 = 17 and 15 *
    // 17 = 255. RGB565 0x8410 has red 16, which becomes 128 + 4 = 132, and green 32, which becomes
    // 128 + 2 = 130. RGB5A3 0x3A5C has its top bit clear, so it holds alpha 3 of 7, which is 109,
    // and the nibbles A, 5 and C as 170, 85 and 204. With the top bit set the texel is opaque with
    // five bits a channel.
    const Case kCases[] = {
        {"I4 high nibble is the left texel", GX_TF_I4, 8, 8, bytes(32, {{0, 0x1F}}), 0, {17, 17, 17, 17}},
        {"I4 low nibble", GX_TF_I4, 8, 8, bytes(32, {{0, 0x1F}}), 1, {255, 255, 255, 255}},
        {"I4 second row", GX_TF_I4, 8, 8, bytes(32, {{4, 0x80}}), 8, {136, 136, 136, 136}},
        {"I8", GX_TF_I8, 8, 4, bytes(32, {{13, 0x80}}), 13, {128, 128, 128, 128}},
        {"IA4 alpha high, intensity low", GX_TF_IA4, 8, 4, bytes(32, {{0, 0x3C}}), 0, {204, 204, 204, 51}},
        {"IA8 alpha first", GX_TF_IA8, 4, 4, bytes(32, {{0, 0x80}, {1, 0xFF}}), 0, {255, 255, 255, 128}},
        {"RGB565 red", GX_TF_RGB565, 4, 4, bytes(32, {{0, 0xF8}}), 0, {255, 0, 0, 255}},
        {"RGB565 green", GX_TF_RGB565, 4, 4, bytes(32, {{2, 0x07}, {3, 0xE0}}), 1, {0, 255, 0, 255}},
        {"RGB565 mid grey", GX_TF_RGB565, 4, 4, bytes(32, {{0, 0x84}, {1, 0x10}}), 0, {132, 130, 132, 255}},
        {"RGB5A3 4-4-4 with alpha 7", GX_TF_RGB5A3, 4, 4, bytes(32, {{0, 0x7F}, {1, 0xFF}}), 0, {255, 255, 255, 255}},
        {"RGB5A3 5-5-5 black", GX_TF_RGB5A3, 4, 4, bytes(32, {{0, 0x80}}), 0, {0, 0, 0, 255}},
        {"RGB5A3 4-4-4 with alpha 3", GX_TF_RGB5A3, 4, 4, bytes(32, {{0, 0x3A}, {1, 0x5C}}), 0, {170, 85, 204, 109}},
        {"RGB5A3 5-5-5 red", GX_TF_RGB5A3, 4, 4, bytes(32, {{0, 0xFC}}), 0, {255, 0, 0, 255}},
        {"RGBA8 alpha-red then green-blue", GX_TF_RGBA8, 4, 4,
         bytes(64, {{10, 0x40}, {11, 0x11}, {42, 0x22}, {43, 0x33}}), 5, {0x11, 0x22, 0x33, 0x40}},
        {"RGBA8 1x1 reads a whole block", GX_TF_RGBA8, 1, 1, bytes(64, {{0, 1}, {1, 2}, {32, 3}, {33, 4}}), 0,
         {2, 3, 4, 1}},
        {"blocks left to right", GX_TF_I8, 16, 4, bytes(64, {{32, 0x55}}), 8, {0x55, 0x55, 0x55, 0x55}},
        {"blocks then rows of blocks", GX_TF_IA8, 8, 8, bytes(128, {{64, 0xFF}, {65, 0x10}}), 32,
         {0x10, 0x10, 0x10, 0xFF}},
        {"texels outside the level are dropped", GX_TF_I8, 6, 4, bytes(32, {{8, 0x77}}), 6, {0x77, 0x77, 0x77, 0x77}},
    };
    // The last cases trace the tiles. In IA8 at 8 x 8, byte 64 starts the third block, which lies
    // at row 4, so output texel 4 * 8 = 32. In I8 at 6 x 4, byte 8 starts row 1 of a block eight
    // wide, but the output row has six texels, so it lands at 6.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ConvertedTexture t = convert_texture(c.format, c.width, c.height, 1, c.source);
        EXPECT_EQ(t.format, wgpu::TextureFormat::RGBA8Unorm);
        // An ASSERT, because texel() reads without a bounds check.
        ASSERT_EQ(t.data.size(), u64(c.width) * c.height * 4);
        EXPECT_EQ(texel(t, c.texel), c.expected);
        EXPECT_FALSE(t.hasArbitraryMips);
    }
}

// CMPR sub-blocks: c0, c1 (big-endian RGB565), then a byte per row with the
// leftmost texel in the top two bits.
TEST(TextureConvert, CmprSelectsFourOrThreeColours)
{
    struct Case {
        const char* name;
        // Compared as whole 16-bit numbers, and their order chooses the mode of the sub-block.
        u16 c0, c1;
        Rgba expected[4];
    };
    // With c0 = red and c1 = blue, the third colour has red 255 * 5 / 8 = 159 and blue 255 * 3 / 8
    // = 95, both rounded down, and the fourth has them swapped. In the three-colour mode the third
    // is the average, 255 / 2 = 127, and the fourth repeats it with alpha 0.
    const Case kCases[] = {
        {"c0 > c1: four opaque colours at 5:3 and 3:5",
         0xF800,
         0x001F,
         {{255, 0, 0, 255}, {0, 0, 255, 255}, {159, 0, 95, 255}, {95, 0, 159, 255}}},
        {"c0 = c1: three colours, the fourth the third's colour with alpha 0",
         0x001F,
         0x001F,
         {{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 0}}},
        {"c0 < c1: average, then transparent",
         0x001F,
         0xF800,
         {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {127, 0, 127, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A CMPR block holds four sub-blocks of eight bytes. This test fills the first, which
        // covers texels 0 to 3 of the top row.
        Bytes block(32, 0);
        block[0] = c.c0 >> 8;
        block[1] = c.c0 & 0xFF;
        block[2] = c.c1 >> 8;
        block[3] = c.c1 & 0xFF;
        block[4] = 0x1B;  // row 0: colours 0, 1, 2, 3
        const ConvertedTexture t = convert_texture(GX_TF_CMPR, 8, 8, 1, block);
        for (u32 x = 0; x < 4; ++x)
            EXPECT_EQ(texel(t, x), c.expected[x]) << "texel " << x;
    }
}

TEST(TextureConvert, CmprSubBlocksRunTopLeftTopRightBottomLeftBottomRight)
{
    Bytes block(32, 0);
    const u8 colours[4][2] = {{0xF8, 0x00}, {0x07, 0xE0}, {0x00, 0x1F}, {0xFF, 0xFF}};
    for (u32 sub = 0; sub < 4; ++sub) {
        // Both end colours are equal and the selector bytes stay 0, so each sub-block is one flat
        // colour and shows where it was placed.
        block[8 * sub] = block[8 * sub + 2] = colours[sub][0];
        block[8 * sub + 1] = block[8 * sub + 3] = colours[sub][1];
    }
    const ConvertedTexture t = convert_texture(GX_TF_CMPR, 8, 8, 1, block);
    EXPECT_EQ(texel(t, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(texel(t, 4), (Rgba{0, 255, 0, 255}));
    // Row 4, column 0 is the first texel of the third sub-block. The last check, at row 7, column
    // 7, is the far corner of the fourth.
    EXPECT_EQ(texel(t, 4 * 8), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(texel(t, 7 * 8 + 7), (Rgba{255, 255, 255, 255}));

    // A 4 x 4 level reads the whole block and uses its top-left sub-block.
    const ConvertedTexture small = convert_texture(GX_TF_CMPR, 4, 4, 1, block);
    ASSERT_EQ(small.data.size(), 64u);
    EXPECT_EQ(texel(small, 3 * 4 + 3), (Rgba{255, 0, 0, 255}));
}

TEST(TextureConvert, ColourIndexFormatsGiveSixteenBitIndices)
{
    struct Case {
        const char* name;
        u32 format;
        u32 width, height;
        Bytes source;
        u64 texel;
        u16 expected;
    };
    // Indices come out as they are, not widened as intensities would be: the nibble 0xA stays 10.
    // In C14X2 the mask is 0x3FFF, so 0xC005 becomes 5, and the largest index, 0x3FFF, still fits
    // a signed 16-bit texel.
    const Case kCases[] = {
        {"C4 high nibble first", GX_TF_C4, 8, 8, bytes(32, {{0, 0xA5}}), 0, 0xA},
        {"C4 low nibble", GX_TF_C4, 8, 8, bytes(32, {{0, 0xA5}}), 1, 0x5},
        {"C8", GX_TF_C8, 8, 4, bytes(32, {{3, 0xC3}}), 3, 0xC3},
        {"C14X2 drops the top two bits", GX_TF_C14X2, 4, 4, bytes(32, {{0, 0xC0}, {1, 0x05}}), 0, 0x0005},
        {"C14X2 keeps fourteen bits", GX_TF_C14X2, 4, 4, bytes(32, {{2, 0x3F}, {3, 0xFF}}), 1, 0x3FFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ConvertedTexture t = convert_texture(c.format, c.width, c.height, 1, c.source);
        EXPECT_EQ(t.format, wgpu::TextureFormat::R16Sint);
        // Two bytes for each texel, where the colour formats give four.
        ASSERT_EQ(t.data.size(), u64(c.width) * c.height * 2);
        EXPECT_EQ(index_at(t, c.texel), c.expected);
    }
}

TEST(TextureConvert, LevelsFollowOneAnotherInWholeBlocks)
{
    // 8 x 8 I8: level 0 is two 8 x 4 blocks, level 1 (4 x 4) one block of
    // which the left four columns are kept, level 2 (2 x 2) one more block.
    Bytes source = bytes(128, {{64 + 3 * 8 + 3, 0x44}, {64 + 4, 0x99}, {96 + 8 + 1, 0x22}});
    // Level 1 starts at byte 64 and its block is eight texels wide, so 64 + 3 * 8 + 3 is its texel
    // (3, 3), while 64 + 4 is in column 4, outside the level. Level 2 starts at byte 96, and 96 +
    // 8 + 1 is its texel (1, 1).
    const ConvertedTexture t = convert_texture(GX_TF_I8, 8, 8, 3, source);
    // The output is packed without the padding of the blocks: 64, 16 and 4 texels of four bytes.
    ASSERT_EQ(t.data.size(), (64u + 16 + 4) * 4);
    EXPECT_EQ(texel(t, 64 + 3 * 4 + 3)[0], 0x44);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NE(texel(t, 64 + i)[0], 0x99) << "texel " << i << " of level 1 is outside the level";
    // Skips the 64 and 16 texels of the larger levels, then one row of two and one column.
    EXPECT_EQ(texel(t, 64 + 16 + 2 + 1)[0], 0x22);
}

TEST(TextureConvert, HostFormatsPassThroughWhereTheDeviceSamplesThem)
{
    struct Case {
        const char* name;
        u32 format;
        // Swizzles let an R8 or RG8 texture be sampled as intensity or as intensity and alpha.
        // Without them the channels have to be spread into RGBA8 on the CPU.
        bool swizzles, bc;
        wgpu::TextureFormat format_out;
        bool converted;
    };
    const Case kCases[] = {
        {"R8 with swizzles", GX_TF_R8_PC, true, false, wgpu::TextureFormat::R8Unorm, false},
        {"R8 without", GX_TF_R8_PC, false, false, wgpu::TextureFormat::RGBA8Unorm, true},
        {"RG8 with swizzles", GX_TF_RG8_PC, true, false, wgpu::TextureFormat::RG8Unorm, false},
        {"RG8 without", GX_TF_RG8_PC, false, false, wgpu::TextureFormat::RGBA8Unorm, true},
        {"RGBA8 always", GX_TF_RGBA8_PC, false, false, wgpu::TextureFormat::RGBA8Unorm, false},
        {"BC1 with BC", GX_TF_BC1_PC, false, true, wgpu::TextureFormat::BC1RGBAUnorm, false},
        {"BC1 without", GX_TF_BC1_PC, true, false, wgpu::TextureFormat::RGBA8Unorm, true},
    };
    // Enough for the largest case, 4 x 4 in RGBA8. The others need less and take the same buffer.
    const Bytes source(64, 0x10);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Must be in place before the conversion, which asks the backend what the device can
        // sample. It is undone at the end of each pass, so the cases do not affect one another.
        DeviceCapabilities caps(c.swizzles, c.bc);
        const ConvertedTexture t = convert_texture(c.format, 4, 4, 1, source);
        EXPECT_EQ(t.format, c.format_out);
        EXPECT_EQ(texture_format_for(c.format), c.format_out);
        // Empty data is the sign that the source can be uploaded as it is, so a caller has to
        // check for it before using the result.
        EXPECT_EQ(!t.data.empty(), c.converted);
    }

    DeviceCapabilities none(false, false);
    const Bytes r8 = {0x20, 0x40};
    // Without swizzles the single R8 channel goes into all four, alpha included.
    EXPECT_EQ(texel(convert_texture(GX_TF_R8_PC, 2, 1, 1, r8), 1), (Rgba{0x40, 0x40, 0x40, 0x40}));
    const Bytes rg8 = {0x20, 0x40, 0x60, 0x80};
    // The second texel is the pair 0x60, 0x80: the first byte fills red, green and blue, and the
    // second is alpha.
    EXPECT_EQ(texel(convert_texture(GX_TF_RG8_PC, 2, 1, 1, rg8), 1), (Rgba{0x60, 0x60, 0x60, 0x80}));
}

TEST(TextureConvert, Bc1DecodesLittleEndianBlocksOnTheCpu)
{
    // Without BC textures the conversion has to decode the blocks itself, which is the path under
    // test.
    DeviceCapabilities none(false, false);
    struct Case {
        const char* name;
        u16 c0, c1;
        Rgba expected[4];
    };
    // The weights match the CMPR test above. The difference is the fourth colour when c0 is not
    // the larger: all zero here, where CMPR keeps the third colour and clears just the alpha.
    const Case kCases[] = {
        {"c0 > c1 uses the 5:3 weights",
         0xF800,
         0x001F,
         {{255, 0, 0, 255}, {0, 0, 255, 255}, {159, 0, 95, 255}, {95, 0, 159, 255}}},
        {"c0 <= c1 makes the fourth colour transparent black",
         0x001F,
         0xF800,
         {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // End colours have their low byte first. 0xE4 is 11 10 01 00 in binary, and the leftmost
        // texel takes the lowest two bits, so the row reads 0, 1, 2, 3. The same row in CMPR, read
        // from the top bits, is 0x1B.
        const Bytes block = {u8(c.c0), u8(c.c0 >> 8), u8(c.c1), u8(c.c1 >> 8), 0xE4, 0, 0, 0};
        const ConvertedTexture t = convert_texture(GX_TF_BC1_PC, 4, 4, 1, block);
        for (u32 x = 0; x < 4; ++x)
            EXPECT_EQ(texel(t, x), c.expected[x]) << "texel " << x;
    }
}

TEST(TextureConvert, PalettesInEveryTlutFormat)
{
    struct Case {
        const char* name;
        GXTlutFmt format;
        u8 entry[2];
        Rgba expected;
    };
    // Each entry is a big-endian 16-bit value decoded like the texel format of the same name.
    // 0x83E0 has its top bit set, so it is opaque, with green 31 of 31.
    const Case kCases[] = {
        {"IA8", GX_TL_IA8, {0x80, 0xFF}, {255, 255, 255, 128}},
        {"RGB565", GX_TL_RGB565, {0xF8, 0x00}, {255, 0, 0, 255}},
        {"RGB5A3 4-4-4", GX_TL_RGB5A3, {0x3A, 0x5C}, {170, 85, 204, 109}},
        {"RGB5A3 5-5-5", GX_TL_RGB5A3, {0x83, 0xE0}, {0, 255, 0, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The entry under test is the middle one of three, so reading from the wrong offset would
        // give the zeros on either side.
        const Bytes palette = {0, 0, c.entry[0], c.entry[1], 0, 0};
        // A palette converts into a texture one row high with a texel for each entry, which is why
        // index 1 is texel 1.
        const ConvertedTexture tlut = convert_tlut(tlut_texture_format(c.format), 3, palette);
        EXPECT_EQ(tlut.format, wgpu::TextureFormat::RGBA8Unorm);
        EXPECT_EQ(tlut.width, 3u);
        EXPECT_EQ(tlut.height, 1u);
        EXPECT_EQ(texel(tlut, 1), c.expected);

        // C4 indices 1 and 3 through a palette of three entries.
        const Bytes indices = bytes(32, {{0, 0x13}});
        const ConvertedTexture t = convert_texture_palette(GX_TF_C4, 8, 8, 1, indices, c.format, 3, palette);
        EXPECT_EQ(t.format, wgpu::TextureFormat::RGBA8Unorm);
        // The byte 0x13 gives index 1 to the left texel and index 3 to the next. Three entries end
        // at index 2, so the second is out of range.
        EXPECT_EQ(texel(t, 0), c.expected);
        EXPECT_EQ(texel(t, 1), (Rgba{0, 0, 0, 0})) << "an index past the palette is transparent black";
    }
}

TEST(TextureConvert, ArbitraryMipsAreLevelsThatAreNotABoxReduction)
{
    struct Case {
        const char* name;
        Bytes chain;  // 2 x 2 level 0, then the 1 x 1 level 1
        bool arbitrary;
    };
    // The box average is (0 + 100 + 200 + 50) / 4 = 87.5, stored as 88. A level of 95 is 7 away
    // and still counts as a reduction, while white under black is 255 away and does not.
    const Case kCases[] = {
        {"exact box filter",
         {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 50, 50, 50, 50, 88, 88, 88, 88},
         false},
        {"white under black", Bytes(16, 0), true},
        {"small error", {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 50, 50, 50, 50, 95, 95, 95, 95}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes chain = c.chain;
        // The case given as 16 bytes has level 0 alone; its white level 1 is added here.
        if (chain.size() == 16)
            chain.insert(chain.end(), 4, 0xFF);
        EXPECT_EQ(has_arbitrary_mips(chain, 2, 2, 2), c.arbitrary);
    }
    EXPECT_FALSE(has_arbitrary_mips(Bytes(16, 0), 2, 2, 1)) << "one level is never arbitrary";

    // The same through a conversion: black I8 level 0, white level 1.
    Bytes source(64, 0);
    // Level 0 is one block of 32 bytes. Level 1 is 4 x 2 but still takes a whole block, so it
    // starts at byte 32.
    std::fill(source.begin() + 32, source.end(), 0xFF);
    EXPECT_TRUE(convert_texture(GX_TF_I8, 8, 4, 2, source).hasArbitraryMips);
    std::fill(source.begin() + 32, source.end(), 0);
    // With both levels black the smaller one is the exact average of the larger, so the flag has
    // to clear again.
    EXPECT_FALSE(convert_texture(GX_TF_I8, 8, 4, 2, source).hasArbitraryMips);
    EXPECT_FALSE(convert_texture(GX_TF_C8, 8, 4, 2, source).hasArbitraryMips) << "index textures are not checked";
}

TEST(TextureConvert, SourceSizeCountsWholeBlocksOfEveryLevel)
{
    struct Case {
        const char* name;
        u32 format, width, height, mips;
        u64 bytes;
    };
    // Console formats round each level up to whole blocks. CMPR at 16 x 16 has four blocks, 128
    // bytes, and its 8 x 8 and 4 x 4 levels take 32 each. R8 has no blocks, so 3 x 3 and 1 x 1
    // make 9 + 1. BC1 uses eight bytes for each 4 x 4 block, and its levels of 2 x 2 and 1 x 1
    // take a whole one too. Nothing to read, or an unknown format, gives 0.
    const Case kCases[] = {
        {"I4 8x8", GX_TF_I4, 8, 8, 1, 32},
        {"I4 9x8 takes a second block", GX_TF_I4, 9, 8, 1, 64},
        {"I8 8x8", GX_TF_I8, 8, 8, 1, 64},
        {"IA8 4x4", GX_TF_IA8, 4, 4, 1, 32},
        {"RGBA8 1x1", GX_TF_RGBA8, 1, 1, 1, 64},
        {"CMPR 16x16, 3 levels", GX_TF_CMPR, 16, 16, 3, 128 + 32 + 32},
        {"C14X2 8x8", GX_TF_C14X2, 8, 8, 1, 128},
        {"R8 host 3x3, 2 levels", GX_TF_R8_PC, 3, 3, 2, 9 + 1},
        {"BC1 host 8x8, 4 levels", GX_TF_BC1_PC, 8, 8, 4, 32 + 8 + 8 + 8},
        {"zero width", GX_TF_I8, 0, 8, 1, 0},
        {"no levels", GX_TF_I8, 8, 8, 0, 0},
        {"format without a layout", 7, 8, 8, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texture_source_size(c.format, c.width, c.height, c.mips), c.bytes);
    }
}

// Each statement runs in a child process, so the stop ends that process and not the test run. The
// text is matched against what the child writes to its error output.
TEST(TextureConvertDeath, FormatsWithoutAConversionStop)
{
    const Bytes source(64, 0);
    // The message prints the format in decimal: 0x16 is 22.
    EXPECT_DEATH(convert_texture(0x16, 4, 4, 1, source), "convert_texture: unknown texture format 22");
    // One texel still needs the whole 64-byte block, so a source one byte short has to stop before
    // it is read.
    EXPECT_DEATH(convert_texture(GX_TF_RGBA8, 1, 1, 1, std::span(source).first(63)), "64 needed");
    // convert_tlut() takes a texture format, as tlut_texture_format() returns it, and accepts just
    // those that a palette can have.
    EXPECT_DEATH(convert_tlut(GX_TF_I8, 1, source), "convert_tlut: unsupported tlut format 1");
    // The pattern is a regular expression, so the parentheses are escaped to match as plain
    // characters.
    EXPECT_DEATH(tlut_texture_format(GXTlutFmt(3)), "tlut_texture_format: unsupported tlut format GXTlutFmt\\(3\\)");
}

}  // namespace
