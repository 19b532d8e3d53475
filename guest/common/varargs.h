// Variadic guest routines, as the PowerPC EABI has them: the callee stores
// r3-r10, and f1-f8 when the caller set condition-register bit 6, in a
// register save area of its frame, and the guest's formatters walk a 12-byte
// argument-list record over that area and the caller's stack words.
#pragma once

#include "guest/common/access.h"
#include "runtime/ctx.h"

namespace guest {

// The argument-list record (va_list).
namespace VaList {
constexpr u32 kGprUsed = 0x0;       // u8: r3-r10 taken so far
constexpr u32 kFprUsed = 0x1;       // u8: f1-f8 taken so far
constexpr u32 kOverflowArea = 0x4;  // arguments past the registers: the caller's r1 + 8
constexpr u32 kRegSaveArea = 0x8;   // the register save area below
constexpr u32 kSize = 0xC;
}  // namespace VaList

// Register save area: eight words for r3-r10, then eight doubles for f1-f8.
namespace RegSave {
constexpr u32 kGprs = 0x00;
constexpr u32 kFprs = 0x20;
constexpr u32 kSize = 0x60;
}  // namespace RegSave

// Condition-register bit 6 (field 1, EQ): the caller passes floating
// arguments. Callers of variadic routines set it (creqv 6,6,6) or clear it.
inline bool floatArgsFlagged(const rt::Ctx& ctx) { return (ctx.cr[1] & 0x2) != 0; }
inline void flagNoFloatArgs(rt::Ctx& ctx) { ctx.cr[1] &= u8(~0x2); }

// The prologue of a variadic routine: r3-r10 always, f1-f8 only when flagged.
inline void saveVarArgs(const rt::Ctx& ctx, u32 area)
{
    for (u32 i = 0; i < 8; ++i)
        st32(area + RegSave::kGprs + 4 * i, ctx.gpr[3 + i]);
    if (!floatArgsFlagged(ctx))
        return;
    for (u32 i = 0; i < 8; ++i)
        stfd(area + RegSave::kFprs + 8 * i, ctx.ps0[1 + i]);
}

// va_start for a routine whose named arguments are `namedGprs` integer ones.
inline void startVaList(u32 list, u32 namedGprs, u32 callerSp, u32 area)
{
    st8(list + VaList::kGprUsed, namedGprs);
    st8(list + VaList::kFprUsed, 0);
    st16(list + 2, 0);
    st32(list + VaList::kOverflowArea, callerSp + 8);
    st32(list + VaList::kRegSaveArea, area);
}

}  // namespace guest
