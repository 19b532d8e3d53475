// Big-endian field access for the disc formats, which store every multi-byte
// value in the console's byte order.
#pragma once

#include <cstring>

#include "runtime/types.h"

namespace disc {

inline u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
inline u32 be24(const u8* p) { return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]; }
inline u32 be32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline u64 be64(const u8* p) { return u64(be32(p)) << 32 | be32(p + 4); }

inline void putBe16(u8* p, u32 v)
{
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}
inline void putBe32(u8* p, u32 v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace disc
