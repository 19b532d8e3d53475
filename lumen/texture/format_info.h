// Block geometry of WebGPU texture formats and the byte sizes built on it:
// uploads, cache budgets and file parsers size their textures with these.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string>

#include "lumen/types.h"

namespace lumen::gfx {

// Bits 0-7 block width in texels, 8-15 block height, 16-23 bytes per block,
// bit 24 set for block-compressed formats. A format without an entry stops
// the program.
u32 format_info(wgpu::TextureFormat format);

constexpr u32 block_width(u32 info) { return info & 0xFF; }
constexpr u32 block_height(u32 info) { return (info >> 8) & 0xFF; }
constexpr u32 block_bytes(u32 info) { return (info >> 16) & 0xFF; }
constexpr bool is_compressed(u32 info) { return (info >> 24) & 1; }

// Bytes of `mips` levels; a level narrower or shorter than a block (even of
// width or height 0 after the shift) still takes one block.
u64 calc_texture_size(wgpu::TextureFormat format, u32 width, u32 height, u32 mips);

// The size is a whole number of blocks (always so for uncompressed formats);
// false for an empty size.
bool is_block_aligned(wgpu::TextureFormat format, u32 width, u32 height);

// The enumerator's name ("RGBA16Float"); empty past the last format.
std::string texture_format_name(wgpu::TextureFormat format);

}  // namespace lumen::gfx
