// The EFB clear pipeline: a full-screen triangle that writes the blend
// constant as colour and the viewport's depth as depth, into exactly the
// channels a clear asks for, inside the scissor rectangle of the clear.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gfx/types.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/types.h"

namespace lumen::gfx::clear {

constexpr u32 kConfigVersion = 5;

// The pipeline key, hashed whole by the pipeline cache.
struct PipelineConfig {
    u32 version = kConfigVersion;
    bool color = false;  // red, green, blue
    bool alpha = false;
    bool depth = false;  // also clears the normal attachments
    u8 pad = 0;
};
static_assert(sizeof(PipelineConfig) == 8);

struct DrawData {
    u64 pipeline = 0;
    f64 color[4] = {};
    f32 depth = 0;  // as stored: reversed
    ClipRect rect;
};

// Any thread; a null pipeline when the device refuses it.
wgpu::RenderPipeline create_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout);

// Render worker, inside the pass; nothing when the pipeline is not compiled yet.
void render(const DrawData& data, const wgpu::RenderPassEncoder& pass, const wgpu::Extent3D& target);

}  // namespace lumen::gfx::clear
