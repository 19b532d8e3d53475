/*
 * Creates the WebGPU textures behind TextureRef and fills them from CPU memory. The creation
 * functions all end in make_texture; those given bytes convert them first unless the format is
 * raw, then hand them to upload_levels, which sends one level at a time to the backend's upload
 * hook or, without one, to the device queue. An empty conversion result means the source bytes go
 * up unchanged. The device is read from texture_backend() on each use, so it must be set before
 * the first texture is made.
 */
#include "lumen/texture/texture_ref.h"

#include <fmt/format.h>

#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/texture_convert.h"
#include "lumen/texture/texture_backend.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx"};

const wgpu::Device& device()
{
    const wgpu::Device& d = texture_backend().device;
    if (!d)
        Log.fatal("a texture was made before the WebGPU device");
    return d;
}

// Stands in when the backend has no upload hook, so its parameters must stay the same as the
// hook's.
void write_through_queue(const u8* data, u32 bytesPerRow, u32 rows, const wgpu::TexelCopyTextureInfo& destination,
                         const wgpu::Extent3D& extent)
{
    wgpu::TexelCopyBufferLayout layout;
    layout.bytesPerRow = bytesPerRow;
    layout.rowsPerImage = rows;
    // Widened before the multiplication, so the byte count of a large level cannot wrap at 32
    // bits.
    device().GetQueue().WriteTexture(&destination, data, u64(bytesPerRow) * rows, &layout, &extent);
}

// Swizzles that make one- and two-channel data sample as intensity and
// intensity-alpha.
bool swizzle_for(u32 gxFormat, wgpu::TextureComponentSwizzle& swizzle)
{
    using C = wgpu::ComponentSwizzle;
    // Without device support the view keeps the default channel mapping, and the caller chains
    // nothing.
    if (!texture_backend().componentSwizzles)
        return false;
    if (gxFormat == GX_TF_R8_PC) {
        swizzle = {C::R, C::R, C::R, C::R};
        return true;
    }
    if (gxFormat == GX_TF_RG8_PC) {
        swizzle = {C::R, C::R, C::R, C::G};
        return true;
    }
    return false;
}

std::shared_ptr<TextureRef> make_texture(u32 width, u32 height, u32 mips, wgpu::TextureFormat format,
                                         wgpu::TextureUsage usage, u32 gxFormat, bool swizzled,
                                         std::string_view label)
{
    auto ref = std::make_shared<TextureRef>();
    wgpu::TextureDescriptor desc;
    desc.label = label;
    desc.usage = usage;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = mips;
    desc.sampleCount = 1;
    ref->texture = device().CreateTexture(&desc);

    // A named local, because view.label only points at the characters and they must last until
    // CreateView.
    const std::string viewLabel = fmt::format("{} view", label);
    wgpu::TextureViewDescriptor view;
    view.label = viewLabel.c_str();
    view.format = format;
    view.dimension = wgpu::TextureViewDimension::e2D;
    view.mipLevelCount = mips;
    view.arrayLayerCount = 1;
    // Declared outside the condition: the view descriptor holds a pointer to it that CreateView
    // follows.
    wgpu::TextureComponentSwizzleDescriptor swizzle;
    // The two target makers pass swizzled as false, since their single view also serves as the
    // attachment view.
    if (swizzled && swizzle_for(gxFormat, swizzle.swizzle))
        view.nextInChain = &swizzle;
    ref->view = ref->texture.CreateView(&view);

    ref->size = desc.size;
    ref->format = format;
    ref->mipCount = mips;
    ref->gxFormat = gxFormat;
    return ref;
}

// Queues every level, tightly packed one after another; returns the bytes used.
u64 upload_levels(const TextureRef& ref, std::span<const u8> data, std::string_view what)
{
    const u32 fi = format_info(ref.format);
    const u32 bw = block_width(fi);
    const u32 bh = block_height(fi);
    const u64 needed = calc_texture_size(ref.format, ref.size.width, ref.size.height, ref.mipCount);
    // Checked once for the whole chain, so the pointer arithmetic in the loop stays inside `data`.
    if (data.size() < needed)
        Log.fatal("{}: texture needs {} bytes, but given {} bytes", what, needed, data.size());
    auto upload = texture_backend().upload ? texture_backend().upload : write_through_queue;
    u64 offset = 0;
    for (u32 level = 0; level < ref.mipCount; ++level) {
        // The shorter side stops at 1 while the longer one keeps halving: 16x4 gives 8x2, 4x1,
        // 2x1, 1x1.
        const u32 w = std::max(1u, ref.size.width >> level);
        const u32 h = std::max(1u, ref.size.height >> level);
        // Rounds up to whole blocks. With 4x4 blocks, a level 10 wide takes (10 + 3) / 4 = 3
        // blocks and the copy extent becomes 12, because WebGPU copies compressed formats in whole
        // blocks only.
        const u32 across = (w + bw - 1) / bw;
        const u32 down = (h + bh - 1) / bh;
        const u32 bytesPerRow = across * block_bytes(fi);
        wgpu::TexelCopyTextureInfo destination;
        destination.texture = ref.texture;
        destination.mipLevel = level;
        const wgpu::Extent3D extent{across * bw, down * bh, ref.size.depthOrArrayLayers};
        upload(data.data() + offset, bytesPerRow, down, destination, extent);
        offset += u64(down) * ref.size.depthOrArrayLayers * bytesPerRow;
    }
    return offset;
}

}  // namespace

std::shared_ptr<TextureRef> new_dynamic_texture_2d(u32 width, u32 height, u32 mips, u32 gxFormat,
                                                   std::string_view label)
{
    return make_texture(width, height, mips, texture_format_for(gxFormat),
                        wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding, gxFormat, true, label);
}

std::shared_ptr<TextureRef> new_static_texture_2d(u32 width, u32 height, u32 mips, u32 gxFormat,
                                                  std::span<const u8> data, bool isTlut, std::string_view label)
{
    std::shared_ptr<TextureRef> ref = new_dynamic_texture_2d(width, height, mips, gxFormat, label);
    // Has to outlive upload_levels: `data` is redirected below to the vector it owns.
    ConvertedTexture converted;
    if (gxFormat != kRawTextureFormat)
        converted = isTlut ? convert_tlut(gxFormat, width, data) : convert_texture(gxFormat, width, height, mips, data);
    if (!converted.data.empty()) {
        data = converted.data;
        ref->hasArbitraryMips = converted.hasArbitraryMips;
    }
    const std::string what = fmt::format("new_static_texture_2d[{}]", label);
    const u64 used = upload_levels(*ref, data, what);
    // Spare bytes only earn a warning, whereas upload_levels stops the program on missing ones.
    if (data.size() > used)
        Log.warn("{}: texture used {} bytes, but given {} bytes", what, used, data.size());
    return ref;
}

// The pixel format comes from the backend's EFB format; `gxFormat` is merely recorded in the
// reference.
std::shared_ptr<TextureRef> new_render_texture(u32 width, u32 height, u32 gxFormat, std::string_view label)
{
    auto ref = make_texture(width, height, 1, texture_backend().efbFormat,
                            wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding |
                                wgpu::TextureUsage::RenderAttachment,
                            gxFormat, false, label);
    ref->attachmentView = ref->view;
    return ref;
}

// Made without CopyDst, so it can be filled by rendering but not by write_texture.
std::shared_ptr<TextureRef> new_conv_texture(u32 width, u32 height, u32 gxFormat, std::string_view label)
{
    auto ref = make_texture(width, height, 1, texture_format_for(gxFormat),
                            wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment, gxFormat,
                            false, label);
    ref->attachmentView = ref->view;
    return ref;
}

void write_texture(TextureRef& texture, std::span<const u8> data)
{
    ConvertedTexture converted;
    if (texture.gxFormat != kRawTextureFormat)
        converted =
            convert_texture(texture.gxFormat, texture.size.width, texture.size.height, texture.mipCount, data);
    // Assigned even when nothing was converted, so a refill clears the flag left by the previous
    // contents.
    texture.hasArbitraryMips = converted.hasArbitraryMips;
    if (!converted.data.empty())
        data = converted.data;
    const u64 used = upload_levels(texture, data, "write_texture");
    if (data.size() > used)
        Log.warn("write_texture: texture used {} bytes, but given {} bytes", used, data.size());
}

}  // namespace lumen::gfx
