// Indirect texturing of the host GX API: indirect stage orders and scales,
// indirect matrices and the per-stage indirect settings with their presets.
#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"

using namespace lumen::gx;

namespace {

// Packs indirect-texturing settings into BP words and sends them at once, except the stage count,
// which waits in genMode for the next __GXSetDirtyState. Stage orders and scales share registers,
// so those calls edit the shadow and resend the whole word; matrices and per-stage settings are
// built afresh from the arguments. The presets all end in GXSetTevIndirect. GXInit must have run,
// since the shadowed words carry the register ids it puts there.
constexpr u32 kIndStageCount = 4;

// The indirect matrices store elements as signed 1.10 fixed point.
u32 matrix_element(f32 value)
{
    // Truncates towards zero and keeps 11 bits of two's complement: 0.5 becomes 512 and -0.5
    // becomes 0x600. The range is -1 up to but not including 1, as 1.0 gives 0x400, the pattern of
    // -1.
    return static_cast<u32>(static_cast<s32>(value * 1024.0f)) & 0x7FF;
}

GXIndTexWrap tile_wrap(u16 tileSize)
{
    switch (tileSize) {
    case 256: return GX_ITW_256;
    case 128: return GX_ITW_128;
    case 64: return GX_ITW_64;
    case 32: return GX_ITW_32;
    case 16: return GX_ITW_16;
    default: return GX_ITW_0;
    }
}

}  // namespace

void GXSetNumIndStages(u8 count)
{
    // The texture-map mask is worked out from this count too, so both flags are raised.
    __gx->genMode = set_field(__gx->genMode, 16, 3, count);
    __gx->dirtyState |= kDirtyBpMask | kDirtyGenMode;
}

void GXSetIndTexOrder(GXIndTexStageID stage, GXTexCoordID coord, GXTexMapID map)
{
    u32& word = __gx->indTexOrder;
    // Each stage has six bits, map below coordinate: stage 2 uses bits 12-14 and 15-17. A stage
    // out of range changes nothing, though the word is still sent.
    if (stage < kIndStageCount) {
        word = set_field(word, 6 * stage, 3, map);
        word = set_field(word, 6 * stage + 3, 3, coord);
    }
    write_bp(word);
    __gx->dirtyState |= kDirtySuTex | kDirtyBpMask;
}

void GXSetIndTexCoordScale(GXIndTexStageID stage, GXIndTexScale scaleS, GXIndTexScale scaleT)
{
    if (stage >= kIndStageCount)
        return;
    u32& word = __gx->indTexScale[stage / 2];
    // Two stages share a register, a byte each: stage 3 takes bits 8-15 of the second one.
    const u32 base = (stage & 1) * 8;
    word = set_field(word, base, 4, scaleS);
    word = set_field(word, base + 4, 4, scaleT);
    write_bp(word);
}

// Three registers per matrix, one per column, each with two bits of the
// scale exponent (biased by 17).
void GXSetIndTexMtx(GXIndTexMtxID matrix, const f32 m[2][3], s8 scaleExponent)
{
    // The biased exponent has six bits, two per column from the low end: 10 becomes 27, sent as 3,
    // 2 and 1.
    const u32 exponent = static_cast<u32>(scaleExponent + 17);
    const u32 first = 3 * matrix + 3;
    for (u32 column = 0; column < 3; ++column) {
        const u32 value = matrix_element(m[0][column]) | matrix_element(m[1][column]) << 11 |
                          ((exponent >> (2 * column)) & 3) << 22;
        write_bp(bp_word(first + column, value));
    }
}

void GXSetTevIndirect(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexFormat format, GXIndTexBiasSel bias,
                      GXIndTexMtxID matrix, GXIndTexWrap wrapS, GXIndTexWrap wrapT, bool addPrevious,
                      bool plainCoordLod, GXIndTexAlphaSel alphaSelect)
{
    // Starts from zero and not from a shadow, so each call replaces all the settings of the stage.
    u32 value = indStage & 3;
    value = set_field(value, 2, 2, format);
    value = set_field(value, 4, 3, bias);
    value = set_field(value, 7, 2, alphaSelect);
    value = set_field(value, 9, 4, matrix);
    value = set_field(value, 13, 3, wrapS);
    value = set_field(value, 16, 3, wrapT);
    value = set_field(value, 19, 1, plainCoordLod);
    value = set_field(value, 20, 1, addPrevious);
    write_bp(bp_word(0x10 + stage, value));
}

void GXSetTevDirect(GXTevStageID stage)
{
    GXSetTevIndirect(stage, GX_INDTEXSTAGE0, GX_ITF_8, GX_ITB_NONE, GX_ITM_OFF, GX_ITW_OFF, GX_ITW_OFF, false, false,
                     GX_ITBA_OFF);
}

void GXSetTevIndWarp(GXTevStageID stage, GXIndTexStageID indStage, bool signedOffsets, bool replaceMode,
                     GXIndTexMtxID matrix)
{
    // GX_ITW_0 zeroes the stage's regular coordinate, leaving the indirect offset alone;
    // GX_ITW_OFF keeps it and the offset is added.
    const GXIndTexWrap wrap = replaceMode ? GX_ITW_0 : GX_ITW_OFF;
    GXSetTevIndirect(stage, indStage, GX_ITF_8, signedOffsets ? GX_ITB_STU : GX_ITB_NONE, matrix, wrap, wrap, false,
                     false, GX_ITBA_OFF);
}

void GXSetTevIndRepeat(GXTevStageID stage)
{
    // With its own coordinate zeroed and no matrix, the stage is left with the coordinate of the
    // stage before it.
    GXSetTevIndirect(stage, GX_INDTEXSTAGE0, GX_ITF_8, GX_ITB_NONE, GX_ITM_OFF, GX_ITW_0, GX_ITW_0, true, false,
                     GX_ITBA_OFF);
}

void GXSetTevIndBumpXYZ(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexMtxID matrix)
{
    GXSetTevIndirect(stage, indStage, GX_ITF_8, GX_ITB_STU, matrix, GX_ITW_OFF, GX_ITW_OFF, false, false,
                     GX_ITBA_OFF);
}

// S and T offsets come from two stages with the matrix's S and T forms; the
// third stage adds them up.
void GXSetTevIndBumpST(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexMtxID matrix)
{
    // The S and T forms are numbered 4 and 8 above the plain matrix, so 2 gives 6 and 10. For
    // other matrices the first two stages add no offset.
    const bool plain = matrix >= GX_ITM_0 && matrix <= GX_ITM_2;
    const GXIndTexMtxID matrixS = plain ? GXIndTexMtxID(matrix + 4) : GX_ITM_OFF;
    const GXIndTexMtxID matrixT = plain ? GXIndTexMtxID(matrix + 8) : GX_ITM_OFF;
    GXSetTevIndirect(stage, indStage, GX_ITF_8, GX_ITB_STU, matrixS, GX_ITW_0, GX_ITW_0, false, false, GX_ITBA_OFF);
    GXSetTevIndirect(GXTevStageID(stage + 1), indStage, GX_ITF_8, GX_ITB_STU, matrixT, GX_ITW_0, GX_ITW_0, true,
                     false, GX_ITBA_OFF);
    // Only this stage keeps its regular coordinate, to which the sum is added. The call takes up
    // three consecutive stages, so `stage` can be 13 at most.
    GXSetTevIndirect(GXTevStageID(stage + 2), indStage, GX_ITF_8, GX_ITB_NONE, GX_ITM_OFF, GX_ITW_OFF, GX_ITW_OFF,
                     true, false, GX_ITBA_OFF);
}

void GXSetTevIndTile(GXTevStageID stage, GXIndTexStageID indStage, u16 tileSizeS, u16 tileSizeT, u16 tileSpacingS,
                     u16 tileSpacingT, GXIndTexFormat format, GXIndTexMtxID matrix, GXIndTexBiasSel bias,
                     GXIndTexAlphaSel alphaSelect)
{
    // The division by 1024 and the exponent of 10 cancel out: a spacing of 16 is stored as 16 and
    // scales by 16. The call overwrites whatever the matrix slot held.
    const f32 m[2][3] = {{tileSpacingS / 1024.0f, 0, 0}, {0, tileSpacingT / 1024.0f, 0}};
    GXSetIndTexMtx(matrix, m, 10);
    GXSetTevIndirect(stage, indStage, format, bias, matrix, tile_wrap(tileSizeS), tile_wrap(tileSizeT), false, true,
                     alphaSelect);
}
