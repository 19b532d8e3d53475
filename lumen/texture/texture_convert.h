// Conversion of the console's tiled, big-endian texture and palette formats
// into bytes a WebGPU texture accepts: linear RGBA8 for the colour formats,
// 16-bit indices for the colour-index formats, the host formats passed
// through where the device samples them as they are.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <span>
#include <vector>

#include "lumen/texture/gx_texture_format.h"
#include "lumen/types.h"

namespace lumen::gfx {

// All levels one after another, each tightly packed row by row. Empty data
// means no conversion is needed: the source bytes are uploaded as they are.
struct ConvertedTexture {
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    u32 width = 0;
    u32 height = 0;
    u32 mips = 0;
    std::vector<u8> data;
    bool hasArbitraryMips = false;  // the stored levels are not a reduction of level 0
};

// The WebGPU format a texture of a GX format is made in, given what the
// device supports.
wgpu::TextureFormat texture_format_for(u32 gxFormat);

// `data` must hold every level; a shorter source, or a format without a
// conversion (depth and EFB-copy formats), stops the program.
ConvertedTexture convert_texture(u32 format, u32 width, u32 height, u32 mips, std::span<const u8> data);

// `count` big-endian entries of GX_TF_IA8, GX_TF_RGB565 or GX_TF_RGB5A3 to
// RGBA8, one row of `count` texels.
ConvertedTexture convert_tlut(u32 format, u32 count, std::span<const u8> data);

// GX_TL_IA8 -> GX_TF_IA8, GX_TL_RGB565 -> GX_TF_RGB565, GX_TL_RGB5A3 -> GX_TF_RGB5A3.
GXTexFmt tlut_texture_format(GXTlutFmt format);

// A colour-index texture resolved through its palette to RGBA8; an index
// past the palette gives transparent black.
ConvertedTexture convert_texture_palette(u32 format, u32 width, u32 height, u32 mips, std::span<const u8> data,
                                         GXTlutFmt tlutFormat, u32 entryCount, std::span<const u8> tlutData);

// Whether the stored levels of an RGBA8 chain stray from a 2x2 box
// reduction of level 0 by more than a small error.
bool has_arbitrary_mips(std::span<const u8> rgba, u32 width, u32 height, u32 mips);

}  // namespace lumen::gfx
