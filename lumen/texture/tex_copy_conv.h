// EFB copies converted on the GPU: the console converts the frame buffer to
// the copy's texture format on the way to memory, and here a full-screen
// draw into the copy texture does the same (intensity, channel extraction,
// 4-bit quantisation, the 24-bit depth split into bytes). Also a plain
// scaled blit, the resolve of a multisampled depth buffer and depth
// snapshots into a float texture. Pipelines are made at renderer start;
// everything else runs on the render worker while it encodes a frame.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <memory>

#include "lumen/gfx/types.h"
#include "lumen/types.h"

namespace lumen::gfx {
struct TextureRef;
}

namespace lumen::gfx::tex_copy_conv {

// The copy's parameters as the shaders read them from the uniform buffer:
// the copied rectangle in texture coordinates of the source.
struct CopyUniform {
    f32 offset[2] = {};
    f32 scale[2] = {};
    u32 opaqueAlpha = 0;  // the EFB format has no alpha: read it as 1
    u32 pad[3] = {};
};
static_assert(sizeof(CopyUniform) == 32);

struct ConvRequest {
    u32 format = 0;       // GXTexFmt of the copy
    u32 pixelFormat = 1;  // the EFB's GXPixelFmt at the copy
    wgpu::TextureView source;
    Range uniforms;  // a CopyUniform in the shared uniform buffer
    std::shared_ptr<TextureRef> destination;
    u8 linear = 0;  // the copy is scaled: filter linearly
    ClipRect rect;  // in destination pixels; width or height below 1: the whole destination
};

void initialize();
void shutdown();

// The format has a conversion pipeline: the 14 colour formats, and the 7
// depth formats when the device has the core features.
bool needs_conversion(u32 format);
bool is_depth_format(u32 format);

// Fatal for a format without a conversion pipeline.
void run(const wgpu::CommandEncoder& encoder, const ConvRequest& request);
// Scales and keeps the format (the EFB colour format).
void blit(const wgpu::CommandEncoder& encoder, const ConvRequest& request);

// The multisampled depth rendered into a kept single-sample texture of that
// size; empty when the size is 0 or the EFB is not multisampled.
wgpu::TextureView resolve_depth_ms(const wgpu::CommandEncoder& encoder, const wgpu::TextureView& depth, u32 width,
                                   u32 height);

bool snapshot_depth_supported();
// The depth (reversed, as stored) into an R32Float target.
void snapshot_depth(const wgpu::CommandEncoder& encoder, const wgpu::TextureView& depth, u32 sampleCount,
                    const wgpu::TextureView& target);

}  // namespace lumen::gfx::tex_copy_conv
