// The uniform block of the uber shader: one fixed layout holding every value
// the uber shader may read, plus the draw's shader configuration packed into
// words it decodes at run time, so that one pipeline serves every
// configuration. Built from the GX register state on the thread that decodes
// the GX stream.
#pragma once

#include <cstddef>
#include <span>

#include "lumen/shader/shader_info.h"
#include "lumen/shader/uniform_values.h"

namespace lumen::gx {

struct UberUniform {
    f32 renderViewportSize[2];
    f32 logicalViewportSize[2];
    UniformLine line;  // point values for points, line values otherwise
    f32 proj[4][4];
    f32 depthRange[4];
    f32 zfreezePlane[4];
    UniformMat3x4 postexMtx[21];
    UniformMat3x4 nrmMtx[10];
    UniformMat3x4 tcgPost[8];  // each generator's post matrix, zeros for the identity
    UniformLight lights[8];
    f32 tevRegs[4][4];
    f32 kcolors[4][4];
    f32 chanAmb[4][4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
    f32 chanMat[4][4];
    UniformFog fog;
    f32 texcoordScale[8][4];
    f32 indMtx[3][2][4];
    f32 texSizeBias[8][4];
    u32 stages[16][4];
    u32 tcgs[8][4];
    u32 attrs[24];
    u32 chans[4];
    u32 indStages[4];
    u32 counts[4];  // stages, texture-coordinate generators, indirect stages, vertex stride
    u32 flags[4];
    f32 nbtCache[2][4];
};
static_assert(sizeof(UberUniform) == 3904);
static_assert(offsetof(UberUniform, renderViewportSize) == 0);
static_assert(offsetof(UberUniform, logicalViewportSize) == 8);
static_assert(offsetof(UberUniform, line) == 16);
static_assert(offsetof(UberUniform, proj) == 32);
static_assert(offsetof(UberUniform, depthRange) == 96);
static_assert(offsetof(UberUniform, zfreezePlane) == 112);
static_assert(offsetof(UberUniform, postexMtx) == 128);
static_assert(offsetof(UberUniform, nrmMtx) == 1136);
static_assert(offsetof(UberUniform, tcgPost) == 1616);
static_assert(offsetof(UberUniform, lights) == 2000);
static_assert(offsetof(UberUniform, tevRegs) == 2640);
static_assert(offsetof(UberUniform, kcolors) == 2704);
static_assert(offsetof(UberUniform, chanAmb) == 2768);
static_assert(offsetof(UberUniform, chanMat) == 2832);
static_assert(offsetof(UberUniform, fog) == 2896);
static_assert(offsetof(UberUniform, texcoordScale) == 2976);
static_assert(offsetof(UberUniform, indMtx) == 3104);
static_assert(offsetof(UberUniform, texSizeBias) == 3200);
static_assert(offsetof(UberUniform, stages) == 3328);
static_assert(offsetof(UberUniform, tcgs) == 3584);
static_assert(offsetof(UberUniform, attrs) == 3712);
static_assert(offsetof(UberUniform, chans) == 3808);
static_assert(offsetof(UberUniform, indStages) == 3824);
static_assert(offsetof(UberUniform, counts) == 3840);
static_assert(offsetof(UberUniform, flags) == 3856);
static_assert(offsetof(UberUniform, nbtCache) == 3872);

// Given the draw's own configuration, not the reduced uber configuration.
// The record is reused by the next call.
const UberUniform& build_uber_uniform(const ShaderConfig& config, const ShaderInfo& info);

inline std::span<const u8> uber_uniform_bytes(const UberUniform& block)
{
    return {reinterpret_cast<const u8*>(&block), sizeof block};
}

}  // namespace lumen::gx
