// Draw submission: a GX draw whose vertices and indices are already in the
// frame's buffers gets its pipeline configuration, pipeline, texture bind
// group, uniform block and range-fog table, reused from draw to draw while
// the GX state does not change, and is recorded into the current pass.
// Runs on the thread that decodes the GX stream.
#pragma once

#include "lumen/gfx/types.h"
#include "lumen/gx/gx_enums.h"
#include "lumen/gx/gx_state.h"
#include "lumen/shader/shader_config.h"
#include "lumen/shader/shader_info.h"

namespace lumen::gx {

// 0 off; 1 the uber pipeline while the specialised one compiles; 2 always.
extern u8 g_uberMode;

// The binding of a texture map as the last draw resolved it.
const BoundTexture& get_texture(u32 map);

// The bind-group key of the maps the shader samples; 0 when it samples none.
u64 build_bind_groups(const ShaderInfo& info);

}  // namespace lumen::gx

namespace lumen::gx::fifo {

// What consecutive draws share.
struct DrawCache {
    u64 layoutHash = 0;
    PipelineConfig config{};
    ShaderInfo info;
    u64 pipeline = 0;
    u64 uberPipeline = 0;
    bool pipelineReady = false;
    bool uniformIsUber = false;
    u64 bindGroups = 0;
    u64 bindGeneration = 0;
    u32 configFmt = kVertexFormatCount;  // none
    u8 configKind = 0;
    bool configValid = false;
    gfx::Range uniformRange;
    gfx::Range fogRangeLut;
    u8 fogRangeKey[32] = {};
    bool fogRangeKeyValid = false;
    u32 lastDrawFmt = kVertexFormatCount;
    u32 uniformDepthPlaneGeneration = 0xFFFFFFFF;
    u32 uniformNbtGeneration = 0xFFFFFFFF;
};

const DrawCache& draw_cache();

// Records at most one draw (none for triangles under cull-all).
void push_gx_draw(GXPrimitive primitive, GXVtxFmt format, u16 vtxCount, gfx::Range vertRange,
                  gfx::Range idxRange, u32 idxCount);

// At frame end: the ranges into this frame's buffers are forgotten, so the
// next frame's first draw rebuilds its uniform, bind group and fog table.
void release_frame_ranges();

}  // namespace lumen::gx::fifo
