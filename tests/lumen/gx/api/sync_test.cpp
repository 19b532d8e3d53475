/*
 * Checks that deferred register state goes out at a flush or at draw done, that copies and their
 * settings decode, and that the display size arithmetic gives known results. The stream tests call
 * the API, compare the bytes in written(), then let decode() turn them into state() and calls().
 * Reading written() consumes nothing, so bytes pile up until they are decoded or drop() discards
 * them. The size tests look only at return values and output structs.
 */
#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class ApiSync : public lumen::test::GxApiTest {};

// What the decoder held at the moment of draw done. The callback captures nothing, so it leaves
// its findings in file-scope storage; reading the state after GXDrawDone returns would not prove
// the order.
struct AtDrawDone {
    int calls = 0;
    u32 vcdLo = 0;
    u32 vertexCounts = 0;
};
AtDrawDone s_atDrawDone;

TEST_F(ApiSync, DrawDoneFlushesTheDescriptorBeforeDrawDone)
{
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetDrawDone();
    // 0x2200 is the direct position, 0x200, plus the direct colour, 0x2000. drop() then discards
    // these bytes undecoded, so what the callback sees below can only come from the second flush.
    EXPECT_EQ(written(), GxStream().cp(0x50, 0x2200).cp(0x60, 0).xf(0x1008, {1}).bp(0x45, 2).bytes);
    drop();

    // Through the decoder: when draw done is reached, the descriptor is in.
    s_atDrawDone = {};
    GXSetDrawDoneCallback([] {
        s_atDrawDone.calls += 1;
        s_atDrawDone.vcdLo = state().cpRegs[0x50];
        s_atDrawDone.vertexCounts = state().xfRegs[0x08];
    });
    GXSetVtxDesc(GX_VA_TEX0, GX_INDEX8);
    // Everything must be decoded and the callback run before this returns, since no decode()
    // follows. The added coordinate set counts as 1 << 4, hence 0x11.
    GXDrawDone();
    EXPECT_EQ(s_atDrawDone.calls, 1);
    EXPECT_EQ(s_atDrawDone.vcdLo, 0x2200u);
    EXPECT_EQ(s_atDrawDone.vertexCounts, 0x11u);
    EXPECT_EQ(state().vtxDesc[GX_VA_TEX0], GX_INDEX8);
    EXPECT_EQ(lumen::gx::fifo::get_buffer_size(), 0u);  // drained

    // Nothing dirty: the flush writes nothing.
    GXFlush();
    EXPECT_TRUE(written().empty());
}

TEST_F(ApiSync, DirtyStateFlushesInItsFixedOrder)
{
    // Map 2 holds a 64 x 32 texture repeating in S; indirect stage 0 samples it
    // with coordinate 1, TEV stage 0 samples map 0 (never loaded) with coordinate 0.
    static const u8 kTexels[64 * 32 * 4] = {};
    GXTexObj texture;
    GXInitTexObj(&texture, kTexels, 64, 32, GX_TF_RGBA8, GX_REPEAT, GX_CLAMP, false);
    GXLoadTexObj(&texture, GX_TEXMAP2);
    GXSetNumIndStages(1);
    GXSetIndTexOrder(GX_INDTEXSTAGE0, GX_TEXCOORD1, GX_TEXMAP2);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    GXSetVtxAttrFmt(3, GX_VA_CLR0, GX_CLR_RGB, GX_RGB8, 0);
    // Some of these calls write at once and others wait for the flush; this prefix lets the
    // flushed part be cut out.
    const std::vector<u8> before = written();

    GXFlush();
    const std::vector<u8> all = written();
    const std::vector<u8> flush(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end());
    // Sizes are sent less one, so 64 x 32 becomes 63 and 31, and bit 16 of the S register marks
    // the repeat. 0xA00 is the direct position, 0x200, plus the direct normal, 0x800. The last
    // three writes are the words of vertex format 3, sent together although only its colour was
    // set.
    EXPECT_EQ(flush, GxStream()
                             .bp(0x32, 63 | 1 << 16)  // coordinate 1 from map 2, repeating in S
                             .bp(0x33, 31)
                             .bp(0x30, 0)  // coordinate 0 from map 0
                             .bp(0x31, 0)
                             .bp(0x0F, 1 << 2)  // the map of the indirect stage
                             .bp(0x00, 0x14001)  // one indirect stage
                             .cp(0x50, 0xA00)
                             .cp(0x60, 0)
                             .xf(0x1008, {1 << 2})
                             .cp(0x73, 0x40004000)
                             .cp(0x83, 0x80000000)
                             .cp(0x93, 0)
                             .bytes);
    decode();
    EXPECT_EQ(state().texCoordScale[1].scaleS, 63);
    EXPECT_EQ(state().texCoordScale[1].biasS, 1);
    EXPECT_EQ(state().texCoordScale[1].scaleT, 31);
    EXPECT_EQ(state().numIndStages, 1);
    EXPECT_EQ(state().indStages[0].texMap, 2u);

    // With every coordinate scaled by hand, the scale flush sends nothing.
    for (u32 c = 0; c < 8; ++c)
        GXSetTexCoordScaleManually(GXTexCoordID(c), true, 16, 16);
    // The order is set again after the scales, and drop() removes what both wrote, so any bytes
    // left would come from the flush itself.
    GXSetIndTexOrder(GX_INDTEXSTAGE0, GX_TEXCOORD1, GX_TEXMAP2);
    drop();
    GXFlush();
    EXPECT_TRUE(written().empty());
}

TEST_F(ApiSync, CopiesDecode)
{
    static u8 destination[16];
    GXCopyDisp(destination, true);
    // Bit 14 selects the display copy and bit 11 the clear. The destination is not in the stream,
    // so a null one will do below.
    EXPECT_EQ(written(), GxStream().bp(0x52, 0x004800).bytes);
    GXCopyTex(destination, false);
    // A host pointer does not fit in a register, so an extension command carries it, ahead of the
    // register write that starts the copy.
    EXPECT_EQ(written(), GxStream()
                             .bp(0x52, 0x004800)
                             .ext(0x0037)
                             .put_pointer(destination)
                             .bp(0x52, 0x000000)
                             .bytes);
    GXCopyTex(destination, true);
    GXCopyDisp(nullptr, false);
    decode();
    const std::string tex = fmt::format("copy_tex {:x} ", reinterpret_cast<uintptr_t>(destination));
    EXPECT_EQ(calls(), (std::vector<std::string>{"copy_disp true", tex + "false", tex + "true", "copy_disp false"}));

    GXSetDispCopySrc(0, 8, 640, 464);
    GXSetTexCopySrc(16, 32, 128, 64);
    GXSetTexCopyDst(64, 32, GX_TF_RGB565, true);
    GXSetCopyClear({0x10, 0x20, 0x30, 0x80}, 0x123456);
    decode();
    EXPECT_EQ(state().dispCopySrc, (lumen::gfx::ClipRect{0, 8, 640, 464}));
    EXPECT_EQ(state().texCopySrc, (lumen::gfx::ClipRect{16, 32, 128, 64}));
    EXPECT_EQ(state().texCopyWidth, 64u);
    EXPECT_EQ(state().texCopyHeight, 32u);
    EXPECT_EQ(state().texCopyFormat, u32(GX_TF_RGB565));
    EXPECT_FLOAT_EQ(state().clearColor[0], 0x10 / 255.0f);
    EXPECT_FLOAT_EQ(state().clearColor[1], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(state().clearColor[2], 0x30 / 255.0f);
    EXPECT_FLOAT_EQ(state().clearColor[3], 0x80 / 255.0f);
    EXPECT_EQ(state().clearDepth, 0x123456u);
}

TEST_F(ApiSync, XfbLineCounts)
{
    struct Case {
        const char* name;
        u16 efbHeight;
        f32 yScale;
        u32 lines;
    };
    // The step is 256 / yScale cut to nine bits, and the count is (height - 1) * 256 / step + 1.
    // For 255 lines at 1.5 the step is 170 and the count 382 + 1 = 383. A step between 128 and
    // 256, both excluded, is halved until odd, here to 85; a height divisible by that gains a
    // line, giving 384. A scale of 0.5 makes the step 512, which wraps to 0.
    const Case kCases[] = {
        {"unscaled", 480, 1.0f, 480},
        {"step 170, height a multiple of 85", 255, 1.5f, 384},
        {"step 170, other height", 256, 1.5f, 385},
        {"step 128 is outside the odd range", 240, 2.0f, 479},
        {"capped", 1000, 2.0f, 1024},
        {"a step that wraps to 0", 480, 0.5f, 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GXGetNumXfbLines(c.efbHeight, c.yScale), c.lines);
    }
}

TEST_F(ApiSync, YScaleFactors)
{
    struct Case {
        const char* name;
        u16 efbHeight, xfbHeight;
        f32 scale;
    };
    // By the line counts above, 240 lines at scale 2 give 479, and the next target, 481 / 240,
    // gives 482, so 2 is kept. 480 lines at 1.1 give 529, one too many, while 527 / 480 gives 527.
    const Case kCases[] = {
        {"same height", 480, 480, 1.0f},
        {"no exact scale: the last one below", 240, 480, 2.0f},
        {"lowered until the count fits", 480, 528, 527.0f / 480.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GXGetYScaleFactor(c.efbHeight, c.xfbHeight), c.scale);
    }
}

TEST_F(ApiSync, OverscanAdjustment)
{
    GXRenderModeObj singleField = GXNtsc480IntDf;
    singleField.xfbMode = 0;
    struct Case {
        const char* name;
        const GXRenderModeObj* in;
        u16 fbWidth, efbHeight, xfbHeight, viX, viY, viWidth, viHeight;
    };
    // An overscan of 16 per side takes 32 from the width and heights and moves the origin by 16.
    // In single field mode the external buffer loses only 16: 480 - 16 = 464.
    const Case kCases[] = {
        {"double field", &GXNtsc480IntDf, 608, 448, 448, 56, 16, 608, 448},
        {"single field", &singleField, 608, 448, 464, 56, 16, 608, 448},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXRenderModeObj out{};
        GXAdjustForOverscan(c.in, &out, 16, 16);
        EXPECT_EQ(out.fbWidth, c.fbWidth);
        EXPECT_EQ(out.efbHeight, c.efbHeight);
        EXPECT_EQ(out.xfbHeight, c.xfbHeight);
        EXPECT_EQ(out.viXOrigin, c.viX);
        EXPECT_EQ(out.viYOrigin, c.viY);
        EXPECT_EQ(out.viWidth, c.viWidth);
        EXPECT_EQ(out.viHeight, c.viHeight);
        EXPECT_EQ(out.tvMode, c.in->tvMode);
        EXPECT_EQ(out.verticalFilter[3], c.in->verticalFilter[3]);
    }
    // This comes last because the table points at singleField and needs it unchanged until then.
    // 640 - 2 * 8 = 624.
    GXAdjustForOverscan(&singleField, &singleField, 8, 0);  // in place
    EXPECT_EQ(singleField.fbWidth, 624);
    EXPECT_EQ(singleField.efbHeight, 480);
}

// GXInit's stream, decoded by the fixture, leaves the console's defaults.
TEST_F(ApiSync, InitDecodesToTheDefaultState)
{
    const GXState& s = state();
    EXPECT_EQ(s.logicalViewport, (lumen::webgpu::Viewport{0, 0, 640, 480, 0, 1}));
    EXPECT_EQ(s.logicalScissor, (lumen::gfx::ClipRect{0, 0, 640, 480}));
    EXPECT_EQ(s.dispCopySrc, (lumen::gfx::ClipRect{0, 0, 640, 480}));
    EXPECT_EQ(s.numTexGens, 1);
    EXPECT_EQ(s.numChans, 0);
    EXPECT_EQ(s.numTevStages, 1);
    EXPECT_EQ(s.numIndStages, 0);
    EXPECT_EQ(s.cullMode, u32(GX_CULL_BACK));
    EXPECT_FALSE(s.zFreeze);
    EXPECT_EQ(s.vtxDesc[GX_VA_POS], GX_DIRECT);
    EXPECT_EQ(s.vtxDesc[GX_VA_CLR0], GX_NONE);
    for (u32 n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(s.texGens[n].type, u32(GX_TG_MTX2x4));
        EXPECT_EQ(s.texGens[n].src, GX_TG_TEX0 + n);
        EXPECT_EQ(s.texGens[n].mtx, u32(GX_IDENTITY));
        EXPECT_EQ(s.texGens[n].postMtx, u32(GX_PTIDENTITY));
        EXPECT_EQ(s.tevStages[n].texMap, n);
        EXPECT_EQ(s.tevStages[n].texCoord, n);
        EXPECT_EQ(s.tevStages[n].channel, u32(GX_COLOR0A0));
        EXPECT_EQ(s.tevStages[8 + n].texMap, 0xFFu);
        EXPECT_EQ(s.tevStages[8 + n].channel, u32(GX_COLOR_ZERO));
    }
    EXPECT_EQ(s.lineWidth, 6);
    EXPECT_EQ(s.pointSize, 6);
    EXPECT_EQ(s.currentPnMtx, 0u);
    EXPECT_EQ(s.pnMatrices[0].pos[0][0], 1.0f);
    EXPECT_EQ(s.pnMatrices[0].nrm[2][2], 1.0f);

    // Stage 0 starts in the GX_REPLACE setup: 15 and 7 are the zero inputs, and 8 and 4 take
    // colour and alpha from the texture.
    const u32 kReplaceColor[4] = {15, 15, 15, 8};
    const u32 kReplaceAlpha[4] = {7, 7, 7, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.tevStages[0].colorArgs[i], kReplaceColor[i]);
        EXPECT_EQ(s.tevStages[0].alphaArgs[i], kReplaceAlpha[i]);
    }
    EXPECT_EQ(s.tevStages[0].colorOp.clamp, 1);
    EXPECT_EQ(s.tevStages[5].kcSel, 6u);
    EXPECT_EQ(s.tevSwapTable[1].r, 0u);
    EXPECT_EQ(s.tevSwapTable[3].g, 2u);
    EXPECT_EQ(s.alphaCompare.comp0, u32(GX_ALWAYS));
    EXPECT_EQ(s.alphaCompare.comp1, u32(GX_ALWAYS));

    // Indices 0 and 1 are the colour channels, 2 and 3 the alpha channels.
    EXPECT_EQ(s.colorChannels[0].matSrc, u32(GX_SRC_VTX));
    EXPECT_EQ(s.colorChannels[2].attnFn, u32(GX_AF_NONE));
    EXPECT_EQ(s.colorChannels[1].lightingEnabled, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.channelColors[1].matColor[i], 1.0f);
        EXPECT_EQ(s.channelColors[0].ambColor[i], 0.0f);
    }

    EXPECT_EQ(s.blendMode, u32(GX_BM_NONE));
    EXPECT_EQ(s.blendSrcFactor, u32(GX_BL_SRCALPHA));
    EXPECT_EQ(s.blendDstFactor, u32(GX_BL_INVSRCALPHA));
    EXPECT_TRUE(s.colorUpdate);
    EXPECT_TRUE(s.alphaUpdate);
    EXPECT_TRUE(s.depthCompare);
    EXPECT_TRUE(s.depthUpdate);
    EXPECT_EQ(s.depthFunc, u32(GX_LEQUAL));
    EXPECT_TRUE(s.zCompLoc);
    EXPECT_EQ(s.dstAlpha, -1);
    EXPECT_EQ(s.pixelFormat, u32(GX_PF_RGB8_Z24));
    EXPECT_FLOAT_EQ(s.clearColor[0], 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(s.clearColor[3], 1.0f);
    EXPECT_EQ(s.clearDepth, 0xFFFFFFu);
    EXPECT_EQ(s.fogType, u32(GX_FOG_NONE));
    EXPECT_FALSE(s.fogRangeEnabled);
    // A command that the decoder complained about could slip past the checks above, so the error
    // log must be empty too.
    EXPECT_EQ(log.count(LUMEN_LOG_ERROR), 0u);
}

}  // namespace
