// The pipeline configuration of a draw, from the GX state: vertex layout,
// the fixed-function state and the normalisations that make equivalent
// states one configuration.
#include <gtest/gtest.h>

#include <functional>

#include "lumen/draw/pipeline_config.h"
#include "lumen/gx/gx_state.h"

namespace {

using namespace lumen::gx;

class PipelineConfigTest : public ::testing::Test {
protected:
    void SetUp() override { g_gxState = GXState(); }

    static PipelineConfig populate(GXPrimitive primitive = GX_TRIANGLES)
    {
        PipelineConfig config;
        populate_pipeline_config(config, primitive, 0);
        return config;
    }
};

TEST_F(PipelineConfigTest, AttributesGetOffsetsInVertexOrder)
{
    GXState& s = g_gxState;
    s.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
    s.vtxDesc[GX_VA_POS] = GX_INDEX16;
    s.vtxDesc[GX_VA_NRM] = GX_INDEX8;
    s.vtxDesc[GX_VA_CLR0] = GX_DIRECT;
    s.vtxDesc[GX_VA_TEX0] = GX_DIRECT;
    s.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
    s.vtxFmts[0][GX_VA_NRM] = {GX_NRM_NBT3, GX_S16, 14};
    s.vtxFmts[0][GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
    s.vtxFmts[0][GX_VA_TEX0] = {GX_TEX_ST, GX_S16, 8};
    s.arrays[GX_VA_POS].stride = 12;
    s.arrays[GX_VA_POS].littleEndian = 0;
    s.arrays[GX_VA_NRM].stride = 18;

    const ShaderConfig c = populate().shaderConfig;
    struct Case {
        GXAttr attr;
        u8 type, count, compType, offset, stride, littleEndian, frac, nbt3;
    };
    const Case kCases[] = {
        {GX_VA_PNMTXIDX, GX_DIRECT, 1, 0, 0, 0, 0, 0, 0},
        {GX_VA_POS, GX_INDEX16, 3, GX_F32, 1, 12, 0, 0, 0},
        {GX_VA_NRM, GX_INDEX8, 9, GX_S16, 3, 18, 1, 14, 1},
        {GX_VA_CLR0, GX_DIRECT, 1, GX_RGBA8, 6, 0, 0, 0, 0},
        {GX_VA_TEX0, GX_DIRECT, 2, GX_S16, 10, 0, 0, 8, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.attr);
        const AttrConfig& a = c.attrs[k.attr];
        EXPECT_EQ(a.type, k.type);
        EXPECT_EQ(a.count, k.count);
        EXPECT_EQ(a.compType, k.compType);
        EXPECT_EQ(a.offset, k.offset);
        EXPECT_EQ(a.arrayStride, k.stride);
        EXPECT_EQ(a.littleEndian, k.littleEndian);
        EXPECT_EQ(a.frac, k.frac);
        EXPECT_EQ(a.nbt3, k.nbt3);
    }
    EXPECT_EQ(c.vertexStride, 14);
    const AttrConfig absent;
    EXPECT_EQ(std::memcmp(&c.attrs[GX_VA_CLR1], &absent, sizeof absent), 0);
}

TEST_F(PipelineConfigTest, FixedFunctionStateFromTheRegisters)
{
    struct Case {
        const char* name;
        std::function<void(GXState&)> state;
        GXPrimitive primitive;
        std::function<void(const PipelineConfig&)> check;
    };
    const Case kCases[] = {
        {"without EFB alpha, destination alpha reads as one",
         [](GXState& s) {
             s.pixelFormat = 0;
             s.blendSrcFactor = 6;
             s.blendDstFactor = 7;
             s.dstAlpha = 128;
         },
         GX_TRIANGLES,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.blendSrcFactor, 1u);
             EXPECT_EQ(c.blendDstFactor, 0u);
             EXPECT_EQ(c.alphaUpdate, 0);
             EXPECT_EQ(c.dstAlpha, -1);
         }},
        {"with EFB alpha the factors and constant alpha stay",
         [](GXState& s) {
             s.pixelFormat = 1;
             s.blendSrcFactor = 6;
             s.blendDstFactor = 7;
             s.dstAlpha = 128;
         },
         GX_TRIANGLES,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.blendSrcFactor, 6u);
             EXPECT_EQ(c.blendDstFactor, 7u);
             EXPECT_EQ(c.alphaUpdate, 1);
             EXPECT_EQ(c.dstAlpha, 128);
         }},
        {"a konst selector no input reads is dropped",
         [](GXState& s) {
             s.numTevStages = 2;
             s.tevStages[0].kcSel = 12;
             s.tevStages[0].kaSel = 16;
             s.tevStages[1].kcSel = 13;
             s.tevStages[1].colorArgs[2] = 14;
         },
         GX_TRIANGLES,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.shaderConfig.tevStages[0].kcSel, 0u);
             EXPECT_EQ(c.shaderConfig.tevStages[0].kaSel, 0u);
             EXPECT_EQ(c.shaderConfig.tevStages[1].kcSel, 13u);
         }},
        {"an alpha test that always passes is stored as the default",
         [](GXState& s) { s.alphaCompare = {7, 10, 1, 7, 20}; }, GX_TRIANGLES,
         [](const PipelineConfig& c) {
             const AlphaCompareConfig& a = c.shaderConfig.alphaCompare;
             EXPECT_EQ(a.ref0, 0u);
             EXPECT_EQ(a.op, 0u);
             EXPECT_EQ(a.ref1, 0u);
         }},
        {"any other alpha test is stored as given", [](GXState& s) { s.alphaCompare = {3, 10, 1, 7, 20}; },
         GX_TRIANGLES,
         [](const PipelineConfig& c) {
             const AlphaCompareConfig& a = c.shaderConfig.alphaCompare;
             EXPECT_EQ(a.comp0, 3u);
             EXPECT_EQ(a.ref0, 10u);
             EXPECT_EQ(a.op, 1u);
             EXPECT_EQ(a.ref1, 20u);
         }},
        {"culling front faces takes the back polygon offsets",
         [](GXState& s) {
             s.cullMode = 1;
             for (int i = 0; i < 5; ++i)
                 s.polygonOffset[i] = f32(i + 1);
         },
         GX_QUADS,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.polygonOffsetUnits, 3.0f);
             EXPECT_EQ(c.polygonOffsetSlope, 4.0f);
             EXPECT_EQ(c.polygonOffsetClamp, 5.0f);
         }},
        {"lines are never culled nor frozen",
         [](GXState& s) {
             s.cullMode = 3;
             s.zFreeze = true;
         },
         GX_LINES,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.cullMode, 0u);
             EXPECT_FALSE(c.shaderConfig.z_freeze());
             EXPECT_EQ(c.shaderConfig.primitive_kind(), PrimitiveLines);
         }},
        {"triangles keep cull-all and Z-freeze",
         [](GXState& s) {
             s.cullMode = 3;
             s.zFreeze = true;
         },
         GX_TRIANGLEFAN,
         [](const PipelineConfig& c) {
             EXPECT_EQ(c.cullMode, 3u);
             EXPECT_TRUE(c.shaderConfig.z_freeze());
         }},
        {"an unlit channel keeps only its material source",
         [](GXState& s) { s.colorChannels[1] = {1, 1, 2, 0, 0}; }, GX_TRIANGLES,
         [](const PipelineConfig& c) {
             const ColorChannelConfig& ch = c.shaderConfig.colorChannels[1];
             EXPECT_EQ(ch.matSrc, 1u);
             EXPECT_EQ(ch.ambSrc, 0u);
             EXPECT_EQ(ch.diffFn, 0u);
             EXPECT_EQ(ch.attnFn, 2u);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_gxState = GXState();
        c.state(g_gxState);
        c.check(populate(c.primitive));
    }
}

TEST_F(PipelineConfigTest, EqualStatesGiveEqualBytes)
{
    g_gxState.numTevStages = 1;
    g_gxState.tevStages[0].kcSel = 12;
    const PipelineConfig a = populate();
    g_gxState.tevStages[0].kcSel = 15;
    const PipelineConfig b = populate();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.version, kShaderConfigVersion);
    EXPECT_EQ(a.variant, kSpecialisedVariant);
}

TEST_F(PipelineConfigTest, StoredConfigurationsAreCheckedAndNormalised)
{
    PipelineConfig config = populate();
    EXPECT_TRUE(pipeline_config_valid(config));
    config.shaderConfig.numTevStages = 17;
    EXPECT_FALSE(pipeline_config_valid(config));
    config.shaderConfig.numTevStages = 1;
    config.shaderConfig.numIndStages = 5;
    EXPECT_FALSE(pipeline_config_valid(config));
    config.shaderConfig.numIndStages = 0;
    config.shaderConfig.alphaCompare.op = 4;
    EXPECT_FALSE(pipeline_config_valid(config));

    config.shaderConfig.tevStages[0].kcSel = 14;
    config.shaderConfig.tevStages[0].kaSel = 20;
    config.shaderConfig.tevStages[0].alphaArgs[0] = 6;
    normalize_pipeline_config(config);
    EXPECT_EQ(config.shaderConfig.tevStages[0].kcSel, 0u);
    EXPECT_EQ(config.shaderConfig.tevStages[0].kaSel, 20u);
}

}  // namespace
