// The values both uniform blocks take from the GX register state, in the
// layout WGSL's uniform rules give them (16-byte vectors, vec3 padded).
#pragma once

#include <cstddef>

#include "lumen/gx/gx_state.h"

namespace lumen::gx {

struct UniformLight {
    f32 pos[3];
    f32 pad0;
    f32 dir[3];
    f32 pad1;
    f32 color[4];
    f32 cosAtt[3];
    f32 pad2;
    f32 distAtt[3];
    f32 pad3;
};
static_assert(sizeof(UniformLight) == 80);
static_assert(offsetof(UniformLight, dir) == 16);
static_assert(offsetof(UniformLight, color) == 32);
static_assert(offsetof(UniformLight, cosAtt) == 48);
static_assert(offsetof(UniformLight, distAtt) == 64);

struct UniformFog {
    f32 color[4];
    f32 a;
    f32 b;
    f32 c;
    f32 rangeCenter;
    f32 rangeK[3][4];
};
static_assert(sizeof(UniformFog) == 80);
static_assert(offsetof(UniformFog, a) == 16);
static_assert(offsetof(UniformFog, rangeCenter) == 28);
static_assert(offsetof(UniformFog, rangeK) == 32);

// A 3x4 matrix as three rows of four, which the shaders read as the columns
// of a mat3x4f (vectors multiply from the left).
struct UniformMat3x4 {
    f32 rows[3][4];
};
static_assert(sizeof(UniformMat3x4) == 48);

struct UniformLine {
    f32 width;
    f32 aspect;
    f32 texOffset;
    u32 texCoordMask;
};
static_assert(sizeof(UniformLine) == 16);

// (width, height, LOD bias, 0) of a bound map.
void texture_size_bias(const BoundTexture& bind, f32 out[4]);

namespace detail {

UniformLine line_values(const GXState& state, u8 primitiveKind);
// The projection with the wide-screen placement applied and its depth row
// negated, one row per vec4.
void projection_rows(const GXState& state, f32 out[4][4]);
// (1 - far, far - near, 0, 0) of the logical viewport.
void depth_range(const GXState& state, f32 out[4]);
// Slots 0-9 the position matrices, 10-19 the texture matrices, 20 the identity.
UniformMat3x4 postex_matrix(const GXState& state, u32 slot);
UniformMat3x4 normal_matrix(const GXState& state, u32 slot);
UniformMat3x4 post_matrix(const GXState& state, u32 index);
UniformLight uniform_light(const Light& light);
UniformFog uniform_fog(const GXState& state);
void texcoord_scale(const GXState& state, u32 coordinate, f32 out[4]);
// Column 0 holds the first four entries, column 1 the last two and 2^scale.
void ind_matrix(const IndMatrix& matrix, f32 out[2][4]);

}  // namespace detail
}  // namespace lumen::gx
