// The PowerPC interpreter: decodes every instruction anew and executes it on
// the guest context through the same access rule as recompiled code.
#include "runtime/interp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "runtime/cpu_ops.h"
#include "runtime/functable.h"
#include "runtime/interp_step.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/mmu.h"
#include "runtime/ppc_decode.h"
#include "runtime/threads.h"

namespace rt {

u64 g_interpCalls = 0;

namespace {

using ppc::Op;
using ppc::decode;

bool s_allCode = false;
std::vector<std::pair<u32, u32>> s_code;  // [start, end) ranges

// Instruction fields.
inline u32 fD(u32 i) { return (i >> 21) & 31; }
inline u32 fA(u32 i) { return (i >> 16) & 31; }
inline u32 fB(u32 i) { return (i >> 11) & 31; }
inline u32 fC(u32 i) { return (i >> 6) & 31; }
inline u32 simm(u32 i) { return u32(s32(s16(i))); }
inline u32 uimm(u32 i) { return i & 0xFFFF; }
inline bool rc(u32 i) { return i & 1; }
inline u32 crfD(u32 i) { return (i >> 23) & 7; }
inline u32 crfS(u32 i) { return (i >> 18) & 7; }

inline u32 rotl(u32 v, u32 n) { return std::rotl(v, int(n & 31)); }

inline u32 maskMbMe(u32 mb, u32 me)
{
    const u32 hi = 0xFFFFFFFFu >> mb;
    const u32 lo = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? hi & lo : hi | lo;
}

inline u8 cmpField(bool lt, bool gt, u32 so) { return u8((lt ? 8 : gt ? 4 : 2) | so); }

inline void setCr0(Ctx& c, u32 v) { c.cr[0] = cmpField(s32(v) < 0, s32(v) > 0, c.xerSo); }

inline void setCr1(Ctx& c) { c.cr[1] = u8(c.fpscr >> 28); }

inline u32 crBit(const Ctx& c, u32 n) { return (c.cr[n >> 2] >> (3 - (n & 3))) & 1; }

inline void setCrBit(Ctx& c, u32 n, u32 v)
{
    const u8 bit = u8(8 >> (n & 3));
    c.cr[n >> 2] = u8(v ? c.cr[n >> 2] | bit : c.cr[n >> 2] & ~bit);
}

inline u32 addCarrying(Ctx& c, u32 a, u32 b, u32 carry)
{
    const u64 sum = u64(a) + b + carry;
    c.xerCa = u32(sum >> 32);
    return u32(sum);
}

inline double single(double x) { return double(float(x)); }

inline double flipSign(double x) { return std::bit_cast<double>(std::bit_cast<u64>(x) ^ 0x8000000000000000ull); }

// fnmadd/fnmsub: the sign bit of the fused result flipped, a NaN left as it is.
// (Negating the call instead lets the compiler pick an x86 form that loses
// the sign of a zero result.)
inline double negated(double x) { return std::isnan(x) ? x : flipSign(x); }

inline double withSign(double x, bool negative)
{
    const u64 b = std::bit_cast<u64>(x) & ~0x8000000000000000ull;
    return std::bit_cast<double>(negative ? b | 0x8000000000000000ull : b);
}

inline double fromBits(u64 b) { return std::bit_cast<double>(b); }
inline u64 bitsOf(double d) { return std::bit_cast<u64>(d); }

inline u32 fcmpValue(double a, double b) { return a < b ? 8 : a > b ? 4 : a == b ? 2 : 1; }

inline void fcompare(Ctx& c, u32 field, double a, double b)
{
    const u32 v = fcmpValue(a, b);
    c.cr[field] = u8(v);
    c.fpscr = (c.fpscr & ~0xF000u) | v << 12;
}

inline void setSingles(Ctx& c, u32 d, double v) { c.ps0[d] = c.ps1[d] = single(v); }

inline u32 divw(u32 a, u32 b)
{
    if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu))
        return s32(a) < 0 ? 0xFFFFFFFFu : 0;
    return u32(s32(a) / s32(b));
}

inline u32 sraw(Ctx& c, u32 v, u32 n)
{
    if (n & 32) {
        c.xerCa = v >> 31;
        return u32(s32(v) >> 31);
    }
    c.xerCa = (s32(v) < 0 && n && (v << (32 - n))) ? 1 : 0;
    return u32(s32(v) >> n);
}

inline u32 baseOrZero(const Ctx& c, u32 i) { return fA(i) ? c.gpr[fA(i)] : 0; }
inline u32 eaD(const Ctx& c, u32 i) { return baseOrZero(c, i) + simm(i); }
inline u32 eaX(const Ctx& c, u32 i) { return baseOrZero(c, i) + c.gpr[fB(i)]; }
inline u32 eaDu(const Ctx& c, u32 i) { return c.gpr[fA(i)] + simm(i); }
inline u32 eaXu(const Ctx& c, u32 i) { return c.gpr[fA(i)] + c.gpr[fB(i)]; }
// psq_l/psq_st: a 12-bit displacement.
inline u32 eaQ(const Ctx& c, u32 i) { return baseOrZero(c, i) + u32(s32(i << 20) >> 20); }
inline u32 eaQu(const Ctx& c, u32 i) { return c.gpr[fA(i)] + u32(s32(i << 20) >> 20); }

inline u32 ld8(u32 a) { return access::load<1>(a); }
inline u32 ld16(u32 a) { return access::load<2>(a); }
inline u32 ld16s(u32 a) { return u32(s32(s16(access::load<2>(a)))); }
inline u32 ld32(u32 a) { return access::load<4>(a); }
inline u64 ld64(u32 a) { return u64(access::load<4>(a)) << 32 | access::load<4>(a + 4); }
inline void st8(u32 a, u32 v) { access::store<1>(a, v); }
inline void st16(u32 a, u32 v) { access::store<2>(a, v); }
inline void st32(u32 a, u32 v) { access::store<4>(a, v); }
inline void st64(u32 a, u64 v)
{
    access::store<4>(a, u32(v >> 32));
    access::store<4>(a + 4, u32(v));
}

inline bool branchTaken(Ctx& c, u32 bo, u32 bi, bool useCtr)
{
    bool ctrOk = true;
    if (useCtr && !(bo & 4)) {
        --c.ctr;
        ctrOk = (c.ctr != 0) != bool(bo & 2);
    }
    const bool condOk = (bo & 0x10) || crBit(c, bi) == ((bo >> 3) & 1);
    return ctrOk && condOk;
}

inline u32 mfsprField(u32 i) { return ((i >> 16) & 0x1F) | ((i >> 6) & 0x3E0); }

void run(Ctx& ctx, u32 pc);

// How interpreted code calls: the recompiled function when there is one (or
// what stands in for it), else a nested interpretation.
void call(Ctx& ctx, u32 target)
{
    target &= ~3u;
    if (GuestFn fn = lookupFn(target)) {
        fn(ctx);
        return;
    }
    const int index = funcIndex(target);
    if (index >= 0 && g_fnFlags[index] && fnEntry(ctx, target, u32(index)))
        return;
    interpretFunction(ctx, target);
}

[[gnu::always_inline]] inline u32 execute(Ctx& c, u32 pc, u32 i)
{
    const u32 next = pc + 4;
    u32* const r = c.gpr;
    double* const f0 = c.ps0;
    double* const f1 = c.ps1;
    switch (decode(i)) {
    case Op::Illegal: illegal(c, pc, i);

    // Branches and system.
    case Op::B: {
        const u32 disp = u32(s32(i << 6) >> 6) & ~3u;
        const u32 target = (i & 2) ? disp : pc + disp;
        if (!(i & 1))
            return target;
        c.lr = next;
        call(c, target);
        return next;
    }
    case Op::Bc: {
        const u32 target = ((i & 2) ? 0 : pc) + (simm(i) & ~3u);
        const bool taken = branchTaken(c, fD(i), fA(i), true);
        if (!(i & 1))
            return taken ? target : next;
        c.lr = next;
        if (taken && target != next)
            call(c, target);
        return next;
    }
    case Op::Bclr: {
        const u32 target = c.lr;
        const bool taken = branchTaken(c, fD(i), fA(i), true);
        if (!(i & 1))
            return taken ? kInterpReturn : next;
        c.lr = next;
        if (taken)
            call(c, target);
        return next;
    }
    case Op::Bcctr: {
        const bool taken = branchTaken(c, fD(i), fA(i), false);
        if (!(i & 1)) {
            if (!taken)
                return next;
            call(c, c.ctr);
            return kInterpReturn;
        }
        c.lr = next;
        if (taken)
            call(c, c.ctr);
        return next;
    }
    case Op::Sc: sc(c, pc); return next;
    case Op::Tw:
        if (trapCond(fD(i), r[fA(i)], r[fB(i)]))
            trap(c, pc);
        return next;
    case Op::Twi:
        if (trapCond(fD(i), r[fA(i)], simm(i)))
            trap(c, pc);
        return next;
    case Op::Rfi: rfi(c, pc);
    case Op::Isync: return next;
    case Op::Mcrf: c.cr[crfD(i)] = c.cr[crfS(i)]; return next;
    case Op::Crand: setCrBit(c, fD(i), crBit(c, fA(i)) & crBit(c, fB(i))); return next;
    case Op::Crandc: setCrBit(c, fD(i), crBit(c, fA(i)) & ~crBit(c, fB(i)) & 1); return next;
    case Op::Creqv: setCrBit(c, fD(i), ~(crBit(c, fA(i)) ^ crBit(c, fB(i))) & 1); return next;
    case Op::Crnand: setCrBit(c, fD(i), ~(crBit(c, fA(i)) & crBit(c, fB(i))) & 1); return next;
    case Op::Crnor: setCrBit(c, fD(i), ~(crBit(c, fA(i)) | crBit(c, fB(i))) & 1); return next;
    case Op::Cror: setCrBit(c, fD(i), crBit(c, fA(i)) | crBit(c, fB(i))); return next;
    case Op::Crorc: setCrBit(c, fD(i), (crBit(c, fA(i)) | ~crBit(c, fB(i))) & 1); return next;
    case Op::Crxor: setCrBit(c, fD(i), crBit(c, fA(i)) ^ crBit(c, fB(i))); return next;

    // Integer immediate.
    case Op::Addi: r[fD(i)] = baseOrZero(c, i) + simm(i); return next;
    case Op::Addis: r[fD(i)] = baseOrZero(c, i) + (i << 16); return next;
    case Op::Addic: r[fD(i)] = addCarrying(c, r[fA(i)], simm(i), 0); return next;
    case Op::AddicRc:
        r[fD(i)] = addCarrying(c, r[fA(i)], simm(i), 0);
        setCr0(c, r[fD(i)]);
        return next;
    case Op::Subfic: r[fD(i)] = addCarrying(c, ~r[fA(i)], simm(i), 1); return next;
    case Op::Mulli: r[fD(i)] = r[fA(i)] * simm(i); return next;
    case Op::Cmpi: {
        const s32 a = s32(r[fA(i)]), b = s32(simm(i));
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        return next;
    }
    case Op::Cmpli: {
        const u32 a = r[fA(i)], b = uimm(i);
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        return next;
    }
    case Op::Ori: r[fA(i)] = r[fD(i)] | uimm(i); return next;
    case Op::Oris: r[fA(i)] = r[fD(i)] | uimm(i) << 16; return next;
    case Op::Xori: r[fA(i)] = r[fD(i)] ^ uimm(i); return next;
    case Op::Xoris: r[fA(i)] = r[fD(i)] ^ uimm(i) << 16; return next;
    case Op::AndiRc:
        r[fA(i)] = r[fD(i)] & uimm(i);
        setCr0(c, r[fA(i)]);
        return next;
    case Op::AndisRc:
        r[fA(i)] = r[fD(i)] & uimm(i) << 16;
        setCr0(c, r[fA(i)]);
        return next;
    case Op::Rlwimi: {
        const u32 m = maskMbMe(fC(i), (i >> 1) & 31);
        r[fA(i)] = (rotl(r[fD(i)], fB(i)) & m) | (r[fA(i)] & ~m);
        break;
    }
    case Op::Rlwinm: r[fA(i)] = rotl(r[fD(i)], fB(i)) & maskMbMe(fC(i), (i >> 1) & 31); break;
    case Op::Rlwnm: r[fA(i)] = rotl(r[fD(i)], r[fB(i)]) & maskMbMe(fC(i), (i >> 1) & 31); break;

    // Integer register forms; the record forms fall through to CR0 below.
    case Op::Cmp: {
        const s32 a = s32(r[fA(i)]), b = s32(r[fB(i)]);
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        return next;
    }
    case Op::Cmpl: {
        const u32 a = r[fA(i)], b = r[fB(i)];
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        return next;
    }
    case Op::Add: r[fD(i)] = r[fA(i)] + r[fB(i)]; goto recordD;
    case Op::Addc: r[fD(i)] = addCarrying(c, r[fA(i)], r[fB(i)], 0); goto recordD;
    case Op::Adde: r[fD(i)] = addCarrying(c, r[fA(i)], r[fB(i)], c.xerCa); goto recordD;
    case Op::Addme: r[fD(i)] = addCarrying(c, r[fA(i)], 0xFFFFFFFFu, c.xerCa); goto recordD;
    case Op::Addze: r[fD(i)] = addCarrying(c, r[fA(i)], 0, c.xerCa); goto recordD;
    case Op::Subf: r[fD(i)] = r[fB(i)] - r[fA(i)]; goto recordD;
    case Op::Subfc: r[fD(i)] = addCarrying(c, ~r[fA(i)], r[fB(i)], 1); goto recordD;
    case Op::Subfe: r[fD(i)] = addCarrying(c, ~r[fA(i)], r[fB(i)], c.xerCa); goto recordD;
    case Op::Subfme: r[fD(i)] = addCarrying(c, ~r[fA(i)], 0xFFFFFFFFu, c.xerCa); goto recordD;
    case Op::Subfze: r[fD(i)] = addCarrying(c, ~r[fA(i)], 0, c.xerCa); goto recordD;
    case Op::Neg: r[fD(i)] = 0u - r[fA(i)]; goto recordD;
    case Op::Mullw: r[fD(i)] = u32(s64(s32(r[fA(i)])) * s32(r[fB(i)])); goto recordD;
    case Op::Mulhw: r[fD(i)] = u32(u64(s64(s32(r[fA(i)])) * s32(r[fB(i)])) >> 32); goto recordD;
    case Op::Mulhwu: r[fD(i)] = u32((u64(r[fA(i)]) * r[fB(i)]) >> 32); goto recordD;
    case Op::Divw: r[fD(i)] = divw(r[fA(i)], r[fB(i)]); goto recordD;
    case Op::Divwu: r[fD(i)] = r[fB(i)] ? r[fA(i)] / r[fB(i)] : 0; goto recordD;
    case Op::And: r[fA(i)] = r[fD(i)] & r[fB(i)]; break;
    case Op::Andc: r[fA(i)] = r[fD(i)] & ~r[fB(i)]; break;
    case Op::Or: r[fA(i)] = r[fD(i)] | r[fB(i)]; break;
    case Op::Orc: r[fA(i)] = r[fD(i)] | ~r[fB(i)]; break;
    case Op::Nor: r[fA(i)] = ~(r[fD(i)] | r[fB(i)]); break;
    case Op::Nand: r[fA(i)] = ~(r[fD(i)] & r[fB(i)]); break;
    case Op::Xor: r[fA(i)] = r[fD(i)] ^ r[fB(i)]; break;
    case Op::Eqv: r[fA(i)] = ~(r[fD(i)] ^ r[fB(i)]); break;
    case Op::Extsb: r[fA(i)] = u32(s32(s8(r[fD(i)]))); break;
    case Op::Extsh: r[fA(i)] = u32(s32(s16(r[fD(i)]))); break;
    case Op::Cntlzw: r[fA(i)] = u32(std::countl_zero(r[fD(i)])); break;
    case Op::Slw: {
        const u32 n = r[fB(i)] & 63;
        r[fA(i)] = n & 32 ? 0 : r[fD(i)] << n;
        break;
    }
    case Op::Srw: {
        const u32 n = r[fB(i)] & 63;
        r[fA(i)] = n & 32 ? 0 : r[fD(i)] >> n;
        break;
    }
    case Op::Sraw: r[fA(i)] = sraw(c, r[fD(i)], r[fB(i)] & 63); break;
    case Op::Srawi: r[fA(i)] = sraw(c, r[fD(i)], fB(i)); break;

    // Condition and special registers.
    case Op::Mfcr: r[fD(i)] = c.getcr(); return next;
    case Op::Mtcrf: c.mtcrf((i >> 12) & 0xFF, r[fD(i)]); return next;
    case Op::Mcrxr:
        c.cr[crfD(i)] = u8(c.xerSo << 3 | c.xerOv << 2 | c.xerCa << 1);
        c.xerSo = c.xerOv = c.xerCa = 0;
        return next;
    case Op::Mfmsr: r[fD(i)] = c.msr; return next;
    case Op::Mtmsr: mtmsr(c, r[fD(i)], next); return next;
    case Op::Mfspr: {
        const u32 n = mfsprField(i);
        u32 v;
        if (n == spr::kXer)
            v = c.getxer();
        else if (n == spr::kLr)
            v = c.lr;
        else if (n == spr::kCtr)
            v = c.ctr;
        else if (n - spr::kGqr0 < 8)
            v = c.gqr[n - spr::kGqr0];
        else
            v = mfspr(c, n);
        r[fD(i)] = v;
        return next;
    }
    case Op::Mtspr: {
        const u32 n = mfsprField(i);
        const u32 v = r[fD(i)];
        if (n == spr::kXer)
            c.setxer(v);
        else if (n == spr::kLr)
            c.lr = v;
        else if (n == spr::kCtr)
            c.ctr = v;
        else if (n - spr::kGqr0 < 8)
            c.gqr[n - spr::kGqr0] = v;
        else
            mtspr(c, n, v);
        return next;
    }
    case Op::Mftb: r[fD(i)] = mftb(c, mfsprField(i)); return next;
    case Op::Mfsr: r[fD(i)] = mfsr(c, fA(i) & 15); return next;
    case Op::Mfsrin: r[fD(i)] = mfsr(c, r[fB(i)] >> 28); return next;
    case Op::Mtsr: mtsr(c, fA(i) & 15, r[fD(i)]); return next;
    case Op::Mtsrin: mtsr(c, r[fB(i)] >> 28, r[fD(i)]); return next;

    // Loads and stores.
    case Op::Lbz: r[fD(i)] = ld8(eaD(c, i)); return next;
    case Op::Lbzx: r[fD(i)] = ld8(eaX(c, i)); return next;
    case Op::Lhz: r[fD(i)] = ld16(eaD(c, i)); return next;
    case Op::Lhzx: r[fD(i)] = ld16(eaX(c, i)); return next;
    case Op::Lha: r[fD(i)] = ld16s(eaD(c, i)); return next;
    case Op::Lhax: r[fD(i)] = ld16s(eaX(c, i)); return next;
    case Op::Lwz: r[fD(i)] = ld32(eaD(c, i)); return next;
    case Op::Lwzx: r[fD(i)] = ld32(eaX(c, i)); return next;
    case Op::Lbzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld8(a); r[fA(i)] = a; return next; }
    case Op::Lbzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld8(a); r[fA(i)] = a; return next; }
    case Op::Lhzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld16(a); r[fA(i)] = a; return next; }
    case Op::Lhzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld16(a); r[fA(i)] = a; return next; }
    case Op::Lhau: { const u32 a = eaDu(c, i); r[fD(i)] = ld16s(a); r[fA(i)] = a; return next; }
    case Op::Lhaux: { const u32 a = eaXu(c, i); r[fD(i)] = ld16s(a); r[fA(i)] = a; return next; }
    case Op::Lwzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld32(a); r[fA(i)] = a; return next; }
    case Op::Lwzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld32(a); r[fA(i)] = a; return next; }
    case Op::Stb: st8(eaD(c, i), r[fD(i)]); return next;
    case Op::Stbx: st8(eaX(c, i), r[fD(i)]); return next;
    case Op::Sth: st16(eaD(c, i), r[fD(i)]); return next;
    case Op::Sthx: st16(eaX(c, i), r[fD(i)]); return next;
    case Op::Stw: st32(eaD(c, i), r[fD(i)]); return next;
    case Op::Stwx: st32(eaX(c, i), r[fD(i)]); return next;
    case Op::Stbu: { const u32 a = eaDu(c, i); st8(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Stbux: { const u32 a = eaXu(c, i); st8(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Sthu: { const u32 a = eaDu(c, i); st16(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Sthux: { const u32 a = eaXu(c, i); st16(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Stwu: { const u32 a = eaDu(c, i); st32(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Stwux: { const u32 a = eaXu(c, i); st32(a, r[fD(i)]); r[fA(i)] = a; return next; }
    case Op::Lhbrx: r[fD(i)] = rd16r(eaX(c, i)); return next;
    case Op::Lwbrx: r[fD(i)] = rd32r(eaX(c, i)); return next;
    case Op::Sthbrx: wr16r(eaX(c, i), r[fD(i)]); return next;
    case Op::Stwbrx: wr32r(eaX(c, i), r[fD(i)]); return next;
    case Op::Lmw: {
        u32 a = eaD(c, i);
        for (u32 n = fD(i); n < 32; ++n, a += 4)
            r[n] = ld32(a);
        return next;
    }
    case Op::Stmw: {
        u32 a = eaD(c, i);
        for (u32 n = fD(i); n < 32; ++n, a += 4)
            st32(a, r[n]);
        return next;
    }
    case Op::Lswi: lswi(c, fD(i), baseOrZero(c, i), fB(i) ? fB(i) : 32); return next;
    case Op::Lswx: lswi(c, fD(i), eaX(c, i), c.xerCount); return next;
    case Op::Stswi: stswi(c, fD(i), baseOrZero(c, i), fB(i) ? fB(i) : 32); return next;
    case Op::Stswx: stswi(c, fD(i), eaX(c, i), c.xerCount); return next;
    case Op::Lwarx: {
        const u32 a = eaX(c, i);
        c.reserve = a;
        r[fD(i)] = ld32(a);
        return next;
    }
    case Op::StwcxRc:
        st32(eaX(c, i), r[fD(i)]);
        c.cr[0] = u8(2 | c.xerSo);
        return next;
    case Op::Dcbz: dcbz(c, eaX(c, i)); return next;
    case Op::Dcbi: dcbi(c, eaX(c, i)); return next;
    case Op::Icbi: icbi(c, eaX(c, i)); return next;
    case Op::DcbzL: dcbzl(c, eaX(c, i)); return next;
    case Op::Dcbst:
    case Op::Dcbf:
    case Op::Dcbt:
    case Op::Dcbtst:
    case Op::Sync:
    case Op::Eieio:
    case Op::Tlbsync: return next;
    case Op::Tlbie: tlbie(c, r[fB(i)]); return next;

    // Floating point, double precision (ps0 only).
    case Op::Fadd: f0[fD(i)] = f0[fA(i)] + f0[fB(i)]; goto recordF;
    case Op::Fsub: f0[fD(i)] = f0[fA(i)] - f0[fB(i)]; goto recordF;
    case Op::Fmul: f0[fD(i)] = f0[fA(i)] * f0[fC(i)]; goto recordF;
    case Op::Fdiv: f0[fD(i)] = f0[fA(i)] / f0[fB(i)]; goto recordF;
    case Op::Fsqrt: f0[fD(i)] = std::sqrt(f0[fB(i)]); goto recordF;
    case Op::Fmadd: f0[fD(i)] = std::fma(f0[fA(i)], f0[fC(i)], f0[fB(i)]); goto recordF;
    case Op::Fmsub: f0[fD(i)] = std::fma(f0[fA(i)], f0[fC(i)], -f0[fB(i)]); goto recordF;
    case Op::Fnmadd: f0[fD(i)] = negated(std::fma(f0[fA(i)], f0[fC(i)], f0[fB(i)])); goto recordF;
    case Op::Fnmsub: f0[fD(i)] = negated(std::fma(f0[fA(i)], f0[fC(i)], -f0[fB(i)])); goto recordF;
    case Op::Fsel: f0[fD(i)] = f0[fA(i)] >= 0.0 ? f0[fC(i)] : f0[fB(i)]; goto recordF;
    case Op::Frsqrte: f0[fD(i)] = frsqrte(f0[fB(i)]); goto recordF;

    // Single precision: rounded to single into both halves.
    case Op::Fadds: setSingles(c, fD(i), f0[fA(i)] + f0[fB(i)]); goto recordF;
    case Op::Fsubs: setSingles(c, fD(i), f0[fA(i)] - f0[fB(i)]); goto recordF;
    case Op::Fmuls: setSingles(c, fD(i), f0[fA(i)] * f0[fC(i)]); goto recordF;
    case Op::Fdivs: setSingles(c, fD(i), f0[fA(i)] / f0[fB(i)]); goto recordF;
    case Op::Fsqrts: setSingles(c, fD(i), std::sqrt(f0[fB(i)])); goto recordF;
    case Op::Fmadds: setSingles(c, fD(i), std::fma(f0[fA(i)], f0[fC(i)], f0[fB(i)])); goto recordF;
    case Op::Fmsubs: setSingles(c, fD(i), std::fma(f0[fA(i)], f0[fC(i)], -f0[fB(i)])); goto recordF;
    case Op::Fnmadds: f0[fD(i)] = f1[fD(i)] = negated(single(std::fma(f0[fA(i)], f0[fC(i)], f0[fB(i)]))); goto recordF;
    case Op::Fnmsubs: f0[fD(i)] = f1[fD(i)] = negated(single(std::fma(f0[fA(i)], f0[fC(i)], -f0[fB(i)]))); goto recordF;
    case Op::Fres: f0[fD(i)] = f1[fD(i)] = fres(f0[fB(i)]); goto recordF;

    case Op::Fmr: f0[fD(i)] = f0[fB(i)]; goto recordF;
    case Op::Fneg: f0[fD(i)] = flipSign(f0[fB(i)]); goto recordF;
    case Op::Fabs: f0[fD(i)] = withSign(f0[fB(i)], false); goto recordF;
    case Op::Fnabs: f0[fD(i)] = withSign(f0[fB(i)], true); goto recordF;
    case Op::Frsp: setSingles(c, fD(i), f0[fB(i)]); goto recordF;
    case Op::Fctiw:
    case Op::Fctiwz:
        f0[fD(i)] = fromBits(0xFFF8000000000000ull | u32(fctiw(c, f0[fB(i)], decode(i) == Op::Fctiwz)));
        goto recordF;
    case Op::Fcmpu:
    case Op::Fcmpo: fcompare(c, crfD(i), f0[fA(i)], f0[fB(i)]); return next;
    case Op::Mffs: f0[fD(i)] = fromBits(0xFFF8000000000000ull | c.fpscr); goto recordF;
    case Op::Mtfsf: {
        const u32 fm = (i >> 17) & 0xFF;
        u32 mask = 0;
        for (u32 k = 0; k < 8; ++k)
            if (fm & (0x80u >> k))
                mask |= 0xF0000000u >> (4 * k);
        c.fpscr = (c.fpscr & ~mask) | (u32(bitsOf(f0[fB(i)])) & mask);
        goto recordF;
    }
    case Op::Mtfsfi: {
        const u32 shift = 28 - 4 * crfD(i);
        c.fpscr = (c.fpscr & ~(0xFu << shift)) | ((i >> 12) & 0xF) << shift;
        goto recordF;
    }
    case Op::Mtfsb0: c.fpscr &= ~(0x80000000u >> fD(i)); goto recordF;
    case Op::Mtfsb1: c.fpscr |= 0x80000000u >> fD(i); goto recordF;
    case Op::Mcrfs: c.cr[crfD(i)] = u8((c.fpscr >> (28 - 4 * crfS(i))) & 0xF); return next;

    case Op::Lfs: f0[fD(i)] = f1[fD(i)] = s2d(ld32(eaD(c, i))); return next;
    case Op::Lfsx: f0[fD(i)] = f1[fD(i)] = s2d(ld32(eaX(c, i))); return next;
    case Op::Lfsu: { const u32 a = eaDu(c, i); f0[fD(i)] = f1[fD(i)] = s2d(ld32(a)); r[fA(i)] = a; return next; }
    case Op::Lfsux: { const u32 a = eaXu(c, i); f0[fD(i)] = f1[fD(i)] = s2d(ld32(a)); r[fA(i)] = a; return next; }
    case Op::Lfd: f0[fD(i)] = fromBits(ld64(eaD(c, i))); return next;
    case Op::Lfdx: f0[fD(i)] = fromBits(ld64(eaX(c, i))); return next;
    case Op::Lfdu: { const u32 a = eaDu(c, i); f0[fD(i)] = fromBits(ld64(a)); r[fA(i)] = a; return next; }
    case Op::Lfdux: { const u32 a = eaXu(c, i); f0[fD(i)] = fromBits(ld64(a)); r[fA(i)] = a; return next; }
    case Op::Stfs: st32(eaD(c, i), d2s(f0[fD(i)])); return next;
    case Op::Stfsx: st32(eaX(c, i), d2s(f0[fD(i)])); return next;
    case Op::Stfsu: { const u32 a = eaDu(c, i); st32(a, d2s(f0[fD(i)])); r[fA(i)] = a; return next; }
    case Op::Stfsux: { const u32 a = eaXu(c, i); st32(a, d2s(f0[fD(i)])); r[fA(i)] = a; return next; }
    case Op::Stfd: st64(eaD(c, i), bitsOf(f0[fD(i)])); return next;
    case Op::Stfdx: st64(eaX(c, i), bitsOf(f0[fD(i)])); return next;
    case Op::Stfdu: { const u32 a = eaDu(c, i); st64(a, bitsOf(f0[fD(i)])); r[fA(i)] = a; return next; }
    case Op::Stfdux: { const u32 a = eaXu(c, i); st64(a, bitsOf(f0[fD(i)])); r[fA(i)] = a; return next; }
    case Op::Stfiwx: st32(eaX(c, i), u32(bitsOf(f0[fD(i)]))); return next;

    // Paired singles: each half on its own, rounded to single.
    case Op::PsAdd: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = f0[a] + f0[b], x1 = f1[a] + f1[b];
        f0[d] = single(x0);
        f1[d] = single(x1);
        goto recordF;
    }
    case Op::PsSub: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = f0[a] - f0[b], x1 = f1[a] - f1[b];
        f0[d] = single(x0);
        f1[d] = single(x1);
        goto recordF;
    }
    case Op::PsMul: {
        const u32 a = fA(i), cc = fC(i), d = fD(i);
        const double x0 = f0[a] * f0[cc], x1 = f1[a] * f1[cc];
        f0[d] = single(x0);
        f1[d] = single(x1);
        goto recordF;
    }
    case Op::PsDiv: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = f0[a] / f0[b], x1 = f1[a] / f1[b];
        f0[d] = single(x0);
        f1[d] = single(x1);
        goto recordF;
    }
    case Op::PsMadd:
    case Op::PsMsub:
    case Op::PsNmadd:
    case Op::PsNmsub:
    case Op::PsMadds0:
    case Op::PsMadds1: {
        const Op op = decode(i);
        const u32 a = fA(i), b = fB(i), cc = fC(i), d = fD(i);
        const bool sub = op == Op::PsMsub || op == Op::PsNmsub;
        const double c0 = op == Op::PsMadds1 ? f1[cc] : f0[cc];
        const double c1 = op == Op::PsMadds0 ? f0[cc] : f1[cc];
        double x0 = single(std::fma(f0[a], c0, sub ? -f0[b] : f0[b]));
        double x1 = single(std::fma(f1[a], c1, sub ? -f1[b] : f1[b]));
        if (op == Op::PsNmadd || op == Op::PsNmsub) {
            x0 = negated(x0);
            x1 = negated(x1);
        }
        f0[d] = x0;
        f1[d] = x1;
        goto recordF;
    }
    case Op::PsMuls0:
    case Op::PsMuls1: {
        const u32 a = fA(i), cc = fC(i), d = fD(i);
        const double m = decode(i) == Op::PsMuls0 ? f0[cc] : f1[cc];
        const double x0 = f0[a] * m, x1 = f1[a] * m;
        f0[d] = single(x0);
        f1[d] = single(x1);
        goto recordF;
    }
    case Op::PsSum0: {
        const double x0 = single(f0[fA(i)] + f1[fB(i)]);
        f1[fD(i)] = f1[fC(i)];
        f0[fD(i)] = x0;
        goto recordF;
    }
    case Op::PsSum1: {
        const double x1 = single(f0[fA(i)] + f1[fB(i)]);
        f0[fD(i)] = f0[fC(i)];
        f1[fD(i)] = x1;
        goto recordF;
    }
    case Op::PsRes: {
        const u32 b = fB(i);
        const double x0 = fres(f0[b]), x1 = fres(f1[b]);
        f0[fD(i)] = x0;
        f1[fD(i)] = x1;
        goto recordF;
    }
    case Op::PsRsqrte: {
        const u32 b = fB(i);
        const double x0 = single(frsqrte(f0[b])), x1 = single(frsqrte(f1[b]));
        f0[fD(i)] = x0;
        f1[fD(i)] = x1;
        goto recordF;
    }
    case Op::PsSel: {
        const u32 a = fA(i), b = fB(i), cc = fC(i), d = fD(i);
        const double x0 = f0[a] >= 0.0 ? f0[cc] : f0[b];
        const double x1 = f1[a] >= 0.0 ? f1[cc] : f1[b];
        f0[d] = x0;
        f1[d] = x1;
        goto recordF;
    }
    case Op::PsMr: f0[fD(i)] = f0[fB(i)]; f1[fD(i)] = f1[fB(i)]; goto recordF;
    case Op::PsNeg: f0[fD(i)] = flipSign(f0[fB(i)]); f1[fD(i)] = flipSign(f1[fB(i)]); goto recordF;
    case Op::PsAbs:
        f0[fD(i)] = withSign(f0[fB(i)], false);
        f1[fD(i)] = withSign(f1[fB(i)], false);
        goto recordF;
    case Op::PsNabs:
        f0[fD(i)] = withSign(f0[fB(i)], true);
        f1[fD(i)] = withSign(f1[fB(i)], true);
        goto recordF;
    case Op::PsMerge00: { const double x0 = f0[fA(i)], x1 = f0[fB(i)]; f0[fD(i)] = x0; f1[fD(i)] = x1; goto recordF; }
    case Op::PsMerge01: { const double x0 = f0[fA(i)], x1 = f1[fB(i)]; f0[fD(i)] = x0; f1[fD(i)] = x1; goto recordF; }
    case Op::PsMerge10: { const double x0 = f1[fA(i)], x1 = f0[fB(i)]; f0[fD(i)] = x0; f1[fD(i)] = x1; goto recordF; }
    case Op::PsMerge11: { const double x0 = f1[fA(i)], x1 = f1[fB(i)]; f0[fD(i)] = x0; f1[fD(i)] = x1; goto recordF; }
    case Op::PsCmpu0:
    case Op::PsCmpo0: fcompare(c, crfD(i), f0[fA(i)], f0[fB(i)]); return next;
    case Op::PsCmpu1:
    case Op::PsCmpo1: fcompare(c, crfD(i), f1[fA(i)], f1[fB(i)]); return next;
    case Op::PsqL: psqLoadQ(c, fD(i), eaQ(c, i), i & 0x8000, c.gqr[(i >> 12) & 7]); return next;
    case Op::PsqLu: {
        const u32 a = eaQu(c, i);
        psqLoadQ(c, fD(i), a, i & 0x8000, c.gqr[(i >> 12) & 7]);
        r[fA(i)] = a;
        return next;
    }
    case Op::PsqSt: psqStoreQ(c, fD(i), eaQ(c, i), i & 0x8000, c.gqr[(i >> 12) & 7]); return next;
    case Op::PsqStu: {
        const u32 a = eaQu(c, i);
        psqStoreQ(c, fD(i), a, i & 0x8000, c.gqr[(i >> 12) & 7]);
        r[fA(i)] = a;
        return next;
    }
    case Op::PsqLx: psqLoadQ(c, fD(i), eaX(c, i), i & 0x400, c.gqr[(i >> 7) & 7]); return next;
    case Op::PsqLux: {
        const u32 a = eaXu(c, i);
        psqLoadQ(c, fD(i), a, i & 0x400, c.gqr[(i >> 7) & 7]);
        r[fA(i)] = a;
        return next;
    }
    case Op::PsqStx: psqStoreQ(c, fD(i), eaX(c, i), i & 0x400, c.gqr[(i >> 7) & 7]); return next;
    case Op::PsqStux: {
        const u32 a = eaXu(c, i);
        psqStoreQ(c, fD(i), a, i & 0x400, c.gqr[(i >> 7) & 7]);
        r[fA(i)] = a;
        return next;
    }
    case Op::Count: illegal(c, pc, i);
    }
    // Logical, shift and rotate forms with rA as the target.
    if (rc(i))
        setCr0(c, r[fA(i)]);
    return next;
recordD:
    if (rc(i))
        setCr0(c, r[fD(i)]);
    return next;
recordF:
    if (rc(i))
        setCr1(c);
    return next;
}

[[gnu::hot]] void run(Ctx& ctx, u32 pc)
{
    pc &= ~3u;
    for (u32 count = 0;; ++count) {
        if ((count & 1023) == 0 && g_irqPending.load(std::memory_order_relaxed)) [[unlikely]]
            safepoint(ctx, pc);
        const u32 insn = access::load<4>(pc);
        pc = execute(ctx, pc, insn);
        if (pc == kInterpReturn)
            return;
    }
}

}  // namespace

bool trapCond(u32 to, u32 a, u32 b)
{
    return ((to & 0x10) && s32(a) < s32(b)) || ((to & 0x08) && s32(a) > s32(b)) || ((to & 0x04) && a == b) ||
           ((to & 0x02) && a < b) || ((to & 0x01) && a > b);
}

u32 interpStep(Ctx& ctx, u32 pc, u32 insn) { return execute(ctx, pc, insn); }

void interpret(Ctx& ctx, u32 addr)
{
    static bool logged = false;
    static const bool interpLog = envFlag("QX_INTERP_LOG");
    if (!logged || interpLog) {
        logged = true;
        logf("interp", "interpreting code at %08X (no recompiled function; lr %08X)", addr, ctx.lr);
    }
    interpretFunction(ctx, addr);
}

void interpretFunction(Ctx& ctx, u32 addr)
{
    ++g_interpCalls;
    run(ctx, addr);
}

void addGuestCode(u32 addr, u32 size)
{
    if (size)
        s_code.emplace_back(addr, addr + size);
}

void clearGuestCode()
{
    s_code.clear();
    s_allCode = false;
}

bool guestCodeAt(u32 addr)
{
    if (s_allCode)
        return true;
    return std::any_of(s_code.begin(), s_code.end(), [addr](const auto& r) { return addr >= r.first && addr < r.second; });
}

bool guestCodeLoaded() { return s_allCode || !s_code.empty(); }
void setGuestCodeLoaded(bool loaded) { s_allCode = loaded; }

}  // namespace rt
