// The BC7 mode-6 encoder: blocks decoded by Pillow as well as by the test's
// own mode-6 decoder, the anchor rule, and how close the texels come back.
#include "runtime/gfx/bc7_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/runtime/gfx/block_reference.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
namespace bc7 = rt::gfx::bc7;

Bytes encoded(const Bytes& rgba)
{
    Bytes block(16);
    bc7::encodeBlock(rgba.data(), block.data());
    return block;
}

Bytes whiteAlpha(const Bytes& alpha)
{
    Bytes block(16);
    bc7::whiteAlpha(alpha.data(), block.data());
    return block;
}

int maxError(const Bytes& a, const Bytes& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST(Bc7Encode, PillowDecodesTheBlocksAsTheModeSixDecoderDoes)
{
    // A 16 × 8 image: noise, flat, two-colour and alpha-ramp blocks.
    Bytes blocks;
    for (u32 i = 0; i < 8; ++i) {
        Bytes texels = noise(64, 100 + i);
        if (i == 1)
            texels.assign(64, 77);
        if (i == 2)
            for (int t = 0; t < 16; ++t)
                for (int ch = 0; ch < 4; ++ch)
                    texels[t * 4 + ch] = t % 3 ? u8(200 - ch * 40) : u8(10 + ch * 30);
        const Bytes block = i < 6 ? encoded(texels) : whiteAlpha(Bytes(texels.begin(), texels.begin() + 16));
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    const Bytes dds = ddsFile(16, 8, 1, "DX10", 98, blocks);
    const auto path = outputDir() / "bc7" / "blocks.dds";
    putFile(path, dds);
    const Bytes pillow = pillowDecode(path);
    ASSERT_EQ(pillow.size(), 16u * 8 * 4) << "Pillow (python3-pil) could not decode the file";
    EXPECT_EQ(decodeBc7Image(dds, 16, 8), pillow);
}

TEST(Bc7Encode, WhiteAlphaBlocks)
{
    // All 255: every index is 15 before the anchor rule, so the file holds
    // the endpoints exchanged (alpha 127 first, P-bits 1 then 0) and indices 0.
    const Bytes full = whiteAlpha(Bytes(16, 255));
    // Bits from 0 up: mode 6 (0x40), R0 R1 G0 G1 B0 B1 A0 all 127, A1 0, P0 1, P1 0.
    EXPECT_EQ(full, (Bytes{0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decodeBc7Mode6(full.data()), Bytes(64, 255));

    struct Case {
        const char* name;
        Bytes alpha;
        int tolerance;
    };
    Bytes ramp(16), edge(16, 0);
    for (int i = 0; i < 16; ++i)
        ramp[i] = u8(i * 17);
    edge[5] = edge[6] = 255;
    const Case kCases[] = {
        {"transparent", Bytes(16, 0), 0},
        {"ramp", ramp, 10},
        {"an opaque stroke", edge, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes texels = decodeBc7Mode6(whiteAlpha(c.alpha).data());
        ASSERT_EQ(texels.size(), 64u);
        for (int t = 0; t < 16; ++t) {
            EXPECT_GE(texels[t * 4], 254);
            EXPECT_LE(std::abs(texels[t * 4 + 3] - c.alpha[t]), c.tolerance) << "texel " << t;
        }
    }
}

TEST(Bc7Encode, GeneralBlocksComeBackClose)
{
    struct Case {
        const char* name;
        Bytes rgba;
        int tolerance;
    };
    Bytes two(64), gradient(64);
    for (int t = 0; t < 16; ++t)
        for (int ch = 0; ch < 4; ++ch) {
            two[t * 4 + ch] = t % 5 == 0 ? u8(30 + ch) : u8(224 - ch * 50);
            gradient[t * 4 + ch] = u8(t * 16);
        }
    const Case kCases[] = {
        {"one colour", Bytes(64, 131), 1},
        {"two colours", two, 1},
        {"a grey ramp with alpha", gradient, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes block = encoded(c.rgba);
        const Bytes back = decodeBc7Mode6(block.data());
        ASSERT_EQ(back.size(), 64u);
        EXPECT_LE(maxError(back, c.rgba), c.tolerance);
    }
}

}  // namespace
