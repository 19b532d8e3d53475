// The pipeline configuration of a draw, from the GX state: vertex layout,
// the fixed-function state and the normalisations that make equivalent
// states one configuration.
#include <gtest/gtest.h>

#include <functional>

#include "lumen/draw/pipeline_config.h"
#include "lumen/gx/gx_state.h"

namespace {

using namespace lumen::gx;

// Sets fields of the global g_gxState, builds a PipelineConfig from them through populate(), and
// checks the fields or raw bytes that come out. Control always runs in that order, because the
// configuration is a snapshot of the global state at the time of the call. The later tests skip
// the state and alter a finished configuration directly, as if it had been read from storage, to
// exercise pipeline_config_valid and normalize_pipeline_config.
class PipelineConfigTest : public ::testing::Test {
protected:
    // The state is global and outlives a test, so without this reset the fields one test sets
    // would leak into the next.
    void SetUp() override { g_gxState = GXState(); }

    // Returns the configuration by value, so later writes to g_gxState do not reach one already
    // taken; EqualStatesGiveEqualBytes depends on this to hold two at once.
    static PipelineConfig populate(GXPrimitive primitive = GX_TRIANGLES)
    {
        PipelineConfig config;
        populate_pipeline_config(config, primitive, 0);
        return config;
    }
};

// Mixes direct, 8-bit and 16-bit indexed attributes so that a wrong size for one of them shifts
// the offset of those after it.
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
    // Position clears the flag and the normal array leaves it at its default, so the table expects
    // 0 for one and 1 for the other.
    s.arrays[GX_VA_POS].littleEndian = 0;
    s.arrays[GX_VA_NRM].stride = 18;

    const ShaderConfig c = populate().shaderConfig;
    struct Case {
        GXAttr attr;
        u8 type, count, compType, offset, stride, littleEndian, frac, nbt3;
    };
    // Offsets are running sums of what each attribute takes in the vertex: the matrix index 1 byte
    // at 0, the position index 2 at 1, the normal 3 at 3, the colour 4 at 6, two s16 coordinates 4
    // at 10. The normal takes three bytes because NBT3 has a separate 8-bit index for each of its
    // three vectors, which also gives its count of 9 components. Direct attributes have no array,
    // so their stride and littleEndian stay 0.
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
    // The last attribute starts at 10 and takes 4 bytes, which gives 14.
    EXPECT_EQ(c.vertexStride, 14);
    const AttrConfig absent;
    // An attribute missing from the vertex must equal a default AttrConfig in every byte, since
    // configurations are compared as raw memory.
    EXPECT_EQ(std::memcmp(&c.attrs[GX_VA_CLR1], &absent, sizeof absent), 0);
}

// Each row pairs a function that changes a fresh state with one that checks the result, so a row
// names only the fields it is about.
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
             // Factors 6 and 7 depend on destination alpha; once that reads as one they reduce to
             // the constants 1 and 0.
             EXPECT_EQ(c.blendSrcFactor, 1u);
             EXPECT_EQ(c.blendDstFactor, 0u);
             EXPECT_EQ(c.alphaUpdate, 0);
             // -1 stands for no constant alpha; the 128 in the state is dropped because there is
             // no alpha to write it to.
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
             // This input reads the konst colour, so stage 1 keeps selector 13 while stage 0,
             // where no input does, loses both of its own.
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
             // The references 10 and 20 and the operation cannot change a test that always passes,
             // so they are cleared to avoid separate pipelines for the same result.
             EXPECT_EQ(a.ref0, 0u);
             EXPECT_EQ(a.op, 0u);
             EXPECT_EQ(a.ref1, 0u);
         }},
        {"any other alpha test is stored as given", [](GXState& s) { s.alphaCompare = {3, 10, 1, 7, 20}; },
         GX_TRIANGLES,
         [](const PipelineConfig& c) {
             const AlphaCompareConfig& a = c.shaderConfig.alphaCompare;
             // Only the first comparison differs from the row above, 3 in place of 7, and that is
             // enough for the references and operation to be kept.
             EXPECT_EQ(a.comp0, 3u);
             EXPECT_EQ(a.ref0, 10u);
             EXPECT_EQ(a.op, 1u);
             EXPECT_EQ(a.ref1, 20u);
         }},
        {"culling front faces takes the back polygon offsets",
         [](GXState& s) {
             s.cullMode = 1;
             // Fills the slots with 1 to 5, all different, so each expected value shows its
             // source: units from slot 2, slope from 3, clamp from 4.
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
             // Cull mode 3 would discard the triangles that lines are expanded into, so it must
             // become 0 for this primitive; the next row shows that triangles keep it.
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
             // Without lights these fields have no effect, so they take fixed values, 0, 0 and 2,
             // and channels that differ only there share a configuration.
             EXPECT_EQ(ch.ambSrc, 0u);
             EXPECT_EQ(ch.diffFn, 0u);
             EXPECT_EQ(ch.attnFn, 2u);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not for each row, so the loop has to reset the state
        // itself before applying the next change.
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
    // No input of stage 0 reads the konst colour, so changing its selector from 12 to 15 must
    // leave no trace in the configuration.
    g_gxState.tevStages[0].kcSel = 15;
    const PipelineConfig b = populate();
    // Comparing the whole object takes in padding as well, so populating must leave no
    // indeterminate bytes behind.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.version, kShaderConfigVersion);
    EXPECT_EQ(a.variant, kSpecialisedVariant);
}

// Damages one field at a time and puts it back before the next, so each refusal has a single
// cause.
TEST_F(PipelineConfigTest, StoredConfigurationsAreCheckedAndNormalised)
{
    g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
    PipelineConfig config = populate();
    EXPECT_TRUE(pipeline_config_valid(config));
    // 17 is one more than the 16 TEV stages of GX, as 5 below is one more than its 4 indirect
    // stages.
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
    // Alpha input 6 reads the konst alpha, so kaSel 20 survives normalising, while kcSel 14, which
    // nothing reads, goes to 0.
    config.shaderConfig.tevStages[0].alphaArgs[0] = 6;
    normalize_pipeline_config(config);
    EXPECT_EQ(config.shaderConfig.tevStages[0].kcSel, 0u);
    EXPECT_EQ(config.shaderConfig.tevStages[0].kaSel, 20u);
}

// A stored row is outside input: any value that a shader generator or the
// pipeline builder would stop the program on makes it invalid.
TEST_F(PipelineConfigTest, StoredConfigurationsTheGeneratorsWouldRefuseAreInvalid)
{
    struct Case {
        const char* name;
        std::function<void(PipelineConfig&)> damage;
    };
    // Most values lie just past the end of their range, but kcSel 9 and kaSel 13 are below
    // selectors kept in the tests above (13 and 20), so an upper bound alone would not refuse
    // them. The polygon offset of 1e30 is finite, so the check must limit its size too.
    const Case kCases[] = {
        {"no position", [](PipelineConfig& c) { c.shaderConfig.attrs[GX_VA_POS] = {}; }},
        {"an attribute type", [](PipelineConfig& c) { c.shaderConfig.attrs[GX_VA_TEX0].type = 4; }},
        {"a component type", [](PipelineConfig& c) { c.shaderConfig.attrs[GX_VA_POS].compType = 5; }},
        {"a colour format",
         [](PipelineConfig& c) {
             // The base configuration has only a position, so the colour must be made present
             // before its format means anything.
             c.shaderConfig.attrs[GX_VA_CLR0].type = GX_DIRECT;
             c.shaderConfig.attrs[GX_VA_CLR0].compType = 6;
         }},
        {"a generator type", [](PipelineConfig& c) { c.shaderConfig.texGens[3].type = 11; }},
        {"a generator source", [](PipelineConfig& c) { c.shaderConfig.texGens[0].src = 22; }},
        {"an emboss source", [](PipelineConfig& c) { c.shaderConfig.texGens[1].embossSource = 8; }},
        {"a colour input", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].colorArgs[2] = 16; }},
        {"an alpha input", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].alphaArgs[1] = 8; }},
        {"an operation", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].colorOp.op = 5; }},
        {"a bias", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].alphaOp.bias = 3; }},
        {"an output register", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].colorOp.outReg = 4; }},
        {"a konst colour", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].kcSel = 9; }},
        {"a konst alpha", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].kaSel = 13; }},
        {"a raster channel", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].channel = 9; }},
        {"a texture map", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].texMap = 8; }},
        {"an indirect format", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].indFormat = 4; }},
        {"an indirect wrap", [](PipelineConfig& c) { c.shaderConfig.tevStages[0].wrapT = 7; }},
        {"an indirect scale",
         [](PipelineConfig& c) {
             // Brings indirect stage 0 into use; with a count of 0 its scale would belong to no
             // active stage.
             c.shaderConfig.numIndStages = 1;
             c.shaderConfig.indStages[0].scaleS = 9;
         }},
        {"a fog type", [](PipelineConfig& c) { c.shaderConfig.fogType = 9; }},
        {"a cull mode", [](PipelineConfig& c) { c.cullMode = 4; }},
        {"a blend factor", [](PipelineConfig& c) { c.blendDstFactor = 8; }},
        {"a logic operation", [](PipelineConfig& c) { c.logicOp = 16; }},
        {"a destination alpha", [](PipelineConfig& c) { c.dstAlpha = 256; }},
        {"a polygon offset", [](PipelineConfig& c) { c.polygonOffsetUnits = 1e30f; }},
    };
    g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
    g_gxState.numTevStages = 1;
    // The undamaged configuration has to pass first, or the refusals below would prove nothing
    // about the damaged field.
    ASSERT_TRUE(pipeline_config_valid(populate()));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts each row from a fresh configuration, so damage does not add up from row to row.
        PipelineConfig config = populate();
        c.damage(config);
        EXPECT_FALSE(pipeline_config_valid(config));
    }
}

}  // namespace
