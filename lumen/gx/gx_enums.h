// The console's GX enumerations, in the console's numbering, and the helpers
// that size vertex attributes from them.
#pragma once

#include <fmt/format.h>

#include "lumen/types.h"

enum GXAttr : u32 {
    GX_VA_PNMTXIDX = 0,
    GX_VA_TEX0MTXIDX = 1,
    GX_VA_TEX7MTXIDX = 8,
    GX_VA_POS = 9,
    GX_VA_NRM = 10,
    GX_VA_CLR0 = 11,
    GX_VA_CLR1 = 12,
    GX_VA_TEX0 = 13,
    GX_VA_TEX7 = 20,
    GX_POS_MTX_ARRAY = 21,
    GX_NRM_MTX_ARRAY = 22,
    GX_TEX_MTX_ARRAY = 23,
    GX_LIGHT_ARRAY = 24,
    GX_VA_NBT = 25,
    GX_VA_MAX_ATTR = 26,
    GX_VA_NULL = 255,
};

enum GXAttrType : u32 {
    GX_NONE = 0,
    GX_DIRECT = 1,
    GX_INDEX8 = 2,
    GX_INDEX16 = 3,
};

// Component types; colours share the numbers with their colour formats.
enum GXCompType : u32 {
    GX_U8 = 0,
    GX_S8 = 1,
    GX_U16 = 2,
    GX_S16 = 3,
    GX_F32 = 4,
    GX_RGB565 = 0,
    GX_RGB8 = 1,
    GX_RGBX8 = 2,
    GX_RGBA4 = 3,
    GX_RGBA6 = 4,
    GX_RGBA8 = 5,
};

enum GXCompCnt : u32 {
    GX_POS_XY = 0,
    GX_POS_XYZ = 1,
    GX_NRM_XYZ = 0,
    GX_NRM_NBT = 1,
    GX_NRM_NBT3 = 2,
    GX_CLR_RGB = 0,
    GX_CLR_RGBA = 1,
    GX_TEX_S = 0,
    GX_TEX_ST = 1,
};

enum GXPrimitive : u8 {
    GX_QUADS = 0x80,
    GX_TRIANGLES = 0x90,
    GX_TRIANGLESTRIP = 0x98,
    GX_TRIANGLEFAN = 0xA0,
    GX_LINES = 0xA8,
    GX_LINESTRIP = 0xB0,
    GX_POINTS = 0xB8,
};

enum GXChannelID : u32 {
    GX_COLOR0 = 0,
    GX_COLOR1 = 1,
    GX_ALPHA0 = 2,
    GX_ALPHA1 = 3,
    GX_COLOR0A0 = 4,
    GX_COLOR1A1 = 5,
    GX_COLOR_ZERO = 6,
    GX_ALPHA_BUMP = 7,
    GX_ALPHA_BUMPN = 8,
    GX_COLOR_NULL = 255,
};

using GXVtxFmt = u8;  // 0..7
constexpr u32 kVertexFormatCount = 8;

struct GXColor {
    u8 r, g, b, a;
};

namespace lumen::gx {

// Bytes of one component (matrix indices 1; colours by colour format).
u32 comp_type_size(GXAttr attr, GXCompType type);
// Components of one attribute (9 for normal-binormal-tangent normals).
u32 comp_cnt_count(GXAttr attr, GXCompCnt count);
// Whether the two helpers above accept this pair for a vertex attribute 0..20.
bool attribute_format_supported(GXAttr attr, u32 count, u32 type);
// The colour index (0 or 1) of a colour or alpha channel.
u32 color_channel(GXChannelID channel);

std::string attr_name(GXAttr attr);
std::string attr_type_name(GXAttrType type);
std::string comp_type_name(GXCompType type);
std::string comp_cnt_name(GXCompCnt count);
std::string channel_name(GXChannelID channel);

}  // namespace lumen::gx

inline std::string format_as(GXAttr attr)
{
    return lumen::gx::attr_name(attr);
}
inline std::string format_as(GXChannelID channel)
{
    return lumen::gx::channel_name(channel);
}

template <>
struct fmt::formatter<GXAttrType> : fmt::formatter<std::string> {
    auto format(GXAttrType v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(lumen::gx::attr_type_name(v), ctx);
    }
};
template <>
struct fmt::formatter<GXCompType> : fmt::formatter<std::string> {
    auto format(GXCompType v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(lumen::gx::comp_type_name(v), ctx);
    }
};
template <>
struct fmt::formatter<GXCompCnt> : fmt::formatter<std::string> {
    auto format(GXCompCnt v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(lumen::gx::comp_cnt_name(v), ctx);
    }
};
template <>
struct fmt::formatter<GXAttr> : fmt::formatter<std::string> {
    auto format(GXAttr v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(format_as(v), ctx);
    }
};
template <>
struct fmt::formatter<GXChannelID> : fmt::formatter<std::string> {
    auto format(GXChannelID v, format_context& ctx) const
    {
        return fmt::formatter<std::string>::format(format_as(v), ctx);
    }
};
