// The uber shader: one generic WGSL module that reads a draw's whole shader
// configuration from the uber uniform block and interprets it at run time,
// so a draw can be drawn at once while its specialised pipeline compiles.
// Only what a shader cannot decide stays in its pipeline key: the primitive
// kind, z-freeze, the destination-alpha mode, the render-target layout and
// the fixed-function state.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string>
#include <string_view>

#include "lumen/gpu/render_target_layout.h"
#include "lumen/shader/shader.h"
#include "lumen/shader/shader_config.h"

namespace lumen::gx {

// The key of the uber pipeline that can draw `config`: a default shader
// configuration keeping only the primitive kind and z-freeze, any constant
// destination alpha reduced to 1, the fixed-function state unchanged.
PipelineConfig uber_pipeline_config(const PipelineConfig& config);

// Pure; any thread. `normalLocation` is the colour attachment that receives
// the encoded normal, or kNoNormalLocation.
std::string build_uber_shader_source(const PipelineConfig& config, DstAlphaMode mode, u32 normalLocation);

// "GX Ubershader {} {} {} {}": primitive kind, z-freeze bit, mode, normal
// location or -1.
std::string uber_shader_label(const PipelineConfig& config, DstAlphaMode mode, u32 normalLocation);

// The module for a reduced configuration, on the renderer's device.
wgpu::ShaderModule build_uber_shader(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                     DstAlphaMode mode);

// Replaces every occurrence, left to right; text inserted is never searched
// again, so a replacement may contain what it replaces.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace lumen::gx
