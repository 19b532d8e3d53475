// Processor operations shared by recompiled code and the interpreter, the
// special-register file and the "CPU " save-state chunk.
#include "runtime/cpu_ops.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/mmu.h"
#include "runtime/events.h"
#include "runtime/exceptions.h"
#include "runtime/state.h"
#include "runtime/threads.h"

namespace rt {

namespace {

// Builds the float from its exponent bits alone, so it is exact for k from -126 to 127; pow2(-3)
// has exponent field 124 and is 0.125.
constexpr float pow2(int k) { return std::bit_cast<float>(u32(127 + k) << 23); }

constexpr std::array<float, 128> quantFactors()
{
    std::array<float, 128> f{};
    for (int i = 0; i < 64; ++i) {
        // Reads the index as a signed 6-bit number: 63 stands for -1, which makes f[63] 2.0 and
        // f[127] 0.5.
        const int s = i < 32 ? i : i - 64;
        f[size_t(i)] = pow2(-s);
        f[size_t(64 + i)] = pow2(s);
    }
    return f;
}

constexpr u32 kPvrValue = 0x00083214;
constexpr u32 kHid2DmaQueue = 0x0F000000;
constexpr u32 kWparNotEmpty = 0x1;
constexpr u32 kDmaTrigger = 0x2;
constexpr u32 kDmaFlush = 0x1;
constexpr u32 kDmaLoad = 0x10;

u32 s_spr[1024];
s64 s_tbOffset = 0;

void noGatherPipe() {}
void noCodeWatcher(u32, u32) {}
GatherPipeResetFn s_gatherPipeReset = noGatherPipe;
CodeTouchedFn s_codeTouched = noCodeWatcher;

// The guest's clock is the host-driven counter plus an offset, so a time base write only has to
// change the offset.
u64 guestTime() { return tbNow() + u64(s_tbOffset); }

// A write of DMA_L with the trigger bit: the copy between main memory and
// the locked cache completes at once, so the guest's poll ends at once too.
void lockedCacheDma()
{
    const u32 upper = s_spr[spr::kDmaU];
    const u32 lower = s_spr[spr::kDmaL];
    // The line count is split over both registers, five high bits in DMA_U and two low bits in
    // DMA_L: 1 and 2 give 6 lines, or 192 bytes. A count of 0 means 128 lines, 4096 bytes.
    u32 lines = ((upper & 0x1F) << 2) | ((lower >> 2) & 3);
    if (lines == 0)
        lines = 128;
    const u32 bytes = lines * 32;
    const u32 offset = lower & 0x3FE0;
    if (offset + bytes > kLockedCacheUsed)
        fatal("locked cache DMA past the cache: lc=%08X len=%u", lower & ~0x1Fu, bytes);
    const u32 memAddr = upper & ~0x1Fu;
    u8* mem = physPtr(memAddr, bytes);
    if (!mem)
        fatal("locked cache DMA to unmapped memory %08X (len %u)", memAddr, bytes);
    u8* cache = g_base + kLockedCacheBase + offset;
    if (lower & kDmaLoad)
        std::memcpy(cache, mem, bytes);
    else
        std::memcpy(mem, cache, bytes);
    // Clearing the trigger makes a guest that reads the register back see the transfer as
    // finished.
    s_spr[spr::kDmaL] = lower & ~(kDmaTrigger | kDmaFlush);
}

u32 quantLoad(u32 type, u32 addr)
{
    switch (type) {
    case 4: return access::load<1>(addr);
    case 5: return access::load<2>(addr);
    // Sign-extends the byte to 32 bits, so that psqLoadQ's cast to s32 recovers negative values:
    // 0xFF becomes -1.
    case 6: return u32(s32(s8(access::load<1>(addr))));
    default: return u32(s32(s16(access::load<2>(addr))));
    }
}

u32 quantise(u32 type, float v)
{
    switch (type) {
    // The negated comparison sends NaN to 0 together with zero and negatives. Clamping comes
    // before the cast because converting an out-of-range float to an integer is undefined in C++.
    case 4: return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : u32(v);
    case 5: return !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : u32(v);
    // The signed types turn NaN into the minimum; values in range lose their fraction towards
    // zero, so -1.9 becomes -1.
    case 6: return std::isnan(v) || v <= -128.0f ? u32(-128) : v >= 127.0f ? 127 : u32(s32(v));
    default: return std::isnan(v) || v <= -32768.0f ? u32(-32768) : v >= 32767.0f ? 32767 : u32(s32(v));
    }
}

void quantStore(u32 type, u32 addr, u32 value)
{
    if (type == 4 || type == 6)
        access::store<1>(addr, value);
    else
        access::store<2>(addr, value);
}

}  // namespace

constexpr std::array<float, 128> s_quant = quantFactors();

bool g_codeWatch = false;

// A null hook puts the empty function back, so the call sites need no null test.
void setGatherPipeReset(GatherPipeResetFn fn) { s_gatherPipeReset = fn ? fn : noGatherPipe; }
void setCodeTouched(CodeTouchedFn fn) { s_codeTouched = fn ? fn : noCodeWatcher; }

u32 mfspr(Ctx& ctx, u32 spr)
{
    switch (spr) {
    case spr::kDsisr: return ctx.dsisr;
    case spr::kDar: return ctx.dar;
    case spr::kDec: return decRead();
    case spr::kSrr0: return ctx.srr0;
    case spr::kSrr1: return ctx.srr1;
    case spr::kTbl: return u32(guestTime());
    case spr::kTbu: return u32(guestTime() >> 32);
    case spr::kSprg0:
    case spr::kSprg0 + 1:
    case spr::kSprg0 + 2:
    case spr::kSprg0 + 3: return ctx.sprg[spr - spr::kSprg0];
    case spr::kPvr: return kPvrValue;
    // The queue bits are hidden on reads only; the stored value keeps them. Copies finish within
    // the DMA_L write, so there is never a queue to report.
    case spr::kHid2: return s_spr[spr] & ~kHid2DmaQueue;
    case spr::kWpar: return s_spr[spr] & ~kWparNotEmpty;
    default: return s_spr[spr & 0x3FF];
    }
}

void mtspr(Ctx& ctx, u32 spr, u32 value)
{
    switch (spr) {
    case spr::kDsisr: ctx.dsisr = value; return;
    case spr::kDar: ctx.dar = value; return;
    case spr::kDec: decWrite(value); return;
    case spr::kSdr1:
        s_spr[spr] = value;
        vmSetSdr1(value);
        return;
    case spr::kSrr0: ctx.srr0 = value; return;
    case spr::kSrr1: ctx.srr1 = value; return;
    case spr::kSprg0:
    case spr::kSprg0 + 1:
    case spr::kSprg0 + 2:
    case spr::kSprg0 + 3: ctx.sprg[spr - spr::kSprg0] = value; return;
    case spr::kTblWrite:
        s_spr[spr] = value;
        // Picks the offset that makes the low half of the guest's clock equal the written value:
        // with offset 0, tbNow at 0x100000010 and a write of 0, the offset becomes -0x10 and the
        // guest reads 0x100000000.
        s_tbOffset = s64((u64(s_tbOffset) & 0xFFFFFFFF00000000ull) + value) - s64(u32(tbNow()));
        return;
    case spr::kTbuWrite: return;
    case spr::kWpar:
        s_spr[spr] = value;
        s_gatherPipeReset();
        return;
    case spr::kDmaL:
        // Stored before the trigger test because lockedCacheDma takes its parameters from s_spr;
        // DMA_U must already hold its half by then.
        s_spr[spr] = value;
        if (value & kDmaTrigger)
            lockedCacheDma();
        return;
    default: s_spr[spr & 0x3FF] = value; return;
    }
}

u32 mftb(Ctx&, u32 which) { return which == spr::kTbu ? u32(guestTime() >> 32) : u32(guestTime()); }

void mtmsr(Ctx& ctx, u32 value, u32 pc)
{
    // MSR is updated before the safepoint, so an interrupt that was waiting while EE was clear can
    // be taken as soon as the guest enables it.
    ctx.msr = value;
    if ((value & kMsrEE) && (g_irqPending.load(std::memory_order_relaxed) || g_irqLine.load(std::memory_order_relaxed)))
        safepoint(ctx, pc);
}

void dcbz(Ctx&, u32 addr)
{
    if (access::isIo(addr))
        return;
    const u32 line = addr & ~31u;
    if (access::isDirect(line)) {
        std::memset(g_base + line, 0, 32);
        return;
    }
    // Other addresses go through the write table of 4 KB pages, and vmMiss supplies the page when
    // the entry is null. An aligned 32-byte line cannot cross a page, so one lookup is enough.
    u8* page = g_vmWrite[(line - kVmBase) >> 12];
    if (!page)
        page = vmMiss(line, true);
    std::memset(page + (line & 0xFFF), 0, 32);
}

void dcbzl(Ctx&, u32 addr) { std::memset(g_base + kLockedCacheBase + (addr & 0x3FE0), 0, 32); }

void dcbi(Ctx&, u32) {}

void icbi(Ctx&, u32 addr)
{
    if (g_codeWatch)
        s_codeTouched(addr & ~31u, 32);
}

void sc(Ctx&, u32) {}

void trap(Ctx& ctx, u32 pc) { logf("cpu", "trap at %08X (lr=%08X)", pc, ctx.lr); }

void illegal(Ctx& ctx, u32 pc, u32 insn)
{
    fatal("illegal instruction %08X at %08X (fn %s)", insn, pc, describeAddr(ctx.curFn).c_str());
}

void rfi(Ctx& ctx, u32 pc) { fatal("rfi at %08X outside the HLE'd context switch (srr0=%08X)", pc, ctx.srr0); }

// Packs bytes into registers from the top byte down, clearing each register before its first byte.
// Six bytes from register 30 fill r30 and the upper half of r31, leaving the lower half zero;
// after r31 it goes on with r0.
void lswi(Ctx& ctx, u32 reg, u32 addr, u32 count)
{
    u32 r = reg & 31;
    for (u32 i = 0; i < count; ++i) {
        const u32 shift = 24 - 8 * (i & 3);
        if ((i & 3) == 0) {
            if (i)
                r = (r + 1) & 31;
            ctx.gpr[r] = 0;
        }
        ctx.gpr[r] |= access::load<1>(addr + i) << shift;
    }
}

void stswi(Ctx& ctx, u32 reg, u32 addr, u32 count)
{
    u32 r = reg & 31;
    for (u32 i = 0; i < count; ++i) {
        if ((i & 3) == 0 && i)
            r = (r + 1) & 31;
        // Shifts the wanted byte to the bottom of the register, in the same top-first order as
        // lswi: shifts of 24, 16, 8, 0.
        access::store<1>(addr + i, ctx.gpr[r] >> (24 - 8 * (i & 3)));
    }
}

double fres(double x) { return double(float(1.0 / x)); }

// Negative zero is not below 0.0, so it passes to the division and gives negative infinity; a NaN
// input stays NaN.
double frsqrte(double x) { return x < 0.0 ? std::numeric_limits<double>::quiet_NaN() : 1.0 / std::sqrt(x); }

// Rounds by the low two FPSCR bits unless truncate forces mode 1, then saturates. For modes 0 to
// 3, -2.5 gives -2, -2, -2 and -3; NaN gives 0x80000000.
s32 fctiw(Ctx& ctx, double x, bool truncate)
{
    if (std::isnan(x))
        return s32(0x80000000u);
    double r;
    switch (truncate ? 1 : ctx.fpscr & 3) {
    case 0: r = std::nearbyint(x); break;  // the host's default rounding: to nearest, ties to even
    case 1: r = std::trunc(x); break;
    case 2: r = std::ceil(x); break;
    default: r = std::floor(x); break;
    }
    // The range is tested after rounding, since rounding can leave it: 2147483647.5 to nearest
    // becomes 2147483648 and must saturate.
    if (r >= 2147483648.0)
        return 0x7FFFFFFF;
    if (r < -2147483648.0)
        return s32(0x80000000u);
    return s32(r);
}

// Loads use the type and scale in the upper half of the GQR, psqStoreQ those in the lower half.
// Types below 4 are plain floats and ignore the scale. A single load sets ps1 to 1.0.
void psqLoadQ(Ctx& ctx, u32 reg, u32 addr, bool single, u32 gqr)
{
    const u32 type = (gqr >> 16) & 7;
    const u32 scale = (gqr >> 24) & 63;
    if (type < 4) {
        ctx.ps0[reg] = s2d(access::load<4>(addr));
        ctx.ps1[reg] = single ? 1.0 : s2d(access::load<4>(addr + 4));
        return;
    }
    const float factor = s_quant[scale];
    const u32 size = type == 4 || type == 6 ? 1 : 2;
    // With type 4 and scale 3, a byte of 20 is multiplied by 0.125 and loads as 2.5.
    ctx.ps0[reg] = double(float(s32(quantLoad(type, addr))) * factor);
    ctx.ps1[reg] = single ? 1.0 : double(float(s32(quantLoad(type, addr + size))) * factor);
}

void psqStoreQ(Ctx& ctx, u32 reg, u32 addr, bool single, u32 gqr)
{
    const u32 type = gqr & 7;
    const u32 scale = (gqr >> 8) & 63;
    if (type < 4) {
        access::store<4>(addr, d2s(ctx.ps0[reg]));
        if (!single)
            access::store<4>(addr + 4, d2s(ctx.ps1[reg]));
        return;
    }
    // The second half of the table holds the inverse factors: at scale 3, 2.5 is multiplied by 8
    // and stored as 20.
    const float factor = s_quant[64 + scale];
    const u32 size = type == 4 || type == 6 ? 1 : 2;
    quantStore(type, addr, quantise(type, float(ctx.ps0[reg]) * factor));
    if (!single)
        quantStore(type, addr + size, quantise(type, float(ctx.ps1[reg]) * factor));
}

void cpuSaveState(state::Writer& w)
{
    w.tag("CPU ");
    w.put(s_spr, sizeof s_spr);
    w.value(s_tbOffset);
    vmSaveState(w);
}

void cpuLoadState(state::Reader& r)
{
    // A missing tag or a short register block leaves all special registers zero rather than partly
    // filled, and loading continues. The reads must keep cpuSaveState's order: tag, registers,
    // offset, then the vm state.
    if (!r.tag("CPU ") || !r.get(s_spr, sizeof s_spr))
        std::memset(s_spr, 0, sizeof s_spr);
    s64 saved = 0;
    r.value(saved);  // a short read leaves 0
    s_tbOffset = saved - r.tbShift;
    vmLoadState(r);
}

}  // namespace rt
