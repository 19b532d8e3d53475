/*
 * Gathers everything the uber shader interprets for one draw into a single uniform block.
 * Matrices, registers, lights and viewport values come from the global GX state, while stages,
 * texture generators, attributes and channels are packed into bit fields, mostly from the shader
 * configuration. The block is cleared first, and later steps rely on that: skipped entries stay
 * zero and several words are built up with |=. It is one static object, so a caller must finish
 * with the returned reference before the next call, and calls must not overlap.
 */
#include "lumen/shader/uber_uniform.h"

#include <cstring>

#include "lumen/gx/gx_enums.h"

namespace lumen::gx {
namespace {

constexpr u32 kNoIndex = 15;  // a missing map or coordinate in a 4-bit field

// Masks before shifting, so an oversized value loses its high bits instead of spilling into the
// neighbouring field: field(9, 4, 3) keeps 1 and returns 16. The width must stay below 32.
u32 field(u32 value, u32 shift, u32 width)
{
    return (value & ((1u << width) - 1)) << shift;
}

// Whether the last stage that wrote each register part clamped it; a register
// never written counts as unclamped.
struct ClampState {
    // Indexed by register number, 0 to 3.
    bool color[4] = {};
    bool alpha[4] = {};
};

// Uses bits 0 to 13, so a colour half and an alpha half fit in one word, 16 bits apart. Bit k of
// wrapBits marks input k as wrapping.
u32 pack_op(const TevOpConfig& op, u32 wrapBits)
{
    return field(op.op, 0, 4) | field(op.bias, 4, 2) | field(op.scale, 6, 2) | field(op.clamp, 8, 1) |
           field(op.outReg, 9, 2) | field(wrapBits, 11, 3);
}

// Turns a channel id into a code for the 3-bit raster field of stage word 2. Null and zero share
// one code, and ids not listed here take the number color_channel gives.
u32 raster_source(u32 channel)
{
    switch (channel) {
    case GX_COLOR_NULL:
    case GX_COLOR_ZERO: return 2;
    case GX_ALPHA_BUMP: return 3;
    case GX_ALPHA_BUMPN: return 4;
    default: return color_channel(static_cast<GXChannelID>(channel));
    }
}

u32 pack_indirect(const ShaderConfig& config, const TevStage& s)
{
    // A stage may name an indirect stage beyond the configured count; it then gets neither a
    // matrix nor an alpha selection.
    const bool valid = s.indStage < ind_stage_count(config);
    const bool hasCoord = s.texCoord != kNoTexCoord;
    u32 word = field(s.indStage, 0, 2) | field(s.indFormat, 2, 2) | field(s.indBias, 4, 3) | field(s.wrapS, 13, 3) |
               field(s.wrapT, 16, 3) | field(s.addPrev, 19, 1);
    // Bit 20 is set when a matrix, a wrap mode or the previous offset is in play; bit 19 holds
    // addPrev by itself. Kind 0 means no usable matrix.
    if (s.indMtx != 0 || s.wrapS != 0 || s.wrapT != 0) {
        word |= 1u << 20;
        u32 kind = 0;
        u32 index = 0;
        // Splits the matrix number into a kind and an index from 0 to 2. With a valid stage and a
        // coordinate, 6 becomes kind 2, index 1, which adds 1024 + 2048 to the word. Kinds 2 and 3
        // need a coordinate; without one they fall back to kind 0.
        if (valid && s.indMtx >= 1 && s.indMtx <= 3) {
            kind = 1;
            index = s.indMtx - 1;
        } else if (valid && hasCoord && s.indMtx >= 5 && s.indMtx <= 7) {
            kind = 2;
            index = s.indMtx - 5;
        } else if (valid && hasCoord && s.indMtx >= 9 && s.indMtx <= 11) {
            kind = 3;
            index = s.indMtx - 9;
        }
        word |= field(kind, 9, 2) | field(index, 11, 2);
    } else {
        word |= field(s.addPrev, 20, 1);
    }
    word |= field(hasCoord, 22, 1) | field(s.indMtx == 0 && s.addPrev == 0, 23, 1) |
            field(s.texMap != kNoTexMap, 24, 1);
    // The selector counts from 1, with 0 for none, so bit 25 records its presence and two bits
    // hold the selector minus one.
    if (valid && s.indAlphaSel != 0)
        word |= (1u << 25) | field(s.indAlphaSel - 1, 26, 2);
    return word;
}

void pack_stages(UberUniform& block, const ShaderConfig& config, std::span<const TevStage> stages)
{
    ClampState clamps;
    for (u32 i = 0; i < stages.size(); ++i) {
        const TevStage& s = stages[i];
        u32* word = block.stages[i];
        word[0] = field(s.colorArgs[0], 0, 4) | field(s.colorArgs[1], 4, 4) | field(s.colorArgs[2], 8, 4) |
                  field(s.colorArgs[3], 12, 4) | field(s.alphaArgs[0], 16, 3) | field(s.alphaArgs[1], 19, 3) |
                  field(s.alphaArgs[2], 22, 3) | field(s.alphaArgs[3], 25, 3);

        // Inputs a, b and c wrap when they read a register part left unclamped.
        u32 colorWrap = 0;
        // Arguments 0 to 7 name register parts: even ones a colour, odd ones an alpha, of register
        // arg / 2. Argument 5 is thus the alpha of register 2. The fourth input is left out and
        // never gets a wrap bit.
        for (u32 k = 0; k < 3; ++k) {
            const u32 arg = s.colorArgs[k];
            if (arg <= 7 && !(arg % 2 == 0 ? clamps.color[arg / 2] : clamps.alpha[arg / 2]))
                colorWrap |= 1u << k;
        }
        const u32 colorHalf = pack_op(s.colorOp, colorWrap);
        clamps.color[s.colorOp.outReg & 3] = s.colorOp.clamp != 0;
        u32 alphaWrap = 0;
        for (u32 k = 0; k < 3; ++k) {
            const u32 arg = s.alphaArgs[k];
            if (arg <= 3 && !clamps.alpha[arg])
                alphaWrap |= 1u << k;
        }
        const u32 alphaHalf = pack_op(s.alphaOp, alphaWrap);
        // Recorded only after both input loops, since colour and alpha inputs of a stage must see
        // the clamping left by earlier stages, not its own.
        clamps.alpha[s.alphaOp.outReg & 3] = s.alphaOp.clamp != 0;
        word[1] = colorHalf | alphaHalf << 16;

        word[2] = field(s.kcSel, 0, 5) | field(s.kaSel, 5, 5) |
                  field(s.texMap == kNoTexMap ? kNoIndex : s.texMap, 10, 4) |
                  field(s.texCoord == kNoTexCoord ? kNoIndex : s.texCoord, 14, 4) | field(s.swapTex, 18, 2) |
                  field(s.swapRas, 20, 2) | field(raster_source(s.channel), 22, 3) | field(samples_texture(s), 25, 1);
        word[3] = pack_indirect(config, s);
    }
    // Needs at least one stage. The final registers and whether they were left unclamped go to
    // bits 1 to 6, leaving bits 0 and 7 to build_uber_uniform.
    const TevStage& last = stages.back();
    block.flags[3] |= field(!clamps.color[last.colorOp.outReg & 3], 1, 1) |
                      field(!clamps.alpha[last.alphaOp.outReg & 3], 2, 1) | field(last.colorOp.outReg, 3, 2) |
                      field(last.alphaOp.outReg, 5, 2);
}

// Types 0 and 1 keep their number, 10 becomes 3 and everything else 2. If is_emboss accepts type
// 5, word 0 becomes 2 | 3 << 4, or 50.
u32 generator_kind(u32 type)
{
    if (type <= 1)
        return type;
    return type == 10 ? 3 : 2;
}

void pack_tex_gens(UberUniform& block, const ShaderConfig& config, const ShaderInfo& info)
{
    for (u32 i = 0; i < 8; ++i) {
        const TexGenConfig& gen = config.texGens[i];
        u32* word = block.tcgs[i];
        word[0] = field(generator_kind(gen.type), 0, 4) | (is_emboss(gen) ? field(gen.type - 2, 4, 3) : 0);
        word[1] = gen.src;
        // A matrix index supplied per vertex takes precedence over the configured matrix. A fixed
        // matrix in slot 3 gives 1 | 3 << 4, or 49, and identity leaves the cleared 0.
        if (info.usesVtxAttr.test(GX_VA_TEX0MTXIDX + i))
            word[2] = 2;
        else if (gen.mtx != kIdentityTexMtx)
            word[2] = 1 | tex_matrix_slot(gen.mtx) << 4;
        word[3] = field(gen.normalize, 0, 1) | field(gen.postMtx != kIdentityPostMtx, 1, 1) |
                  field(gen.embossSource, 4, 3);
    }
}

// The fields fill all 32 bits, so there is no spare room; offset and arrayStride must each stay
// within 255.
u32 pack_attr(const AttrConfig& attr)
{
    return field(attr.type, 0, 2) | field(attr.count, 2, 4) | field(attr.compType, 6, 3) |
           field(attr.littleEndian, 9, 1) | field(attr.nbt3, 10, 1) | field(attr.frac, 11, 5) |
           field(attr.offset, 16, 8) | field(attr.arrayStride, 24, 8);
}

// The light mask comes from the live state rather than the configuration. Its low eight bits, one
// for each uniform light, land in bits 8 to 15, so light 5 is bit 13.
u32 pack_channel(const ColorChannelConfig& channel, u64 lightMask)
{
    return field(channel.lightingEnabled, 0, 1) | field(channel.matSrc == 1, 1, 1) |
           field(channel.ambSrc == 1, 2, 1) | field(channel.diffFn, 3, 2) | field(channel.attnFn, 5, 2) |
           field(static_cast<u32>(lightMask), 8, 8);
}

}  // namespace

const UberUniform& build_uber_uniform(const ShaderConfig& config, const ShaderInfo& info)
{
    static UberUniform s_block;
    const GXState& state = g_gxState;
    UberUniform& block = s_block;
    std::memset(&block, 0, sizeof block);
    block.fog.b = 0.5f;

    block.renderViewportSize[0] = state.renderViewport.width;
    block.renderViewportSize[1] = state.renderViewport.height;
    block.logicalViewportSize[0] = state.logicalViewport.width;
    block.logicalViewportSize[1] = state.logicalViewport.height;
    block.line = detail::line_values(state, config.primitive_kind());
    detail::projection_rows(state, block.proj);
    detail::depth_range(state, block.depthRange);
    std::memcpy(block.zfreezePlane, state.depthPlane, sizeof block.zfreezePlane);
    for (u32 slot = 0; slot < 21; ++slot)
        block.postexMtx[slot] = detail::postex_matrix(state, slot);
    for (u32 slot = 0; slot < 10; ++slot)
        block.nrmMtx[slot] = detail::normal_matrix(state, slot);
    for (u32 i = 0; i < 8; ++i) {
        // The same identity test sets bit 1 of word 3 in pack_tex_gens, so a generator flagged as
        // having a post matrix finds one here.
        if (config.texGens[i].postMtx != kIdentityPostMtx)
            block.tcgPost[i] = detail::post_matrix(state, post_matrix_index(config.texGens[i].postMtx));
    }
    for (u32 i = 0; i < 8; ++i)
        block.lights[i] = detail::uniform_light(state.lights[i]);
    // The sizes are those of the destination, so the state arrays must be at least as large and
    // laid out alike.
    std::memcpy(block.tevRegs, state.colorRegs, sizeof block.tevRegs);
    std::memcpy(block.kcolors, state.kColors, sizeof block.kcolors);
    for (u32 c = 0; c < 4; ++c) {
        std::memcpy(block.chanAmb[c], state.channelColors[c].ambColor, sizeof block.chanAmb[c]);
        std::memcpy(block.chanMat[c], state.channelColors[c].matColor, sizeof block.chanMat[c]);
    }
    block.fog = detail::uniform_fog(state);
    for (u32 i = 0; i < 8; ++i)
        detail::texcoord_scale(state, i, block.texcoordScale[i]);
    for (u32 m = 0; m < 3; ++m)
        detail::ind_matrix(state.indMtx[m], block.indMtx[m]);
    for (u32 k = 0; k < 8; ++k) {
        // Texture slots the configuration does not sample are not looked at and keep a zero size
        // and bias.
        if (info.sampledTextures.test(k))
            texture_size_bias(state.boundTextures[k], block.texSizeBias[k]);
    }

    // A configuration without stages runs the one pass-through stage, in
    // the uber shader as in the specialised one.
    const std::span<const TevStage> stages = tev_stages(config);
    pack_stages(block, config, stages);
    pack_tex_gens(block, config, info);
    for (u32 a = 0; a <= GX_VA_TEX7; ++a) {
        if (config.attrs[a].type != GX_NONE)
            block.attrs[a] = pack_attr(config.attrs[a]);
    }
    for (u32 c = 0; c < 4; ++c)
        block.chans[c] = pack_channel(config.colorChannels[c], state.channelColors[c].lightMask);
    for (u32 k = 0; k < 4; ++k) {
        const IndStageConfig& ind = config.indStages[k];
        // All four indirect stages are packed, and bit 16 tells which are used. Coordinate 2, map
        // 3 and scales 1 and 0 give 306, or 65842 when used.
        block.indStages[k] = field(ind.texCoord, 0, 4) | field(ind.texMap, 4, 4) | field(ind.scaleS, 8, 4) |
                             field(ind.scaleT, 12, 4) | field(info.usesIndStage.test(k), 16, 1);
    }
    // Counts the stages actually packed, the pass-through one included.
    block.counts[0] = static_cast<u32>(stages.size());
    block.counts[1] = state.numTexGens;
    block.counts[2] = ind_stage_count(config);
    block.counts[3] = config.vertexStride;

    const AlphaCompareConfig& test = config.alphaCompare;
    block.flags[0] = field(test.comp0, 0, 3) | field(test.op, 3, 2) | field(test.comp1, 5, 3) |
                     field(test.ref0, 8, 8) | field(test.ref1, 16, 8);
    block.flags[1] = field(config.fogType, 0, 4) | field(config.fog_range_adjust(), 4, 1);
    for (u32 t = 0; t < 4; ++t) {
        const TevSwapConfig& swap = config.tevSwapTable[t];
        const u32 packed = field(swap.red, 0, 2) | field(swap.green, 2, 2) | field(swap.blue, 4, 2) |
                           field(swap.alpha, 6, 2);
        // Each table takes one byte, table 0 lowest. The order red 0, green 1, blue 2, alpha 3
        // packs to 228.
        block.flags[2] |= packed << (8 * t);
    }
    // Must be |=, as pack_stages has already filled bits 1 to 6. Bit 7 is the 128u the fragment
    // code tests before it writes a real normal.
    block.flags[3] |= field(info.usesIndStage.any(), 0, 1) | field(config.attrs[GX_VA_NRM].type != GX_NONE, 7, 1);
    std::memcpy(block.nbtCache[0], state.nbtBinormal, sizeof block.nbtCache[0]);
    std::memcpy(block.nbtCache[1], state.nbtTangent, sizeof block.nbtCache[1]);
    return block;
}

}  // namespace lumen::gx
