// The GPU textures the renderer samples or renders into, shared by reference
// count between the caches that keep them and the frames that use them.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <memory>
#include <span>
#include <string_view>

#include "lumen/gfx/types.h"
#include "lumen/gx/gx_state.h"
#include "lumen/types.h"

namespace lumen::gfx {

constexpr u32 kRawTextureFormat = 0xFFFFFFFF;  // bytes are uploaded without conversion

// Dropping the last reference releases the attachment view, the view and the
// texture, in that order (the reverse of the fields).
struct TextureRef {
    wgpu::Texture texture;
    wgpu::TextureView view;            // all levels and layers; bound for sampling
    wgpu::TextureView attachmentView;  // the same view, for render and conversion targets only
    wgpu::Extent3D size;
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    u32 mipCount = 0;
    u32 gxFormat = kRawTextureFormat;  // the GXTexFmt the contents arrive in
    bool hasArbitraryMips = false;
    bool isReplacement = false;  // from a texture pack
};

using TextureBind = gx::BoundTexture;

// A sampled texture to be written later; nothing is uploaded.
std::shared_ptr<TextureRef> new_dynamic_texture_2d(u32 width, u32 height, u32 mips, u32 gxFormat,
                                                   std::string_view label);

// A sampled texture filled from `data`: console formats are converted on the
// CPU (`isTlut`: `data` is a palette of `width` entries), and every level is
// queued for upload into the frame being recorded.
std::shared_ptr<TextureRef> new_static_texture_2d(u32 width, u32 height, u32 mips, u32 gxFormat,
                                                  std::span<const u8> data, bool isTlut, std::string_view label);

// A render target in the EFB colour format.
std::shared_ptr<TextureRef> new_render_texture(u32 width, u32 height, u32 gxFormat, std::string_view label);

// The target of a GPU conversion, in the format chosen for `gxFormat`.
std::shared_ptr<TextureRef> new_conv_texture(u32 width, u32 height, u32 gxFormat, std::string_view label);

// Refills every level of an existing texture from `data`, converted as for
// new_static_texture_2d.
void write_texture(TextureRef& texture, std::span<const u8> data);

}  // namespace lumen::gfx
