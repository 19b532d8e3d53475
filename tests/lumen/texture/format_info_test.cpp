// Block geometry of the WebGPU formats and the sizes built on it.
#include "lumen/texture/format_info.h"

#include <gtest/gtest.h>

namespace {

using namespace lumen::gfx;
using F = wgpu::TextureFormat;

// Each accessor unpacks one field of the single packed value that format_info returns. ASTC10x8 is
// the case with unequal sides, so width and height swapped in the packing would show up there.
TEST(FormatInfo, BlocksOfEachFormatFamily)
{
    struct Case {
        F format;
        u32 width, height, bytes;
        bool compressed;
    };
    const Case kCases[] = {
        {F::R8Unorm, 1, 1, 1, false},        {F::R16Sint, 1, 1, 2, false},
        {F::RG8Unorm, 1, 1, 2, false},       {F::RGBA8Unorm, 1, 1, 4, false},
        {F::Depth32Float, 1, 1, 4, false},   {F::BC1RGBAUnorm, 4, 4, 8, true},
        {F::BC7RGBAUnorm, 4, 4, 16, true},   {F::ASTC4x4UnormSrgb, 4, 4, 16, true},
        {F::ASTC10x8Unorm, 10, 8, 16, true}, {F::ASTC12x12UnormSrgb, 12, 12, 16, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(texture_format_name(c.format));
        const u32 info = format_info(c.format);
        EXPECT_EQ(block_width(info), c.width);
        EXPECT_EQ(block_height(info), c.height);
        EXPECT_EQ(block_bytes(info), c.bytes);
        EXPECT_EQ(is_compressed(info), c.compressed);
    }
}

// Each side is halved per level, then rounded up to whole blocks. BC1 at 6x6 needs 2x2 blocks of 8
// bytes, and its 3x3 second level one more block: 32 + 8 = 40.
TEST(FormatInfo, TextureSizeSumsEveryLevelInWholeBlocks)
{
    struct Case {
        const char* name;
        F format;
        u32 width, height, mips;
        u64 bytes;
    };
    // In the ten-level case the last height is 480 >> 9 = 0, which is raised to 1 before the
    // blocks are counted; without that the level would add nothing.
    const Case kCases[] = {
        {"RGBA8 640x480", F::RGBA8Unorm, 640, 480, 1, 1228800},
        // ... + 2 x 1 + 1 x 1 at the end of ten levels.
        {"RGBA8 640x480, 10 levels", F::RGBA8Unorm, 640, 480, 10,
         4 * (307200 + 76800 + 19200 + 4800 + 1200 + 300 + 70 + 15) + 8 + 4},
        {"BC1 6x6, 2 levels", F::BC1RGBAUnorm, 6, 6, 2, 4 * 8 + 8},
        {"a level shifted to width 0 still counts a block", F::RGBA8Unorm, 1, 4, 3, 16 + 8 + 4},
        {"no levels", F::RGBA8Unorm, 16, 16, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calc_texture_size(c.format, c.width, c.height, c.mips), c.bytes);
    }
}

// Both sides must be whole multiples of the block's own side: 8x6 fails on 4x4 blocks because of
// the 6, while 10x8 is two by two blocks of 5x4.
TEST(FormatInfo, BlockAlignment)
{
    EXPECT_FALSE(is_block_aligned(F::BC1RGBAUnorm, 8, 6));
    EXPECT_TRUE(is_block_aligned(F::BC1RGBAUnorm, 8, 12));
    EXPECT_TRUE(is_block_aligned(F::RGBA8Unorm, 7, 3));
    EXPECT_TRUE(is_block_aligned(F::ASTC5x4Unorm, 10, 8));
    // Zero is a multiple of any block size, so a plain remainder test would accept it; an empty
    // side has to be refused separately, even for 1x1 blocks.
    EXPECT_FALSE(is_block_aligned(F::RGBA8Unorm, 0, 3));
    EXPECT_FALSE(is_block_aligned(F::BC1RGBAUnorm, 4, 0));
}

TEST(FormatInfo, NamesOfFormats)
{
    EXPECT_EQ(texture_format_name(F::RGBA16Float), "RGBA16Float");
    EXPECT_EQ(texture_format_name(F::ASTC12x12UnormSrgb), "ASTC12x12UnormSrgb");
    EXPECT_EQ(texture_format_name(F(102)), "");
}

// Having a name does not mean having an entry: RGBA16Float is named in the test above, yet its
// block info stops the process. EXPECT_DEATH runs the call in a child process and matches the
// message on its stderr.
TEST(FormatInfoDeath, AFormatWithoutAnEntryStops)
{
    EXPECT_DEATH(format_info(F::RGBA16Float), "unimplemented texture format RGBA16Float");
    EXPECT_DEATH(calc_texture_size(F::R8Snorm, 1, 1, 1), "unimplemented texture format R8Snorm");
}

}  // namespace
