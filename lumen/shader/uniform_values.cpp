/*
 * Turns raw GX register fields into the floats and structs that the uniform blocks carry. Each
 * function handles one group of values and keeps no state between calls. The detail functions work
 * from the state or record passed in, whereas texture_size_bias also reads the viewports in
 * g_gxState, so it must run while that still describes the draw.
 */
#include "lumen/shader/uniform_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumen/shader/shader_config.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx {
namespace {

// Texture offsets of line and point corners: 1/16 .. 1 for field values 1..5.
f32 corner_offset(u32 field)
{
    // Field 0 and fields past the table both give no offset: 3 yields 1/4, 7 yields 0.
    constexpr f32 kOffsets[] = {0.0f, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f};
    return field < std::size(kOffsets) ? kOffsets[field] : 0.0f;
}

// Copies 12 bytes out of a four-float source, so the padding float behind a vec3 is left alone.
void copy3(f32 out[3], const f32 in[4])
{
    std::memcpy(out, in, 3 * sizeof(f32));
}

}  // namespace

void texture_size_bias(const BoundTexture& bind, f32 out[4])
{
    const TexMapState& map = bind.key;
    // An explicit width or height wins over image0. Otherwise all ones in image0 means no image
    // and gives 0, and other values hold each size minus one in ten bits: a low field of 63 means
    // 64 texels.
    const bool noImage = map.image0 == 0xFFFFFFFF;
    const u32 width = map.width != 0 ? map.width : noImage ? 0 : (map.image0 & 0x3FF) + 1;
    const u32 height = map.height != 0 ? map.height : noImage ? 0 : ((map.image0 >> 10) & 0x3FF) + 1;
    // Bits 9 to 16 are a signed byte in steps of 1/32, so 0xF0 is -16 and gives a bias of -0.5.
    f32 bias = static_cast<f32>(static_cast<s8>((map.mode0 >> 9) & 0xFF)) / 32.0f;

    // Guest-authored mip levels are picked for the console's resolution: at
    // a higher render resolution (or from a larger replacement) the level the
    // console would show needs a matching bias.
    if (bind.texture && bind.texture->hasArbitraryMips) {
        const GXState& state = g_gxState;
        const f32 sx = state.renderViewport.width / std::max(1.0f, state.logicalViewport.width);
        const f32 sy = state.renderViewport.height / std::max(1.0f, state.logicalViewport.height);
        const f32 t = static_cast<f32>(bind.texture->size.width) / static_cast<f32>(std::max<u32>(1, width));
        // Rendering 640x480 at 1280x960 gives a scale of 2 and, with an unreplaced texture, a bias
        // of +1. A replacement twice as wide makes t 2 and cancels it. The smaller axis scale is
        // used, and the lower bound on t keeps the division finite.
        bias += std::log2(std::min(sx, sy) / std::max(t, 0.001f));
    }
    out[0] = static_cast<f32>(width);
    out[1] = static_cast<f32>(height);
    out[2] = bias;
    out[3] = 0.0f;
}

namespace detail {

UniformLine line_values(const GXState& state, u8 primitiveKind)
{
    const bool points = primitiveKind == PrimitivePoints;
    UniformLine line{};
    // Sizes count sixths of a pixel: 12 becomes 2.0.
    line.width = static_cast<f32>(points ? state.pointSize : state.lineWidth) / 6.0f;
    line.aspect = !points && state.lineHalfAspect ? 0.5f : 1.0f;
    line.texOffset = corner_offset(points ? state.pointTexOffset : state.lineTexOffset);
    for (u32 i = 0; i < 8; ++i) {
        const TexCoordScale& scale = state.texCoordScale[i];
        // Coordinates 0 and 2 enabled give a mask of 5.
        if (points ? scale.pointOffset : scale.lineOffset)
            line.texCoordMask |= 1u << i;
    }
    return line;
}

void projection_rows(const GXState& state, f32 out[4][4])
{
    const auto& m = state.projection;
    const Placement& p = state.placement;
    const f32 row0[4] = {m[0][0], m[0][1], p.shiftScaleX * m[0][2], m[0][3]};
    for (u32 c = 0; c < 4; ++c) {
        // Adding a multiple of row 3, the w row, turns into a constant shift after the perspective
        // divide: x/w becomes scaleX * x/w + offsetX. The shift scale touches only the third
        // column of row 0.
        out[0][c] = p.scaleX * row0[c] + p.offsetX * m[3][c];
        out[1][c] = p.scaleY * m[1][c] + p.offsetY * m[3][c];
        out[2][c] = -m[2][c];
        out[3][c] = m[3][c];
    }
}

void depth_range(const GXState& state, f32 out[4])
{
    const webgpu::Viewport& v = state.logicalViewport;
    // Base and span of the reversed depth range, which runs from 1 - far to 1 - near: near 0.25
    // and far 0.75 give 0.25 and 0.5.
    out[0] = 1.0f - v.far;
    out[1] = v.far - v.near;
    out[2] = 0.0f;
    out[3] = 0.0f;
}

UniformMat3x4 postex_matrix(const GXState& state, u32 slot)
{
    // The identity branch sets only the diagonal and relies on this zero fill. Slot 13 reads
    // texMatrices[3].
    UniformMat3x4 m{};
    if (slot < 10) {
        std::memcpy(m.rows, state.pnMatrices[slot].pos, sizeof m.rows);
    } else if (slot < 20) {
        std::memcpy(m.rows, state.texMatrices[slot - 10], sizeof m.rows);
    } else {
        m.rows[0][0] = m.rows[1][1] = m.rows[2][2] = 1.0f;
    }
    return m;
}

UniformMat3x4 normal_matrix(const GXState& state, u32 slot)
{
    UniformMat3x4 m;
    // The slot is not checked here, so callers must stay within pnMatrices; build_uniform_block
    // passes 0 to 9.
    std::memcpy(m.rows, state.pnMatrices[slot].nrm, sizeof m.rows);
    return m;
}

UniformMat3x4 post_matrix(const GXState& state, u32 index)
{
    UniformMat3x4 m;
    std::memcpy(m.rows, state.postMatrices[index], sizeof m.rows);
    return m;
}

UniformLight uniform_light(const Light& light)
{
    UniformLight out{};
    copy3(out.pos, light.pos);
    copy3(out.dir, light.dir);
    std::memcpy(out.color, light.color, sizeof out.color);
    copy3(out.cosAtt, light.cosAtten);
    copy3(out.distAtt, light.distAtten);

    // Spot and specular lights need a unit direction. A direction the guest
    // left at zero stays zero; one that cannot be normalised becomes zero.
    const f64 x = light.dir[0], y = light.dir[1], z = light.dir[2];
    // Computed in f64 because squaring a large f32 would overflow: 1e30 squared does not fit in
    // f32. The length is therefore non-finite only when a component itself is infinite or NaN.
    const f64 length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length)) {
        out.dir[0] = out.dir[1] = out.dir[2] = 0.0f;
    } else if (length > 0.0) {
        out.dir[0] = static_cast<f32>(x / length);
        out.dir[1] = static_cast<f32>(y / length);
        out.dir[2] = static_cast<f32>(z / length);
    }
    return out;
}

UniformFog uniform_fog(const GXState& state)
{
    UniformFog fog{};
    std::memcpy(fog.color, state.fogColor, sizeof fog.color);
    fog.a = state.fogA;
    fog.b = state.fogB;
    fog.c = state.fogC;
    const webgpu::Viewport& logical = state.logicalViewport;
    const webgpu::Viewport& render = state.renderViewport;
    // Maps the centre from logical pixels to -1..1, then shifts it by the render viewport's left
    // edge. With logical left 0 and width 640, a centre of 320 gives 0; a render left of 160 in a
    // width of 1280 adds 0.25.
    fog.rangeCenter = 2.0f * (static_cast<f32>(state.fogRangeCenter) - logical.left) / std::max(1.0f, logical.width) -
                      1.0f + 2.0f * render.left / std::max(1.0f, render.width);
    // Each range register holds two factors, the second in its high half;
    // the shaders want them pairwise swapped.
    constexpr u32 kOrder[12] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 8, 8};
    // Ten factors fill twelve lanes, the last two repeating factor 8. Lane 5 takes factor 4 into
    // rangeK[1][1], and a stored 64 becomes 1.0.
    for (u32 i = 0; i < 12; ++i)
        fog.rangeK[i / 4][i % 4] = static_cast<f32>(state.fogRangeK[kOrder[i]]) / 64.0f;
    return fog;
}

void texcoord_scale(const GXState& state, u32 coordinate, f32 out[4])
{
    const TexCoordScale& scale = state.texCoordScale[coordinate];
    // The register holds the size minus one, so 127 gives 128.
    out[0] = static_cast<f32>(scale.scaleS) + 1.0f;
    out[1] = static_cast<f32>(scale.scaleT) + 1.0f;
    out[2] = 0.0f;
    out[3] = 0.0f;
}

void ind_matrix(const IndMatrix& matrix, f32 out[2][4])
{
    const auto& e = matrix.columns;
    out[0][0] = e[0][0];
    out[0][1] = e[0][1];
    out[0][2] = e[1][0];
    out[0][3] = e[1][1];
    out[1][0] = e[2][0];
    out[1][1] = e[2][1];
    // The exponent travels as a ready factor beside the unscaled entries: -1 gives 0.5.
    out[1][2] = std::ldexp(1.0f, matrix.scaleExp);
    out[1][3] = 0.0f;
}

}  // namespace detail
}  // namespace lumen::gx
