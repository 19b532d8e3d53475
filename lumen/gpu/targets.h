// The textures that stand for the console's embedded frame buffer (EFB) at
// the chosen render size, and the two full-screen pipelines that carry
// finished pictures towards the screen: the XFB copy (opaque, or blended as a
// premultiplied-alpha overlay) and the present resample (bilinear or area
// filter, with optional colour correction).
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <array>
#include <atomic>
#include <map>

#include "lumen/gfx/types.h"
#include "lumen/lumen.h"
#include "lumen/types.h"

namespace lumen::webgpu {

// A texture with its view and what sampling it needs.
struct TextureWithSampler {
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::Extent3D size{0, 1, 1};
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    wgpu::Sampler sampler;
};

extern TextureWithSampler g_frameBuffer;          // EFB colour, multisampled as configured
extern TextureWithSampler g_frameBufferResolved;  // its single-sample resolve
extern TextureWithSampler g_depthBuffer;
extern TextureWithSampler g_normalBuffer;         // scene normals, once enabled

extern wgpu::BindGroupLayout g_CopyBindGroupLayout;
// Per colour format: [opaque, premultiplied alpha].
extern std::map<wgpu::TextureFormat, std::array<wgpu::RenderPipeline, 2>> g_CopyPipelines;
extern wgpu::BindGroupLayout g_ResampleBindGroupLayout;
extern wgpu::RenderPipeline g_ResamplePipeline;
extern std::atomic<u32> g_Resampler;

// The resample shader's uniform block, 16 bytes.
struct ResampleUniform {
    u32 sampler_mode;  // 1 area filter, else 0
    f32 frame_width;
    f32 frame_height;
    f32 color_correction;  // strength, 0 = off
};
static_assert(sizeof(ResampleUniform) == 16);

// A 2D texture of one level.
wgpu::Texture create_texture(const char* label, u32 width, u32 height, wgpu::TextureFormat format,
                             wgpu::TextureUsage usage, u32 sampleCount);
// A colour render texture in the EFB format; a zero size is fatal.
TextureWithSampler create_render_texture(u32 width, u32 height, bool multisampled);
// Recreates the EFB textures when the size changed; no-op for a zero size or without a device.
void resize_efb(u32 width, u32 height);
// Creates the scene-normal target when the device can have one.
bool enable_normal_buffer();

wgpu::RenderPipeline copy_pipeline(wgpu::TextureFormat format, bool premultiplied);
wgpu::BindGroup create_copy_bind_group(const TextureWithSampler& source);
void create_resample_pipeline();
void resample(const wgpu::CommandEncoder& encoder, const TextureWithSampler& source, const TextureWithSampler& target,
              const wgpu::Buffer& uniforms, u32 uniformOffset);
ResampleUniform resample_uniform(u32 width, u32 height);
// Values of 2 and above store the bilinear filter; returns the previous value.
LumenSampler set_resampler(LumenSampler sampler);
LumenSampler get_resampler();

// The content's aspect fitted into the target, centred; all zeros when any size is 0.
Viewport calculate_present_viewport(u32 targetWidth, u32 targetHeight, u32 contentWidth, u32 contentHeight);

}  // namespace lumen::webgpu
