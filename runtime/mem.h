// The guest address space: one 4 GiB reservation with guest address A at
// g_base + A, MEM1 mapped at both of its views, and the accessors for host
// code that reach any guest address by the same rule recompiled code inlines.
#pragma once

#include "runtime/mem_access.h"
#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

constexpr u32 kMem1Size = 0x02000000;
constexpr u32 kScratchBase = 0x8F000000;
constexpr u32 kScratchSize = 0x00080000;
constexpr u32 kLockedCacheBase = 0xE0000000;
constexpr u32 kLockedCacheSize = 0x00010000;
constexpr u32 kLockedCacheUsed = 0x4000;  // the console's 16 KiB
constexpr u64 kPreferredGuestBase = 0x20000000000ull;
constexpr u64 kPreferredStackBase = 0x21000000000ull;
constexpr u64 kFiberStackRegion = 256ull << 20;

struct HostLayout {
    u64 imageBase;
    u64 codeHash;
    u64 guestBase;
    u64 stackBase;
};

bool memInit();
bool memReady();
void* reserve(u64 addr, u64 len);
u8* fiberStackRegion();
u8* physPtr(u32 addr, u32 len);
u32 peekGuest32(u32 addr);
HostLayout hostLayout();
long hostThreadId();
bool onGuestThread();

void memSaveState(state::Writer& w);
void memLoadState(state::Reader& r);

inline u32 rd8(u32 a) { return access::load<1>(a); }
inline u32 rd16(u32 a) { return access::load<2>(a); }
inline u32 rd32(u32 a) { return access::load<4>(a); }
inline u64 rd64(u32 a) { return u64(access::load<4>(a)) << 32 | access::load<4>(a + 4); }
inline void wr8(u32 a, u32 v) { access::store<1>(a, v); }
inline void wr16(u32 a, u32 v) { access::store<2>(a, v); }
inline void wr32(u32 a, u32 v) { access::store<4>(a, v); }
inline void wr64(u32 a, u64 v)
{
    access::store<4>(a, u32(v >> 32));
    access::store<4>(a + 4, u32(v));
}
inline u32 rd16r(u32 a) { return __builtin_bswap16(u16(access::load<2>(a))); }
inline u32 rd32r(u32 a) { return __builtin_bswap32(access::load<4>(a)); }
inline void wr16r(u32 a, u32 v) { access::store<2>(a, __builtin_bswap16(u16(v))); }
inline void wr32r(u32 a, u32 v) { access::store<4>(a, __builtin_bswap32(v)); }

}  // namespace rt
