/*
 * Reduces the global GX register state to a flat record that identifies a pipeline, and vets such
 * records when they come back from storage. Populating starts from a zeroed record and leaves out
 * many registers the coming draw does not read, so draws that differ only in those give equal
 * bytes and share a pipeline. The same clearing of idle konst selectors can be run on a stored
 * record, which brings it to the form live draws produce. Validation tests the stage counts first,
 * because later checks use them as loop bounds.
 */
#include "lumen/draw/pipeline_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumen/gx/gx_state.h"
#include "lumen/log.h"

namespace lumen::gx {
namespace {

constexpr Module Log{"lumen::gx"};

constexpr u32 kTevColorKonst = 14;
constexpr u32 kTevAlphaKonst = 6;
constexpr u32 kFormatWithAlpha = 1;  // RGBA6 with Z24
constexpr u32 kBlendDstAlpha = 6;
constexpr u32 kBlendInverseDstAlpha = 7;

// A selector matters only if an argument of its own half of the stage reads the konst input. With
// 14 among the colour arguments but no 6 among the alpha arguments, kcSel is kept and kaSel
// becomes 0.
void drop_unread_konst(TevStage& stage)
{
    if (std::find(std::begin(stage.colorArgs), std::end(stage.colorArgs), kTevColorKonst) == std::end(stage.colorArgs))
        stage.kcSel = 0;
    if (std::find(std::begin(stage.alphaArgs), std::end(stage.alphaArgs), kTevAlphaKonst) == std::end(stage.alphaArgs))
        stage.kaSel = 0;
}

// Without destination alpha in the EFB, its factors read as one.
u32 without_dst_alpha(u32 factor)
{
    if (factor == kBlendDstAlpha)
        return 1;
    // The inverse factor is one minus destination alpha, and with that alpha read as one it is 1 -
    // 1 = 0.
    if (factor == kBlendInverseDstAlpha)
        return 0;
    return factor;
}

// NBT3 normals carry separate indices for normal, binormal and tangent, hence three times the
// bytes. Direct and absent attributes must be handled by the caller, since any other descriptor is
// fatal here.
u32 index_bytes(u32 descriptor, bool nbt3)
{
    switch (descriptor) {
    case GX_INDEX8: return nbt3 ? 3 : 1;
    case GX_INDEX16: return nbt3 ? 6 : 2;
    default: Log.fatal("populate_pipeline_config: Invalid vertex type {}", descriptor);
    }
}

void populate_attributes(ShaderConfig& shader, const GXState& state, GXVtxFmt format)
{
    // Attributes are packed in enum order without padding. An 8-bit position index, a 16-bit NBT3
    // normal and an 8-bit colour index get offsets 0, 1 and 7, and the stride is 8.
    u32 offset = 0;
    for (u32 a = GX_VA_PNMTXIDX; a <= GX_VA_TEX7; ++a) {
        const GXAttr attr = static_cast<GXAttr>(a);
        const u32 descriptor = state.vtxDesc[a];
        // An absent attribute takes no bytes and keeps its zeroed entry, so a format left over in
        // the registers does not make two equal draws differ.
        if (descriptor == GX_NONE)
            continue;
        const VertexAttrFormat& f = state.vtxFmts[format][a];
        const u32 count = comp_cnt_count(attr, static_cast<GXCompCnt>(f.cnt));
        const bool nbt3 = attr == GX_VA_NRM && f.cnt == GX_NRM_NBT3;
        AttrConfig& c = shader.attrs[a];
        c.type = static_cast<u8>(descriptor);
        c.count = static_cast<u8>(count);
        c.compType = static_cast<u8>(f.type);
        c.offset = static_cast<u8>(offset);
        c.frac = f.frac;
        c.nbt3 = nbt3 ? 1 : 0;
        if (descriptor == GX_DIRECT) {
            c.arrayStride = 0;
            c.littleEndian = 0;
            offset += comp_type_size(attr, static_cast<GXCompType>(f.type)) * count;
        } else {
            const ArrayState& array = state.arrays[a];
            c.arrayStride = array.stride;
            c.littleEndian = array.littleEndian;
            offset += index_bytes(descriptor, nbt3);
        }
    }
    shader.vertexStride = static_cast<u8>(offset);
}

// The checks of a stored configuration: every value the shader generators
// and the pipeline builder stop the program on is refused here, so a damaged
// pipeline cache row is dropped instead.
bool fixed_function_valid(const PipelineConfig& c)
{
    // 2147483520 is the largest f32 below 2^31, so whatever passes also fits a signed 32-bit
    // integer. NaN and the infinities fail the first test.
    const auto finite = [](f32 v) { return std::isfinite(v) && std::fabs(v) < 2147483520.0f; };
    return c.cullMode <= 3 && c.depthFunc <= 7 && c.blendMode <= 3 && c.blendSrcFactor <= 7 &&
           c.blendDstFactor <= 7 && c.logicOp <= 15 && c.dstAlpha >= -1 && c.dstAlpha <= 255 &&
           finite(c.polygonOffsetUnits) && finite(c.polygonOffsetSlope) && finite(c.polygonOffsetClamp);
}

bool attributes_valid(const ShaderConfig& shader)
{
    for (u32 a = 0; a <= GX_VA_TEX7; ++a) {
        const AttrConfig& attr = shader.attrs[a];
        if (attr.type > GX_INDEX16)
            return false;
        // Attributes before the position are matrix indices, for which only the descriptor is
        // checked. An absent attribute's component type is not looked at either.
        if (attr.type == GX_NONE || a < GX_VA_POS)
            continue;
        const bool color = a == GX_VA_CLR0 || a == GX_VA_CLR1;
        if (attr.compType > (color ? GX_RGBA8 : GX_F32))
            return false;
    }
    // Every draw has a position; the shaders cannot do without it.
    return shader.attrs[GX_VA_POS].type != GX_NONE;
}

bool tex_gens_valid(const ShaderConfig& shader)
{
    // The loop covers unused slots too; populate_pipeline_config leaves those zeroed, and zeroes
    // pass.
    for (const TexGenConfig& gen : shader.texGens) {
        if (gen.type > 10 || gen.src > kNoTexGenSource || gen.embossSource >= 8)
            return false;
    }
    return true;
}

// Selectors 0 to 7 are the fixed fractions, and the constant registers start at 12 for colour but
// 16 for alpha. So 12 is accepted for kcSel and refused for kaSel, while 8 is refused for both.
bool konst_valid(u32 sel, u32 firstRegister)
{
    return sel <= 7 || (sel >= firstRegister && sel <= 31);
}

bool tev_op_valid(const TevOpConfig& op)
{
    return (op.op <= 1 || (op.op >= 8 && op.op <= 15)) && op.bias <= 2 && op.scale <= 3 && op.outReg <= 3;
}

bool tev_stages_valid(const ShaderConfig& shader)
{
    const auto color = [](u32 a) { return a <= 15; };
    const auto alpha = [](u32 a) { return a <= 7; };
    // The count must already be known to be at most 16, which pipeline_config_valid tests before
    // it calls this.
    for (u32 i = 0; i < shader.numTevStages; ++i) {
        const TevStage& s = shader.tevStages[i];
        const bool channel = s.channel <= GX_ALPHA_BUMPN || s.channel == GX_COLOR_NULL;
        const bool texture =
            (s.texMap < 8 || s.texMap == kNoTexMap) && (s.texCoord < 8 || s.texCoord == kNoTexCoord);
        const bool args = std::all_of(std::begin(s.colorArgs), std::end(s.colorArgs), color) &&
                          std::all_of(std::begin(s.alphaArgs), std::end(s.alphaArgs), alpha);
        if (!channel || !texture || !args || !tev_op_valid(s.colorOp) || !tev_op_valid(s.alphaOp) ||
            !konst_valid(s.kcSel, 12) || !konst_valid(s.kaSel, 16) || s.indFormat > 3 || s.indAlphaSel > 3 ||
            s.wrapS > 6 || s.wrapT > 6)
            return false;
    }
    return true;
}

bool ind_stages_valid(const ShaderConfig& shader)
{
    for (u32 k = 0; k < shader.numIndStages; ++k) {
        const IndStageConfig& ind = shader.indStages[k];
        if (ind.texCoord >= 8 || ind.texMap >= 8 || ind.scaleS > 8 || ind.scaleT > 8)
            return false;
    }
    return true;
}

// None, linear, the exponential kinds, and the same orthographic.
bool fog_type_valid(u8 type)
{
    // Accepts 0, 2, 4 to 7, 10 and 12 to 15; bit 3 marks the orthographic form, so 10 is 2 with
    // that bit set.
    return type == 0 || (type < 16 && type % 8 != 0 && type % 8 != 1 && type % 8 != 3);
}

}  // namespace


// Quads, strips and fans share one kind because their vertices are expanded to triangle lists by
// index before drawing.
u8 primitive_kind(GXPrimitive primitive)
{
    switch (primitive) {
    case GX_LINES: return PrimitiveLines;
    case GX_LINESTRIP: return PrimitiveLineStrip;
    case GX_POINTS: return PrimitivePoints;
    default: return PrimitiveTriangles;
    }
}

void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format)
{
    const GXState& state = g_gxState;
    // The record has no padding and every field is set or zero: it is hashed
    // and stored as bytes.
    config = PipelineConfig{};
    config.version = kShaderConfigVersion;
    config.variant = kSpecialisedVariant;
    ShaderConfig& shader = config.shaderConfig;

    shader.fogType = static_cast<u8>(state.fogType);
    shader.set_fog_range_adjust(state.fogRangeEnabled);
    populate_attributes(shader, state, format);
    const u8 kind = primitive_kind(primitive);
    shader.set_primitive_kind(kind);
    shader.set_z_freeze(kind == PrimitiveTriangles && state.zFreeze);

    for (u32 i = 0; i < 4; ++i) {
        const TevSwap& swap = state.tevSwapTable[i];
        shader.tevSwapTable[i] = {swap.r, swap.g, swap.b, swap.a};
    }
    const u32 stages = std::min<u32>(state.numTevStages, kTevStageCount);
    for (u32 i = 0; i < stages; ++i) {
        shader.tevStages[i] = state.tevStages[i];
        // Must match normalize_pipeline_config, or a stored record and a live draw of the same
        // state would compare as different.
        drop_unread_konst(shader.tevStages[i]);
    }
    shader.numTevStages = state.numTevStages;
    for (u32 i = 0; i < std::min<u32>(state.numIndStages, 4); ++i) {
        const IndStage& s = state.indStages[i];
        shader.indStages[i] = {s.texCoord, s.texMap, s.scaleS, s.scaleT};
    }
    shader.numIndStages = state.numIndStages;

    for (u32 c = 0; c < 4; ++c) {
        const ColorChannel& from = state.colorChannels[c];
        ColorChannelConfig& to = shader.colorChannels[c];
        to.matSrc = from.matSrc;
        // An unlit channel outputs its material colour alone, so the ambient source and the light
        // functions stay zero.
        if (from.lightingEnabled) {
            to.ambSrc = from.ambSrc;
            to.diffFn = from.diffFn;
            to.attnFn = from.attnFn;
            to.lightingEnabled = from.lightingEnabled;
        }
    }
    for (u32 i = 0; i < std::min<u32>(state.numTexGens, 8); ++i) {
        const TexGen& from = state.texGens[i];
        TexGenConfig& to = shader.texGens[i];
        to.type = from.type;
        to.src = from.src;
        to.mtx = from.mtx;
        to.postMtx = from.postMtx;
        to.normalize = from.normalize;
        to.embossSource = from.embossSource;
    }
    const AlphaCompare& ac = state.alphaCompare;
    if (!(ac.comp0 == 7 && ac.comp1 == 7))
        shader.alphaCompare = {ac.comp0, ac.ref0, ac.op, ac.comp1, ac.ref1};

    const bool hasAlpha = state.pixelFormat == kFormatWithAlpha;
    config.depthFunc = state.depthFunc;
    // Lines and points are drawn as quads built from their vertices, so face culling does not
    // apply to them.
    config.cullMode = kind == PrimitiveTriangles ? state.cullMode : 0;
    config.blendMode = state.blendMode;
    config.logicOp = state.logicOp;
    config.blendSrcFactor = hasAlpha ? state.blendSrcFactor : without_dst_alpha(state.blendSrcFactor);
    config.blendDstFactor = hasAlpha ? state.blendDstFactor : without_dst_alpha(state.blendDstFactor);
    // -1 means that no constant alpha is written; 0 to 255 is the alpha to write.
    config.dstAlpha = state.alphaUpdate && hasAlpha ? state.dstAlpha : -1;
    // Front faces take the first pair; culling front faces leaves the back ones.
    const bool back = config.cullMode == 1;
    // With cull mode 1 the units come from entry 2 and the slope from entry 3, otherwise from 0
    // and 1. Entry 4, the clamp, serves both faces.
    config.polygonOffsetUnits = state.polygonOffset[back ? 2 : 0];
    config.polygonOffsetSlope = state.polygonOffset[back ? 3 : 1];
    config.polygonOffsetClamp = state.polygonOffset[4];
    config.depthCompare = state.depthCompare;
    config.depthUpdate = state.depthUpdate;
    config.colorUpdate = state.colorUpdate;
    config.alphaUpdate = state.alphaUpdate && hasAlpha;
}

void normalize_pipeline_config(PipelineConfig& config)
{
    const u32 stages = std::min<u32>(config.shaderConfig.numTevStages, kTevStageCount);
    for (u32 i = 0; i < stages; ++i)
        drop_unread_konst(config.shaderConfig.tevStages[i]);
}

bool pipeline_config_valid(const PipelineConfig& config)
{
    const ShaderConfig& shader = config.shaderConfig;
    const AlphaCompareConfig& ac = shader.alphaCompare;
    // These bounds have to come first: the stage checks below index their arrays up to the counts
    // held in the record.
    if (!(ac.comp0 < 8 && ac.comp1 < 8 && ac.op < 4 && shader.numTevStages <= 16 && shader.numIndStages <= 4))
        return false;
    return fixed_function_valid(config) && attributes_valid(shader) && tex_gens_valid(shader) &&
           tev_stages_valid(shader) && ind_stages_valid(shader) && fog_type_valid(shader.fogType);
}

}  // namespace lumen::gx
