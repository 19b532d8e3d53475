// The two plain records a GX draw is reduced to: the shader configuration
// (everything that changes the generated WGSL) and the pipeline configuration
// that wraps it with the fixed-function state. Their byte images are the
// pipeline cache's hash input and its stored rows, so every byte is a field or
// an explicit zero pad, and the offsets below are a storage format.
#pragma once

#include <cstddef>
#include <type_traits>

#include "lumen/gx/tev_stage.h"
#include "lumen/types.h"

namespace lumen::gx {

constexpr u32 kShaderConfigVersion = 13;
constexpr u32 kSpecialisedVariant = 1;
constexpr u32 kUberVariant = 0x52424555;

constexpr u32 kNoTexCoord = 0xFF;
constexpr u32 kNoTexMap = 0xFF;
constexpr u32 kNoTexGenSource = 21;
constexpr u32 kIdentityTexMtx = 60;
constexpr u32 kIdentityPostMtx = 125;

enum PrimitiveKind : u8 {
    PrimitiveTriangles = 0,  // also quads, strips and fans
    PrimitiveLines = 1,
    PrimitiveLineStrip = 2,
    PrimitivePoints = 3,
};

struct AttrConfig {
    u8 type = 0;          // 0 absent, 1 direct, 2 8-bit index, 3 16-bit index
    u8 count = 0xFF;      // components; 9 for normal-binormal-tangent
    u8 compType = 0xFF;   // GXCompType, colours by colour format
    u8 offset = 0;        // of the attribute, or of its index, in the vertex
    u8 arrayStride = 0;
    u8 frac = 0;
    u8 littleEndian = 1;
    u8 nbt3 = 0;          // normal, binormal and tangent indexed separately
};
static_assert(sizeof(AttrConfig) == 8);

struct TevSwapConfig {
    u32 red = 0;
    u32 green = 1;
    u32 blue = 2;
    u32 alpha = 3;
};
static_assert(sizeof(TevSwapConfig) == 16);

struct ColorChannelConfig {
    u32 matSrc = 0;  // 0 register, 1 vertex
    u32 ambSrc = 0;
    u32 diffFn = 0;
    u32 attnFn = 2;  // 0 specular, 1 spot, 2 none
    u8 lightingEnabled = 0;
    u8 pad[3] = {};
};
static_assert(sizeof(ColorChannelConfig) == 20);

struct TexGenConfig {
    u32 type = 1;  // 0 3x4, 1 2x4, 2..9 emboss with light type - 2, 10 colour to coordinate
    u32 src = kNoTexGenSource;
    u32 mtx = kIdentityTexMtx;
    u32 postMtx = kIdentityPostMtx;
    u8 normalize = 0;
    u8 embossSource = 0;
    u8 pad[2] = {};
};
static_assert(sizeof(TexGenConfig) == 20);

struct AlphaCompareConfig {
    u32 comp0 = 7;
    u32 ref0 = 0;
    u32 op = 0;  // 0 and, 1 or, 2 xor, 3 xnor
    u32 comp1 = 7;
    u32 ref1 = 0;
};
static_assert(sizeof(AlphaCompareConfig) == 20);

struct IndStageConfig {
    u32 texCoord = 0;
    u32 texMap = 0;
    u32 scaleS = 0;
    u32 scaleT = 0;
};
static_assert(sizeof(IndStageConfig) == 16);

struct ShaderConfig {
    static constexpr u8 kPrimitiveKindMask = 0x03;
    static constexpr u8 kFogRangeAdjust = 0x04;
    static constexpr u8 kZFreeze = 0x08;

    u8 fogType = 0;  // 0 none; 8 and above the orthographic variants
    u8 vertexStride = 0;
    u8 flags = 0;
    u8 pad = 0;
    AttrConfig attrs[26];
    TevSwapConfig tevSwapTable[4];
    TevStage tevStages[16];
    u32 numTevStages = 0;
    ColorChannelConfig colorChannels[4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
    TexGenConfig texGens[8];
    AlphaCompareConfig alphaCompare;
    IndStageConfig indStages[4] = {};
    u32 numIndStages = 0;

    u8 primitive_kind() const { return flags & kPrimitiveKindMask; }
    bool fog_range_adjust() const { return flags & kFogRangeAdjust; }
    bool z_freeze() const { return flags & kZFreeze; }
    void set_primitive_kind(u8 kind) { flags = static_cast<u8>((flags & ~kPrimitiveKindMask) | (kind & kPrimitiveKindMask)); }
    void set_fog_range_adjust(bool on) { flags = static_cast<u8>(on ? flags | kFogRangeAdjust : flags & ~kFogRangeAdjust); }
    void set_z_freeze(bool on) { flags = static_cast<u8>(on ? flags | kZFreeze : flags & ~kZFreeze); }
};

// Every byte is a field or a pad with a default, so the byte image of a
// default record is fully defined and compares and hashes alike everywhere.
static_assert(std::has_unique_object_representations_v<ShaderConfig>);
static_assert(sizeof(ShaderConfig) == 2720);
static_assert(offsetof(ShaderConfig, fogType) == 0);
static_assert(offsetof(ShaderConfig, vertexStride) == 1);
static_assert(offsetof(ShaderConfig, flags) == 2);
static_assert(offsetof(ShaderConfig, attrs) == 4);
static_assert(offsetof(ShaderConfig, tevSwapTable) == 212);
static_assert(offsetof(ShaderConfig, tevStages) == 276);
static_assert(offsetof(ShaderConfig, numTevStages) == 2388);
static_assert(offsetof(ShaderConfig, colorChannels) == 2392);
static_assert(offsetof(ShaderConfig, texGens) == 2472);
static_assert(offsetof(ShaderConfig, alphaCompare) == 2632);
static_assert(offsetof(ShaderConfig, indStages) == 2652);
static_assert(offsetof(ShaderConfig, numIndStages) == 2716);

static_assert(offsetof(TevStage, colorArgs) == 0);
static_assert(offsetof(TevStage, alphaArgs) == 16);
static_assert(offsetof(TevStage, colorOp) == 32);
static_assert(offsetof(TevStage, alphaOp) == 52);
static_assert(offsetof(TevStage, kcSel) == 72);
static_assert(offsetof(TevStage, kaSel) == 76);
static_assert(offsetof(TevStage, texCoord) == 80);
static_assert(offsetof(TevStage, texMap) == 84);
static_assert(offsetof(TevStage, channel) == 88);
static_assert(offsetof(TevStage, swapRas) == 92);
static_assert(offsetof(TevStage, swapTex) == 96);
static_assert(offsetof(TevStage, indStage) == 100);
static_assert(offsetof(TevStage, indFormat) == 104);
static_assert(offsetof(TevStage, indBias) == 108);
static_assert(offsetof(TevStage, indAlphaSel) == 112);
static_assert(offsetof(TevStage, indMtx) == 116);
static_assert(offsetof(TevStage, wrapS) == 120);
static_assert(offsetof(TevStage, wrapT) == 124);
static_assert(offsetof(TevStage, useOrigLod) == 128);
static_assert(offsetof(TevStage, addPrev) == 129);
static_assert(offsetof(TevOpConfig, op) == 0);
static_assert(offsetof(TevOpConfig, bias) == 4);
static_assert(offsetof(TevOpConfig, scale) == 8);
static_assert(offsetof(TevOpConfig, outReg) == 12);
static_assert(offsetof(TevOpConfig, clamp) == 16);
static_assert(offsetof(AttrConfig, offset) == 3);
static_assert(offsetof(AttrConfig, littleEndian) == 6);
static_assert(offsetof(ColorChannelConfig, lightingEnabled) == 16);
static_assert(offsetof(TexGenConfig, normalize) == 16);
static_assert(offsetof(TexGenConfig, embossSource) == 17);

// No constructor of its own: its producers zero-fill the storage, then set
// `version`, `variant` and the fields.
struct PipelineConfig {
    u32 version;
    u32 variant;
    ShaderConfig shaderConfig;
    u32 depthFunc;
    u32 cullMode;
    u32 blendMode;
    u32 blendSrcFactor;
    u32 blendDstFactor;
    u32 logicOp;
    s32 dstAlpha;  // 0..255, or -1 when off
    f32 polygonOffsetUnits;
    f32 polygonOffsetSlope;
    f32 polygonOffsetClamp;
    u8 depthCompare;
    u8 depthUpdate;
    u8 alphaUpdate;
    u8 colorUpdate;
};
static_assert(std::is_trivially_copyable_v<PipelineConfig>);
static_assert(sizeof(PipelineConfig) == 2772);
static_assert(offsetof(PipelineConfig, version) == 0);
static_assert(offsetof(PipelineConfig, variant) == 4);
static_assert(offsetof(PipelineConfig, shaderConfig) == 8);
static_assert(offsetof(PipelineConfig, depthFunc) == 2728);
static_assert(offsetof(PipelineConfig, cullMode) == 2732);
static_assert(offsetof(PipelineConfig, blendMode) == 2736);
static_assert(offsetof(PipelineConfig, blendSrcFactor) == 2740);
static_assert(offsetof(PipelineConfig, blendDstFactor) == 2744);
static_assert(offsetof(PipelineConfig, logicOp) == 2748);
static_assert(offsetof(PipelineConfig, dstAlpha) == 2752);
static_assert(offsetof(PipelineConfig, polygonOffsetUnits) == 2756);
static_assert(offsetof(PipelineConfig, polygonOffsetSlope) == 2760);
static_assert(offsetof(PipelineConfig, polygonOffsetClamp) == 2764);
static_assert(offsetof(PipelineConfig, depthCompare) == 2768);
static_assert(offsetof(PipelineConfig, depthUpdate) == 2769);
static_assert(offsetof(PipelineConfig, alphaUpdate) == 2770);
static_assert(offsetof(PipelineConfig, colorUpdate) == 2771);

}  // namespace lumen::gx
