// What the texture layer needs from the GPU side: the device and what it
// supports, the frame's upload queue, the render passes' palette conversions
// and which EFB-copy formats are converted on the way. The GPU layer above
// fills it in when its device is up; the texture layer never reaches for the
// device on its own.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/texture/palette_conv_request.h"
#include "lumen/types.h"

namespace lumen::gfx {

struct TextureBackend {
    wgpu::Device device;
    wgpu::TextureFormat efbFormat = wgpu::TextureFormat::RGBA8Unorm;
    bool componentSwizzles = false;  // views may reorder channels
    bool bcTextures = false;         // BC compressed formats can be sampled
    bool astcTextures = false;       // ASTC compressed formats can be sampled
    u16 maxAnisotropy = 1;           // the device's configured maximum

    // Queues a copy of `rows` rows of `bytesPerRow` bytes into the texture
    // region for the frame being recorded. Empty: written through the queue at once.
    void (*upload)(const u8* data, u32 bytesPerRow, u32 rows, const wgpu::TexelCopyTextureInfo& destination,
                   const wgpu::Extent3D& extent) = nullptr;
    // Moves the request into the current render pass. Empty: dropped.
    void (*queue_palette_conv)(tex_palette_conv::ConvRequest&& request) = nullptr;
    // The copy format has a conversion pipeline. Empty: none has.
    bool (*needs_conversion)(u32 copyFormat) = nullptr;
};

void set_texture_backend(const TextureBackend& backend);
const TextureBackend& texture_backend();

// The user's forced anisotropic filtering level, 1-16.
extern u16 g_forcedAnisotropy;

}  // namespace lumen::gfx
