// What the GPU texture conversions share: one full-screen triangle drawn
// into one target, one bind group, no vertex buffers.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <span>
#include <string>
#include <string_view>

#include "lumen/types.h"

namespace lumen::gfx::conv {

// The vertex stage `vs_main`: one triangle over the target with texture
// coordinates from (0, 0) at the top left to (1, 1) at the bottom right,
// handed on as `VertexOutput.uv` = `uvExpression` of the coordinate `uv`.
std::string full_screen_vertex(std::string_view uvExpression);

wgpu::BindGroupLayout bind_group_layout(std::string_view label, std::span<const wgpu::BindGroupLayoutEntry> entries);

// One sample, no blending, every channel written. With an Undefined colour
// format: no colour target, and depth written to `depthFormat` with the
// compare function Always.
wgpu::RenderPipeline full_screen_pipeline(std::string_view label, const wgpu::BindGroupLayout& layout,
                                          const wgpu::ShaderModule& module, wgpu::TextureFormat colorFormat,
                                          wgpu::TextureFormat depthFormat = wgpu::TextureFormat::Undefined);

// Clamped to the edge, LOD 0 to 32, no anisotropy.
wgpu::Sampler sampler(std::string_view label, wgpu::FilterMode filter);

wgpu::BindGroupLayoutEntry texture_entry(u32 binding, wgpu::TextureSampleType type, bool multisampled = false);
wgpu::BindGroupLayoutEntry sampler_entry(u32 binding, wgpu::SamplerBindingType type);
wgpu::BindGroupLayoutEntry uniform_entry(u32 binding, wgpu::ShaderStage visibility);

// A pass with one colour attachment (or, for a depth view, one depth
// attachment cleared to 1.0), labelled; the caller draws and ends it.
wgpu::RenderPassEncoder begin_pass(const wgpu::CommandEncoder& encoder, const char* label,
                                   std::string_view timingLabel, const wgpu::TextureView& target,
                                   wgpu::LoadOp load);
wgpu::RenderPassEncoder begin_depth_pass(const wgpu::CommandEncoder& encoder, const char* label,
                                         std::string_view timingLabel, const wgpu::TextureView& depth);

}  // namespace lumen::gfx::conv
