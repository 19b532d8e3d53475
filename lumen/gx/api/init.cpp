// GXInit: the host GX API's shadow record and the default state it writes,
// the console library's own start-up state.
#include <cstring>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"

namespace lumen::gx {
// Builds the API's shadow and sends the default state through the ordinary API calls, so shadow
// and hardware start out in step. GXInit clears the record, points __gx at it and fills in the
// register ids before the four init helpers run, because the calls they make edit and send those
// words. Vertex, transform, lighting and TEV, and pixel defaults follow in turn. Some of them only
// raise dirty flags and reach the FIFO with a later flush.
GXData* __gx = nullptr;
}  // namespace lumen::gx

using namespace lumen::gx;

namespace {

GXData sGXData;
// Both current-FIFO pointers and the result of GXInit refer to this object, so it needs static
// lifetime.
GXFifoObj sFifoObj;

// The largest 24-bit depth value, 2^24 - 1.
constexpr f32 kDepthMax = 16777215.0f;
constexpr f32 kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

void set_register_ids(GXData& gx)
{
    // set_field leaves bits 24-31 alone and write_bp sends a word as it stands, so the ids are
    // placed once here. A word left at zero would be sent to register 0x00, genMode.
    gx.genMode = bp_word(0x00, 0);
    // Starts with all eight maps set, unlike the empty mask of no indirect stages, so the first
    // mask update sees a difference and sends the register.
    gx.texMapMask = bp_word(0x0F, 0xFF);
    gx.scissorTopLeft = bp_word(0x20, 0);
    gx.scissorBottomRight = bp_word(0x21, 0);
    gx.linePointSize = bp_word(0x22, 0);
    gx.indTexScale[0] = bp_word(0x25, 0);
    gx.indTexScale[1] = bp_word(0x26, 0);
    gx.indTexOrder = bp_word(0x27, 0);
    for (u32 n = 0; n < 8; ++n) {
        gx.tevOrder[n] = bp_word(0x28 + n, 0);
        // S and T registers alternate: coordinate 3 has 0x36 and 0x37.
        gx.texCoordScaleS[n] = bp_word(0x30 + 2 * n, 0);
        gx.texCoordScaleT[n] = bp_word(0x31 + 2 * n, 0);
        gx.tevKSel[n] = bp_word(0xF6 + n, 0);
    }
    gx.depthControl = bp_word(0x40, 0);
    gx.blendControl = bp_word(0x41, 0);
    gx.dstAlphaControl = bp_word(0x42, 0);
    gx.peControl = bp_word(0x43, 0);
    gx.texCopyCtrl = set_field(bp_word(0x52, 0), 7, 2, 0);
    for (u32 s = 0; s < 16; ++s) {
        gx.tevColorEnv[s] = bp_word(0xC0 + 2 * s, 0);
        gx.tevAlphaEnv[s] = bp_word(0xC1 + 2 * s, 0);
        // The cleared record would mean map 0; the null map makes the scale update pass over
        // stages that have had no order set.
        gx.tevStageMap[s] = GX_TEXMAP_NULL;
    }
    gx.dirtyState = 0;
    gx.dirtyVat = 0;
}

void init_vertex_state()
{
    for (u32 n = 0; n < kVertexFormatCount; ++n) {
        // Only vatB is sent here; the bit in vatA goes out when __GXSetVAT sends that format.
        __gx->vatA[n] = set_field(__gx->vatA[n], 30, 1, 1);
        __gx->vatB[n] = set_field(__gx->vatB[n], 31, 1, 1);
        write_cp(static_cast<u8>(0x80 + n), __gx->vatB[n]);
    }
    write_xf(0x1000, 0x3F);
    write_xf(0x1012, 1);
    write_bp(bp_word(0x58, 0x00000F));
    GXSetCopyClear({0x40, 0x40, 0x40, 0xFF}, 0xFFFFFF);
    for (u32 n = 0; n < GX_MAX_TEXCOORD; ++n)
        GXSetTexCoordGen2(GXTexCoordID(n), GX_TG_MTX2x4, GXTexGenSrc(GX_TG_TEX0 + n), GX_IDENTITY, false,
                          GX_PTIDENTITY);
    GXSetNumTexGens(1);
    GXClearVtxDesc();
    GXInvalidateVtxCache();
    // Widths are in sixths of a pixel, so lines and points are one pixel wide.
    GXSetLineWidth(6, GX_TO_ZERO);
    GXSetPointSize(6, GX_TO_ZERO);
    for (u32 n = 0; n < GX_MAX_TEXCOORD; ++n)
        GXEnableTexOffsets(GXTexCoordID(n), false, false);
}

void init_transform_state(const GXRenderModeObj& mode)
{
    GXLoadPosMtxImm(kIdentity, GX_PNMTX0);
    GXLoadNrmMtxImm(kIdentity, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
    // The coordinate generators set up in init_vertex_state refer to these two slots, which must
    // hold an identity before anything is drawn.
    GXLoadTexMtxImm(kIdentity, GX_IDENTITY, GX_MTX3x4);
    GXLoadTexMtxImm(kIdentity, GX_PTIDENTITY, GX_MTX3x4);
    __gx->zScale = kDepthMax;
    __gx->zOffset = 0;
    GXSetViewport(0, 0, mode.fbWidth, mode.xfbHeight, 0, 1);
    GXSetCoPlanar(false);
    GXSetCullMode(GX_CULL_BACK);
    GXSetClipMode(GX_CLIP_ENABLE);
    GXSetScissor(0, 0, mode.fbWidth, mode.efbHeight);
    GXSetScissorBoxOffset(0, 0);
}

void init_lighting_and_tev_state()
{
    GXSetNumChans(0);
    for (GXChannelID channel : {GX_COLOR0A0, GX_COLOR1A1}) {
        // With lighting off and the material taken from the vertex, the vertex colour passes
        // through unchanged.
        GXSetChanCtrl(channel, false, GX_SRC_REG, GX_SRC_VTX, GX_LIGHT_NULL, GX_DF_NONE, GX_AF_NONE);
        GXSetChanAmbColor(channel, {0, 0, 0, 0});
        GXSetChanMatColor(channel, {255, 255, 255, 255});
    }
    GXInvalidateTexAll();
    for (u32 stage = 0; stage < GX_MAX_TEVSTAGE; ++stage) {
        // There are eight coordinates and eight maps, so stages 8 and up get none.
        if (stage < 8)
            GXSetTevOrder(GXTevStageID(stage), GXTexCoordID(stage), GXTexMapID(stage), GX_COLOR0A0);
        else
            GXSetTevOrder(GXTevStageID(stage), GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
    }
    GXSetNumTevStages(1);
    GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GXSetZTexture(GX_ZT_DISABLE, GXTexFmt(0x11), 0);  // GX_TF_Z8
    for (u32 stage = 0; stage < GX_MAX_TEVSTAGE; ++stage) {
        const GXTevStageID s = GXTevStageID(stage);
        GXSetTevKColorSel(s, 6);
        GXSetTevKAlphaSel(s, 0);
        GXSetTevSwapMode(s, GX_TEV_SWAP0, GX_TEV_SWAP0);
    }
    // Table 0 leaves the channels in place; the other three copy red, green or blue to all colour
    // channels and keep alpha.
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_RED, GX_CH_RED, GX_CH_RED, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP2, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP3, GX_CH_BLUE, GX_CH_BLUE, GX_CH_BLUE, GX_CH_ALPHA);
    for (u32 stage = 0; stage < GX_MAX_TEVSTAGE; ++stage)
        GXSetTevDirect(GXTevStageID(stage));
    GXSetNumIndStages(0);
    for (u32 n = 0; n < 4; ++n)
        GXSetIndTexCoordScale(GXIndTexStageID(n), GX_ITS_1, GX_ITS_1);
}

void init_pixel_state(const GXRenderModeObj& mode)
{
    GXSetFog(GX_FOG_NONE, 0.0f, 1.0f, 0.1f, 1.0f, {0, 0, 0, 0});
    // The table is read only when the adjustment is enabled, so null is allowed here.
    GXSetFogRangeAdj(false, 0, nullptr);
    GXSetBlendMode(GX_BM_NONE, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_CLEAR);
    GXSetColorUpdate(true);
    GXSetAlphaUpdate(true);
    GXSetZMode(true, GX_LEQUAL, true);
    GXSetZCompLoc(true);
    GXSetDither(true);
    GXSetDstAlpha(false, 0);
    // GXSetPixelFmt sends peControl only if its fields change; GXSetZCompLoc above has already
    // sent the register once.
    GXSetPixelFmt(GX_PF_RGB8_Z24, GX_ZC_LINEAR);
    GXSetFieldMask(true, true);
    GXSetFieldMode(mode.fieldRendering != 0, mode.viHeight == 2 * mode.xfbHeight);
    GXSetDispCopySrc(0, 0, mode.fbWidth, mode.efbHeight);
    GXSetDispCopyDst(mode.fbWidth, mode.efbHeight);
    GXSetDispCopyYScale(1.0f);
    GXSetCopyFilter(mode.antialiasing != 0, mode.samplePattern, true, mode.verticalFilter);
    GXSetDispCopyGamma(GX_GM_1_0);
    GXPokeAlphaRead(GX_READ_FF);
}

}  // namespace

// The FIFO base only reaches GXInitFifoBase: commands go to the renderer's FIFO.
GXFifoObj* GXInit(void* base, u32 size)
{
    // Clearing first lets a repeated GXInit start from the same state as the first.
    std::memset(&sGXData, 0, sizeof(sGXData));
    __gx = &sGXData;
    GXInitFifoBase(&sFifoObj, base, size);
    GXSetCPUFifo(&sFifoObj);
    GXSetGPFifo(&sFifoObj);
    // Has to precede the init helpers, whose calls send these words.
    set_register_ids(sGXData);
    const GXRenderModeObj& mode = GXNtsc480IntDf;
    init_vertex_state();
    init_transform_state(mode);
    init_lighting_and_tev_state();
    init_pixel_state(mode);
    return &sFifoObj;
}
