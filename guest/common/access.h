// The inline access layer of recompiled code: every guest load and store, by
// guest address, through the one access rule of the runtime.
#pragma once

#include "runtime/fpconv.h"
#include "runtime/mem_access.h"

inline u32 ld8(u32 a) { return rt::access::load<1>(a); }
inline u32 ld16(u32 a) { return rt::access::load<2>(a); }
inline u32 ld16s(u32 a) { return u32(s32(s16(rt::access::load<2>(a)))); }  // lha
inline u32 ld32(u32 a) { return rt::access::load<4>(a); }
inline u64 ld64(u32 a) { return u64(rt::access::load<4>(a)) << 32 | rt::access::load<4>(a + 4); }

inline void st8(u32 a, u32 v) { rt::access::store<1>(a, v); }
inline void st16(u32 a, u32 v) { rt::access::store<2>(a, v); }
inline void st32(u32 a, u32 v) { rt::access::store<4>(a, v); }
inline void st64(u32 a, u64 v)
{
    rt::access::store<4>(a, u32(v >> 32));
    rt::access::store<4>(a + 4, u32(v));
}

// Byte-reversed forms (lhbrx, lwbrx, sthbrx, stwbrx).
inline u32 ld16r(u32 a) { return __builtin_bswap16(u16(rt::access::load<2>(a))); }
inline u32 ld32r(u32 a) { return __builtin_bswap32(rt::access::load<4>(a)); }
inline void st16r(u32 a, u32 v) { rt::access::store<2>(a, __builtin_bswap16(u16(v))); }
inline void st32r(u32 a, u32 v) { rt::access::store<4>(a, __builtin_bswap32(v)); }

// Floating point: lfs/stfs follow the console's single-precision rules.
inline double ldfs(u32 a) { return rt::s2d(rt::access::load<4>(a)); }
inline double ldfd(u32 a) { return std::bit_cast<double>(ld64(a)); }
inline void stfs(u32 a, double v) { rt::access::store<4>(a, rt::d2s(v)); }
inline void stfd(u32 a, double v) { st64(a, std::bit_cast<u64>(v)); }
