/*
 * Feeds small hand-built command streams through the real decoder and checks how BP, CP and XF
 * register writes land in the GX state. Values are assembled from shifted fields, and the expected
 * numbers show how each field is unpacked, remapped or clamped. State persists between run() calls
 * within a test, so later steps build on earlier ones, and dirty is cleared by hand where a test
 * asks whether one particular write marks a change. Viewport and copy commands are seen through
 * the calls recorded by the fixture's sink.
 */
#include "lumen/gx/register_handlers.h"

#include <bit>

#include "tests/lumen/gx/gx_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class Registers : public lumen::test::GxTest {};

// Lets float values share an XF word list with integer words such as a packed light colour.
u32 f2u(float f)
{
    return std::bit_cast<u32>(f);
}

TEST_F(Registers, BpMaskAppliesToOneWrite)
{
    // The mask 0x0F keeps bits 4 and up of the old value and takes the low four from the new: 0x10
    // | 0x8 = 0x18. Bits 1-3 of that give depthFunc 4. The mask then returns to 0xFFFFFF, so the
    // next write lands whole.
    run(GxStream().bp(0x40, 0x000017).bp(0xFE, 0x00000F).bp(0x40, 0xFFFFF8));
    EXPECT_EQ(state().bpRegs[0x40], 0x40000018u);  // only bits 0-3 taken from the write
    EXPECT_EQ(state().bpRegs[0xFE], 0xFFFFFFu);
    EXPECT_EQ(state().depthFunc, 4u);
    run(GxStream().bp(0x40, 0xFFFFF8));
    EXPECT_EQ(state().bpRegs[0x40], 0x40FFFFF8u);
}

TEST_F(Registers, UnchangedWritesSetNoDirtyBitsExceptAlwaysRows)
{
    run(GxStream().bp(0x40, 0x17));
    state().dirty = 0;
    run(GxStream().bp(0x40, 0x17));
    EXPECT_EQ(state().dirty, 0);
    run(GxStream().bp(0x40, 0x16));
    EXPECT_EQ(state().dirty, DirtyPipeline);

    state().texCopyDest = 0x1234;
    // Register 0x52 triggers a copy, so repeating the same value must copy again. Bit 11 asks for
    // a clear and bit 14 selects the display copy over the texture copy.
    run(GxStream().bp(0x52, 0x000800).bp(0x52, 0x000800).bp(0x52, 0x004000));
    EXPECT_EQ(calls(), (std::vector<std::string>{"copy_tex 1234 true", "copy_tex 1234 true", "copy_disp false"}));
    EXPECT_EQ(state().displayCopyCount, 1u);

    // The second identical write is reported as well, because this row also runs when the value is
    // unchanged.
    run(GxStream().cp(0xA0, 0x100).cp(0xA0, 0x100));
    EXPECT_EQ(log.count(LUMEN_LOG_ERROR), 2u);
    EXPECT_TRUE(log.contains("CP_REG_ARRAYBASE_ID is not supported"));
}

TEST_F(Registers, GenMode)
{
    struct Case {
        const char* name;
        u32 value;
        u32 cull;
        u8 texGens, chans, tevStages, indStages;
        bool zFreeze;
    };
    // Cull field values 1 and 2 swap on the way into the state. In 0x093C23 the low nibble gives 3
    // texgens, bits 4-6 give 2 channels, bits 10-13 hold 15 for 16 TEV stages, bits 16-18 give 1
    // indirect stage and bit 19 is the Z freeze. The stage field stores one less than the count,
    // so zero means one stage.
    const Case kCases[] = {
        {"cull none", 0x000000, 0, 0, 0, 1, 0, false},
        {"cull bits 1 is back", 0x004000, 2, 0, 0, 1, 0, false},
        {"cull bits 2 is front", 0x008000, 1, 0, 0, 1, 0, false},
        {"cull all", 0x00C000, 3, 0, 0, 1, 0, false},
        {"counts", 0x093C23, 0, 3, 2, 16, 1, true},
        {"12 texgens clamped", 0x00000C, 0, 8, 0, 1, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        run(GxStream().bp(0x00, c.value));
        EXPECT_EQ(state().cullMode, c.cull);
        EXPECT_EQ(state().numTexGens, c.texGens);
        EXPECT_EQ(state().numChans, c.chans);
        EXPECT_EQ(state().numTevStages, c.tevStages);
        EXPECT_EQ(state().numIndStages, c.indStages);
        EXPECT_EQ(state().zFreeze, c.zFreeze);
    }
    // Thirteen texgens are clamped as well, but the only warning remains the one logged for
    // twelve.
    run(GxStream().bp(0x00, 0x00400D));
    EXPECT_EQ(state().numTexGens, 8);
    EXPECT_EQ(log.count(LUMEN_LOG_WARNING), 1u);  // once per run
    EXPECT_TRUE(log.contains("BP genMode: 12 texgens, clamped to 8"));
}

TEST_F(Registers, TevStages)
{
    // Colour stage 3: d=1 c=2 b=3 a=4, bias 3 (compare), subtract bit, scale 2, clamp, out 2.
    run(GxStream().bp(0xC6, 0x4321 | 3 << 16 | 1 << 18 | 1 << 19 | 2 << 20 | 2 << 22));
    const TevStage& t = state().tevStages[3];
    // The register holds d in its lowest nibble, while the state stores the arguments in the order
    // a, b, c, d.
    EXPECT_EQ((std::vector<u32>{t.colorArgs, t.colorArgs + 4}), (std::vector<u32>{4, 3, 2, 1}));
    // Bias 3 turns the stage into a compare, where the scale and subtract bits choose the
    // operation: 8 + 2 * 2 + 1 = 13. Bias and scale are then stored as 0.
    EXPECT_EQ(t.colorOp.op, 13u);
    EXPECT_EQ(t.colorOp.bias, 0u);
    EXPECT_EQ(t.colorOp.scale, 0u);
    EXPECT_EQ(t.colorOp.clamp, 1);
    EXPECT_EQ(t.colorOp.outReg, 2u);

    // Alpha stage 3: ras swap 1, tex swap 2, d=1 c=2 b=3 a=4, bias 1, scale 3.
    run(GxStream().bp(0xC7, 1 | 2 << 2 | 1 << 4 | 2 << 7 | 3 << 10 | 4 << 13 | 1 << 16 | 3 << 20));
    EXPECT_EQ((std::vector<u32>{t.alphaArgs, t.alphaArgs + 4}), (std::vector<u32>{4, 3, 2, 1}));
    EXPECT_EQ(t.swapRas, 1u);
    EXPECT_EQ(t.swapTex, 2u);
    // With bias 1 this is an ordinary add, so bias and scale keep their own values.
    EXPECT_EQ(t.alphaOp.op, 0u);
    EXPECT_EQ(t.alphaOp.bias, 1u);
    EXPECT_EQ(t.alphaOp.scale, 3u);
    EXPECT_EQ(t.alphaOp.clamp, 0);

    // Texture refs of stages 6 and 7: map 5 on, coord 2, channel 1; stage 7 map off.
    run(GxStream().bp(0x2B, 5 | 2 << 3 | 1 << 6 | 1 << 7 | 3 << 12 | 4 << 15 | 7 << 19));
    EXPECT_EQ(state().tevStages[6].texMap, 5u);
    EXPECT_EQ(state().tevStages[6].texCoord, 2u);
    EXPECT_EQ(state().tevStages[6].channel, u32(GX_COLOR1A1));
    // Bit 18, the enable for stage 7, is clear, so its map field of 3 is replaced by 0xFF while
    // the coordinate is still stored.
    EXPECT_EQ(state().tevStages[7].texMap, 0xFFu);
    EXPECT_EQ(state().tevStages[7].texCoord, 4u);
    EXPECT_EQ(state().tevStages[7].channel, u32(GX_COLOR_ZERO));

    // Konst selectors and swap table 1 (register 0xF8: even, so red and green).
    run(GxStream().bp(0xF8, 2 | 1 << 2 | 13 << 4 | 28 << 9 | 12 << 14 | 31 << 19));
    EXPECT_EQ(state().tevSwapTable[1].r, 2u);
    EXPECT_EQ(state().tevSwapTable[1].g, 1u);
    EXPECT_EQ(state().tevStages[4].kcSel, 13u);
    EXPECT_EQ(state().tevStages[4].kaSel, 28u);
    EXPECT_EQ(state().tevStages[5].kcSel, 12u);
    EXPECT_EQ(state().tevStages[5].kaSel, 31u);

    // Colour register 1 red/alpha (signed), konst colour 2 blue/green.
    run(GxStream().bp(0xE2, (0x7FFu - 9) | 255u << 12).bp(0xE5, 1u << 23 | 51 | 102u << 12));
    EXPECT_FLOAT_EQ(state().colorRegs[1][0], -10 / 255.0f);
    EXPECT_FLOAT_EQ(state().colorRegs[1][3], 1.0f);
    EXPECT_FLOAT_EQ(state().kColors[2][2], 0.2f);
    EXPECT_FLOAT_EQ(state().kColors[2][1], 0.4f);
}

TEST_F(Registers, PixelEngineAndTextures)
{
    run(GxStream()
            .bp(0x41, 1 | 1 << 3 | 4 << 5 | 5 << 8 | 9 << 12)
            .bp(0x42, 1 << 8 | 0x80 | 2 << 9)
            .bp(0x43, 4 | 3 << 3 | 1 << 6)
            .bp(0xF3, 0x20 | 0x40 << 8 | 3 << 16 | 6 << 19 | 2 << 22));
    EXPECT_EQ(state().blendMode, 1u);
    EXPECT_EQ(state().blendSrcFactor, 5u);
    EXPECT_EQ(state().blendDstFactor, 4u);
    EXPECT_EQ(state().logicOp, 9u);
    // Bit 3 is set but bit 4, which controls alpha updates, is not.
    EXPECT_FALSE(state().alphaUpdate);
    EXPECT_EQ(state().dstAlpha, 0x80);
    // The format comes from two registers: 4 from 0x43 plus the subtype 2 in bits 9 and up of
    // 0x42.
    EXPECT_EQ(state().pixelFormat, 6u);  // format 4 with subtype 2
    EXPECT_EQ(state().zFormat, 3u);
    EXPECT_TRUE(state().zCompLoc);
    EXPECT_EQ(state().alphaCompare.ref0, 0x20u);
    EXPECT_EQ(state().alphaCompare.ref1, 0x40u);
    EXPECT_EQ(state().alphaCompare.comp0, 3u);
    EXPECT_EQ(state().alphaCompare.comp1, 6u);
    EXPECT_EQ(state().alphaCompare.op, 2u);

    // Stands in for a texture that was already described, so the checks can see that a raw image0
    // write drops the old size and format.
    state().texMaps[0].width = 64;
    state().texMaps[0].height = 32;
    state().texMaps[0].format = 14;
    run(GxStream().bp(0x88, 0x0FF1FF).bp(0xB4, 0x000123));
    EXPECT_EQ(state().texMaps[0].image0, 0x0FF1FFu);
    EXPECT_EQ(state().texMaps[0].width, 0u);
    EXPECT_EQ(state().texMaps[0].format, 0xFFFFFFFFu);
    EXPECT_EQ(state().texMaps[4].image3, 0x000123u);

    // The count field 15 becomes 16 entries. The second 0x65 write names index 20 and must leave
    // entry 19 as it was.
    run(GxStream().bp(0x64, 0x000042).bp(0x65, 19 | 15 << 10).bp(0x65, 20 | 3 << 10));
    EXPECT_EQ(state().tluts[19].loadSrc, 0x64000042u);
    EXPECT_EQ(state().tluts[19].entries, 16);
}

TEST_F(Registers, ScissorFromCornersAndOffset)
{
    struct Case {
        const char* name;
        u32 offset;
        lumen::gfx::ClipRect scissor;
    };
    // The expected origins fit the corner plus twice the offset field, modulo 1024. For 0x1FF, 342
    // + 1022 = 1364 gives 340. 0x0D5B56 holds 854 in both fields, so 342 + 1708 = 2050 gives 2 and
    // 352 + 1708 = 2060 gives 12. Both corners are inclusive: 981 - 342 + 1 = 640.
    const Case kCases[] = {
        {"no offset", 0, {342, 352, 640, 480}},
        {"x field 0x1FF", 0x1FF, {340, 352, 640, 480}},
        {"bridge bias", 0x0D5B56, {2, 12, 640, 480}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Top-left (342, 352), bottom-right (981, 831).
        run(GxStream().bp(0x59, c.offset).bp(0x20, 342 << 12 | 352).bp(0x21, 981 << 12 | 831));
        EXPECT_EQ(state().logicalScissor, c.scissor);
    }
    // This bottom-right corner lies above and left of the top-left one; the size becomes 0 rather
    // than negative.
    run(GxStream().bp(0x21, 300 << 12 | 300));
    EXPECT_EQ(state().logicalScissor.width, 0);
    EXPECT_EQ(state().logicalScissor.height, 0);
}

TEST_F(Registers, VertexDescriptorAndFormats)
{
    run(GxStream()
            .cp(0x50, 1 << 0 | 1 << 2 | 2 << 9 | 3 << 11 | 1 << 13 | 2 << 15)
            .cp(0x60, 1 << 0 | 3 << 14)
            .cp(0x73, 1 | 3 << 1 | 7 << 4 | 1 << 9 | 3 << 10 | 1 << 13 | 5 << 14 | 2 << 18 | 1 << 21 | 4 << 22 | 9 << 25 |
                          1u << 31)
            .cp(0x83, 1 | 2 << 1 | 3 << 4 | 1 << 27 | 4 << 28)
            .cp(0x93, 12 | 1 << 23 | 1 << 24 | 15u << 27)
            .cp(0xB2, 0x1234));
    // The matrix index attributes 0-8 take one bit each, and from attribute 9 on each takes two.
    // Attributes 0-12 come from 0x50, 13-20 from 0x60.
    const u32 expectedDesc[21] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 2, 3, 1, 2, 1, 0, 0, 0, 0, 0, 0, 3};
    for (u32 a = 0; a < 21; ++a)
        EXPECT_EQ(state().vtxDesc[a], expectedDesc[a]) << "attribute " << a;

    struct Attr {
        u32 attr;
        u32 cnt, type;
        u8 frac;
    };
    // The normal has no fraction field, and its 14 goes with type 3. Count bit 9 together with bit
    // 31 gives NBT3. Texture coordinate 4 is split: count and type come from 0x83, the fraction 12
    // from 0x93.
    const Attr kAttrs[] = {
        {GX_VA_POS, 1, 3, 7},  {GX_VA_NRM, GX_NRM_NBT3, 3, 14}, {GX_VA_CLR0, 1, 5, 0},
        {GX_VA_CLR1, 0, 2, 0}, {GX_VA_TEX0, 1, 4, 9},           {GX_VA_TEX0 + 1, 1, 2, 3},
        {GX_VA_TEX0 + 4, 1, 4, 12}, {GX_VA_TEX7, 1, 1, 15},
    };
    for (const Attr& a : kAttrs) {
        SCOPED_TRACE(GXAttr(a.attr));
        const VertexAttrFormat& f = state().vtxFmts[3][a.attr];
        EXPECT_EQ(f.cnt, a.cnt);
        EXPECT_EQ(f.type, a.type);
        EXPECT_EQ(f.frac, a.frac);
    }
    // Only the low byte of 0x1234 is kept as the stride.
    EXPECT_EQ(state().arrays[GX_VA_CLR0].stride, 0x34);
}

TEST_F(Registers, XfViewportAndProjection)
{
    // The size is twice the scale, 640 by 480. The origin is the centre less half the size and a
    // bias of 340: 662 - 320 - 340 = 2 and 582 - 240 - 340 = 2.
    run(GxStream().xf_floats(0x101A, {320, -240, 16777215, 662, 582, 16777215}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"viewport 2 2 640 480 0 1"}));
    // Three of the six words are not a full viewport, so no further call is made.
    run(GxStream().xf_floats(0x101A, {1, 2, 3}));
    EXPECT_EQ(calls().size(), 1u);

    const std::initializer_list<float> ortho = {2, -1, -2, 1, -0.5f, -0.5f};
    GxStream load;
    // The length field holds the word count minus one: 6 announces the six floats and the
    // projection type that follows them.
    load.put8(0x10).put16(6).put16(0x1020);
    for (float f : ortho)
        load.putf(f);
    load.put32(1);
    run(load);
    EXPECT_EQ(state().projectionType, 1u);
    EXPECT_EQ(state().projection[0][0], 2);
    EXPECT_EQ(state().projection[0][3], -1);
    EXPECT_EQ(state().projection[1][1], -2);
    EXPECT_EQ(state().projection[1][3], 1);
    EXPECT_EQ(state().projection[2][2], -0.5f);
    EXPECT_EQ(state().projection[2][3], -0.5f);
    EXPECT_EQ(state().projection[3][3], 1);
    EXPECT_EQ(state().projection[3][2], 0);

    state().dirty = 0;
    run(load);
    EXPECT_EQ(state().dirty, 0);
    GxStream full;
    // A full matrix arrives row by row, so element [3][1] is float 3 * 4 + 1 = 13. Loading the
    // short form again must mark the uniforms dirty and clear that element.
    full.ext(0x0003);
    for (int i = 0; i < 16; ++i)
        full.putf(float(i));
    run(full);
    EXPECT_EQ(state().projection[3][1], 13);
    state().dirty = 0;
    run(load);
    EXPECT_EQ(state().dirty, DirtyUniforms);
    EXPECT_EQ(state().projection[3][1], 0);
}

TEST_F(Registers, XfRegisters)
{
    run(GxStream().xf(0x100A, {0xFF000080, 0x00FF0000, 0x336699CC}).xf(0x100E, {0x3C | 1 << 1 | 1 << 6 | 2 << 7 | 1 << 10 | 0x5 << 11}));
    EXPECT_FLOAT_EQ(state().channelColors[0].ambColor[0], 1.0f);
    // Entries 2 and 3 are the alpha halves of channels 0 and 1 and receive the same colour word,
    // so the 0x80 alpha appears in entry 2.
    EXPECT_FLOAT_EQ(state().channelColors[2].ambColor[3], 128 / 255.0f);
    EXPECT_FLOAT_EQ(state().channelColors[3].ambColor[1], 1.0f);
    EXPECT_FLOAT_EQ(state().channelColors[0].matColor[2], 0x99 / 255.0f);
    const ColorChannel& c = state().colorChannels[0];
    EXPECT_EQ(c.lightingEnabled, 1);
    EXPECT_EQ(c.ambSrc, 1u);
    EXPECT_EQ(c.diffFn, 2u);
    EXPECT_EQ(c.attnFn, 2u);
    // The light mask is stored in two pieces: bits 2-5 give 0xF and bits 11-14 give 5, joined as
    // 0x5F.
    EXPECT_EQ(state().channelColors[0].lightMask, 0x5Fu);

    state().dirty = 0;
    run(GxStream().xf(0x1018, {9 | 60 << 6 | 5 << 12}).xf(0x1040, {5 << 7}).xf(0x1041, {1 << 4 | 3 << 15 | 2 << 12})
            .xf(0x1042, {3 << 4 | 1 << 7}).xf(0x1050, {7 | 1 << 8}).xf(0x103F, {2}));
    // The position matrix field counts rows, three to a matrix, so 9 selects matrix 3. The texgen
    // matrix fields stay in raw form.
    EXPECT_EQ(state().currentPnMtx, 3u);
    EXPECT_EQ(state().texGens[0].mtx, 60u);
    EXPECT_EQ(state().texGens[1].mtx, 5u);
    EXPECT_TRUE(state().dirty & DirtyPipeline);
    EXPECT_EQ(state().texGens[0].type, 1u);
    EXPECT_EQ(state().texGens[0].src, 4u);
    // Emboss types start at 2, so light 3 gives 5.
    EXPECT_EQ(state().texGens[1].type, 5u);  // emboss with light 3
    EXPECT_EQ(state().texGens[1].embossSource, 2);
    EXPECT_EQ(state().texGens[2].type, 10u);
    EXPECT_EQ(state().texGens[2].src, 20u);
    // Post-transform indices are stored with 64 added: 7 becomes 71.
    EXPECT_EQ(state().texGens[0].postMtx, 71u);
    EXPECT_EQ(state().texGens[0].normalize, 1);
    EXPECT_EQ(state().numTexGens, 2);
}

TEST_F(Registers, XfMemoryStaysInsideItsRecords)
{
    GxStream position;
    // Address 0x00C is the start of matrix 1, at twelve words per matrix. The first twelve of the
    // hundred words fill it and the rest must not spill into its normals or into matrix 2.
    position.put8(0x10).put16(99).put16(0x00C);  // 100 words from matrix 1
    for (int i = 0; i < 100; ++i)
        position.putf(float(i + 1));
    run(position);
    EXPECT_EQ(state().pnMatrices[1].pos[0][0], 1);
    EXPECT_EQ(state().pnMatrices[1].pos[2][3], 12);
    EXPECT_EQ(state().pnMatrices[1].nrm[0][0], 0);
    EXPECT_EQ(state().pnMatrices[2].pos[0][0], 0);

    // Normal matrices are packed nine words each from 0x400. The state's fourth column is skipped,
    // so the fourth float starts row 1.
    run(GxStream().xf_floats(0x409, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const PnMatrix& m = state().pnMatrices[1];
    EXPECT_EQ(m.nrm[0][2], 3);
    EXPECT_EQ(m.nrm[0][3], 0);
    EXPECT_EQ(m.nrm[1][0], 4);
    EXPECT_EQ(m.nrm[2][2], 9);

    // Lights are sixteen words apart from 0x600, so 0x613 is word 3 of light 1, its colour. Three
    // words each of cosine attenuation, distance attenuation, position and direction follow,
    // ending at word 15 with the value 12.
    run(GxStream().xf(0x613, {0x80402010, f2u(1), f2u(2), f2u(3), f2u(4), f2u(5), f2u(6), f2u(7), f2u(8), f2u(9),
                              f2u(10), f2u(11), f2u(12), f2u(13), f2u(14)}));
    const Light& light = state().lights[1];
    EXPECT_FLOAT_EQ(light.color[0], 128 / 255.0f);
    EXPECT_FLOAT_EQ(light.color[3], 16 / 255.0f);
    EXPECT_EQ(light.cosAtten[0], 1);
    EXPECT_EQ(light.distAtten[2], 6);
    EXPECT_EQ(light.pos[0], 7);
    EXPECT_EQ(light.dir[2], 12);  // words past offset 15 are dropped

    state().dirty = 0;
    // Neither the two identity rows nor the single word written to 0x0F0 marks the state dirty.
    run(GxStream().xf_floats(0x0F0, {1, 0, 0, 0, 0, 1, 0, 0}).xf_floats(0x0F0, {2}));
    EXPECT_EQ(state().dirty, 0);
}

}  // namespace
