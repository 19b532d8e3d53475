/*
 * Sizes vertex attributes and names GX values for log messages. An attribute takes comp_type_size
 * times comp_cnt_count bytes, and both end in a fatal log on pairs they do not know, so
 * attribute_format_supported takes raw numbers and can be asked first. The name functions serve
 * the fmt formatters of the header and give unknown values as a number instead of failing.
 */
#include "lumen/gx/gx_enums.h"

#include "lumen/log.h"

namespace lumen::gx {
namespace {

constexpr Module Log{"lumen::gx"};

// Relies on the matrix indices being the lowest attributes, 0 to 8.
bool is_matrix_index(GXAttr attr)
{
    return attr <= GX_VA_TEX7MTXIDX;
}

bool is_color(GXAttr attr)
{
    return attr == GX_VA_CLR0 || attr == GX_VA_CLR1;
}

bool is_tex_coord(GXAttr attr)
{
    return attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7;
}

}  // namespace

// Has to stay in step with the limits in comp_type_size and comp_cnt_count: a pair accepted here
// but not there ends in their fatal log.
bool attribute_format_supported(GXAttr attr, u32 count, u32 type)
{
    if (attr > GX_VA_TEX7)
        return false;
    if (is_matrix_index(attr))
        return true;
    // The count is not looked at, because a colour is sized as a whole by its format.
    if (is_color(attr))
        return type <= GX_RGBA8;
    if (type > GX_F32)
        return false;
    if (attr == GX_VA_NRM)
        return count <= GX_NRM_NBT3;
    // Positions and texture coordinates are left, each with two possible counts, 0 and 1.
    return count <= 1;
}

// An XYZ position in GX_S16 has 2 bytes times 3 components, 6 in all. For a colour this is already
// the full size, such as 3 bytes for GX_RGBA6, and comp_cnt_count gives 1.
u32 comp_type_size(GXAttr attr, GXCompType type)
{
    if (is_matrix_index(attr))
        return 1;
    if (is_color(attr)) {
        constexpr u32 kColorSizes[] = {2, 3, 4, 2, 3, 4};
        if (type <= GX_RGBA8)
            return kColorSizes[type];
    } else {
        constexpr u32 kComponentSizes[] = {1, 1, 2, 2, 4};
        if (type <= GX_F32)
            return kComponentSizes[type];
    }
    Log.fatal("comp_type_size: Unsupported component type {}", type);
}

u32 comp_cnt_count(GXAttr attr, GXCompCnt count)
{
    if (attr == GX_VA_POS && count <= GX_POS_XYZ)
        return count == GX_POS_XY ? 2 : 3;
    // Both NBT counts hold three vectors of three components, hence 9.
    if (attr == GX_VA_NRM && count <= GX_NRM_NBT3)
        return count == GX_NRM_XYZ ? 3 : 9;
    if (is_tex_coord(attr) && count <= GX_TEX_ST)
        return count == GX_TEX_S ? 1 : 2;
    if (attr <= GX_VA_TEX7 && attr != GX_VA_POS && attr != GX_VA_NRM && !is_tex_coord(attr))
        return 1;
    Log.fatal("comp_cnt_count: Unsupported attr/cnt {} {}", attr, count);
}

// Colour and alpha channels alternate between index 0 and 1, so the low bit is the answer:
// GX_ALPHA1 is 3 and gives 1, GX_COLOR0A0 is 4 and gives 0. Channels from GX_COLOR_ZERO up are
// fatal.
u32 color_channel(GXChannelID channel)
{
    if (channel <= GX_COLOR1A1)
        return channel & 1;
    Log.fatal("unimplemented color channel {}", channel);
}

std::string attr_name(GXAttr attr)
{
    switch (attr) {
    case GX_VA_PNMTXIDX: return "GX_VA_PNMTXIDX";
    case GX_VA_POS: return "GX_VA_POS";
    case GX_VA_NRM: return "GX_VA_NRM";
    case GX_VA_CLR0: return "GX_VA_CLR0";
    case GX_VA_CLR1: return "GX_VA_CLR1";
    case GX_POS_MTX_ARRAY: return "GX_POS_MTX_ARRAY";
    case GX_NRM_MTX_ARRAY: return "GX_NRM_MTX_ARRAY";
    case GX_TEX_MTX_ARRAY: return "GX_TEX_MTX_ARRAY";
    case GX_LIGHT_ARRAY: return "GX_LIGHT_ARRAY";
    case GX_VA_NBT: return "GX_VA_NBT";
    case GX_VA_NULL: return "GX_VA_NULL";
    default: break;
    }
    if (attr >= GX_VA_TEX0MTXIDX && attr <= GX_VA_TEX7MTXIDX)
        return fmt::format("GX_VA_TEX{}MTXIDX", attr - GX_VA_TEX0MTXIDX);
    if (is_tex_coord(attr))
        return fmt::format("GX_VA_TEX{}", attr - GX_VA_TEX0);
    // The cast is needed: formatting the GXAttr itself would call attr_name again without end.
    return fmt::format("GXAttr({})", static_cast<u32>(attr));
}

std::string attr_type_name(GXAttrType type)
{
    constexpr const char* kNames[] = {"GX_NONE", "GX_DIRECT", "GX_INDEX8", "GX_INDEX16"};
    if (type <= GX_INDEX16)
        return kNames[type];
    return fmt::format("GXAttrType({})", static_cast<u32>(type));
}

// The number alone does not tell a component type from a colour format, so both names are printed:
// 4 gives GX_F32|GX_RGBA6.
std::string comp_type_name(GXCompType type)
{
    constexpr const char* kNames[] = {"GX_U8|GX_RGB565", "GX_S8|GX_RGB8", "GX_U16|GX_RGBX8",
                                      "GX_S16|GX_RGBA4", "GX_F32|GX_RGBA6", "GX_RGBA8"};
    if (type <= GX_RGBA8)
        return kNames[type];
    return fmt::format("GXCompType({})", static_cast<u32>(type));
}

std::string comp_cnt_name(GXCompCnt count)
{
    constexpr const char* kNames[] = {"GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S",
                                      "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST", "GX_NRM_NBT3"};
    if (count <= GX_NRM_NBT3)
        return kNames[count];
    return fmt::format("GXCompCnt({})", static_cast<u32>(count));
}

std::string channel_name(GXChannelID channel)
{
    constexpr const char* kNames[] = {"GX_COLOR0",   "GX_COLOR1",     "GX_ALPHA0",
                                      "GX_ALPHA1",   "GX_COLOR0A0",   "GX_COLOR1A1",
                                      "GX_COLOR_ZERO", "GX_ALPHA_BUMP", "GX_ALPHA_BUMPN"};
    if (channel <= GX_ALPHA_BUMPN)
        return kNames[channel];
    // At 255 this value lies far outside the table and is checked separately.
    if (channel == GX_COLOR_NULL)
        return "GX_COLOR_NULL";
    return fmt::format("GXChannelID({})", static_cast<u32>(channel));
}

}  // namespace lumen::gx
