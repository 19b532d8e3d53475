// The GX-wide GPU objects made once the device exists: the layout of the
// eight texture maps' bind group, an empty texture and sampler for unused
// maps, and the pipeline layout every GX pipeline is built on.
#pragma once

#include <webgpu/webgpu_cpp.h>

namespace lumen::gx {

// Every texture map bound to the empty texture and sampler.
extern wgpu::BindGroup g_emptyTextureBindGroup;

// After the frame core's shared layouts exist.
void initialize();
// Releases the texture layout, returns the texture state to its defaults
// and marks all GX state changed for the next device.
void shutdown();

// Texture map i uses bindings 2i (texture) and 2i + 1 (sampler).
const wgpu::BindGroupLayout& texture_bind_group_layout();
// What texture maps without a texture are bound to.
const wgpu::TextureView& empty_texture_view();
const wgpu::Sampler& empty_sampler();
// Groups: the frame core's static and uniform layouts, then the texture
// layout; 64 bytes of immediate data.
const wgpu::PipelineLayout& pipeline_layout();

}  // namespace lumen::gx
