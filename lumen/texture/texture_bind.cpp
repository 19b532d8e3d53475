// The WebGPU sampler of a bound texture map, from the console's texture-mode
// words and what the texture itself allows.
#include <algorithm>

#include "lumen/log.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx"};

// Hardware minification code -> GX filter: 0 near, 1 linear, 2 near with
// nearest mip, 3 linear with nearest mip, 4 near with linear mip, 5 linear
// with linear mip.
constexpr u8 HW2GXFiltConv[8] = {0, 2, 4, 0, 1, 3, 5, 0};

wgpu::AddressMode address_mode(u32 wrap)
{
    switch (wrap) {
    case 0: return wgpu::AddressMode::ClampToEdge;
    case 1: return wgpu::AddressMode::Repeat;
    case 2: return wgpu::AddressMode::MirrorRepeat;
    default: Log.fatal("invalid wrap mode {}", wrap);
    }
}

u16 gx_anisotropy(u32 mode0)
{
    const u16 deviceMax = texture_backend().maxAnisotropy;
    switch ((mode0 >> 19) & 3) {
    case 1: return deviceMax >= 2 ? deviceMax / 2 : 1;
    case 2: return deviceMax == 0 ? 1 : deviceMax;
    default: return 1;
    }
}

void make_all_linear(wgpu::SamplerDescriptor& desc)
{
    desc.minFilter = wgpu::FilterMode::Linear;
    desc.magFilter = wgpu::FilterMode::Linear;
    desc.mipmapFilter = wgpu::MipmapFilterMode::Linear;
}

}  // namespace
}  // namespace lumen::gfx

namespace lumen::gx {

wgpu::SamplerDescriptor BoundTexture::get_descriptor() const
{
    using namespace lumen::gfx;
    const u32 mode0 = key.mode0;
    const u32 mode1 = key.mode1;
    wgpu::SamplerDescriptor desc;
    desc.label = "Generated Filtering Sampler";

    const u32 filter = HW2GXFiltConv[(mode0 >> 5) & 7];
    const bool unmipped = filter < 2;
    desc.minFilter = filter % 2 ? wgpu::FilterMode::Linear : wgpu::FilterMode::Nearest;
    desc.mipmapFilter = unmipped     ? wgpu::MipmapFilterMode::Undefined
                        : filter < 4 ? wgpu::MipmapFilterMode::Nearest
                                     : wgpu::MipmapFilterMode::Linear;
    desc.magFilter = mode0 & 0x10 ? wgpu::FilterMode::Linear : wgpu::FilterMode::Nearest;

    // WebGPU refuses a minimum above the maximum; the maximum wins.
    desc.lodMaxClamp = f32((mode1 >> 8) & 0xFF) / 16.0f;
    desc.lodMinClamp = std::min(f32(mode1 & 0xFF) / 16.0f, desc.lodMaxClamp);

    const u16 gxMax = gx_anisotropy(mode0);
    const bool linear = desc.minFilter == wgpu::FilterMode::Linear || desc.magFilter == wgpu::FilterMode::Linear;
    const u16 effective = linear ? std::max(gxMax, g_forcedAnisotropy) : gxMax;

    const bool replacement = texture && texture->isReplacement;
    if (unmipped) {
        // A pack's own levels are used even when the game asked for none.
        desc.mipmapFilter = replacement ? wgpu::MipmapFilterMode::Nearest : wgpu::MipmapFilterMode::Undefined;
        desc.lodMinClamp = 0;
        desc.lodMaxClamp = replacement ? 1000.0f : 0.0f;
        desc.maxAnisotropy = 1;
    } else {
        if (replacement) {
            desc.lodMinClamp = 0;
            desc.lodMaxClamp = 1000.0f;
        }
        desc.maxAnisotropy = texture && texture->hasArbitraryMips ? 1 : effective;
        if (desc.maxAnisotropy > 1)
            make_all_linear(desc);
    }

    desc.addressModeU = address_mode(mode0 & 3);
    desc.addressModeV = address_mode((mode0 >> 2) & 3);
    desc.addressModeW = wgpu::AddressMode::Repeat;
    return desc;
}

}  // namespace lumen::gx
