/*
 * Describes each supported texture format by its block geometry, packed into one u32, and works
 * out byte sizes and alignment from it. `calc_texture_size` and `is_block_aligned` both start from
 * `format_info`, so a format missing from its switch is fatal to them too. Names come separately
 * from the WebGPU printer and need no entry in the switch.
 */
#include "lumen/texture/format_info.h"

#include <webgpu/webgpu_cpp_print.h>

#include <sstream>

#include "lumen/log.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx"};
// Values above this get an empty name without reaching the library's printer.
constexpr u32 kLastFormat = 101;  // ASTC12x12UnormSrgb

constexpr u32 info(u32 blockWidth, u32 blockHeight, u32 bytes, bool compressed)
{
    // Width, height and bytes must each stay below 256 or they would spill into the next field.
    // BC1, with 4 x 4 texels in 8 bytes, packs to 0x01080404.
    return blockWidth | blockHeight << 8 | bytes << 16 | u32(compressed) << 24;
}

}  // namespace

u32 format_info(wgpu::TextureFormat format)
{
    using F = wgpu::TextureFormat;
    switch (format) {
    case F::R8Unorm: return info(1, 1, 1, false);
    case F::R16Sint:
    case F::RG8Unorm: return info(1, 1, 2, false);
    case F::R32Float:
    case F::RGBA8Unorm:
    case F::BGRA8Unorm:
    case F::Depth24Plus:
    case F::Depth32Float: return info(1, 1, 4, false);
    case F::BC1RGBAUnorm: return info(4, 4, 8, true);
    case F::BC3RGBAUnorm:
    case F::BC5RGUnorm:
    case F::BC7RGBAUnorm:
    case F::ASTC4x4Unorm:
    case F::ASTC4x4UnormSrgb: return info(4, 4, 16, true);
    case F::ASTC5x4Unorm:
    case F::ASTC5x4UnormSrgb: return info(5, 4, 16, true);
    case F::ASTC5x5Unorm:
    case F::ASTC5x5UnormSrgb: return info(5, 5, 16, true);
    case F::ASTC6x5Unorm:
    case F::ASTC6x5UnormSrgb: return info(6, 5, 16, true);
    case F::ASTC6x6Unorm:
    case F::ASTC6x6UnormSrgb: return info(6, 6, 16, true);
    case F::ASTC8x5Unorm:
    case F::ASTC8x5UnormSrgb: return info(8, 5, 16, true);
    case F::ASTC8x6Unorm:
    case F::ASTC8x6UnormSrgb: return info(8, 6, 16, true);
    case F::ASTC8x8Unorm:
    case F::ASTC8x8UnormSrgb: return info(8, 8, 16, true);
    case F::ASTC10x5Unorm:
    case F::ASTC10x5UnormSrgb: return info(10, 5, 16, true);
    case F::ASTC10x6Unorm:
    case F::ASTC10x6UnormSrgb: return info(10, 6, 16, true);
    case F::ASTC10x8Unorm:
    case F::ASTC10x8UnormSrgb: return info(10, 8, 16, true);
    case F::ASTC10x10Unorm:
    case F::ASTC10x10UnormSrgb: return info(10, 10, 16, true);
    case F::ASTC12x10Unorm:
    case F::ASTC12x10UnormSrgb: return info(12, 10, 16, true);
    case F::ASTC12x12Unorm:
    case F::ASTC12x12UnormSrgb: return info(12, 12, 16, true);
    default: break;
    }
    // The name is looked up only for a line that will be logged.
    if (Log.admits(LUMEN_LOG_FATAL))
        Log.fatal("unimplemented texture format {}", texture_format_name(format));
    Log.fatal("unimplemented texture format");
}

// Adds up whole blocks level by level. BC1 at 8 x 8 with 4 levels takes 32 + 8 + 8 + 8 = 56 bytes,
// as the 2 x 2 and 1 x 1 levels still fill a block each.
u64 calc_texture_size(wgpu::TextureFormat format, u32 width, u32 height, u32 mips)
{
    const u32 fi = format_info(format);
    const u32 bw = block_width(fi);
    const u32 bh = block_height(fi);
    u64 total = 0;
    for (u32 i = 0; i < mips; ++i) {
        // Shifting a u32 by 32 or more is undefined, so such levels are given size 0 directly.
        const u32 x = i < 32 ? width >> i : 0;
        const u32 y = i < 32 ? height >> i : 0;
        // Widening to u64 before rounding up keeps a width near the u32 limit from wrapping.
        const u64 across = x == 0 ? 1 : (u64(x) + bw - 1) / bw;
        const u64 down = y == 0 ? 1 : (u64(y) + bh - 1) / bh;
        total += across * down * block_bytes(fi);
    }
    return total;
}

bool is_block_aligned(wgpu::TextureFormat format, u32 width, u32 height)
{
    // Zero is a multiple of every block size, so the remainder test below would accept an empty
    // size.
    if (width == 0 || height == 0)
        return false;
    const u32 fi = format_info(format);
    if (!is_compressed(fi))
        return true;
    // For BC1, 8 x 4 passes, while 6 x 4 fails because 6 % 4 is 2.
    return width % block_width(fi) == 0 && height % block_height(fi) == 0;
}

std::string texture_format_name(wgpu::TextureFormat format)
{
    if (u32(format) > kLastFormat)
        return {};
    std::ostringstream text;
    text << format;
    std::string name = text.str();
    constexpr std::string_view kPrefix = "TextureFormat::";
    // The printer writes the enumerator with its type in front, as in "TextureFormat::RGBA8Unorm";
    // only the part after the prefix is kept.
    if (name.starts_with(kPrefix))
        name.erase(0, kPrefix.size());
    return name;
}

}  // namespace lumen::gfx
