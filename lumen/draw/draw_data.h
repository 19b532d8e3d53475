// One recorded GX draw, as the recorder stores it inline in the pass and the
// render worker replays it.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gfx/types.h"
#include "lumen/gpu/recording.h"
#include "lumen/types.h"

namespace lumen::gx {

// The shaders' per-draw immediate block; the member names are the WGSL ones.
struct Immediate {
    u32 vtx_start = 0;  // byte offset of the first vertex in the vertex buffer
    u32 current_pnmtx = 0;
    u32 fog_range_base = 0;  // word index of the range-fog table in storage
    u32 _pad = 0;
    // Storage byte offsets of the indexed arrays of attributes 9-20.
    u32 array_start0[4] = {};  // position, normal, colour 0, colour 1
    u32 array_start1[4] = {};  // texture coordinates 0-3
    u32 array_start2[4] = {};  // texture coordinates 4-7
};
static_assert(sizeof(Immediate) == 64);

// A merge grows the ranges and counts in place; the rest stays as the first
// draw recorded it.
struct DrawData {
    u64 pipeline = 0;
    u64 bindGroups = 0;  // 0: the draw binds no textures
    gfx::Range vertRange;
    gfx::Range idxRange;  // {0, 0}: not indexed
    gfx::Range uniformRange;
    Immediate immediate;
    u32 vtxCount = 0;
    u32 idxCount = 0;  // 0: drawn non-indexed
    u32 instanceCount = 1;
    s32 dstAlpha = -1;  // 0..255, or -1
};
static_assert(sizeof(DrawData) <= gfx::detail::kInlinePayloadSize);

// Render worker, inside a pass whose groups 0 and 2 are bound. A draw whose
// pipeline is still compiling (or failed) is skipped and counted.
void render(const DrawData& data, const wgpu::RenderPassEncoder& pass);

namespace detail {
inline void render_recorded(const DrawData& data, const wgpu::RenderPassEncoder& pass,
                            const gfx::detail::RenderPass&)
{
    render(data, pass);
}
}  // namespace detail

}  // namespace lumen::gx

namespace lumen::gfx {

template <>
struct DrawEncoder<gx::DrawData> {
    static constexpr detail::DrawEncodeFn encode = detail::encode_draw<gx::DrawData, gx::detail::render_recorded>;
};

}  // namespace lumen::gfx
