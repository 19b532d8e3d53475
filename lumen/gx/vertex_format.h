// Reading positions out of the console's packed vertex bytes on the CPU. The
// GPU fetches every attribute itself; the CPU only peeks at positions (for
// wide-screen placement and the Z-freeze depth reference).
#pragma once

#include <array>

#include "lumen/gx/gx_enums.h"
#include "lumen/types.h"

namespace lumen::gx {

struct VertexAttrFormat;

using Vec4f = std::array<f32, 4>;
using Mat3x4f = std::array<std::array<f32, 4>, 3>;

// Where a vertex of one format keeps its position.
struct PosLayout {
    bool hasPosition = false;
    u32 offset = 0;             // of the position, or of its index, in a vertex
    s32 matrixIndexOffset = -1; // of the position-matrix index byte; -1 when absent
    GXAttrType kind = GX_NONE;
    GXCompType compType = GX_F32;
    u32 count = 3;  // 2 or 3
    u32 compSize = 4;
    u8 frac = 0;
    const u8* arrayData = nullptr;
    u32 arraySize = 0;
    u32 arrayStride = 0;
    bool littleEndian = false;
};

// Bytes one attribute takes in a vertex: its value when direct (0 for a
// format the console does not have), else its index or indices.
u32 attribute_size(GXAttr attr, const VertexAttrFormat& format, u32 descriptor);

// From the current vertex descriptor, formats and arrays.
PosLayout pos_layout(GXVtxFmt format);

// (x, y, z, 1); z is 0 for a two-component position. False when an indexed
// position lies outside its array.
bool layout_position(const PosLayout& layout, const u8* vertex, Vec4f& out);

// Position matrix slot: 0-9 the position matrices, 10-19 the texture
// matrices, anything else the identity.
Mat3x4f position_matrix(u32 index);

}  // namespace lumen::gx
