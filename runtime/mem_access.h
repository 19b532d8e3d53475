// The one rule by which every guest load and store finds its target: hardware
// registers, plain RAM through the 4 GiB reservation, or the virtual-memory
// window through its page tables. Recompiled code and the runtime's slow
// accessors both use these inline templates, so there is exactly one rule.
#pragma once

#include <cstring>

#include "runtime/types.h"

namespace rt {

constexpr u32 kVmBase = 0x7E000000;
constexpr u32 kVmSize = 0x02000000;
constexpr u32 kVmPages = kVmSize >> 12;

extern u8* g_base;
extern u8 g_watch;
extern u8* g_vmRead[kVmPages];
extern u8* g_vmWrite[kVmPages];

[[gnu::cold]] u32 ioRead(u32 addr, int size);
[[gnu::cold]] void ioWrite(u32 addr, u32 value, int size);
[[gnu::cold]] void watchStore(u32 addr, u32 value, int size);
[[gnu::cold]] u8* vmMiss(u32 addr, bool isWrite);
[[gnu::cold]] u32 rdSplit(u32 addr, int size);
[[gnu::cold]] void wrSplit(u32 addr, u32 value, int size);

namespace access {

// 0xC8000000-0xDFFFFFFF: one unsigned compare.
inline bool isIo(u32 a) { return a + 0x38000000u < 0x18000000u; }
// Everything outside 0x7E000000-0x7FFFFFFF goes straight through the base.
inline bool isDirect(u32 a) { return s32(a) < s32(kVmBase); }

template <int S>
inline u32 loadBE(const u8* p)
{
    if constexpr (S == 1) {
        return *p;
    } else if constexpr (S == 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        return __builtin_bswap16(v);
    } else {
        u32 v;
        std::memcpy(&v, p, 4);
        return __builtin_bswap32(v);
    }
}

template <int S>
inline void storeBE(u8* p, u32 value)
{
    if constexpr (S == 1) {
        *p = u8(value);
    } else if constexpr (S == 2) {
        const u16 v = __builtin_bswap16(u16(value));
        std::memcpy(p, &v, 2);
    } else {
        const u32 v = __builtin_bswap32(value);
        std::memcpy(p, &v, 4);
    }
}

template <int S>
inline u32 load(u32 a)
{
    if (isIo(a)) [[unlikely]]
        return ioRead(a, S);
    if (isDirect(a)) [[likely]]
        return loadBE<S>(g_base + a);
    const u32 offset = a & 0xFFF;
    if (offset > 0x1000u - S) [[unlikely]]
        return rdSplit(a, S);
    u8* page = g_vmRead[(a - kVmBase) >> 12];
    if (!page) [[unlikely]]
        page = vmMiss(a, false);
    return loadBE<S>(page + offset);
}

template <int S>
inline void store(u32 a, u32 value)
{
    if constexpr (S < 4)
        value &= (1u << (8 * S)) - 1;
    if (g_watch) [[unlikely]]
        watchStore(a, value, S);
    if (isIo(a)) [[unlikely]] {
        ioWrite(a, value, S);
        return;
    }
    if (isDirect(a)) [[likely]] {
        storeBE<S>(g_base + a, value);
        return;
    }
    const u32 offset = a & 0xFFF;
    if (offset > 0x1000u - S) [[unlikely]] {
        wrSplit(a, value, S);
        return;
    }
    u8* page = g_vmWrite[(a - kVmBase) >> 12];
    if (!page) [[unlikely]]
        page = vmMiss(a, true);
    storeBE<S>(page + offset, value);
}

}  // namespace access
}  // namespace rt
