// The guest PowerPC processor state that every recompiled function takes.
#pragma once

#include "runtime/types.h"

namespace rt {

struct HostFiber;
struct JmpBuf;

struct Ctx {
    u32 gpr[32];
    double ps0[32];  // f0-f31 first element; scalar values live here
    double ps1[32];  // f0-f31 second element (paired singles)
    u8 cr[8];        // CR0-CR7, value in the low nibble: LT 8, GT 4, EQ 2, SO 1
    u32 lr;
    u32 ctr;
    u32 xerSo;
    u32 xerOv;
    u32 xerCa;
    u32 xerCount;  // byte count of the string instructions, 0-127
    u32 fpscr;     // low two bits: rounding mode
    u32 gqr[8];
    u32 msr;  // 0x8000 = EE
    u32 srr0;
    u32 srr1;
    u32 sprg[4];
    u32 dar;
    u32 dsisr;
    u32 reserve;
    u32 curFn;  // recorded only while call tracing is on
    HostFiber* ownerFiber;
    u32 resumeCtx;  // guest address of the context record to resume
    JmpBuf* resumePoint;

    u32 getcr() const
    {
        u32 v = 0;
        for (int k = 0; k < 8; ++k)
            v |= u32(cr[k] & 0xF) << (28 - 4 * k);
        return v;
    }

    void mtcrf(u32 mask, u32 value)
    {
        for (int k = 0; k < 8; ++k)
            if (mask & (0x80u >> k))
                cr[k] = u8((value >> (28 - 4 * k)) & 0xF);
    }

    void setxer(u32 value)
    {
        xerSo = value >> 31;
        xerOv = (value >> 30) & 1;
        xerCa = (value >> 29) & 1;
        xerCount = value & 0x7F;
    }

    u32 getxer() const { return xerSo << 31 | xerOv << 30 | xerCa << 29 | xerCount; }
};

constexpr u32 kMsrEE = 0x8000;

}  // namespace rt
