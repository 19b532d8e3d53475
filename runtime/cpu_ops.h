// Processor operations that recompiled code and the interpreter call instead
// of doing them inline: special-purpose registers, the time base, MSR, cache
// and string instructions, traps, the conversions whose exact results the
// host cannot give directly, and the quantised paired-single accesses.
#pragma once

#include <array>

#include "runtime/ctx.h"
#include "runtime/fpconv.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

// 64 dequantisation factors 2^-s, then 64 quantisation factors 2^s, for the
// 6-bit signed scale s of a GQR.
extern const std::array<float, 128> s_quant;

namespace spr {
constexpr u32 kXer = 1;
constexpr u32 kLr = 8;
constexpr u32 kCtr = 9;
constexpr u32 kDsisr = 18;
constexpr u32 kDar = 19;
constexpr u32 kDec = 22;
constexpr u32 kSdr1 = 25;
constexpr u32 kSrr0 = 26;
constexpr u32 kSrr1 = 27;
constexpr u32 kTbl = 268;
constexpr u32 kTbu = 269;
constexpr u32 kSprg0 = 272;
constexpr u32 kTblWrite = 284;
constexpr u32 kTbuWrite = 285;
constexpr u32 kPvr = 287;
constexpr u32 kGqr0 = 912;
constexpr u32 kHid2 = 920;
constexpr u32 kWpar = 921;
constexpr u32 kDmaU = 922;
constexpr u32 kDmaL = 923;
}  // namespace spr

u32 mfspr(Ctx& ctx, u32 spr);
void mtspr(Ctx& ctx, u32 spr, u32 value);
u32 mftb(Ctx& ctx, u32 which);
// pc: the guest address reported as interrupted when an interrupt is taken.
void mtmsr(Ctx& ctx, u32 value, u32 pc);

void dcbz(Ctx& ctx, u32 addr);
void dcbzl(Ctx& ctx, u32 addr);
void dcbi(Ctx& ctx, u32 addr);
void icbi(Ctx& ctx, u32 addr);
void sc(Ctx& ctx, u32 pc);
void trap(Ctx& ctx, u32 pc);
[[noreturn]] void illegal(Ctx& ctx, u32 pc, u32 insn);
[[noreturn]] void rfi(Ctx& ctx, u32 pc);

void lswi(Ctx& ctx, u32 reg, u32 addr, u32 count);
void stswi(Ctx& ctx, u32 reg, u32 addr, u32 count);

double fres(double x);
double frsqrte(double x);
s32 fctiw(Ctx& ctx, double x, bool truncate);

void psqLoadQ(Ctx& ctx, u32 reg, u32 addr, bool single, u32 gqr);
void psqStoreQ(Ctx& ctx, u32 reg, u32 addr, bool single, u32 gqr);

void cpuSaveState(state::Writer& w);
void cpuLoadState(state::Reader& r);

// Set while the changed-code watcher wants instruction-cache invalidations.
extern bool g_codeWatch;

// Upper layers: the gather pipe's reset on a WPAR write, and the changed-code
// watcher's report of an invalidated instruction-cache block.
using GatherPipeResetFn = void (*)();
void setGatherPipeReset(GatherPipeResetFn fn);
using CodeTouchedFn = void (*)(u32 addr, u32 len);
void setCodeTouched(CodeTouchedFn fn);

}  // namespace rt
