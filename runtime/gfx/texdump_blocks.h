// The console's texture tiling as the dumps see it: block size and bytes per
// block of each GXTexFmt value. Private to runtime/gfx.
#pragma once

#include "runtime/types.h"

namespace rt::gfx::texdump {

struct BlockShape {
    u32 width;
    u32 height;
    u32 bytes;
};

// Values past the table count as 4 × 4 blocks of 32 bytes.
inline BlockShape blockShape(u32 format)
{
    switch (format) {
    case 0:
    case 8:
    case 14: return {8, 8, 32};
    case 1:
    case 2:
    case 9: return {8, 4, 32};
    case 6: return {4, 4, 64};
    default: return {4, 4, 32};
    }
}

// Bytes of level 0: whole blocks over the image.
inline u64 levelBytes(u32 format, u32 width, u32 height)
{
    const BlockShape s = blockShape(format);
    return u64(s.bytes) * ((u64(width) + s.width - 1) / s.width) * ((u64(height) + s.height - 1) / s.height);
}

inline u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

}  // namespace rt::gfx::texdump
