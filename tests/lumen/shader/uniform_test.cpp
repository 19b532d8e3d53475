// The values the specialised uniform block takes from the GX state, read back
// at the offsets the shader declares (the GPU layout test checks the offsets
// themselves against the WGSL).
#include "lumen/shader/uniform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "lumen/shader/uniform_values.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/shader/configs.h"

namespace {

using namespace lumen::gx;
using lumen::test::tev_stage;

// The byte offset, 1584, of the first member behind the fixed matrices: viewport sizes 16,
// projection 64, depth range 16, 21 position and texture matrices of 48 each, and 10 normal
// matrices of 48. It doesn't hold for lines and points, whose extra 16 bytes come before the
// projection.
constexpr u32 kAfterMatrices = 16 + 64 + 16 + 1008 + 480;

std::vector<f32> floats(std::span<const u8> block, u32 offset, u32 count)
{
    std::vector<f32> out(count);
    // Reports a range past the end as a failure, and the check below then skips the copy and
    // leaves zeros. An ASSERT can't be used in a function that returns a value.
    EXPECT_LE(offset + 4 * count, block.size());
    if (offset + 4 * count <= block.size())
        std::memcpy(out.data(), block.data() + offset, 4 * count);
    return out;
}

// Reads an integer member. Unlike floats it doesn't check the range, so the caller must pass an
// offset at least four bytes before the end.
u32 word(std::span<const u8> block, u32 offset)
{
    u32 value = 0;
    std::memcpy(&value, block.data() + offset, 4);
    return value;
}

class Uniform : public ::testing::Test {
protected:
    void SetUp() override { g_gxState = GXState(); }

    // Reads g_gxState at the time of the call, so a test sets its state first. The channels are
    // synced before the info is built and the block written.
    static std::span<const u8> build(const ShaderConfig& config)
    {
        lumen::test::sync_channels(config);
        return build_uniform_block(build_shader_info(config));
    }
};

TEST_F(Uniform, DefaultBlockIsTheFixedMembers)
{
    GXState& s = g_gxState;
    s.renderViewport = {0, 0, 1280, 960, 0, 1};
    s.logicalViewport = {0, 0, 640, 480, 0.25f, 0.75f};
    s.pnMatrices[9].pos[2][3] = 7.0f;
    s.pnMatrices[9].nrm[1][1] = 5.0f;
    s.texMatrices[0][0][1] = 3.0f;
    s.texCoordScale[7] = {127, 63};
    const std::span<const u8> block = build(ShaderConfig());
    // 1584 bytes up to the matrices' end plus eight texture coordinate scales of 16 bytes.
    ASSERT_EQ(block.size(), 1712u);
    EXPECT_EQ(floats(block, 0, 4), (std::vector<f32>{1280, 960, 640, 480}));
    // Near 0.25 and far 0.75 are stored as 1 - 0.75 = 0.25 and the span 0.75 - 0.25 = 0.5.
    EXPECT_EQ(floats(block, 80, 4), (std::vector<f32>{0.25f, 0.5f, 0, 0}));
    // Matrices are stored row by row with 16 bytes to a row: row 2, column 3 is 2 * 16 + 3 * 4 =
    // 44.
    EXPECT_EQ(floats(block, 96 + 9 * 48 + 44, 1)[0], 7.0f);           // position matrix 9, row 2, column 3
    EXPECT_EQ(floats(block, 96 + 10 * 48 + 4, 1)[0], 3.0f);           // texture matrix 0 in slot 10
    EXPECT_EQ(floats(block, 96 + 20 * 48, 12),                        // slot 20 is the identity
              (std::vector<f32>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(floats(block, 1104 + 9 * 48 + 20, 1)[0], 5.0f);         // normal matrix 9
    EXPECT_EQ(floats(block, kAfterMatrices + 7 * 16, 4), (std::vector<f32>{128, 64, 0, 0}));
}

TEST_F(Uniform, ProjectionTakesTheHudPlacementAndNegatesDepth)
{
    GXState& s = g_gxState;
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 4; ++c)
            s.projection[r][c] = static_cast<f32>(4 * r + c + 1);
    }
    // Row 0 is scaled by 2 and gains 10 times row 3: 2 * 1 + 10 * 13 = 132. Its third column is
    // also multiplied by 3: 2 * 3 * 3 + 10 * 15 = 168. Row 1 uses 0.5 and 20: 0.5 * 5 + 20 * 13 =
    // 262.5. Row 2 changes sign and row 3 stays as it is.
    s.placement = {2.0f, 0.5f, 3.0f, 10.0f, 20.0f};
    EXPECT_EQ(floats(build(ShaderConfig()), 16, 16),
              (std::vector<f32>{132, 144, 168, 168, 262.5f, 283, 303.5f, 324, -9, -10, -11, -12, 13, 14, 15, 16}));
}

TEST_F(Uniform, LineAndPointValues)
{
    struct Case {
        const char* name;
        u8 kind;
        u32 texOffset;
        std::vector<f32> values;
        u32 mask;
    };
    // Sizes are in sixths: 18 gives 3 and 12 gives 2. Offset fields double from 1/16 at 1 through
    // 1/4 at 3 to 1 at 5. The masks are bits 1 and 4 for lines and bit 3 for points, from the
    // flags set in the loop.
    const Case kCases[] = {
        {"line width in sixths, half aspect, line offsets", PrimitiveLines, 3, {3.0f, 0.5f, 0.25f}, 0b10010},
        {"line strips are lines", PrimitiveLineStrip, 1, {3.0f, 0.5f, 1.0f / 16}, 0b10010},
        {"point size, aspect 1 and point offsets", PrimitivePoints, 5, {2.0f, 1.0f, 1.0f}, 0b1000},
        {"offset field 6 is none", PrimitiveLines, 6, {3.0f, 0.5f, 0.0f}, 0b10010},
        {"offset field 7 is none", PrimitivePoints, 7, {2.0f, 1.0f, 0.0f}, 0b1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXState& s = g_gxState;
        s.lineWidth = 18;
        s.pointSize = 12;
        // Set for points too, whose expected aspect of 1 shows that it applies to lines alone.
        s.lineHalfAspect = true;
        s.lineTexOffset = s.pointTexOffset = c.texOffset;
        s.texCoordScale[1].lineOffset = s.texCoordScale[4].lineOffset = 1;
        s.texCoordScale[3].pointOffset = 1;
        ShaderConfig config;
        config.set_primitive_kind(c.kind);
        const std::span<const u8> block = build(config);
        // The line members add 16 bytes to the 1712 of the default block, and whatever follows
        // them moves by as much.
        ASSERT_EQ(block.size(), 1728u);
        EXPECT_EQ(floats(block, 16, 3), c.values);
        EXPECT_EQ(word(block, 28), c.mask);
        EXPECT_EQ(floats(block, 32, 1)[0], 0.0f);  // the projection follows
    }
}

TEST_F(Uniform, LightDirectionsAreNormalisedOrZeroed)
{
    const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
    const f32 kInf = std::numeric_limits<f32>::infinity();
    struct Case {
        const char* name;
        f32 dir[3];
        f32 expected[3];
    };
    // {3, 0, -4} has length 5. The square of 3e30 is 9e60, beyond the range of a float, so a
    // length taken in single precision would be infinite and the direction lost.
    const Case kCases[] = {
        {"zero stays zero", {0, 0, 0}, {0, 0, 0}},
        {"a direction becomes a unit vector", {3, 0, -4}, {0.6f, 0, -0.8f}},
        {"large components are measured in double precision", {3e30f, 4e30f, 0}, {0.6f, 0.8f, 0}},
        {"not a number becomes zero", {kNaN, 1, 0}, {0, 0, 0}},
        {"an infinite component becomes zero", {0, -kInf, 1}, {0, 0, 0}},
    };
    ShaderConfig lit;
    lit.numTevStages = 1;
    // Colour input 10 is the rasterised colour. The stage must read it for the lit channel, and
    // with it the lights, to be part of the block.
    lit.tevStages[0] = tev_stage({10, 15, 15, 15}, {7, 7, 7, 7});
    lit.tevStages[0].channel = GX_COLOR0;
    lit.colorChannels[0].lightingEnabled = 1;
    // The case number is also the light number, so the table can't grow beyond the eight lights.
    for (u32 i = 0; i < std::size(kCases); ++i) {
        g_gxState.lights[i].dir[0] = kCases[i].dir[0];
        g_gxState.lights[i].dir[1] = kCases[i].dir[1];
        g_gxState.lights[i].dir[2] = kCases[i].dir[2];
        // A different position for each light shows that a direction was read from the right
        // element.
        g_gxState.lights[i].pos[0] = 100.0f + i;
    }
    g_gxState.channelColors[1].lightMask = 0x1F5;  // only the low eight bits are lights
    const std::span<const u8> block = build(lit);
    for (u32 i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        // A light takes 80 bytes, five vectors of 16, with the direction in the second. The eight
        // lights fill 640 bytes and the light masks follow them.
        const u32 light = kAfterMatrices + 80 * i;
        EXPECT_EQ(floats(block, light, 1)[0], 100.0f + i);
        const std::vector<f32> dir = floats(block, light + 16, 3);
        for (u32 k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(dir[k], kCases[i].expected[k]);
    }
    EXPECT_EQ(word(block, kAfterMatrices + 640 + 4), 0xF5u);  // lightState1
}

TEST_F(Uniform, FogRangeFactorsAndCentre)
{
    GXState& s = g_gxState;
    for (u32 k = 0; k < 10; ++k)
        s.fogRangeK[k] = static_cast<u16>(64 * (k + 1));
    s.fogRangeCenter = 170;
    // With these viewports the centre is 0.5 - 1 + 0.1 = -0.4.
    s.logicalViewport = {20, 0, 600, 480, 0, 1};
    s.renderViewport = {64, 0, 1280, 960, 0, 1};
    s.fogA = 1.5f;
    s.fogB = 2.5f;
    s.fogC = 3.5f;
    ShaderConfig config;
    config.fogType = 2;
    // Centre: 2 * (170 - 20) / 600 - 1 + 2 * 64 / 1280.
    EXPECT_EQ(floats(build(config), kAfterMatrices + 16, 16),
              (std::vector<f32>{1.5f, 2.5f, 3.5f, -0.4f, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 9, 9}));
}

TEST_F(Uniform, IndirectMatricesHoldTheirScale)
{
    GXState& s = g_gxState;
    s.indMtx[1].columns[0][0] = 0.5f;
    s.indMtx[1].columns[0][1] = -0.25f;
    s.indMtx[1].columns[1][0] = 0.125f;
    s.indMtx[1].columns[1][1] = 1.0f;
    s.indMtx[1].columns[2][0] = -1.0f;
    s.indMtx[1].columns[2][1] = 0.75f;
    // The exponent is stored as a factor, 2^-3 = 0.125, behind the three columns; the matrix
    // entries themselves stay unscaled.
    s.indMtx[1].scaleExp = -3;
    ShaderConfig config;
    config.numTevStages = 1;
    config.numIndStages = 1;
    // Selector 2 means matrix 1, as 0 stands for none. The matrices follow the 128 bytes of
    // coordinate scales, and matrix 1 is 32 bytes further on.
    config.tevStages[0].indMtx = 2;
    EXPECT_EQ(floats(build(config), kAfterMatrices + 128 + 32, 8),
              (std::vector<f32>{0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.75f, 0.125f, 0}));
}

TEST_F(Uniform, TextureSizeAndBias)
{
    // The texture bound in place of the guest's image; a case without one leaves the binding's
    // texture pointer empty.
    struct Stored {
        u32 width;
        bool arbitraryMips;
    };
    struct Case {
        const char* name;
        u32 width, height, image0, mode0;
        std::optional<Stored> texture;
        std::vector<f32> expected;
    };
    constexpr u32 kBiasMinus2 = 0xC0u << 9;  // -64 / 32
    // The image register holds sizes less one: 63 and 99 give 64 by 100. The texture object's own
    // size, when set, wins over it. Rendering at 1280 for a logical 640 adds log2(2) = 1 for
    // guest-drawn levels, and a replacement 64 wide for 32 takes that 1 away again.
    const Case kCases[] = {
        {"size from the texture object", 32, 16, 0x000FFC07, 0, {}, {32, 16, 0, 0}},
        {"size from the image register", 0, 0, (99u << 10) | 63, kBiasMinus2, {}, {64, 100, -2, 0}},
        {"no image", 0, 0, 0xFFFFFFFF, 0x20u << 9, {}, {0, 0, 1, 0}},
        {"plain mip levels keep the register bias", 32, 32, 0, kBiasMinus2, Stored{64, false}, {32, 32, -2, 0}},
        {"guest-drawn mip levels at twice the resolution", 32, 32, 0, 0, Stored{32, true}, {32, 32, 1, 0}},
        {"a replacement twice as large offsets the resolution", 32, 32, 0, 0, Stored{64, true}, {32, 32, 0, 0}},
    };
    g_gxState.renderViewport = {0, 0, 1280, 960, 0, 1};
    g_gxState.logicalViewport = {0, 0, 640, 480, 0, 1};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BoundTexture bind;
        if (c.texture) {
            bind.texture = std::make_shared<lumen::gfx::TextureRef>();
            bind.texture->size.width = c.texture->width;
            bind.texture->hasArbitraryMips = c.texture->arbitraryMips;
        }
        bind.key.width = c.width;
        bind.key.height = c.height;
        bind.key.image0 = c.image0;
        bind.key.mode0 = c.mode0;
        f32 out[4];
        texture_size_bias(bind, out);
        EXPECT_EQ(std::vector<f32>(out, out + 4), c.expected);
    }
}

}  // namespace
