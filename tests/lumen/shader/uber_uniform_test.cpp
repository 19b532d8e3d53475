// The uber block's packed words, worked out by hand from their bit layouts.
#include "lumen/shader/uber_uniform.h"

#include <gtest/gtest.h>

#include "tests/lumen/shader/configs.h"

namespace {

using namespace lumen::gx;
using lumen::test::direct_attr;
using lumen::test::tev_stage;

// The packed words depend on two inputs: the ShaderConfig a test fills in and the global
// g_gxState, which holds light masks, post matrices, the fog values and the generator count. A
// test therefore sets its state before calling build.
class UberUniformTest : public ::testing::Test {
protected:
    // Without this reset, values written by one test, such as the light mask or fogB, would still
    // be there when the next one builds its block.
    void SetUp() override { g_gxState = GXState(); }

    static const UberUniform& build(const ShaderConfig& config)
    {
        return build_uber_uniform(config, build_shader_info(config));
    }
};

TEST_F(UberUniformTest, StageWords)
{
    ShaderConfig config;
    config.numTevStages = 1;
    config.numIndStages = 2;
    TevStage& s = config.tevStages[0];
    // The first list holds colour inputs a to d, packed four bits each from bit 0. The second
    // holds the alpha inputs, three bits each from bit 16. Together they give 0x03AC2EA8 for word
    // x.
    s = tev_stage({8, 10, 14, 2}, {4, 5, 6, 1});
    // The fourth value is the output register and the fifth the clamp, but the word stores them
    // the other way round, with the clamp at bit 8 and the register at bit 9. The colour half is 1
    // + 32 + 192 + 256 + 1024 = 0x5E1.
    s.colorOp = {1, 2, 3, 2, 1};
    s.alphaOp = {14, 0, 0, 3, 0};
    s.kcSel = 29;
    s.kaSel = 18;
    s.texMap = 5;
    s.texCoord = 6;
    s.swapTex = 2;
    s.swapRas = 3;
    s.channel = GX_ALPHA_BUMPN;
    s.indStage = 1;
    s.indFormat = 3;
    s.indBias = 5;
    s.indAlphaSel = 2;
    // Matrix 7 lies in the dynamic S group, so word w gets kind 2 at bit 9 and index 2 at bit 11.
    s.indMtx = 7;
    s.wrapS = 4;
    s.wrapT = 6;
    s.addPrev = 1;
    const UberUniform& block = build(config);
    EXPECT_EQ(block.stages[0][0], 8u | 10u << 4 | 14u << 8 | 2u << 12 | 4u << 16 | 5u << 19 | 6u << 22 | 1u << 25);
    // Colour input d (register 0) never wraps; alpha input d (register 0) neither.
    const u32 colorHalf = 1 | 2 << 4 | 3 << 6 | 1 << 8 | 2 << 9;
    const u32 alphaHalf = 14 | 0 << 8 | 3 << 9;
    EXPECT_EQ(block.stages[0][1], colorHalf | alphaHalf << 16);
    EXPECT_EQ(block.stages[0][2], 29u | 18u << 5 | 5u << 10 | 6u << 14 | 2u << 18 | 3u << 20 | 4u << 22 | 1u << 25);
    EXPECT_EQ(block.stages[0][3], 1u | 3u << 2 | 5u << 4 | 2u << 9 | 2u << 11 | 4u << 13 | 6u << 16 | 1u << 19 |
                                      1u << 20 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 26);
    EXPECT_EQ(block.counts[0], 1u);
    // An indirect stage in use; the last stage's alpha is unclamped, its colour clamped.
    EXPECT_EQ(block.flags[3], 1u | 1u << 2 | 2u << 3 | 3u << 5);
}

// Bits 11 to 13 of each half of word y tell which of the inputs a, b and c must wrap. An input
// that reads a register last written with clamping needs no wrap; one that reads an unclamped or
// not yet written register does.
TEST_F(UberUniformTest, WrapBitsFollowTheClampOfEachRegisterPart)
{
    ShaderConfig config;
    config.numTevStages = 2;
    config.tevStages[0] = tev_stage({4, 15, 15, 15}, {7, 7, 7, 7});
    config.tevStages[0].colorOp = {0, 0, 0, 2, 0};  // register 1's colour, unclamped
    config.tevStages[0].alphaOp = {0, 0, 0, 2, 1};  // register 1's alpha, clamped
    // Colour sources 4 and 5 are register 1's colour and alpha, and alpha source 2 is register 1's
    // alpha. Input d reads the unclamped colour as well, yet has no bit in the field.
    config.tevStages[1] = tev_stage({4, 5, 5, 4}, {2, 2, 7, 2});
    const UberUniform& block = build(config);
    EXPECT_EQ(block.stages[0][1] >> 11 & 7, 1u);  // input a reads register 1 before any write
    EXPECT_EQ(block.stages[1][1] >> 11 & 7, 1u);  // a reads the unclamped colour; b, c the clamped alpha
    EXPECT_EQ(block.stages[1][1] >> 27 & 7, 0u);  // the alpha inputs read the clamped alpha
    EXPECT_EQ(block.flags[3] >> 1 & 3, 0u);       // the last stage clamps both
}

// Bits 9 and 10 hold the matrix kind (1 static, 2 dynamic S, 3 dynamic T), bits 11 and 12 the
// index within it, and bit 20 says that the stage has indirect work.
TEST_F(UberUniformTest, IndirectMatrixKinds)
{
    struct Case {
        const char* name;
        u32 indMtx, texCoord, wrapS;
        u8 addPrev;
        u32 numIndStages;
        u32 expected;  // bits 9-12 and 20 of word w
    };
    // Matrix 3 is static with index 2, 6 is dynamic S with index 1, and 9 is dynamic T with index
    // 0. A matrix that can't be used loses its kind and index but keeps bit 20, because the
    // indirect path still runs for that stage.
    const Case kCases[] = {
        {"static matrix", 3, 0, 0, 0, 1, 1u << 9 | 2u << 11 | 1u << 20},
        {"dynamic S", 6, 0, 0, 0, 1, 2u << 9 | 1u << 11 | 1u << 20},
        {"dynamic T", 9, 0, 0, 0, 1, 3u << 9 | 1u << 20},
        {"dynamic S without a coordinate", 6, kNoTexCoord, 0, 0, 1, 1u << 20},
        {"static matrix of a stage beyond the enabled ones", 1, 0, 0, 0, 0, 1u << 20},
        {"wrap alone", 0, 0, 2, 0, 1, 1u << 20},
        {"add previous alone", 0, 0, 0, 1, 1, 1u << 20},
        {"nothing", 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ShaderConfig config;
        config.numTevStages = 1;
        config.numIndStages = c.numIndStages;
        TevStage& s = config.tevStages[0];
        s.indMtx = c.indMtx;
        s.texCoord = c.texCoord;
        s.wrapS = c.wrapS;
        s.addPrev = c.addPrev;
        // The mask drops neighbouring fields, such as the wrap value at bit 13, so a case checks
        // the matrix fields and bit 20 alone.
        EXPECT_EQ(build(config).stages[0][3] & (0xFu << 9 | 1u << 20), c.expected);
    }
}

TEST_F(UberUniformTest, GeneratorAttributeChannelAndIndirectStageWords)
{
    ShaderConfig config;
    config.numTevStages = 1;
    // This attribute gives generator 2 a matrix index per vertex, which is why its word z is 2
    // instead of the 0 that matrix 60, the identity, gives generator 0.
    config.attrs[GX_VA_TEX0MTXIDX + 2] = direct_attr(1, GX_U8, 0);
    config.attrs[GX_VA_NRM] = direct_attr(9, GX_S16, 7, 5);
    config.attrs[GX_VA_NRM].type = GX_INDEX8;
    config.attrs[GX_VA_NRM].littleEndian = 1;
    config.attrs[GX_VA_NRM].nbt3 = 1;
    config.attrs[GX_VA_NRM].arrayStride = 18;
    config.texGens[0] = {0, 4, 60, 125, 0, 0};
    // Type 10 packs as kind 3. Matrix 33 becomes slot 33 / 3 = 11 at bit 4, and post matrix 67 is
    // number (67 - 64) / 3 = 1, whose rows are copied into tcgPost[1].
    config.texGens[1] = {10, 19, 33, 67, 1, 0};
    config.texGens[2] = {1, 5, 60, 125, 0, 0};  // its matrix index comes with each vertex
    // Type 5 is a bump type: it packs as kind 2 with 5 - 2 = 3 at bit 4. The last field, also 3,
    // goes to bit 4 of word w.
    config.texGens[3] = {5, 12, 60, 125, 0, 3};
    config.colorChannels[1] = {1, 1, 2, 1, 1};
    config.numIndStages = 1;
    config.indStages[0] = {3, 6, 2, 8};
    config.tevStages[0].indMtx = 1;
    GXState& state = g_gxState;
    // The light mask is taken from the state and not from the config; it lands at bit 8 of the
    // channel's word.
    state.channelColors[1].lightMask = 0xA5;
    state.postMatrices[1][2][3] = 9.0f;
    state.numTexGens = 4;

    const UberUniform& block = build(config);
    EXPECT_EQ(block.tcgs[0][0], 0u);
    EXPECT_EQ(block.tcgs[0][2], 0u);
    EXPECT_EQ(block.tcgs[1][0], 3u);
    EXPECT_EQ(block.tcgs[1][1], 19u);
    EXPECT_EQ(block.tcgs[1][2], 1u | 11u << 4);
    EXPECT_EQ(block.tcgs[1][3], 1u | 1u << 1);
    EXPECT_EQ(block.tcgs[2][2], 2u);
    EXPECT_EQ(block.tcgs[3][0], 2u | 3u << 4);
    EXPECT_EQ(block.tcgs[3][3], 3u << 4);
    EXPECT_EQ(block.tcgPost[1].rows[2][3], 9.0f);
    EXPECT_EQ(block.tcgPost[0].rows[0][0], 0.0f);

    EXPECT_EQ(block.attrs[GX_VA_NRM], 2u | 9u << 2 | 3u << 6 | 1u << 9 | 1u << 10 | 5u << 11 | 7u << 16 | 18u << 24);
    EXPECT_EQ(block.attrs[GX_VA_POS], 0u);
    EXPECT_EQ(block.chans[1], 1u | 1u << 1 | 1u << 2 | 2u << 3 | 1u << 5 | 0xA5u << 8);
    EXPECT_EQ(block.chans[0], 2u << 5);  // unlit, material from the register, no attenuation
    // Bit 16 marks a stage in use, which keeps it apart from the all-zero word of an unused stage.
    EXPECT_EQ(block.indStages[0], 3u | 6u << 4 | 2u << 8 | 8u << 12 | 1u << 16);
    EXPECT_EQ(block.indStages[1], 0u);
    EXPECT_EQ(block.counts[1], 4u);
    EXPECT_EQ(block.counts[2], 1u);
    EXPECT_EQ(block.flags[3] & 0x81, 0x81u);  // an indirect stage in use, the normal present
}

TEST_F(UberUniformTest, FlagsCountsAndStageFallback)
{
    ShaderConfig config;  // no stages in use
    config.alphaCompare = {4, 200, 2, 1, 17};
    config.fogType = 13;
    config.set_fog_range_adjust(true);
    config.tevSwapTable[1] = {3, 2, 1, 0};
    // Counts above four are limited to four, as counts[2] shows below.
    config.numIndStages = 7;  // as the guest wrote it
    config.vertexStride = 36;
    g_gxState.fogB = 0.75f;
    const UberUniform& block = build(config);
    EXPECT_EQ(block.flags[0], 4u | 2u << 3 | 1u << 5 | 200u << 8 | 17u << 16);
    EXPECT_EQ(block.flags[1], 13u | 1u << 4);
    // A swap table takes two bits per component: {3, 2, 1, 0} is 3 | 2 << 2 | 1 << 4 = 0x1B, and
    // the untouched identity tables are 0xE4.
    EXPECT_EQ(block.flags[2], 0xE4u | 0x1Bu << 8 | 0xE4u << 16 | 0xE4u << 24);
    EXPECT_EQ(block.counts[0], 1u);  // the one pass-through stage
    // With no stage in use the block still describes one: inputs a to c are zero (15 and 7) and d
    // is the rasterised colour (10) and alpha (5).
    EXPECT_EQ(block.stages[0][0], 15u | 15u << 4 | 15u << 8 | 10u << 12 | 7u << 16 | 7u << 19 | 7u << 22 | 5u << 25);
    EXPECT_EQ(block.counts[2], 4u);
    EXPECT_EQ(block.counts[3], 36u);
    EXPECT_EQ(block.fog.b, 0.75f);
}

}  // namespace
