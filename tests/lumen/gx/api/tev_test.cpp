/*
 * Checks the texture environment, indirect texturing, colour channel and light calls by sending
 * them through the decoder and reading back its state. Most tests are tables: each row calls the
 * API, runs decode() and compares the fields it should have changed. State carries over from row
 * to row, which lets some tests also prove that a call leaves its neighbours in a shared register
 * alone. Raw bytes or register bits are compared where the packing itself matters. The attenuation
 * test needs no stream, because the results stay in the light object.
 */
#include <cmath>

#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class ApiTev : public lumen::test::GxApiTest {};

TEST_F(ApiTev, OrdersDecode)
{
    struct Case {
        const char* name;
        u32 stage, coord, map;
        GXChannelID channel;
        u32 texMap, texCoord, decodedChannel;
    };
    // A missing map decodes to 0xFF. GX_TEX_DISABLE does the same but keeps the coordinate, 5
    // here, while a null coordinate falls back to 0. The register has one value for a colour and
    // alpha pair, so GX_COLOR1 and GX_ALPHA1 both come back as GX_COLOR1A1.
    const Case kCases[] = {
        {"plain", 0, 1, 2, GX_COLOR0A0, 2, 1, GX_COLOR0A0},
        {"odd stage", 1, 2, 3, GX_COLOR1, 3, 2, GX_COLOR1A1},
        {"no map", 2, 0, GX_TEXMAP_NULL, GX_COLOR_NULL, 0xFF, 0, GX_COLOR_ZERO},
        {"coordinates without a texture", 3, 5, GX_TEXMAP1 | GX_TEX_DISABLE, GX_ALPHA_BUMP, 0xFF, 5, GX_ALPHA_BUMP},
        {"bump normalised", 4, 7, 7, GX_ALPHA_BUMPN, 7, 7, GX_ALPHA_BUMPN},
        {"null coordinate", 5, GX_TEXCOORD_NULL, 4, GX_ALPHA1, 4, 0, GX_COLOR1A1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetTevOrder(GXTevStageID(c.stage), GXTexCoordID(c.coord), GXTexMapID(c.map), c.channel);
        decode();
        const TevStage& t = state().tevStages[c.stage];
        EXPECT_EQ(t.texMap, c.texMap);
        EXPECT_EQ(t.texCoord, c.texCoord);
        EXPECT_EQ(t.channel, c.decodedChannel);
    }
    // The odd stage changed only bits 12-21 of the pair's register.
    EXPECT_EQ(state().bpRegs[0x28] & 0xFFF, 2u | 1 << 3 | 1 << 6);
    // Within each half the map takes bits 0-2, the coordinate bits 3-5, the enable flag bit 6 and
    // the channel starts at bit 7. Stage 1 thus packs map 3, coordinate 2 and channel 1.
    EXPECT_EQ(state().bpRegs[0x28] >> 12 & 0x3FF, 3u | 2 << 3 | 1 << 6 | 1 << 7);
}

TEST_F(ApiTev, OperationsDecode)
{
    struct Case {
        const char* name;
        GXTevOp op;
        GXTevBias bias;
        GXTevScale scale;
        bool clamp;
        GXTevRegID output;
        u32 opBits;  // bits 16-23 of the register
        TevOpConfig decoded;
    };
    // From the low end, opBits holds the bias in two bits, the subtract bit, the clamp bit, the
    // scale in two and the output in two. The add row is 1 | 8 | 0x10 | 0x40 = 0x59. A compare
    // sets the bias to 3 and spreads its number over the subtract and scale bits: 11 gives 3 | 4 |
    // 0x10, and output 2 adds 0x80, making 0x97. The caller's bias and scale are lost, so they
    // decode as 0.
    const Case kCases[] = {
        {"add", GX_TEV_ADD, GX_TB_ADDHALF, GX_CS_SCALE_2, true, GX_TEVREG0, 0x59, {0, 1, 1, 1, 1}},
        {"subtract", GX_TEV_SUB, GX_TB_SUBHALF, GX_CS_DIVIDE_2, false, GX_TEVREG2, 0xF6, {1, 2, 3, 3, 0}},
        {"compare 8", GX_TEV_COMP_R8_GT, GX_TB_ADDHALF, GX_CS_SCALE_4, true, GX_TEVPREV, 0x0B, {8, 0, 0, 0, 1}},
        {"compare 11", GXTevOp(11), GX_TB_ZERO, GX_CS_SCALE_1, false, GX_TEVREG1, 0x97, {11, 0, 0, 2, 0}},
        {"compare 15", GX_TEV_COMP_RGB8_EQ, GX_TB_ZERO, GX_CS_SCALE_1, true, GX_TEVPREV, 0x3F, {15, 0, 0, 0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Colour and alpha go to different stages, so neither result can be read from the other's
        // register. 0xC4 is the colour register of stage 2.
        GXSetTevColorOp(GX_TEVSTAGE2, c.op, c.bias, c.scale, c.clamp, c.output);
        GXSetTevAlphaOp(GX_TEVSTAGE3, c.op, c.bias, c.scale, c.clamp, c.output);
        decode();
        EXPECT_EQ(state().bpRegs[0xC4] >> 16 & 0xFF, c.opBits);
        for (const TevOpConfig* op : {&state().tevStages[2].colorOp, &state().tevStages[3].alphaOp}) {
            EXPECT_EQ(op->op, c.decoded.op);
            EXPECT_EQ(op->bias, c.decoded.bias);
            EXPECT_EQ(op->scale, c.decoded.scale);
            EXPECT_EQ(op->outReg, c.decoded.outReg);
            EXPECT_EQ(op->clamp, c.decoded.clamp);
        }
    }
}

TEST_F(ApiTev, PresetsDecode)
{
    struct Case {
        const char* name;
        GXTevMode mode;
        u32 stage;
        u32 color[4], alpha[4];
    };
    // Inputs are a, b, c, d, combined as d + (1 - c) * a + c * b. For colour, 15 is zero, 12 one,
    // 8 the texture, 9 its alpha, 10 the rasterised colour and 0 the previous stage; for alpha, 7
    // is zero, 4 the texture, 5 rasterised and 0 previous. Modulate is therefore texture times
    // rasterised colour at stage 0, and texture times the previous result later, since stage 0 has
    // no previous stage.
    const Case kCases[] = {
        {"modulate at stage 0", GX_MODULATE, 0, {15, 8, 10, 15}, {7, 4, 5, 7}},
        {"modulate later", GX_MODULATE, 1, {15, 8, 0, 15}, {7, 4, 0, 7}},
        {"decal", GX_DECAL, 0, {10, 8, 9, 15}, {7, 7, 7, 5}},
        {"blend", GX_BLEND, 2, {0, 12, 8, 15}, {7, 4, 0, 7}},
        {"replace", GX_REPLACE, 0, {15, 15, 15, 8}, {7, 7, 7, 4}},
        {"pass colour", GX_PASSCLR, 3, {15, 15, 15, 0}, {7, 7, 7, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts from an operation unlike any preset's, so the checks below show that GXSetTevOp
        // resets it as well as the inputs.
        GXSetTevColorOp(GXTevStageID(c.stage), GX_TEV_SUB, GX_TB_ADDHALF, GX_CS_SCALE_4, false, GX_TEVREG1);
        GXSetTevOp(GXTevStageID(c.stage), c.mode);
        decode();
        const TevStage& t = state().tevStages[c.stage];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t.colorArgs[i], c.color[i]);
            EXPECT_EQ(t.alphaArgs[i], c.alpha[i]);
        }
        EXPECT_EQ(t.colorOp.op, 0u);
        EXPECT_EQ(t.colorOp.bias, 0u);
        EXPECT_EQ(t.colorOp.clamp, 1);
        EXPECT_EQ(t.colorOp.outReg, 0u);
    }
}

TEST_F(ApiTev, ColorsSelectionsAndCompareDecode)
{
    // Register ids count the previous-stage register first.
    GXSetTevColor(GX_TEVREG1, {10, 20, 30, 40});
    GXSetTevColorS10(GX_TEVREG0, {-255, 1023, -1024, 255});
    GXSetTevKColor(GX_KCOLOR3, {50, 60, 70, 80});
    // Each colour takes two registers: red with alpha at bit 12, then blue with green at bit 12.
    // Signed components are cut to eleven bits, so -255 becomes 0x701 and -1024 becomes 0x400.
    // Constant colours share these addresses and are told apart by bit 23.
    EXPECT_EQ(written(), GxStream()
                             .bp(0xE4, 10 | 40 << 12)
                             .bp(0xE5, 30 | 20 << 12)
                             .bp(0xE2, 0x701 | 0xFF << 12)
                             .bp(0xE3, 0x400 | 0x3FF << 12)
                             .bp(0xE6, 50 | 80 << 12 | 1 << 23)
                             .bp(0xE7, 70 | 60 << 12 | 1 << 23)
                             .bytes);
    // Stages 2 and 3 share a selection register. Stage 2 is written last and must not disturb
    // stage 3, and its own alpha selection must stay 0.
    GXSetTevKColorSel(GX_TEVSTAGE3, 0x1C);
    GXSetTevKAlphaSel(GX_TEVSTAGE3, 0x1D);
    GXSetTevKColorSel(GX_TEVSTAGE2, 0x0C);
    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_ALPHA, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED);
    GXSetTevAlphaIn(GX_TEVSTAGE6, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
    // The swap selection lives in the same register as the alpha inputs, so the inputs are set
    // first to show that they survive.
    GXSetTevSwapMode(GX_TEVSTAGE6, GX_TEV_SWAP1, GX_TEV_SWAP3);
    GXSetAlphaCompare(GX_GREATER, 16, GX_AOP_XOR, GX_LESS, 200);
    decode();

    const GXState& s = state();
    const f32 kColor[4] = {10, 20, 30, 40};
    // Signed colours are scaled by 255 without clamping, so 1023 decodes to about 4.01 and -1024
    // to about -4.02.
    const f32 kSigned[4] = {-255, 1023, -1024, 255};
    const f32 kKonst[4] = {50, 60, 70, 80};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.colorRegs[2][i], kColor[i] / 255);
        EXPECT_FLOAT_EQ(s.colorRegs[1][i], kSigned[i] / 255);
        EXPECT_FLOAT_EQ(s.kColors[3][i], kKonst[i] / 255);
    }
    EXPECT_EQ(s.tevStages[3].kcSel, 0x1Cu);
    EXPECT_EQ(s.tevStages[3].kaSel, 0x1Du);
    EXPECT_EQ(s.tevStages[2].kcSel, 0x0Cu);
    EXPECT_EQ(s.tevStages[2].kaSel, 0u);
    EXPECT_EQ(s.tevSwapTable[1].r, 3u);
    EXPECT_EQ(s.tevSwapTable[1].g, 2u);
    EXPECT_EQ(s.tevSwapTable[1].b, 1u);
    EXPECT_EQ(s.tevSwapTable[1].a, 0u);
    EXPECT_EQ(s.tevSwapTable[0].g, 1u);  // the neighbouring table is kept
    EXPECT_EQ(s.tevStages[6].swapRas, 1u);
    EXPECT_EQ(s.tevStages[6].swapTex, 3u);
    EXPECT_EQ(s.tevStages[6].alphaArgs[3], u32(GX_CA_TEXA));  // the alpha inputs are kept
    EXPECT_EQ(s.alphaCompare.comp0, u32(GX_GREATER));
    EXPECT_EQ(s.alphaCompare.ref0, 16u);
    EXPECT_EQ(s.alphaCompare.op, u32(GX_AOP_XOR));
    EXPECT_EQ(s.alphaCompare.comp1, u32(GX_LESS));
    EXPECT_EQ(s.alphaCompare.ref1, 200u);
}

TEST_F(ApiTev, IndirectStagesDecode)
{
    // Each element is a multiple of 1/1024 within -1 to 1023/1024, so the register holds it
    // exactly. The decoder stores columns, hence the swapped indices below.
    const f32 m[2][3] = {{0.5f, -0.25f, 0.75f}, {-1.0f, 0.125f, 0}};
    GXSetIndTexMtx(GX_ITM_1, m, 3);
    GXSetTevIndirect(GX_TEVSTAGE2, GX_INDTEXSTAGE1, GX_ITF_5, GXIndTexBiasSel(3), GX_ITM_S0, GX_ITW_256, GX_ITW_0,
                     true, true, GXIndTexAlphaSel(2));
    GXSetNumIndStages(2);
    GXSetIndTexOrder(GX_INDTEXSTAGE1, GX_TEXCOORD3, GX_TEXMAP6);
    GXSetIndTexCoordScale(GX_INDTEXSTAGE1, GXIndTexScale(2), GXIndTexScale(5));
    // Stage 2 lies beyond the count of two, yet its scale must still be decoded.
    GXSetIndTexCoordScale(GX_INDTEXSTAGE2, GXIndTexScale(8), GXIndTexScale(1));
    // The stage count and the map mask in 0x0F are deferred state, so decoding without this flush
    // would miss them.
    GXFlush();
    decode();

    const GXState& s = state();
    for (int column = 0; column < 3; ++column) {
        EXPECT_FLOAT_EQ(s.indMtx[1].columns[column][0], m[0][column]);
        EXPECT_FLOAT_EQ(s.indMtx[1].columns[column][1], m[1][column]);
    }
    EXPECT_EQ(s.indMtx[1].scaleExp, 3);
    const TevStage& t = s.tevStages[2];
    EXPECT_EQ(t.indStage, 1u);
    EXPECT_EQ(t.indFormat, u32(GX_ITF_5));
    EXPECT_EQ(t.indBias, 3u);
    EXPECT_EQ(t.indAlphaSel, 2u);
    EXPECT_EQ(t.indMtx, u32(GX_ITM_S0));
    EXPECT_EQ(t.wrapS, u32(GX_ITW_256));
    EXPECT_EQ(t.wrapT, u32(GX_ITW_0));
    EXPECT_EQ(t.addPrev, 1);
    EXPECT_EQ(t.useOrigLod, 1);
    EXPECT_EQ(s.numIndStages, 2);
    EXPECT_EQ(s.indStages[1].texMap, 6u);
    EXPECT_EQ(s.indStages[1].texCoord, 3u);
    EXPECT_EQ(s.indStages[1].scaleS, 2u);
    EXPECT_EQ(s.indStages[1].scaleT, 5u);
    EXPECT_EQ(s.indStages[2].scaleS, 8u);
    EXPECT_EQ(s.indStages[2].scaleT, 1u);
    EXPECT_EQ(s.bpRegs[0x0F] & 0xFF, 1u << 6 | 1u << 0);  // maps of both indirect stages
}

TEST_F(ApiTev, IndirectPresetsDecode)
{
    GXSetTevIndBumpST(GX_TEVSTAGE4, GX_INDTEXSTAGE2, GX_ITM_1);
    GXSetTevIndTile(GX_TEVSTAGE0, GX_INDTEXSTAGE0, 64, 16, 512, 256, GX_ITF_8, GX_ITM_0, GX_ITB_STU, GX_ITBA_OFF);
    GXSetTevIndWarp(GX_TEVSTAGE1, GX_INDTEXSTAGE3, true, true, GX_ITM_2);
    GXSetTevIndRepeat(GX_TEVSTAGE9);
    decode();

    struct Case {
        const char* name;
        u32 stage, indStage, bias, matrix, wrapS, wrapT;
        u8 addPrev, plainLod;
    };
    // The bump preset fills three stages: the first applies the S form of the matrix, 6, the
    // second adds the T form, 10, and the third adds that sum to its own unwrapped coordinate.
    // Wrap 6 drops the regular coordinate. Tile sizes 64 and 16 select wraps 3 and 5. Repeat uses
    // no matrix and just adds the previous stage's offset.
    const Case kCases[] = {
        {"bump S", 4, 2, 7, 6, 6, 6, 0, 0},
        {"bump T", 5, 2, 7, 10, 6, 6, 1, 0},
        {"bump sum", 6, 2, 0, 0, 0, 0, 1, 0},
        {"tile", 0, 0, 7, 1, 3, 5, 0, 1},
        {"warp", 1, 3, 7, 3, 6, 6, 0, 0},
        {"repeat", 9, 0, 0, 0, 6, 6, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TevStage& t = state().tevStages[c.stage];
        EXPECT_EQ(t.indStage, c.indStage);
        EXPECT_EQ(t.indBias, c.bias);
        EXPECT_EQ(t.indMtx, c.matrix);
        EXPECT_EQ(t.wrapS, c.wrapS);
        EXPECT_EQ(t.wrapT, c.wrapT);
        EXPECT_EQ(t.addPrev, c.addPrev);
        EXPECT_EQ(t.useOrigLod, c.plainLod);
    }
    // The tile's spacing becomes the scale of its matrix.
    EXPECT_FLOAT_EQ(state().indMtx[0].columns[0][0], 0.5f);
    // Spacings are divided by 1024 to fit the matrix range, and the exponent 10 restores them:
    // 0.25 * 1024 = 256.
    EXPECT_FLOAT_EQ(state().indMtx[0].columns[1][1], 0.25f);
    EXPECT_EQ(state().indMtx[0].scaleExp, 10);
}

TEST_F(ApiTev, ChannelsDecode)
{
    GXSetChanCtrl(GX_COLOR0A0, true, GX_SRC_VTX, GX_SRC_REG, 0x81, GX_DF_CLAMP, GX_AF_SPOT);
    // The light mask is split: its low four bits start at bit 2 and its high four at bit 11, so
    // 0x81 becomes 1 << 2 and 1 << 14. The rest is lighting on, ambient from the vertex, the
    // clamped diffuse function and spot attenuation. A combined id writes the same word to the
    // colour and the alpha register.
    const u32 word = 1 << 1 | 1 << 2 | 1 << 6 | 2 << 7 | 1 << 9 | 1 << 10 | 1 << 14;
    EXPECT_EQ(written(), GxStream().xf(0x100E, {word}).xf(0x1010, {word}).bytes);

    struct Case {
        const char* name;
        GXChannelID channel;
        bool enable;
        GXColorSrc ambient, material;
        u32 mask;
        GXDiffuseFn diffuse;
        GXAttnFn attenuation;
        u32 decodedChannel, diffFn;
    };
    const Case kCases[] = {
        {"colour 1, specular: no diffuse function", GX_COLOR1, false, GX_SRC_REG, GX_SRC_VTX, 0x10, GX_DF_SIGN,
         GX_AF_SPEC, 1, 0},
        {"alpha 1 without attenuation", GX_ALPHA1, true, GX_SRC_VTX, GX_SRC_VTX, 0xF0, GX_DF_SIGN, GX_AF_NONE, 3, 1},
        {"colour 1 alpha 1", GX_COLOR1A1, true, GX_SRC_REG, GX_SRC_REG, 0x0F, GX_DF_CLAMP, GX_AF_SPOT, 3, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetChanCtrl(c.channel, c.enable, c.ambient, c.material, c.mask, c.diffuse, c.attenuation);
        decode();
        const ColorChannel& channel = state().colorChannels[c.decodedChannel];
        EXPECT_EQ(channel.lightingEnabled, c.enable);
        EXPECT_EQ(channel.ambSrc, u32(c.ambient));
        EXPECT_EQ(channel.matSrc, u32(c.material));
        EXPECT_EQ(channel.diffFn, c.diffFn);
        EXPECT_EQ(channel.attnFn, u32(c.attenuation));
        EXPECT_EQ(state().channelColors[c.decodedChannel].lightMask, c.mask);
    }
    // The rows touched only channels 1 and 3. The first call's bytes were decoded along with the
    // first row, so channels 0 and 2 must still hold its values.
    EXPECT_EQ(state().colorChannels[0].attnFn, u32(GX_AF_SPOT));
    EXPECT_EQ(state().channelColors[2].lightMask, 0x81u);

    GXSetNumChans(2);
    GXSetChanAmbColor(GX_ALPHA1, {1, 2, 3, 4});
    GXSetChanMatColor(GX_COLOR0, {255, 0, 51, 102});
    decode();
    EXPECT_EQ(state().numChans, 2);
    const f32 kAmbient[4] = {1, 2, 3, 4};
    const f32 kMaterial[4] = {255, 0, 51, 102};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(state().channelColors[1].ambColor[i], kAmbient[i] / 255);
        EXPECT_FLOAT_EQ(state().channelColors[0].matColor[i], kMaterial[i] / 255);
    }
}

TEST_F(ApiTev, LightObjectsLoadIntoTheirSlot)
{
    GXLightObj light{};
    GXInitLightPos(&light, 1, 2, 3);
    GXInitLightDir(&light, 0, -1, 0.5f);
    GXInitLightColor(&light, {255, 128, 0, 51});
    GXInitLightAttn(&light, 1, 2, 3, 4, 5, 6);
    // Replaces only the distance terms 4, 5, 6 set just before; the angle terms stay 1, 2, 3.
    GXInitLightAttnK(&light, 7, 8, 9);
    // Light ids are single bits, so 0x08 is slot 3.
    GXLoadLightObjImm(&light, GXLightID(0x08));
    decode();
    const Light& l = state().lights[3];
    const f32 kColor[4] = {255, 128, 0, 51};
    const f32 kPosition[3] = {1, 2, 3};
    // GXInitLightDir stores the direction negated.
    const f32 kDirection[3] = {0, 1, -0.5f};
    const f32 kAngle[3] = {1, 2, 3};
    const f32 kDistance[3] = {7, 8, 9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l.pos[i], kPosition[i]);
        EXPECT_EQ(l.dir[i], kDirection[i]);
        EXPECT_EQ(l.cosAtten[i], kAngle[i]);
        EXPECT_EQ(l.distAtten[i], kDistance[i]);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(l.color[i], kColor[i] / 255);
}

TEST_F(ApiTev, SpotAndDistanceAttenuation)
{
    // cos 60 degrees = 0.5, so d = 0.25.
    struct Case {
        const char* name;
        f32 cutoff;
        GXSpotFn function;
        f32 a0, a1, a2;
    };
    // The factor is a0 + a1 * c + a2 * c * c, with c the cosine of the angle from the axis. For
    // cos, -1 + 2c is 0 at the cut-off, where c is 0.5, and 1 on the axis; cos2 meets the same two
    // points with a curve. Ring 2 is 1 - 8 * (c - 0.5)^2, so it peaks at the cut-off. A cut-off of
    // 0 or above 90 gives the constant 1, as off does.
    const Case kCases[] = {
        {"off", 60, GX_SP_OFF, 1, 0, 0},
        {"flat", 60, GX_SP_FLAT, -500, 1000, 0},
        {"cos", 60, GX_SP_COS, -1, 2, 0},
        {"cos2", 60, GX_SP_COS2, 0, -1, 2},
        {"sharp", 60, GX_SP_SHARP, -0.75f, 8, -4},
        {"ring 1", 60, GX_SP_RING1, 8, 24, -16},
        {"ring 2", 60, GX_SP_RING2, -1, 8, -8},
        {"cut-off above 90", 95, GX_SP_COS, 1, 0, 0},
        {"cut-off 0", 0, GX_SP_RING2, 1, 0, 0},
    };
    GXLightObj light{};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXInitLightSpot(&light, c.cutoff, c.function);
        EXPECT_NEAR(light.angleAttn[0], c.a0, 1e-3);
        EXPECT_NEAR(light.angleAttn[1], c.a1, 1e-3);
        EXPECT_NEAR(light.angleAttn[2], c.a2, 1e-3);
    }

    struct DistanceCase {
        const char* name;
        f32 distance, brightness;
        GXDistAttnFn function;
        f32 k1, k2;
    };
    // The divisor is 1 + k1 * d + k2 * d * d, chosen to reach the wanted brightness at the given
    // distance. At distance 2 all three functions make it 2, for a brightness of 0.5: medium is 1
    // + 0.25 * 2 + 0.125 * 4.
    const DistanceCase kDistanceCases[] = {
        {"gentle", 2, 0.5f, GX_DA_GENTLE, 0.5f, 0},
        {"medium", 2, 0.5f, GX_DA_MEDIUM, 0.25f, 0.125f},
        {"steep", 2, 0.5f, GX_DA_STEEP, 0, 0.25f},
        {"full brightness is off", 2, 1, GX_DA_STEEP, 0, 0},
        {"negative distance is off", -2, 0.5f, GX_DA_GENTLE, 0, 0},
    };
    for (const DistanceCase& c : kDistanceCases) {
        SCOPED_TRACE(c.name);
        GXInitLightDistAttn(&light, c.distance, c.brightness, c.function);
        EXPECT_EQ(light.distAttn[0], 1.0f);
        EXPECT_FLOAT_EQ(light.distAttn[1], c.k1);
        EXPECT_FLOAT_EQ(light.distAttn[2], c.k2);
    }

    // The light is placed 2^20 units away against the direction. The half-angle is the negated
    // direction plus (0, 0, 1), normalised: (-1, 0, 1) / sqrt(2). For (0, 0, 1) that sum is zero
    // and has no length to divide by.
    GXInitSpecularDir(&light, 1, 0, 0);
    EXPECT_EQ(light.position[0], -1048576.0f);
    EXPECT_FLOAT_EQ(light.direction[0], -1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(light.direction[2], 1 / std::sqrt(2.0f));
    GXInitSpecularDir(&light, 0, 0, 1);  // no half-angle: left zero
    EXPECT_EQ(light.direction[0], 0.0f);
    EXPECT_EQ(light.direction[2], 0.0f);
}

}  // namespace
