// Paired-single loads and stores of recompiled code (psq_l, psq_st): two
// plain big-endian floats while the quantisation register selects the float
// type, the runtime's quantised conversion otherwise. The pair passes through
// the floating-point register the guest uses, as the quantised path needs.
#pragma once

#include "guest/common/access.h"
#include "runtime/cpu_ops.h"

namespace guest {

struct Pair {
    double ps0;
    double ps1;
};

inline bool loadsFloats(u32 gqr) { return ((gqr >> 16) & 7) < 4; }
inline bool storesFloats(u32 gqr) { return (gqr & 7) < 4; }

inline Pair psqLoad(rt::Ctx& ctx, u32 reg, u32 addr, u32 gqr)
{
    if (loadsFloats(gqr)) [[likely]] {
        ctx.ps0[reg] = ldfs(addr);
        ctx.ps1[reg] = ldfs(addr + 4);
    } else {
        rt::psqLoadQ(ctx, reg, addr, false, gqr);
    }
    return {ctx.ps0[reg], ctx.ps1[reg]};
}

inline void psqStore(rt::Ctx& ctx, u32 reg, u32 addr, Pair value, u32 gqr)
{
    ctx.ps0[reg] = value.ps0;
    ctx.ps1[reg] = value.ps1;
    if (storesFloats(gqr)) [[likely]] {
        stfs(addr, value.ps0);
        stfs(addr + 4, value.ps1);
        return;
    }
    rt::psqStoreQ(ctx, reg, addr, false, gqr);
}

}  // namespace guest
