// The render pipelines of GX draws: a pipeline configuration and the layout
// of the pass it draws into become one pipeline, or two when the console's
// constant destination alpha cannot be written in the same pass as the
// colour.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <span>

#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/shader/shader.h"
#include "lumen/shader/shader_config.h"

namespace lumen::gx {

struct PipelineOptions {
    u8 dstAlphaMode = 0;  // DstAlphaMode
    u8 colorUpdate = 1;
    u8 alphaUpdate = 1;
    u8 depthUpdate = 1;
};

// Any thread. Both pipelines null when the device refuses one.
gfx::CompiledPipeline create_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout);

// The descriptor of one GX pipeline from the fixed-function state; a null
// pipeline when the device refuses it.
wgpu::RenderPipeline build_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                    const PipelineOptions& options,
                                    std::span<const wgpu::VertexBufferLayout> vertexBuffers,
                                    const wgpu::ShaderModule& module, const char* label);

}  // namespace lumen::gx

namespace lumen::gfx {

u64 find_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout, bool blocking);
// What to remember of a stored GX row (the pipeline cache's StoredGxHandler).
int stored_gx_configs(const gx::PipelineConfig& stored, gx::PipelineConfig remember[2]);
// Lets the pipeline cache read back the GX configurations it stored.
void install_stored_gx_handler();
// For the current pass; blocking as the GX state's blocking-draws flag says.
u64 pipeline_ref(const gx::PipelineConfig& config);

}  // namespace lumen::gfx
