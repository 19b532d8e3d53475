// The console's texture and palette formats in its own numbering, and the
// host formats the program adds for textures it supplies already decoded.
#pragma once

#include <fmt/format.h>

#include "lumen/types.h"

enum GXTexFmt : u32 {
    GX_TF_I4 = 0,
    GX_TF_I8 = 1,
    GX_TF_IA4 = 2,
    GX_TF_IA8 = 3,
    GX_TF_RGB565 = 4,
    GX_TF_RGB5A3 = 5,
    GX_TF_RGBA8 = 6,
    GX_TF_C4 = 8,
    GX_TF_C8 = 9,
    GX_TF_C14X2 = 10,
    GX_TF_CMPR = 14,
    // Formats only an EFB copy writes: depth, and single channels or
    // channel pairs of the colour.
    GX_TF_Z8 = 0x11,
    GX_TF_Z16 = 0x13,
    GX_TF_Z24X8 = 0x16,
    GX_CTF_R4 = 0x20,
    GX_CTF_RA4 = 0x22,
    GX_CTF_RA8 = 0x23,
    GX_CTF_YUVA8 = 0x26,
    GX_CTF_A8 = 0x27,
    GX_CTF_R8 = 0x28,
    GX_CTF_G8 = 0x29,
    GX_CTF_B8 = 0x2A,
    GX_CTF_RG8 = 0x2B,
    GX_CTF_GB8 = 0x2C,
    GX_CTF_Z4 = 0x30,
    GX_CTF_Z8M = 0x39,
    GX_CTF_Z8L = 0x3A,
    GX_CTF_Z16L = 0x3C,
    GX_TF_R8_PC = 0x41,
    GX_TF_RG8_PC = 0x43,
    GX_TF_RGBA8_PC = 0x46,
    GX_TF_BC1_PC = 0x4E,
};

enum GXTlutFmt : u32 {
    GX_TL_IA8 = 0,
    GX_TL_RGB565 = 1,
    GX_TL_RGB5A3 = 2,
};

// The texture bytes hold palette indices.
constexpr bool is_color_index_format(u32 format)
{
    return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

// How a format lies in memory: blocks of texels stored one after another,
// left to right, then top to bottom. The host formats are linear (1 x 1
// blocks) except BC1. A format with neither has an empty tiling.
struct Tiling {
    u32 blockWidth = 0;
    u32 blockHeight = 0;
    u32 blockBytes = 0;
};

constexpr Tiling tiling(u32 format)
{
    switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR: return {8, 8, 32};
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8: return {8, 4, 32};
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_C14X2: return {4, 4, 32};
    case GX_TF_RGBA8: return {4, 4, 64};
    case GX_TF_R8_PC: return {1, 1, 1};
    case GX_TF_RG8_PC: return {1, 1, 2};
    case GX_TF_RGBA8_PC: return {1, 1, 4};
    case GX_TF_BC1_PC: return {4, 4, 8};
    default: return {};
    }
}

// The console's name of the format ("GX_TF_I4", "GX_CTF_Z8M", ...; the
// host formats too), or "GXTexFmt(n)" (the colour-index formats among them).
std::string format_as(GXTexFmt format);

template <>
struct fmt::formatter<GXTexFmt> : fmt::formatter<std::string> {
    auto format(GXTexFmt v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(format_as(v), ctx);
    }
};

// "GX_TL_IA8", "GX_TL_RGB565", "GX_TL_RGB5A3", or "GXTlutFmt(n)".
std::string format_as(GXTlutFmt format);

template <>
struct fmt::formatter<GXTlutFmt> : fmt::formatter<std::string> {
    auto format(GXTlutFmt v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(format_as(v), ctx);
    }
};

namespace lumen::gx::texture {

// Bytes of `mips` levels as the console stores them, level i being
// max(1, width >> i) by max(1, height >> i) in whole blocks; 0 for an empty
// size or a format without a tiling.
constexpr u64 texture_source_size(u32 format, u32 width, u32 height, u32 mips)
{
    const Tiling t = tiling(format);
    if (width == 0 || height == 0 || mips == 0 || t.blockBytes == 0)
        return 0;
    u64 total = 0;
    for (u32 i = 0; i < mips; ++i) {
        const u64 w = i < 32 && (width >> i) ? width >> i : 1;
        const u64 h = i < 32 && (height >> i) ? height >> i : 1;
        total += (w + t.blockWidth - 1) / t.blockWidth * ((h + t.blockHeight - 1) / t.blockHeight) * t.blockBytes;
    }
    return total;
}

constexpr u64 tlut_source_size(u32 entries)
{
    return u64(entries) * 2;
}

}  // namespace lumen::gx::texture
