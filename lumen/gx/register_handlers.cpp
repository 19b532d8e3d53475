/*
 * Decodes 32-bit writes to the BP, CP and XF register banks into the shared state in g_gxState.
 * The three handle_ functions find a Row in a compile-time table, which gives the handler, the
 * dirty bits to raise and whether repeated values still run. The shadow copy is stored before the
 * handler runs, because several handlers combine their own register with the shadows of others.
 * Values reachable from two banks, such as the texgen count, are kept in step by clearing the
 * other bank's written bit. XF loads go to copy_xf_data first, and addresses it does not take from
 * 0x1000 up are walked as registers.
 */
#include "lumen/gx/register_handlers.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "lumen/gx/byte_reader.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"

namespace lumen::gx::fifo {
namespace {

constexpr Module Log{"lumen::gx::fifo"};

GXState& st()
{
    return g_gxState;
}

// count has to stay below 32, since shifting 1u by 32 is undefined in C++; a full-word field needs
// the raw value instead.
constexpr u32 bits(u32 value, u32 first, u32 count)
{
    return (value >> first) & ((1u << count) - 1);
}

// Flipping the sign bit and then subtracting it extends the sign without a branch. For an 11-bit
// field, 0x7FF becomes 0x3FF (1023), minus 1024 gives -1, while 5 becomes 1029 and returns to 5.
constexpr s32 signed_bits(u32 value, u32 first, u32 count)
{
    const u32 raw = bits(value, first, count);
    const u32 sign = 1u << (count - 1);
    return static_cast<s32>(raw ^ sign) - static_cast<s32>(sign);
}

f32 float_bits(u32 value)
{
    return std::bit_cast<f32>(value);
}

// Texgen counts above 8 are clamped, with one warning per run.
u8 clamp_texgens(u32 count, const char* context)
{
    // The flag is shared by the BP and XF callers, so whichever overflows first silences the
    // other. The comparison below runs on the full u32 before narrowing, so an XF value of 256
    // clamps to 8 instead of wrapping to 0.
    static bool s_warned = false;
    if (count <= 8)
        return static_cast<u8>(count);
    if (!s_warned) {
        s_warned = true;
        Log.warn("{}: {} texgens, clamped to {}", context, count, 8);
    }
    return 8;
}

// Folds two registers into one format number: 0 to 3 pass through, 5 becomes 7, and 4 is split by
// the cmode1 subtype into 4, 5 or 6. Subtype 3 falls back to 4 and formats 6 and 7 fall back to 0,
// each with a warning. Both bp_cmode1 and bp_pe_ctrl call this, since a write to either register
// can change the answer.
u32 decode_pixel_format(u32 peControl, u32 cmode1)
{
    const u32 format = bits(peControl, 0, 3);
    if (format < 4)
        return format;
    if (format == 5)
        return 7;
    if (format == 4) {
        const u32 subtype = bits(cmode1, 9, 2);
        if (subtype < 3)
            return 4 + subtype;
        Log.warn("command_processor: unsupported cmode1 pixel subtype {}", subtype);
        return 4;
    }
    Log.warn("command_processor: unsupported PE pixel format {}", format);
    return 0;
}

// The first component comes from the top byte: 0xFF800000 unpacks to 1.0, about 0.502, 0 and 0.
void unpack_rgba8(u32 value, f32 out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<f32>(bits(value, 24 - 8 * i, 8)) / 255.0f;
}

// The low 20 bits of the register are the sign, exponent and top 11 mantissa bits of a float, so
// shifting left by 12 rebuilds it and pushes out any higher bits. 0x3F800 becomes 0x3F800000, or
// 1.0; with a shift of 3 that scales to 8.0, but an orthographic projection leaves it at 1.0.
f32 fog_a(u32 paramA, u32 shift, bool orthographic)
{
    f32 a = float_bits(paramA << 12);
    if (!orthographic)
        a *= std::ldexp(1.0f, static_cast<int>(shift & 0x1F));
    return a;
}

// Treats the low 24 bits as an unsigned magnitude and scales it by two to the power of shift - 1,
// so a shift of 0 halves the quotient and a shift of 1 leaves it as is.
f32 fog_b(u32 paramB, u32 shift)
{
    return static_cast<f32>(paramB & 0xFFFFFF) / 8388638.0f *
           std::ldexp(1.0f, static_cast<int>(shift & 0x1F) - 1);
}

// --- BP -------------------------------------------------------------------

void bp_unhandled(u32, u32) {}

void bp_gen_mode(u32, u32 v)
{
    GXState& s = st();
    s.numTexGens = clamp_texgens(bits(v, 0, 4), "BP genMode");
    s.numChans = static_cast<u8>(bits(v, 4, 3));
    s.numTevStages = static_cast<u8>(bits(v, 10, 4) + 1);
    // The two middle cull codes are swapped between the register and the state: 1 is stored as 2
    // and 2 as 1.
    constexpr u32 kCull[] = {0, 2, 1, 3};
    s.cullMode = kCull[bits(v, 14, 2)];
    s.numIndStages = static_cast<u8>(bits(v, 16, 3));
    s.zFreeze = bits(v, 19, 1) != 0;
    // XF registers 0x09 and 0x3F set the same two counts. Clearing their written bits makes the
    // next XF write run even if it equals its shadow; otherwise XF 2, BP 3, XF 2 would leave the
    // texgen count at 3.
    s.xfWritten.reset(0x09);
    s.xfWritten.reset(0x3F);
}

// Each matrix takes three consecutive registers, one per column, so 0x0A is column 1 of matrix 1.
// Coefficients are signed 11-bit values with 10 fraction bits: 512 means 0.5, and the range is -1
// to just under 1.
void bp_ind_mtx(u32 reg, u32 v)
{
    IndMatrix& m = st().indMtx[(reg - 0x06) / 3];
    const u32 c = (reg - 0x06) % 3;
    m.columns[c][0] = static_cast<f32>(signed_bits(v, 0, 11)) / 1024.0f;
    m.columns[c][1] = static_cast<f32>(signed_bits(v, 11, 11)) / 1024.0f;
    if (c < 2)
        m.packedScale = static_cast<u8>((m.packedScale & ~(3u << (2 * c))) | (bits(v, 22, 2) << (2 * c)));
    else
        m.packedScale = static_cast<u8>((m.packedScale & ~(1u << 4)) | (bits(v, 22, 1) << 4));
    // The five-bit scale arrives in pieces of 2, 2 and 1 bits, and each write replaces only its
    // own piece. The exponent is recomputed every time, so it is final only once all three columns
    // are in. Pieces 1, 0 and 1 form 17, which gives exponent 0.
    m.scaleExp = static_cast<s8>(m.packedScale - 17);
}

void bp_tev_ind(u32 reg, u32 v)
{
    TevStage& t = st().tevStages[reg - 0x10];
    t.indStage = bits(v, 0, 2);
    t.indFormat = bits(v, 2, 2);
    t.indBias = bits(v, 4, 3);
    t.indAlphaSel = bits(v, 7, 2);
    t.indMtx = bits(v, 9, 4);
    t.wrapS = bits(v, 13, 3);
    t.wrapT = bits(v, 16, 3);
    t.useOrigLod = static_cast<u8>(bits(v, 19, 1));
    t.addPrev = static_cast<u8>(bits(v, 20, 1));
}

// Runs for any of registers 0x20, 0x21 and 0x59 and ignores its arguments, reading all three
// shadows instead. This relies on handle_bp having stored the new value already. While a group of
// writes is in progress, the scissor sent out mixes new and old registers.
void bp_scissor(u32, u32)
{
    const GXState& s = st();
    const u32 tl = s.bpRegs[0x20];
    const u32 br = s.bpRegs[0x21];
    const u32 offset = s.bpRegs[0x59];
    const s32 left = static_cast<s32>(bits(tl, 12, 11));
    const s32 top = static_cast<s32>(bits(tl, 0, 11));
    // Both corners are inclusive, hence the + 1: left 10 and right 19 give a width of 10. A right
    // edge far enough before the left one goes negative and is passed on as 0.
    const s32 width = static_cast<s32>(bits(br, 12, 11)) - left + 1;
    const s32 height = static_cast<s32>(bits(br, 0, 11)) - top + 1;
    set_logical_scissor({signed_bits(offset, 0, 9) * 2 + left, signed_bits(offset, 10, 9) * 2 + top,
                         width < 0 ? 0 : width, height < 0 ? 0 : height});
}

void bp_line_point_size(u32, u32 v)
{
    GXState& s = st();
    s.lineWidth = static_cast<u8>(bits(v, 0, 8));
    s.pointSize = static_cast<u8>(bits(v, 8, 8));
    s.lineTexOffset = bits(v, 16, 3);
    s.pointTexOffset = bits(v, 19, 3);
    s.lineHalfAspect = bits(v, 22, 1) != 0;
}

// Register 0x25 covers indirect stages 0 and 1, and 0x26 covers 2 and 3. Each stage has one byte,
// S in the low nibble and T in the high one.
void bp_ind_scale(u32 reg, u32 v)
{
    const u32 first = reg == 0x25 ? 0 : 2;
    for (u32 i = 0; i < 2; ++i) {
        st().indStages[first + i].scaleS = bits(v, 8 * i, 4);
        st().indStages[first + i].scaleT = bits(v, 8 * i + 4, 4);
    }
}

void bp_ind_ref(u32, u32 v)
{
    for (u32 i = 0; i < 4; ++i) {
        st().indStages[i].texMap = bits(v, 6 * i, 3);
        st().indStages[i].texCoord = bits(v, 6 * i + 3, 3);
    }
}

// Each register describes two TEV stages in 12-bit halves, so the upper half of 0x29 belongs to
// stage 3.
void bp_tref(u32 reg, u32 v)
{
    constexpr u32 kChannels[] = {GX_COLOR0A0, GX_COLOR1A1, GX_COLOR0A0, GX_COLOR1A1,
                                 GX_COLOR0A0, GX_ALPHA_BUMP, GX_ALPHA_BUMPN, GX_COLOR_ZERO};
    for (u32 i = 0; i < 2; ++i) {
        TevStage& t = st().tevStages[2 * (reg - 0x28) + i];
        const u32 base = 12 * i;
        // With the enable bit clear the map number is ignored and 0xFF is stored, which cannot
        // collide with a real map number of 0 to 7.
        t.texMap = bits(v, base + 6, 1) ? bits(v, base, 3) : 0xFF;
        t.texCoord = bits(v, base + 3, 3);
        t.channel = kChannels[bits(v, base + 7, 3)];
    }
}

// Even registers hold the S half of a coordinate and odd ones the T half. The line and point
// offset flags exist only in the even register, so an odd write must leave them alone.
void bp_su_scale(u32 reg, u32 v)
{
    TexCoordScale& c = st().texCoordScale[(reg - 0x30) / 2];
    if ((reg & 1) == 0) {
        c.scaleS = static_cast<u16>(bits(v, 0, 16));
        c.biasS = static_cast<u8>(bits(v, 16, 1));
        c.cylWrapS = static_cast<u8>(bits(v, 17, 1));
        c.lineOffset = static_cast<u8>(bits(v, 18, 1));
        c.pointOffset = static_cast<u8>(bits(v, 19, 1));
    } else {
        c.scaleT = static_cast<u16>(bits(v, 0, 16));
        c.biasT = static_cast<u8>(bits(v, 16, 1));
        c.cylWrapT = static_cast<u8>(bits(v, 17, 1));
    }
}

void bp_z_mode(u32, u32 v)
{
    st().depthCompare = bits(v, 0, 1) != 0;
    st().depthFunc = bits(v, 1, 3);
    st().depthUpdate = bits(v, 4, 1) != 0;
}

void bp_cmode0(u32, u32 v)
{
    GXState& s = st();
    s.colorUpdate = bits(v, 3, 1) != 0;
    s.alphaUpdate = bits(v, 4, 1) != 0;
    s.blendDstFactor = bits(v, 5, 3);
    s.blendSrcFactor = bits(v, 8, 3);
    s.logicOp = bits(v, 12, 4);
    // The mode bits can be set together, so their order matters: bit 11 wins over bit 0, which
    // wins over bit 1. Bits 0 and 11 together give 3, not 1.
    s.blendMode = bits(v, 11, 1) ? 3 : bits(v, 0, 1) ? 1 : bits(v, 1, 1) ? 2 : 0;
}

void bp_cmode1(u32, u32 v)
{
    // Zero is a valid alpha value, so -1 marks the override as disabled.
    st().dstAlpha = bits(v, 8, 1) ? static_cast<s32>(bits(v, 0, 8)) : -1;
    // The format also depends on register 0x43, taken from its shadow; bp_pe_ctrl does the reverse
    // with 0x42, so the two may arrive in either order.
    st().pixelFormat = decode_pixel_format(st().bpRegs[0x43], v);
}

void bp_pe_ctrl(u32, u32 v)
{
    st().pixelFormat = decode_pixel_format(v, st().bpRegs[0x42]);
    st().zFormat = bits(v, 3, 3);
    st().zCompLoc = bits(v, 6, 1) != 0;
}

void bp_clear_ra(u32, u32 v)
{
    st().clearColor[0] = static_cast<f32>(bits(v, 0, 8)) / 255.0f;
    st().clearColor[3] = static_cast<f32>(bits(v, 8, 8)) / 255.0f;
}

void bp_clear_bg(u32, u32 v)
{
    st().clearColor[1] = static_cast<f32>(bits(v, 8, 8)) / 255.0f;
    st().clearColor[2] = static_cast<f32>(bits(v, 0, 8)) / 255.0f;
}

void bp_clear_depth(u32, u32 v)
{
    st().clearDepth = bits(v, 0, 24);
}

// This write is an action rather than a setting. Bit 14 chooses a display copy, which is also
// counted, or a texture copy to the current texCopyDest, so the destination must be set
// beforehand.
void bp_efb_copy(u32, u32 v)
{
    const bool clear = bits(v, 11, 1) != 0;
    if (bits(v, 14, 1)) {
        st().displayCopyCount += 1;
        sink().copy_disp(clear);
    } else {
        sink().copy_tex(st().texCopyDest, clear);
    }
}

// The source comes from the shadow of register 0x64, which therefore has to be written first. 0x64
// has no handler, but handle_bp shadows it all the same. Slots beyond the table are dropped before
// they can index it.
void bp_tlut_load(u32, u32 v)
{
    const u32 slot = bits(v, 0, 10);
    if (slot >= kTlutCount)
        return;
    st().tluts[slot].loadSrc = st().bpRegs[0x64];
    st().tluts[slot].entries = static_cast<u16>(bits(v, 10, 10) + 1);
}

// Maps 0 to 3 sit at 0x80 and up, maps 4 to 7 at 0xA0 and up. The low two bits pick the map within
// its group and the next three the kind of register: 0x95 is image3 of map 1, and 0xA8 is image0
// of map 4.
void bp_tex(u32 reg, u32 v)
{
    TexMapState& map = st().texMaps[(reg & 3) + (reg >= 0xA0 ? 4 : 0)];
    switch ((reg >> 2) & 7) {
    case 0: map.mode0 = v; break;
    case 1: map.mode1 = v; break;
    // A changed image0 word also discards the width, height and format held for the map, so they
    // do not outlive the image they described.
    case 2:
        map.image0 = v;
        map.width = 0;
        map.height = 0;
        map.format = 0xFFFFFFFF;
        break;
    case 5: map.image3 = v; break;
    default: break;
    }
}

// Colour and alpha stages share this layout. A bias field of 3 is an escape that selects a compare
// operation, where the scale field becomes part of the operation number: scale field 2 with bit 18
// set gives 8 + 4 + 1 = 13. Bias and scale are then zeroed so no stale values remain.
void set_tev_op(TevOpConfig& op, u32 v)
{
    op.clamp = static_cast<u8>(bits(v, 19, 1));
    op.outReg = bits(v, 22, 2);
    if (bits(v, 16, 2) == 3) {
        op.op = 8 + bits(v, 20, 2) * 2 + bits(v, 18, 1);
        op.bias = 0;
        op.scale = 0;
    } else {
        op.op = bits(v, 18, 1);
        op.bias = bits(v, 16, 2);
        op.scale = bits(v, 20, 2);
    }
}

// Colour registers are the even ones from 0xC0 and alpha registers the odd ones, so 0xC4 and 0xC5
// both configure stage 2. The first argument is in the highest nibble.
void bp_tev_color(u32 reg, u32 v)
{
    TevStage& t = st().tevStages[(reg - 0xC0) / 2];
    for (u32 i = 0; i < 4; ++i)
        t.colorArgs[i] = bits(v, 12 - 4 * i, 4);
    set_tev_op(t.colorOp, v);
}

// Alpha arguments are only three bits wide, which leaves the low four bits for the stage's two
// swap table selections.
void bp_tev_alpha(u32 reg, u32 v)
{
    TevStage& t = st().tevStages[(reg - 0xC1) / 2];
    t.swapRas = bits(v, 0, 2);
    t.swapTex = bits(v, 2, 2);
    for (u32 i = 0; i < 4; ++i)
        t.alphaArgs[i] = bits(v, 13 - 3 * i, 3);
    set_tev_op(t.alphaOp, v);
}

// Bit 23 sends the same register number to one of two arrays with different encodings: unsigned
// 8-bit constants, or signed 11-bit colours that may lie outside 0 to 1. Dividing by 255 maps 1023
// to about 4.01. Even registers carry components 0 and 3, odd ones 2 and 1.
void bp_tev_reg(u32 reg, u32 v)
{
    const u32 pair = (reg - 0xE0) / 2;
    const bool konst = bits(v, 23, 1) != 0;
    f32* color = konst ? st().kColors[pair] : st().colorRegs[pair];
    const f32 first = konst ? static_cast<f32>(bits(v, 0, 8)) : static_cast<f32>(signed_bits(v, 0, 11));
    const f32 second = konst ? static_cast<f32>(bits(v, 12, 8)) : static_cast<f32>(signed_bits(v, 12, 11));
    if ((reg & 1) == 0) {
        color[0] = first / 255.0f;
        color[3] = second / 255.0f;
    } else {
        color[2] = first / 255.0f;
        color[1] = second / 255.0f;
    }
}

void bp_fog_range_base(u32, u32 v)
{
    st().fogRangeCenter = static_cast<s16>(static_cast<s32>(bits(v, 0, 10)) - 342);
    const bool enabled = bits(v, 10, 1) != 0;
    // The table row raises only the uniform bit, so the pipeline is marked here, and only when the
    // enable flag flips. Moving the centre alone does not touch the pipeline. The comparison must
    // come before the flag is overwritten.
    if (enabled != st().fogRangeEnabled)
        st().dirty |= DirtyPipeline;
    st().fogRangeEnabled = enabled;
}

void bp_fog_range_k(u32 reg, u32 v)
{
    st().fogRangeK[2 * (reg - 0xE9)] = static_cast<u16>(bits(v, 0, 12));
    st().fogRangeK[2 * (reg - 0xE9) + 1] = static_cast<u16>(bits(v, 12, 12));
}

// The fog terms depend on several registers, so each handler keeps its raw parameter and
// recomputes what it affects. That makes the result independent of the order in which the fog
// registers arrive.
void bp_fog0(u32, u32 v)
{
    st().fogParamA = v;
    st().fogA = fog_a(v, st().fogParamBShift, (st().fogType & 8) != 0);
}

void bp_fog1(u32, u32 v)
{
    st().fogParamB = v;
    st().fogB = fog_b(v, st().fogParamBShift);
}

void bp_fog2(u32, u32 v)
{
    // The shift scales both terms, so A and B are both rebuilt from their saved raw parameters.
    // The whole word is stored because fog_a and fog_b mask it to five bits themselves.
    st().fogParamBShift = v;
    st().fogA = fog_a(st().fogParamA, v, (st().fogType & 8) != 0);
    st().fogB = fog_b(st().fogParamB, v);
}

void bp_fog3(u32, u32 v)
{
    const bool orthographic = bits(v, 20, 1) != 0;
    // Bit 3 of fogType records the orthographic flag, which the other fog handlers test with & 8.
    // A type field of 2 is stored as 10 when orthographic. A is recomputed because that flag
    // decides whether the shift applies; B does not use it.
    st().fogType = bits(v, 21, 3) + (orthographic ? 8 : 0);
    st().fogA = fog_a(st().fogParamA, st().fogParamBShift, orthographic);
    st().fogC = float_bits(v << 12);
}

void bp_fog_color(u32, u32 v)
{
    for (int i = 0; i < 3; ++i)
        st().fogColor[i] = static_cast<f32>(bits(v, 16 - 8 * i, 8)) / 255.0f;
    st().fogColor[3] = 1.0f;
}

void bp_alpha_compare(u32, u32 v)
{
    AlphaCompare& a = st().alphaCompare;
    a.ref0 = bits(v, 0, 8);
    a.ref1 = bits(v, 8, 8);
    a.comp0 = bits(v, 16, 3);
    a.comp1 = bits(v, 19, 3);
    a.op = bits(v, 22, 2);
}

// One register serves two purposes: half of a swap table entry, and the constant selections of two
// TEV stages. For 0xF9, i is 3, so it sets b and a of swap table 1 and the selections of stages 6
// and 7.
void bp_ksel(u32 reg, u32 v)
{
    const u32 i = reg - 0xF6;
    TevSwap& swap = st().tevSwapTable[i / 2];
    if ((i & 1) == 0) {
        swap.r = bits(v, 0, 2);
        swap.g = bits(v, 2, 2);
    } else {
        swap.b = bits(v, 0, 2);
        swap.a = bits(v, 2, 2);
    }
    st().tevStages[2 * i].kcSel = bits(v, 4, 5);
    st().tevStages[2 * i].kaSel = bits(v, 9, 5);
    st().tevStages[2 * i + 1].kcSel = bits(v, 14, 5);
    st().tevStages[2 * i + 1].kaSel = bits(v, 19, 5);
}

// --- CP -------------------------------------------------------------------

void cp_mtx_index(u32, u32 v)
{
    // The index counts matrix rows, three to a matrix, so 30 selects matrix 10.
    st().currentPnMtx = (v & 0x3F) / 3;
    // XF register 0x18 sets the same current matrix, so its next write must not be skipped as a
    // repeat. xf_mtx_index_a does the same for CP 0x30.
    st().xfWritten.reset(0x18);
}

void cp_vcd_lo(u32, u32 v)
{
    for (u32 attr = 0; attr <= GX_VA_TEX7MTXIDX; ++attr)
        st().vtxDesc[attr] = bits(v, attr, 1);
    for (u32 i = 0; i < 4; ++i)
        st().vtxDesc[GX_VA_POS + i] = bits(v, 9 + 2 * i, 2);
    // Every descriptor and VAT handler ends by storing the format count here instead of a format
    // index, so no format stays recorded as the last one after its layout changed.
    st().lastVtxFmt = kVertexFormatCount;
}

void cp_vcd_hi(u32, u32 v)
{
    for (u32 i = 0; i < 8; ++i)
        st().vtxDesc[GX_VA_TEX0 + i] = bits(v, 2 * i, 2);
    st().lastVtxFmt = kVertexFormatCount;
}

// A negative fracBit means the attribute has no fraction field, as with colours, and stores 0.
void set_attr_format(VertexAttrFormat& f, u32 v, u32 cntBit, u32 typeBit, s32 fracBit)
{
    f.cnt = bits(v, cntBit, 1);
    f.type = bits(v, typeBit, 3);
    f.frac = fracBit < 0 ? 0 : static_cast<u8>(bits(v, static_cast<u32>(fracBit), 5));
}

void cp_vat_a(u32 reg, u32 v)
{
    VertexAttrFormat* f = st().vtxFmts[reg - 0x70];
    set_attr_format(f[GX_VA_POS], v, 0, 1, 4);
    VertexAttrFormat& normal = f[GX_VA_NRM];
    // Bit 31 takes priority over the ordinary count bit 9.
    normal.cnt = bits(v, 31, 1) ? GX_NRM_NBT3 : bits(v, 9, 1);
    normal.type = bits(v, 10, 3);
    // The register has no fraction field for normals, so it follows from the component type: 6
    // bits for 8-bit data, making 64 equal 1.0, 14 bits for 16-bit data, and none for later types.
    normal.frac = normal.type <= GX_S8 ? 6 : normal.type <= GX_S16 ? 14 : 0;
    set_attr_format(f[GX_VA_CLR0], v, 13, 14, -1);
    set_attr_format(f[GX_VA_CLR1], v, 17, 18, -1);
    set_attr_format(f[GX_VA_TEX0], v, 21, 22, 25);
    st().lastVtxFmt = kVertexFormatCount;
}

void cp_vat_b(u32 reg, u32 v)
{
    VertexAttrFormat* f = st().vtxFmts[reg - 0x80];
    set_attr_format(f[GX_VA_TEX0 + 1], v, 0, 1, 4);
    set_attr_format(f[GX_VA_TEX0 + 2], v, 9, 10, 13);
    set_attr_format(f[GX_VA_TEX0 + 3], v, 18, 19, 22);
    // Texture coordinate 4 is split across two registers: count and type are here, the fraction is
    // in cp_vat_c. Each handler must leave the other's fields untouched.
    f[GX_VA_TEX0 + 4].cnt = bits(v, 27, 1);
    f[GX_VA_TEX0 + 4].type = bits(v, 28, 3);
    st().lastVtxFmt = kVertexFormatCount;
}

void cp_vat_c(u32 reg, u32 v)
{
    VertexAttrFormat* f = st().vtxFmts[reg - 0x90];
    f[GX_VA_TEX0 + 4].frac = static_cast<u8>(bits(v, 0, 5));
    set_attr_format(f[GX_VA_TEX0 + 5], v, 5, 6, 9);
    set_attr_format(f[GX_VA_TEX0 + 6], v, 14, 15, 18);
    set_attr_format(f[GX_VA_TEX0 + 7], v, 23, 24, 27);
    st().lastVtxFmt = kVertexFormatCount;
}

void cp_arraybase_unsupported(u32, u32)
{
    Log.error("CP_REG_ARRAYBASE_ID is not supported. Use GX_LUMEN_LOAD_ARRAYBASE instead.");
}

void cp_array_stride(u32 reg, u32 v)
{
    st().arrays[reg - 0xB0 + GX_VA_POS].stride = static_cast<u8>(v & 0xFF);
}

// --- XF -------------------------------------------------------------------

void xf_unhandled(u32, u32) {}

void xf_clip_disable(u32, u32 v)
{
    static bool s_logged = false;
    if (v == 0 || s_logged)
        return;
    s_logged = true;
    Log.debug("STUB: GXSetClipMode(GX_CLIP_DISABLE) is not implemented (value 0x{:08X})", v);
}

void xf_num_chans(u32, u32 v)
{
    st().numChans = static_cast<u8>(v);
    st().bpWritten.reset(0x00);
}

// Registers 0x0A and 0x0B are ambient colours, 0x0C and 0x0D material colours. Each word is copied
// to entry n & 1 and to the entry two above it, so 0x0D fills the material colour of entries 1 and
// 3.
void xf_chan_color(u32 n, u32 v)
{
    const u32 channel = n & 1;
    for (u32 c : {channel, channel + 2}) {
        ChannelColor& colors = st().channelColors[c];
        unpack_rgba8(v, n <= 0x0B ? colors.ambColor : colors.matColor);
    }
}

void xf_chan_ctrl(u32 n, u32 v)
{
    const u32 channel = n - 0x0E;
    ColorChannel& c = st().colorChannels[channel];
    c.matSrc = bits(v, 0, 1);
    c.lightingEnabled = static_cast<u8>(bits(v, 1, 1));
    c.ambSrc = bits(v, 6, 1);
    c.diffFn = bits(v, 7, 2);
    // Bit 10 clear gives 0 whatever bit 9 holds; with bit 10 set, bit 9 chooses between 1 and 2.
    c.attnFn = !bits(v, 10, 1) ? 0 : bits(v, 9, 1) ? 1 : 2;
    // The eight light bits are stored in two separate groups of four, so register bits 2 and 11
    // together give a mask of 0x11.
    st().channelColors[channel].lightMask = bits(v, 2, 4) | (bits(v, 11, 4) << 4);
}

void xf_mtx_index_a(u32, u32 v)
{
    st().currentPnMtx = (v & 0x3F) / 3;
    st().cpWritten.reset(0x30);
    bool changed = false;
    for (u32 i = 0; i < 4; ++i) {
        const u32 mtx = bits(v, 6 + 6 * i, 6);
        changed |= st().texGens[i].mtx != mtx;
        st().texGens[i].mtx = mtx;
    }
    // The row for this register raises only the array bit, since it mostly carries the position
    // matrix index. The pipeline is marked only if one of the four texgen matrices really changed.
    if (changed)
        st().dirty |= DirtyPipeline;
}

void xf_mtx_index_b(u32, u32 v)
{
    for (u32 i = 0; i < 4; ++i)
        st().texGens[4 + i].mtx = bits(v, 6 * i, 6);
}

void xf_num_texgens(u32, u32 v)
{
    st().numTexGens = clamp_texgens(v, "XF numTexGens");
    st().bpWritten.reset(0x00);
}

void xf_texgen(u32 n, u32 v)
{
    const u32 index = n - 0x40;
    // The table routes 0x40 to 0x4F here, but there are only eight texgens, so the upper half is
    // ignored before it can index past the array.
    if (index >= 8)
        return;
    TexGen& gen = st().texGens[index];
    const u32 kind = bits(v, 4, 3);
    switch (kind) {
    case 0: gen.type = bits(v, 1, 1) ? 0 : 1; break;
    case 1: gen.type = bits(v, 15, 3) + 2; break;
    case 2:
    case 3:
        gen.type = 10;
        // For kinds 2 and 3 the source follows from the kind itself, so the source row further
        // down must not overwrite it.
        gen.src = kind == 2 ? 19 : 20;
        break;
    default: break;
    }
    gen.embossSource = static_cast<u8>(bits(v, 12, 3));
    constexpr u32 kSources[] = {0, 1, 19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const u32 row = bits(v, 7, 5);
    // Rows above 12 have no entry in kSources and leave the previous source in place.
    if (kind != 2 && kind != 3 && row <= 12)
        gen.src = kSources[row];
}

void xf_post_mtx(u32 n, u32 v)
{
    TexGen& gen = st().texGens[n - 0x50];
    // Post matrices are numbered from 64 up, so the six-bit field ends up between 64 and 127.
    gen.postMtx = (v & 0x3F) + 64;
    gen.normalize = static_cast<u8>(bits(v, 8, 1));
}

// --- Tables ---------------------------------------------------------------

using Handler = void (*)(u32 reg, u32 value);

struct Row {
    Handler handler = nullptr;
    u8 dirty = 0;
    // Runs the handler even when the value repeats. handle_bp still shadows such a write,
    // handle_cp neither compares nor shadows it, and handle_xf does not consult this flag.
    bool always = false;
};

template <size_t N>
struct Table {
    std::array<Row, N> rows{};
    // Both ends are inclusive, and a later call overwrites rows set earlier. The tables are built
    // at compile time, so a range past N fails to compile.
    constexpr void set(u32 first, u32 last, Handler handler, u8 dirty = 0, bool always = false)
    {
        for (u32 r = first; r <= last; ++r)
            rows[r] = {handler, dirty, always};
    }
};

constexpr u8 kPipeline = DirtyPipeline;
constexpr u8 kTextures = DirtyTextures;
constexpr u8 kUniforms = DirtyUniforms;
constexpr u8 kArrays = DirtyArrays;

constexpr Table<256> make_bp_table()
{
    Table<256> t;
    for (auto [first, last] : {std::pair{0x01, 0x05}, {0x23, 0x24}, {0x44, 0x4E}, {0x53, 0x58}, {0x5A, 0x63},
                               {0x66, 0x7F}, {0x9C, 0x9F}, {0xBC, 0xBF}, {0xF4, 0xF5}, {0xFE, 0xFF}})
        t.set(first, last, bp_unhandled);
    t.set(0x00, 0x00, bp_gen_mode, kPipeline);
    t.set(0x06, 0x0E, bp_ind_mtx, kUniforms);
    t.set(0x10, 0x1F, bp_tev_ind, kPipeline);
    t.set(0x20, 0x21, bp_scissor);
    t.set(0x59, 0x59, bp_scissor);
    t.set(0x22, 0x22, bp_line_point_size, kUniforms);
    t.set(0x25, 0x26, bp_ind_scale, kPipeline);
    t.set(0x27, 0x27, bp_ind_ref, kPipeline);
    t.set(0x28, 0x2F, bp_tref, kPipeline);
    t.set(0x30, 0x3F, bp_su_scale, kUniforms);
    t.set(0x40, 0x40, bp_z_mode, kPipeline);
    t.set(0x41, 0x41, bp_cmode0, kPipeline);
    t.set(0x42, 0x42, bp_cmode1, kPipeline);
    t.set(0x43, 0x43, bp_pe_ctrl, kPipeline);
    t.set(0x4F, 0x4F, bp_clear_ra);
    t.set(0x50, 0x50, bp_clear_bg);
    t.set(0x51, 0x51, bp_clear_depth);
    // Repeating the same copy command must copy again, so it cannot be filtered as unchanged.
    t.set(0x52, 0x52, bp_efb_copy, 0, true);
    // The load also depends on register 0x64, so an identical value here can still mean a
    // different source.
    t.set(0x65, 0x65, bp_tlut_load, kTextures, true);
    for (auto [first, last] : {std::pair{0x80, 0x8B}, {0x94, 0x97}, {0xA0, 0xAB}, {0xB4, 0xB7}})
        t.set(first, last, bp_tex, kTextures);
    for (u32 r = 0xC0; r <= 0xDF; r += 2) {
        t.set(r, r, bp_tev_color, kPipeline);
        t.set(r + 1, r + 1, bp_tev_alpha, kPipeline);
    }
    t.set(0xE0, 0xE7, bp_tev_reg, kUniforms);
    t.set(0xE8, 0xE8, bp_fog_range_base, kUniforms);
    t.set(0xE9, 0xED, bp_fog_range_k, kUniforms);
    t.set(0xEE, 0xEE, bp_fog0, kUniforms);
    t.set(0xEF, 0xEF, bp_fog1, kUniforms);
    t.set(0xF0, 0xF0, bp_fog2, kUniforms);
    t.set(0xF1, 0xF1, bp_fog3, kPipeline | kUniforms);
    t.set(0xF2, 0xF2, bp_fog_color, kUniforms);
    t.set(0xF3, 0xF3, bp_alpha_compare, kPipeline);
    t.set(0xF6, 0xFD, bp_ksel, kPipeline);
    return t;
}

constexpr Table<256> make_cp_table()
{
    Table<256> t;
    t.set(0x30, 0x30, cp_mtx_index, kArrays);
    t.set(0x50, 0x50, cp_vcd_lo, kPipeline);
    t.set(0x60, 0x60, cp_vcd_hi, kPipeline);
    t.set(0x70, 0x77, cp_vat_a, kPipeline);
    t.set(0x80, 0x87, cp_vat_b, kPipeline);
    t.set(0x90, 0x97, cp_vat_c, kPipeline);
    // Always run, so each attempt is logged and nothing is shadowed.
    t.set(0xA0, 0xAF, cp_arraybase_unsupported, 0, true);
    t.set(0xB0, 0xBF, cp_array_stride, kPipeline);
    return t;
}

// Registers 0x1A to 0x26 get no row: they hold the viewport and projection, which handle_xf
// decodes as whole groups.
constexpr Table<kXfRegisterCount> make_xf_table()
{
    Table<kXfRegisterCount> t;
    for (auto [first, last] : {std::pair{0x00, 0x04}, {0x06, 0x07}, {0x12, 0x17}, {0x27, 0x3E}})
        t.set(first, last, xf_unhandled);
    t.set(0x05, 0x05, xf_clip_disable);
    t.set(0x09, 0x09, xf_num_chans);
    t.set(0x0A, 0x0D, xf_chan_color, kUniforms);
    t.set(0x0E, 0x11, xf_chan_ctrl, kPipeline | kUniforms);
    t.set(0x18, 0x18, xf_mtx_index_a, kArrays);
    t.set(0x19, 0x19, xf_mtx_index_b, kPipeline);
    t.set(0x3F, 0x3F, xf_num_texgens, kPipeline);
    t.set(0x40, 0x4F, xf_texgen, kPipeline);
    t.set(0x50, 0x57, xf_post_mtx, kPipeline);
    return t;
}

constexpr Table<256> kBpRegs = make_bp_table();
constexpr Table<256> kCpRegs = make_cp_table();
constexpr Table<kXfRegisterCount> kXfRegs = make_xf_table();

constexpr u32 kXfViewport = 0x1A;
constexpr u32 kXfProjection = 0x20;
// Exclusive end: the projection takes seven registers, 0x20 to 0x26.
constexpr u32 kXfProjectionEnd = 0x27;
constexpr f32 kDepthMax = 16777215.0f;

// Copies through memcpy because the bytes need not be aligned for a u32. The swap for big-endian
// input assumes a little-endian host.
u32 load_word(const u8* p, WordOrder order)
{
    u32 value;
    std::memcpy(&value, p, 4);
    return order == WordOrder::BigEndian ? __builtin_bswap32(value) : value;
}

// Stores count words into a record of `capacity` floats; words beyond the
// record are dropped so a long load cannot reach past it.
bool store_words(f32* record, u32 capacity, const u8* words, u32 count, WordOrder order)
{
    bool changed = false;
    for (u32 i = 0; i < count && i < capacity; ++i) {
        const u32 value = load_word(words + 4 * i, order);
        // Compares bit patterns, not floats. A NaN never equals itself and would mark the uniforms
        // dirty on every load, while a change from 0.0 to -0.0 would be missed.
        if (std::bit_cast<u32>(record[i]) != value) {
            record[i] = float_bits(value);
            changed = true;
        }
    }
    return changed;
}

// With rows of four, the diagonal falls on words 0, 5 and 10, every fifth one. This holds for both
// two-row and three-row matrices.
bool is_identity(const u8* words, u32 count, WordOrder order)
{
    for (u32 i = 0; i < count; ++i) {
        const f32 expected = i % 5 == 0 ? 1.0f : 0.0f;
        if (float_bits(load_word(words + 4 * i, order)) != expected)
            return false;
    }
    return true;
}

bool store_value(f32& slot, f32 value)
{
    if (std::bit_cast<u32>(slot) == std::bit_cast<u32>(value))
        return false;
    slot = value;
    return true;
}

// A light spans 16 words. Words 0 to 2 are skipped, word 3 is a packed colour expanded to four
// floats, and the rest are four vectors of three. Words running past the sixteenth are ignored.
bool store_light_words(u32 address, const u8* words, u32 count, WordOrder order)
{
    Light& light = st().lights[(address - 0x600) / 16];
    bool changed = false;
    for (u32 i = 0; i < count; ++i) {
        const u32 offset = (address & 0xF) + i;
        const u32 value = load_word(words + 4 * i, order);
        if (offset == 3) {
            f32 color[4];
            unpack_rgba8(value, color);
            for (int c = 0; c < 4; ++c)
                changed |= store_value(light.color[c], color[c]);
        } else if (offset >= 4 && offset <= 15) {
            f32* vectors[] = {light.cosAtten, light.distAtten, light.pos, light.dir};
            // Offset 11 gives (11 - 4) / 3 = 2 and remainder 1, which is pos[1]. Using |= matters,
            // because || would stop storing after the first change.
            changed |= store_value(vectors[(offset - 4) / 3][(offset - 4) % 3], float_bits(value));
        }
    }
    return changed;
}

}  // namespace

// The result says whether the load was recognised, not whether anything changed; changes are
// reported only through the uniform dirty bit.
bool copy_xf_data(u32 address, const u8* words, u32 count, WordOrder order)
{
    GXState& s = st();
    bool changed = false;
    if (address <= 0x077) {
        changed = store_words(&s.pnMatrices[(address & 0xFF) / 12].pos[0][0], 12, words, count, order);
    } else if (address <= 0x0EF) {
        changed = store_words(&s.texMatrices[((address - 0x78) & 0xFF) / 12][0][0], 12, words, count, order);
    } else if (address == 0x0F0 && (count == 8 || count == 12)) {
        // Nothing is stored for this matrix, so the load counts as handled only if it is the
        // identity. The same applies at 0x5F4.
        return is_identity(words, count, order);
    } else if (address >= 0x400 && address <= 0x459) {
        PnMatrix& m = s.pnMatrices[(address & 0xFF) / 9];
        // Normal matrices arrive as nine packed words but are stored in rows of four, so i + i / 3
        // skips the fourth column: word 3 goes to slot 4 and word 8 to slot 10.
        for (u32 i = 0; i < count && i < 9; ++i)
            changed |= store_value((&m.nrm[0][0])[i + i / 3], float_bits(load_word(words + 4 * i, order)));
    } else if (address >= 0x500 && address <= 0x5EF) {
        changed = store_words(&s.postMatrices[(address & 0xFF) / 12][0][0], 12, words, count, order);
    } else if (address == 0x5F4 && count == 12) {
        return is_identity(words, count, order);
    } else if (address >= 0x600 && address <= 0x67F) {
        changed = store_light_words(address, words, count, order);
    } else {
        return false;
    }
    if (changed)
        s.dirty |= DirtyUniforms;
    return true;
}

// The top byte is the register number and the low 24 bits the data. Register 0xFE is handled first
// because it holds the write mask for the following write and must not be masked itself.
void handle_bp(u32 value)
{
    GXState& s = st();
    const u32 reg = value >> 24;
    if (reg == 0xFE) {
        s.bpRegs[0xFE] = value & 0xFFFFFF;
        return;
    }
    const u32 mask = s.bpRegs[0xFE];
    // The mask lasts for one write only and is used up even if that write is then skipped as
    // unchanged.
    s.bpRegs[0xFE] = 0xFFFFFF;
    const u32 old = s.bpRegs[reg];
    // Bits outside the mask keep their old value: with mask 0x0000FF, old data 0x123456 and new
    // data 0x0000AA give 0x1234AA. The register number is kept in the shadow's top byte and
    // removed again before the handler is called.
    const u32 merged = (((value & mask) | (old & ~mask)) & 0xFFFFFF) | (reg << 24);
    const Row& row = kBpRegs.rows[reg];
    // The written bit lets a first write through even if it equals the initial shadow. It is also
    // what handlers in the other banks clear to force a decode.
    if (s.bpWritten.test(reg) && merged == old && !row.always)
        return;
    s.bpWritten.set(reg);
    s.bpRegs[reg] = merged;
    s.dirty |= row.dirty;
    if (row.handler)
        row.handler(reg, merged & 0xFFFFFF);
}

void handle_cp(u8 reg, u32 value)
{
    GXState& s = st();
    const Row& row = kCpRegs.rows[reg];
    if (!row.always) {
        if (s.cpWritten.test(reg) && s.cpRegs[reg] == value)
            return;
        s.cpWritten.set(reg);
        s.cpRegs[reg] = value;
    }
    s.dirty |= row.dirty;
    if (row.handler)
        row.handler(reg, value);
}

void handle_xf(u16 address, std::span<const u8> words)
{
    // Counts whole words only; trailing bytes are ignored.
    const u32 count = static_cast<u32>(words.size() / 4);
    // Addresses below 0x1000 are matrix and light memory, so the function ends there even if the
    // load was not recognised. Only higher addresses reach the register loop.
    if (copy_xf_data(address, words.data(), count, WordOrder::BigEndian) || address < 0x1000)
        return;
    GXState& s = st();
    u32 i = 0;
    while (i < count) {
        const u32 n = u32(address) - 0x1000 + i;
        const u32 left = count - i;
        const u8* at = words.data() + 4 * i;
        // The viewport is decoded only when all six words are present. It is not compared with a
        // shadow, so every full load reaches set_logical_viewport.
        if (n == kXfViewport && left >= 6) {
            f32 v[6];
            for (int k = 0; k < 6; ++k)
                v[k] = float_bits(ByteReader::load<u32>(at + 4 * k));
            // The words hold half sizes and a centre offset by 340. With 320 and -240 as half
            // sizes and 660 and 580 as the centre, the rectangle is 0, 0, 640, 480. The third word
            // is the depth span, so the near value is far minus span.
            set_logical_viewport({v[3] - v[0] - 340, v[4] + v[1] - 340, 2 * v[0], -2 * v[1],
                                  (v[5] - v[2]) / kDepthMax, v[5] / kDepthMax});
            i += 6;
            continue;
        }
        if (n == kXfProjection && left >= 7) {
            u32 p[7];
            bool changed = false;
            for (u32 k = 0; k < 7; ++k) {
                p[k] = ByteReader::load<u32>(at + 4 * k);
                if (!s.xfWritten.test(kXfProjection + k) || s.xfRegs[kXfProjection + k] != p[k]) {
                    s.xfRegs[kXfProjection + k] = p[k];
                    s.xfWritten.set(kXfProjection + k);
                    changed = true;
                }
            }
            // Advances before the unchanged check, since the continue below would otherwise loop
            // forever on the same words.
            i += 7;
            if (!changed)
                continue;
            // The two projection types fill different cells, so leftovers from the previous type
            // have to be cleared first.
            std::memset(s.projection, 0, sizeof(s.projection));
            s.projection[0][0] = float_bits(p[0]);
            s.projection[1][1] = float_bits(p[2]);
            s.projection[2][2] = float_bits(p[4]);
            s.projection[2][3] = float_bits(p[5]);
            // With type 1 the offsets go in the last column and w stays 1. Otherwise they go in
            // the third column and w becomes -z, giving the perspective divide.
            if (p[6] == 1) {
                s.projection[0][3] = float_bits(p[1]);
                s.projection[1][3] = float_bits(p[3]);
                s.projection[3][3] = 1;
            } else {
                s.projection[0][2] = float_bits(p[1]);
                s.projection[1][2] = float_bits(p[3]);
                s.projection[3][2] = -1;
            }
            s.projectionType = p[6] == 1 ? 1 : 0;
            s.dirty |= DirtyUniforms;
            continue;
        }
        ++i;
        // Keeps n inside the table and drops viewport or projection words that did not arrive as a
        // complete group.
        if (n >= kXfRegisterCount || (n >= kXfViewport && n < kXfProjectionEnd))
            continue;
        const u32 value = ByteReader::load<u32>(at);
        if (s.xfWritten.test(n) && s.xfRegs[n] == value)
            continue;
        s.xfWritten.set(n);
        s.xfRegs[n] = value;
        const Row& row = kXfRegs.rows[n];
        s.dirty |= row.dirty;
        if (row.handler)
            row.handler(n, value);
    }
}

}  // namespace lumen::gx::fifo
