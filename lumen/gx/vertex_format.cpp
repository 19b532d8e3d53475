/*
 * Finds and decodes vertex positions from the current GX state. pos_layout walks the vertex
 * descriptor and records where the position sits and how it is coded; layout_position then reads
 * single vertices through that layout, and position_matrix supplies a matrix to transform them. A
 * layout is a snapshot: it must be taken again after the descriptor, format or array changes.
 */
#include "lumen/gx/vertex_format.h"

#include <cmath>
#include <cstring>

#include "lumen/gx/byte_reader.h"
#include "lumen/gx/gx_state.h"

namespace lumen::gx {
namespace {

// Bytes per component, indexed by GXCompType from GX_U8 to GX_F32.
constexpr u32 kComponentSizes[] = {1, 1, 2, 2, 4};

template <typename T>
T load(const u8* p, bool littleEndian)
{
    if (!littleEndian)
        return ByteReader::load<T>(p);
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

f32 component(const u8* p, GXCompType type, u8 frac, bool littleEndian)
{
    // frac counts fraction bits: a raw 192 with frac 6 reads as 192 / 64 = 3. Floats ignore it.
    const f32 scale = std::ldexp(1.0f, -frac);
    switch (type) {
    case GX_U8: return f32(*p) * scale;
    case GX_S8: return f32(static_cast<s8>(*p)) * scale;
    case GX_U16: return f32(load<u16>(p, littleEndian)) * scale;
    case GX_S16: return f32(load<s16>(p, littleEndian)) * scale;
    case GX_F32: return load<f32>(p, littleEndian);
    default: return 0;
    }
}

}  // namespace

u32 attribute_size(GXAttr attr, const VertexAttrFormat& format, u32 descriptor)
{
    // NBT3 normals carry separate indices for normal, binormal and tangent, hence 3 bytes or 6.
    const bool threeIndices = attr == GX_VA_NRM && format.cnt == GX_NRM_NBT3;
    switch (descriptor) {
    case GX_DIRECT:
        if (!attribute_format_supported(attr, format.cnt, format.type))
            return 0;
        return comp_type_size(attr, static_cast<GXCompType>(format.type)) *
               comp_cnt_count(attr, static_cast<GXCompCnt>(format.cnt));
    case GX_INDEX8: return threeIndices ? 3 : 1;
    case GX_INDEX16: return threeIndices ? 6 : 2;
    default: return 0;
    }
}

PosLayout pos_layout(GXVtxFmt format)
{
    const GXState& state = g_gxState;
    const VertexAttrFormat* formats = state.vtxFmts[format];
    PosLayout layout;
    u32 offset = 0;
    // Attributes stand in enum order in a vertex, so the position's offset is the sum of the sizes
    // before it; a one-byte matrix index alone puts it at 1.
    for (u32 a = GX_VA_PNMTXIDX; a < GX_VA_POS; ++a) {
        const u32 descriptor = state.vtxDesc[a];
        if (a == GX_VA_PNMTXIDX && descriptor != GX_NONE)
            layout.matrixIndexOffset = s32(offset);
        offset += attribute_size(static_cast<GXAttr>(a), formats[a], descriptor);
    }
    const u32 descriptor = state.vtxDesc[GX_VA_POS];
    if (descriptor == GX_NONE)
        return layout;
    const VertexAttrFormat& pos = formats[GX_VA_POS];
    const ArrayState& array = state.arrays[GX_VA_POS];
    layout.hasPosition = true;
    layout.offset = offset;
    layout.kind = static_cast<GXAttrType>(descriptor);
    layout.compType = static_cast<GXCompType>(pos.type);
    layout.count = pos.cnt == GX_POS_XY ? 2 : 3;
    layout.compSize = pos.type <= GX_F32 ? kComponentSizes[pos.type] : 0;
    layout.frac = pos.frac;
    layout.arrayData = array.data;
    layout.arraySize = array.size;
    layout.arrayStride = array.stride;
    layout.littleEndian = array.littleEndian != 0;
    return layout;
}

bool layout_position(const PosLayout& layout, const u8* vertex, Vec4f& out)
{
    if (!layout.hasPosition)
        return false;
    const u8* at = vertex + layout.offset;
    bool littleEndian = false;
    if (layout.kind == GX_INDEX8 || layout.kind == GX_INDEX16) {
        const u64 index = layout.kind == GX_INDEX8 ? *at : ByteReader::load<u16>(at);
        // Widened to 64 bits so a large index or stride can't wrap past the bounds check. Index 5
        // with stride 12 and three floats starts at 60 and needs 72 bytes.
        const u64 start = index * layout.arrayStride;
        if (!layout.arrayData || start + u64(layout.count) * layout.compSize > layout.arraySize)
            return false;
        at = layout.arrayData + start;
        // Direct data in the stream stays big-endian; an array states its own byte order.
        littleEndian = layout.littleEndian;
    }
    out = {0, 0, 0, 1};
    for (u32 c = 0; c < layout.count; ++c)
        out[c] = component(at + c * layout.compSize, layout.compType, layout.frac, littleEndian);
    return true;
}

Mat3x4f position_matrix(u32 index)
{
    const GXState& state = g_gxState;
    Mat3x4f m{};
    if (index < 10) {
        std::memcpy(m.data(), state.pnMatrices[index].pos, sizeof m);
    } else if (index < 20) {
        std::memcpy(m.data(), state.texMatrices[index - 10], sizeof m);
    } else {
        m[0][0] = m[1][1] = m[2][2] = 1;
    }
    return m;
}

}  // namespace lumen::gx
