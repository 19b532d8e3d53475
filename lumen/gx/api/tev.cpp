// The texture environment of the host GX API: stage orders, inputs,
// operations, colour registers, constant selections, swap tables and the
// alpha compare.
#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"

using namespace lumen::gx;

namespace {

// The rasterised-colour code of a TEV order for a channel id.
u32 channel_code(GXChannelID channel)
{
    // The colour, alpha and combined ids of a channel share one code, so a stage order cannot pick
    // them apart.
    switch (channel) {
    case GX_COLOR0:
    case GX_ALPHA0:
    case GX_COLOR0A0: return 0;
    case GX_COLOR1:
    case GX_ALPHA1:
    case GX_COLOR1A1: return 1;
    case GX_ALPHA_BUMP: return 5;
    case GX_ALPHA_BUMPN: return 6;
    default: return 7;  // GX_COLOR_ZERO, GX_COLOR_NULL
    }
}

// Colour and alpha environments share the operation fields.
u32 set_tev_op(u32 word, GXTevOp op, GXTevBias bias, GXTevScale scale, bool clamp, GXTevRegID output)
{
    // Bit 18 takes the low bit of op in both modes: add or subtract in the first, the comparison
    // in the second. This relies on set_field keeping only the field's width.
    word = set_field(word, 18, 1, op);
    if (op <= GX_TEV_SUB) {
        word = set_field(word, 16, 2, bias);
        word = set_field(word, 20, 2, scale);
    } else {
        // Bias 3 selects compare mode; the scale field then holds the compare kind.
        word = set_field(word, 16, 2, 3);
        // In compare mode the caller's bias and scale are ignored. Op 11, for example, puts 1 in
        // bit 18, and 11 >> 1 = 5 leaves 1 in this two-bit field.
        word = set_field(word, 20, 2, op >> 1);
    }
    word = set_field(word, 19, 1, clamp);
    return set_field(word, 22, 2, output);
}

// Each register is a pair of words, so reg 3 goes to 0xE6 and 0xE7. The callers pack red and alpha
// into the first word and blue and green into the second.
void write_tev_color(u32 reg, u32 first, u32 second)
{
    write_bp(bp_word(0xE0 + 2 * reg, first));
    write_bp(bp_word(0xE1 + 2 * reg, second));
}

}  // namespace

void GXSetNumTevStages(u8 count)
{
    // The four-bit field holds the count less one, so 1 to 16 stages are stored as 0 to 15 and
    // count must be at least 1. Unlike the stage setters below, this only marks the shadow dirty.
    __gx->genMode = set_field(__gx->genMode, 10, 4, count - 1u);
    __gx->dirtyState |= kDirtyGenMode;
}

void GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map, GXChannelID channel)
{
    GXData& gx = *__gx;
    // The map is kept as passed, disable flag and null value included, because the packed order
    // word below cannot give them back.
    gx.tevStageMap[stage] = map;
    const u32 mapIndex = map & ~u32(GX_TEX_DISABLE);
    const bool enable = map != GX_TEXMAP_NULL && !(map & GX_TEX_DISABLE);
    // Two stages share an order word, the odd one 12 bits higher: stage 5 uses word 2 from bit 12.
    const u32 base = (stage & 1) * 12;
    u32& word = gx.tevOrder[stage / 2];
    // A null map or coordinate has no index that fits three bits, so 0 takes its place; for a null
    // map the cleared enable bit tells it from a real map 0.
    word = set_field(word, base, 3, mapIndex >= GX_MAX_TEXMAP ? 0 : mapIndex);
    word = set_field(word, base + 3, 3, coord >= GX_MAX_TEXCOORD ? 0u : u32(coord));
    word = set_field(word, base + 6, 1, enable);
    word = set_field(word, base + 7, 3, channel_code(channel));
    // The word also carries the neighbouring stage's half, which is why it is built on the shadow
    // and not from zero.
    write_bp(word);
    gx.dirtyState |= kDirtySuTex;
}

void GXSetTevColorIn(GXTevStageID stage, GXTevColorArg a, GXTevColorArg b, GXTevColorArg c, GXTevColorArg d)
{
    // The inputs fill bits 0-15 in reverse order, d lowest. The operation fields above them stay,
    // so inputs and operation can be set in either order.
    u32& word = __gx->tevColorEnv[stage];
    word = set_field(word, 0, 4, d);
    word = set_field(word, 4, 4, c);
    word = set_field(word, 8, 4, b);
    word = set_field(word, 12, 4, a);
    write_bp(word);
}

void GXSetTevAlphaIn(GXTevStageID stage, GXTevAlphaArg a, GXTevAlphaArg b, GXTevAlphaArg c, GXTevAlphaArg d)
{
    // Alpha inputs are three bits wide and start at bit 4, because bits 0-3 hold the swap
    // selections written by GXSetTevSwapMode.
    u32& word = __gx->tevAlphaEnv[stage];
    word = set_field(word, 4, 3, d);
    word = set_field(word, 7, 3, c);
    word = set_field(word, 10, 3, b);
    word = set_field(word, 13, 3, a);
    write_bp(word);
}

void GXSetTevColorOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale, bool clamp,
                     GXTevRegID output)
{
    u32& word = __gx->tevColorEnv[stage];
    word = set_tev_op(word, op, bias, scale, clamp, output);
    write_bp(word);
}

void GXSetTevAlphaOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale, bool clamp,
                     GXTevRegID output)
{
    // Only bits 16-23 change here; the alpha inputs and the swap selections below them go out
    // again as they were.
    u32& word = __gx->tevAlphaEnv[stage];
    word = set_tev_op(word, op, bias, scale, clamp, output);
    write_bp(word);
}

// The presets combine the texture with the rasterised colour at stage 0 and
// with the previous stage's result after it.
void GXSetTevOp(GXTevStageID stage, GXTevMode mode)
{
    // p and q stand for the colour and alpha coming into the stage. Stage 0 has no earlier result
    // to read, so it starts from the rasterised values.
    const GXTevColorArg p = stage == GX_TEVSTAGE0 ? GX_CC_RASC : GX_CC_CPREV;
    const GXTevAlphaArg q = stage == GX_TEVSTAGE0 ? GX_CA_RASA : GX_CA_APREV;
    switch (mode) {
    case GX_MODULATE:
        // With the add operation set below, a stage yields d + (1 - c) * a + c * b. Zero a and d
        // therefore leave texture times incoming colour.
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_TEXC, p, GX_CC_ZERO);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_TEXA, q, GX_CA_ZERO);
        break;
    case GX_DECAL:
        // Texture alpha mixes the incoming colour with the texture: at alpha 0.25 the result is
        // 0.75 p + 0.25 texture. The incoming alpha passes through d unchanged.
        GXSetTevColorIn(stage, p, GX_CC_TEXC, GX_CC_TEXA, GX_CC_ZERO);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, q);
        break;
    case GX_BLEND:
        // The texture colour acts as the weight between p and one, channel by channel, while alpha
        // is multiplied as in GX_MODULATE.
        GXSetTevColorIn(stage, p, GX_CC_ONE, GX_CC_TEXC, GX_CC_ZERO);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_TEXA, q, GX_CA_ZERO);
        break;
    case GX_REPLACE:
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
        break;
    case GX_PASSCLR:
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, p);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, q);
        break;
    default: break;
    }
    // All presets share these operations. An unlisted mode keeps the stage's inputs but still has
    // both operations reset.
    GXSetTevColorOp(stage, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, true, GX_TEVPREV);
    GXSetTevAlphaOp(stage, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, true, GX_TEVPREV);
}

void GXSetTevColor(GXTevRegID reg, GXColor color)
{
    // The second component of each word starts at bit 12. Bit 23 stays clear, which addresses the
    // colour register and not the constant.
    write_tev_color(reg, color.r | u32(color.a) << 12, color.b | u32(color.g) << 12);
}

void GXSetTevColorS10(GXTevRegID reg, GXColorS10 color)
{
    // Components are stored as 11-bit two's complement, so -1 becomes 0x7FF. Values outside -1024
    // to 1023 lose their upper bits. Without the mask a negative red would overwrite alpha.
    const auto field = [](s16 value) { return static_cast<u32>(value) & 0x7FF; };
    write_tev_color(reg, field(color.r) | field(color.a) << 12, field(color.b) | field(color.g) << 12);
}

// Bit 23 selects the constant colour of the same register pair.
void GXSetTevKColor(GXTevKColorID reg, GXColor color)
{
    constexpr u32 kConstant = 1u << 23;
    write_tev_color(reg, color.r | u32(color.a) << 12 | kConstant, color.b | u32(color.g) << 12 | kConstant);
}

void GXSetTevKColorSel(GXTevStageID stage, GXTevKColorSel selection)
{
    u32& word = __gx->tevKSel[stage / 2];
    // Each register serves two stages: stage 5 uses register 2 at bit 14. Bits 0-3 belong to a
    // swap table and must survive.
    word = set_field(word, stage & 1 ? 14 : 4, 5, selection);
    write_bp(word);
}

void GXSetTevKAlphaSel(GXTevStageID stage, GXTevKAlphaSel selection)
{
    u32& word = __gx->tevKSel[stage / 2];
    word = set_field(word, stage & 1 ? 19 : 9, 5, selection);
    write_bp(word);
}

void GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterSwap, GXTevSwapSel textureSwap)
{
    // The swap selections share the alpha environment word, so the stage's alpha inputs and
    // operation are sent again with them.
    u32& word = __gx->tevAlphaEnv[stage];
    word = set_field(word, 0, 2, rasterSwap);
    word = set_field(word, 2, 2, textureSwap);
    write_bp(word);
}

// A swap table lives in the low bits of two constant-selection registers.
void GXSetTevSwapModeTable(GXTevSwapSel table, GXTevColorChan red, GXTevColorChan green, GXTevColorChan blue,
                           GXTevColorChan alpha)
{
    // Table 1, for example, uses registers 2 and 3. Only bits 0-3 change, which keeps the constant
    // selections of the stages sharing these registers.
    u32& first = __gx->tevKSel[2 * table];
    first = set_field(first, 0, 2, red);
    first = set_field(first, 2, 2, green);
    write_bp(first);
    u32& second = __gx->tevKSel[2 * table + 1];
    second = set_field(second, 0, 2, blue);
    second = set_field(second, 2, 2, alpha);
    write_bp(second);
}

void GXSetAlphaCompare(GXCompare compare0, u8 reference0, GXAlphaOp logic, GXCompare compare1, u8 reference1)
{
    // One call supplies every field, so no shadow is needed: references in bits 0-15, the two
    // comparisons from bits 16 and 19, and the logic from bit 22.
    write_bp(bp_word(0xF3, reference0 | u32(reference1) << 8 | (compare0 & 7) << 16 | (compare1 & 7) << 19 |
                               (logic & 3) << 22));
}

void GXSetZTexture(GXZTexOp, GXTexFmt, u32) {}
