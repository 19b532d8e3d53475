// Synchronisation, FIFO objects and the dirty-state flush of the host GX API.
// There is no GPU FIFO to watch: draw done drains the renderer's FIFO, and the
// status and pointer queries answer as an idle one would.
#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/command_stream.h"

using namespace lumen::gx;

namespace {

// Sends the register changes that other calls have left pending, and ends batches with a draw-done
// command. API calls edit the shadow and raise bits in dirtyState; __GXSetDirtyState works out
// what depends on them, sends it and clears the bits. It has to run after the last state change
// and before the commands that rely on it, as both draw-done calls arrange. The FIFO objects are
// only remembered by pointer.
GXFifoObj* sCpuFifo = nullptr;
GXFifoObj* sGpFifo = nullptr;

constexpr u32 kDrawDoneValue = 2;

// The TEV order field of a stage: its coordinate.
u32 tev_stage_coord(u32 stage)
{
    // A register holds two stages 12 bits apart: stage 5 is read from tevOrder[2] at bit 15.
    return get_field(__gx->tevOrder[stage / 2], (stage & 1) * 12 + 3, 3);
}

// The S and T scales of a coordinate follow the size and wrap of the map it samples.
void __SetSURegs(u32 map, u32 coord)
{
    GXData& gx = *__gx;
    const u32 image0 = gx.texMapImage0[map];
    const u32 mode0 = gx.texMapMode0[map];
    u32& s = gx.texCoordScaleS[coord];
    u32& t = gx.texCoordScaleT[coord];
    // The image word holds width and height less one, ten bits each, so a 256 by 128 map gives 255
    // and 127.
    s = set_field(s, 0, 16, get_field(image0, 0, 10));
    t = set_field(t, 0, 16, get_field(image0, 10, 10));
    s = set_field(s, 16, 1, get_field(mode0, 0, 2) == GX_REPEAT);
    t = set_field(t, 16, 1, get_field(mode0, 2, 2) == GX_REPEAT);
    write_bp(s);
    write_bp(t);
}

void __GXSetSUTexRegs()
{
    GXData& gx = *__gx;
    if (gx.manualScaleMask == 0xFF)
        return;
    const auto scale = [&](u32 map, u32 coord) {
        // A coordinate whose scale was set by hand keeps it.
        if (!(gx.manualScaleMask & (1u << coord)))
            __SetSURegs(map, coord);
    };
    // Indirect stages go first, so where a TEV stage shares their coordinate its map decides the
    // scale.
    const u32 indStages = get_field(gx.genMode, 16, 3);
    for (u32 n = 0; n < indStages; ++n)
        scale(get_field(gx.indTexOrder, 6 * n, 3), get_field(gx.indTexOrder, 6 * n + 3, 3));
    // genMode stores the TEV stage count less one, so 0 means one stage.
    const u32 tevStages = get_field(gx.genMode, 10, 4) + 1;
    for (u32 stage = 0; stage < tevStages; ++stage) {
        // The disable flag is dropped before the null test, so a map that is switched off still
        // sets the scale of its coordinate.
        const u32 map = gx.tevStageMap[stage] & ~u32(GX_TEX_DISABLE);
        if (map != GX_TEXMAP_NULL)
            scale(map & 7, tev_stage_coord(stage));
    }
}

void __GXUpdateBPMask()
{
    GXData& gx = *__gx;
    u32 mask = 0;
    const u32 indStages = get_field(gx.genMode, 16, 3);
    for (u32 n = 0; n < indStages; ++n)
        mask |= 1u << get_field(gx.indTexOrder, 6 * n, 3);
    // An unchanged mask is not sent again. Two indirect stages with maps 3 and 5 give 0x28.
    if ((gx.texMapMask & 0xFF) == mask)
        return;
    gx.texMapMask = set_field(gx.texMapMask, 0, 8, mask);
    write_bp(gx.texMapMask);
}

void __GXSetGenMode()
{
    write_bp(__gx->genMode);
}

// The descriptor, then the counts of colours, normals and texture coordinates
// the transform unit is to expect.
void __GXSetVCD()
{
    const GXData& gx = *__gx;
    write_cp(0x50, gx.vcdLo);
    write_cp(0x60, gx.vcdHi);
    // Each attribute has two bits, zero when it is absent.
    const u32 colors = (get_field(gx.vcdLo, 13, 2) != 0) + (get_field(gx.vcdLo, 15, 2) != 0);
    const u32 normals = gx.hasBinormals ? 2 : gx.hasNormals ? 1 : 0;
    u32 texCoords = 0;
    for (u32 c = 0; c < 8; ++c)
        texCoords += get_field(gx.vcdHi, 2 * c, 2) != 0;
    // One colour, plain normals and two texture coordinates give 1 | 1 << 2 | 2 << 4 = 0x25.
    write_xf(0x1008, colors | normals << 2 | texCoords << 4);
}

void __GXSetVAT()
{
    GXData& gx = *__gx;
    for (u32 n = 0; n < 8; ++n) {
        // dirtyVat has a bit per format; a marked format has its three words sent together.
        if (!(gx.dirtyVat & (1u << n)))
            continue;
        write_cp(static_cast<u8>(0x70 + n), gx.vatA[n]);
        write_cp(static_cast<u8>(0x80 + n), gx.vatB[n]);
        write_cp(static_cast<u8>(0x90 + n), gx.vatC[n]);
    }
    gx.dirtyVat = 0;
}

void write_draw_done()
{
    // Pending state goes ahead of the command, so it belongs to the work being completed.
    __GXSetDirtyState();
    write_bp(bp_word(kBpDrawDone, kDrawDoneValue));
}

}  // namespace

namespace lumen::gx {

void __GXSetDirtyState()
{
    const u32 dirty = __gx->dirtyState;
    if (dirty == 0)
        return;
    if (dirty & kDirtySuTex)
        __GXSetSUTexRegs();
    if (dirty & kDirtyBpMask)
        __GXUpdateBPMask();
    if (dirty & kDirtyGenMode)
        __GXSetGenMode();
    if (dirty & kDirtyVcd)
        __GXSetVCD();
    if (dirty & kDirtyVat)
        __GXSetVAT();
    // Cleared once at the end, which works because none of the helpers raises a flag.
    __gx->dirtyState = 0;
}

void __GXSetMatrixIndex(u32 attr)
{
    // Register A has room for the position matrix and coordinates 0-3; 4-7 are in B. CP and XF
    // each keep a copy, so both are written.
    if (attr > GX_VA_TEX0MTXIDX + 3) {
        write_cp(0x40, __gx->matrixIndexB);
        write_xf(0x1019, __gx->matrixIndexB);
        return;
    }
    write_cp(0x30, __gx->matrixIndexA);
    write_xf(0x1018, __gx->matrixIndexA);
}

}  // namespace lumen::gx

void GXDrawDone()
{
    write_draw_done();
    fifo::drain();
}

void GXSetDrawDone()
{
    write_draw_done();
    // Unlike GXDrawDone, this does not drain the FIFO.
    fifo::publish();
}

void GXFlush()
{
    // Sends the pending registers only; the FIFO is neither published nor drained here.
    __GXSetDirtyState();
}

GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback)
{
    return fifo::set_draw_done_callback(callback);
}

void GXPixModeSync()
{
    // The register is sent with its value unchanged; the write itself is the point.
    write_bp(__gx->peControl);
}

void GXTexModeSync()
{
    write_bp(bp_word(0x63, 0));
}

// All five pointers are written unconditionally, so none may be null.
void GXGetGPStatus(bool* overHigh, bool* underLow, bool* readIdle, bool* commandIdle, bool* breakpoint)
{
    *overHigh = false;
    *underLow = false;
    *readIdle = true;
    *commandIdle = false;
    *breakpoint = false;
}

void GXGetFifoPtrs(GXFifoObj*, void** readPointer, void** writePointer)
{
    *readPointer = nullptr;
    *writePointer = nullptr;
}

void GXSetCPUFifo(GXFifoObj* fifo)
{
    // Only the pointer is kept, so the object must outlive its use here.
    sCpuFifo = fifo;
}

void GXSetGPFifo(GXFifoObj* fifo)
{
    sGpFifo = fifo;
}

GXFifoObj* GXGetCPUFifo()
{
    return sCpuFifo;
}

GXFifoObj* GXGetGPFifo()
{
    return sGpFifo;
}

void GXSetDrawSync(u16) {}

// Tokens are discarded, so a caller that waits for a nonzero one would wait forever.
u16 GXReadDrawSync()
{
    return 0;
}

void GXSetMisc(GXMiscToken, u32) {}
void GXEnableBreakPt(void*) {}
void GXDisableBreakPt() {}
// Leaves the object untouched, so the one GXInit returns is never filled in by this call.
void GXInitFifoBase(GXFifoObj*, void*, u32) {}
void GXInitFifoPtrs(GXFifoObj*, void*, void*) {}
void GXSaveCPUFifo(GXFifoObj*) {}
