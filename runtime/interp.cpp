// The PowerPC interpreter: decodes every instruction anew and executes it on
// the guest context through the same access rule as recompiled code.
#include "runtime/fpconv.h"
#include "runtime/interp.h"

#include <algorithm>
#include <array>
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

// Executes guest PowerPC code inside the host program. interpretFunction counts each entry and
// starts run, which alternates between execute<false>, a threaded loop over directly fetched code,
// and stepOutside, which feeds single instructions to execute<true>. Both hand back the next pc,
// or kInterpReturn to end the run. Guest calls nest on the host stack through call, so a guest
// return unwinds one host call. Registers and flags live in the Ctx passed along, while the guest
// code ranges at the bottom are separate bookkeeping that the loop does not consult.
u64 g_interpCalls = 0;

namespace {

using ppc::Op;
using ppc::decode;

// While this is set, guestCodeAt accepts every address and the ranges in s_code do not matter.
bool s_allCode = false;
std::vector<std::pair<u32, u32>> s_code;  // [start, end) ranges

// Instruction fields.
inline u32 fD(u32 i) { return (i >> 21) & 31; }
inline u32 fA(u32 i) { return (i >> 16) & 31; }
inline u32 fB(u32 i) { return (i >> 11) & 31; }
inline u32 fC(u32 i) { return (i >> 6) & 31; }
// Sign-extended to 32 bits, so a plain unsigned add also subtracts: 0xFFFF becomes 0xFFFFFFFF,
// which is -1 modulo 2^32.
inline u32 simm(u32 i) { return u32(s32(s16(i))); }
inline u32 uimm(u32 i) { return i & 0xFFFF; }
inline bool rc(u32 i) { return i & 1; }
inline u32 crfD(u32 i) { return (i >> 23) & 7; }
inline u32 crfS(u32 i) { return (i >> 18) & 7; }

// The count is masked here because rlwnm passes a whole register as its count.
inline u32 rotl(u32 v, u32 n) { return std::rotl(v, int(n & 31)); }

// Bit 0 is the most significant. With mb <= me the mask is one run, so 24 and 31 give 0x000000FF;
// with mb > me it wraps round the word, so 31 and 0 give 0x80000001.
constexpr u32 maskMbMe(u32 mb, u32 me)
{
    const u32 hi = 0xFFFFFFFFu >> mb;
    const u32 lo = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? hi & lo : hi | lo;
}

// The rotate masks by MB and ME, which sit side by side in the word.
constexpr auto kRotateMasks = [] {
    std::array<u32, 1024> t{};
    // k has MB in its upper five bits and ME in its lower five, the same layout as bits 1 to 10 of
    // the instruction, so rotateMask can index the table without separating the fields.
    for (u32 k = 0; k < 1024; ++k)
        t[k] = maskMbMe(k >> 5, k & 31);
    return t;
}();
inline u32 rotateMask(u32 i) { return kRotateMasks[(i >> 1) & 0x3FF]; }

// One CR field holds LT = 8, GT = 4, EQ = 2 and SO = 1. The first three exclude each other, and so
// must be 0 or 1 since it is ORed in as it is.
inline u8 cmpField(bool lt, bool gt, u32 so) { return u8((lt ? 8 : gt ? 4 : 2) | so); }

// The result is compared with 0 as a signed number even after logical operations, so 0x80000000
// sets LT.
inline void setCr0(Ctx& c, u32 v) { c.cr[0] = cmpField(s32(v) < 0, s32(v) > 0, c.xerSo); }

inline void setCr1(Ctx& c) { c.cr[1] = u8(c.fpscr >> 28); }

// CR bits count from the most significant: n = 6 lies in cr[1] at shift 1, which is that field's
// EQ bit.
inline u32 crBit(const Ctx& c, u32 n) { return (c.cr[n >> 2] >> (3 - (n & 3))) & 1; }

inline void setCrBit(Ctx& c, u32 n, u32 v)
{
    const u8 bit = u8(8 >> (n & 3));
    c.cr[n >> 2] = u8(v ? c.cr[n >> 2] | bit : c.cr[n >> 2] & ~bit);
}

// The carry is bit 32 of a 64-bit sum. Subtraction uses the same path as ~a + b + 1: for 5 - 3,
// 0xFFFFFFFC + 5 + 1 gives 2 with carry 1, where a carry of 1 means no borrow.
inline u32 addCarrying(Ctx& c, u32 a, u32 b, u32 carry)
{
    const u64 sum = u64(a) + b + carry;
    c.xerCa = u32(sum >> 32);
    return u32(sum);
}

// The trip through float rounds to single precision; the value is kept as a double because the
// register halves are doubles.
inline double single(double x) { return double(float(x)); }

inline double negated(double x) { return negateUnlessNan(x); }

inline double withSign(double x, bool negative)
{
    const u64 b = std::bit_cast<u64>(x) & ~0x8000000000000000ull;
    return std::bit_cast<double>(negative ? b | 0x8000000000000000ull : b);
}

inline double fromBits(u64 b) { return std::bit_cast<double>(b); }
inline u64 bitsOf(double d) { return std::bit_cast<u64>(d); }

// A NaN makes all three comparisons false and leaves 1, the unordered bit.
inline u32 fcmpValue(double a, double b) { return a < b ? 8 : a > b ? 4 : a == b ? 2 : 1; }

inline void fcompare(Ctx& c, u32 field, double a, double b)
{
    const u32 v = fcmpValue(a, b);
    c.cr[field] = u8(v);
    // The same four bits also go into bits 12 to 15 of FPSCR, replacing the previous comparison
    // and nothing else.
    c.fpscr = (c.fpscr & ~0xF000u) | v << 12;
}

inline void setSingles(Ctx& c, u32 d, double v) { c.ps0[d] = c.ps1[d] = single(v); }

inline u32 divw(u32 a, u32 b)
{
    // Both cases are undefined for the host's signed division and can stop the process, so they
    // get fixed results from the sign of the dividend: 7 / 0 gives 0, and 0x80000000 / -1 gives
    // 0xFFFFFFFF.
    if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu))
        return s32(a) < 0 ? 0xFFFFFFFFu : 0;
    return u32(s32(a) / s32(b));
}

inline u32 sraw(Ctx& c, u32 v, u32 n)
{
    // n runs from 0 to 63. From 32 up only copies of the sign remain, and a negative value has
    // certainly lost a 1 bit, so the carry equals the sign.
    if (n & 32) {
        c.xerCa = v >> 31;
        return u32(s32(v) >> 31);
    }
    // The carry means that a negative value lost 1 bits: -5 shifted by 1 gives -3 with carry 1.
    // The test of n comes first because a shift by 32 - 0 would be undefined.
    c.xerCa = (s32(v) < 0 && n && (v << (32 - n))) ? 1 : 0;
    return u32(s32(v) >> n);
}

// In these forms an rA field of 0 stands for the value 0, not for the contents of r0.
inline u32 baseOrZero(const Ctx& c, u32 i) { return __builtin_expect(fA(i) != 0, 1) ? c.gpr[fA(i)] : 0; }
inline u32 eaD(const Ctx& c, u32 i) { return baseOrZero(c, i) + simm(i); }
inline u32 eaX(const Ctx& c, u32 i) { return baseOrZero(c, i) + c.gpr[fB(i)]; }
// The update forms write the address back to rA, so here the field names a real register, without
// the zero case.
inline u32 eaDu(const Ctx& c, u32 i) { return c.gpr[fA(i)] + simm(i); }
inline u32 eaXu(const Ctx& c, u32 i) { return c.gpr[fA(i)] + c.gpr[fB(i)]; }
// psq_l/psq_st: a 12-bit displacement.
inline u32 eaQ(const Ctx& c, u32 i) { return baseOrZero(c, i) + u32(s32(i << 20) >> 20); }
// Shifting left and then right by 20 sign-extends the low 12 bits and drops the fields above them:
// 0xFFF becomes -1.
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
    // Guest memory is big-endian, so the upper word goes to the lower address, matching ld64.
    access::store<4>(a, u32(v >> 32));
    access::store<4>(a + 4, u32(v));
}

// The condition without branches: a guest branch's outcome is the host's
// to predict once, at the branch itself.
inline bool branchTaken(Ctx& c, u32 bo, u32 bi, bool useCtr)
{
    // BO bit 16 ignores the condition, and BO bit 8 is the value the CR bit must have. BO = 12
    // branches when the bit is 1, BO = 4 when it is 0, and BO = 20 in either case.
    u32 taken = (bo >> 4) | (~(crBit(c, bi) ^ (bo >> 3)) & 1);
    // Without BO bit 4, CTR drops by one whether or not the condition held, so the decrement
    // cannot be skipped when taken is already 0. BO bit 2 chooses branching at zero instead of at
    // nonzero: BO = 16 with CTR = 1 falls through.
    if (useCtr && !(bo & 4))
        taken &= u32(--c.ctr != 0) ^ ((bo >> 1) & 1);
    return taken & 1;
}

// Whether the word at a can be fetched straight through the base: not in
// the window or the hardware range, which take the full access rule.
inline bool fetchesDirect(u32 a) { return access::isDirect(a) && !access::isIo(a); }
// The cached view of main memory, where nearly all jumps land: one compare.
inline bool inMainMemory(u32 a) { return a - 0x80000000u < kMem1Size; }

// The instruction stores the two five-bit halves of the register number swapped, so the upper
// field supplies the low half.
inline u32 mfsprField(u32 i) { return ((i >> 16) & 0x1F) | ((i >> 6) & 0x3E0); }

// How interpreted code calls: the recompiled function when there is one (or
// what stands in for it), else a nested interpretation.
void call(Ctx& ctx, u32 target)
{
    // Targets come straight from LR or CTR, whose two low bits are not part of an instruction
    // address.
    target &= ~3u;
    if (GuestFn fn = lookupFn(target)) {
        fn(ctx);
        return;
    }
    const int index = funcIndex(target);
    // A flagged function is offered to fnEntry first; a true result means the call has been dealt
    // with, and false falls through to interpretation.
    if (index >= 0 && g_fnFlags[index] && fnEntry(ctx, target, u32(index)))
        return;
    interpretFunction(ctx, target);
}

// Executes from pc, which fetches directly, until the function returns
// (kInterpReturn) or a jump leaves for code that does not (the jump's
// target); with Step, only the instruction insn as if fetched at pc,
// returning the next pc or kInterpReturn. Each handler ends in its own copy
// of the fetch and dispatch, so the host predicts each guest instruction's
// successor separately (interp_bench: about 1.5 times the speed of one
// shared switch).
template <bool Step>
[[gnu::hot]] u32 execute(Ctx& c, u32 pc, u32 i)
{
    // The order must follow the Op enumeration, since decoded values index this table directly.
    // After the handlers come op_Count, stepDone and the five groups. The static_assert below
    // checks the number of entries but cannot notice two that are swapped.
    static const void* const kTargets[] = {
        &&op_Illegal, &&op_B, &&op_Bc, &&op_Bclr, &&op_Bcctr, &&op_Sc, &&op_Tw, &&op_Twi, &&op_Rfi, &&op_Isync,
        &&op_Mcrf, &&op_Crand, &&op_Crandc, &&op_Creqv, &&op_Crnand, &&op_Crnor, &&op_Cror, &&op_Crorc, &&op_Crxor,
        &&op_Addi, &&op_Addis, &&op_Addic, &&op_AddicRc, &&op_Subfic, &&op_Mulli, &&op_Cmpi, &&op_Cmpli, &&op_Ori,
        &&op_Oris, &&op_Xori, &&op_Xoris, &&op_AndiRc, &&op_AndisRc, &&op_Rlwimi, &&op_Rlwinm, &&op_Rlwnm, &&op_Cmp,
        &&op_Cmpl, &&op_Add, &&op_Addc, &&op_Adde, &&op_Addme, &&op_Addze, &&op_Subf, &&op_Subfc, &&op_Subfe,
        &&op_Subfme, &&op_Subfze, &&op_Neg, &&op_Mullw, &&op_Mulhw, &&op_Mulhwu, &&op_Divw, &&op_Divwu, &&op_And,
        &&op_Andc, &&op_Or, &&op_Orc, &&op_Nor, &&op_Nand, &&op_Xor, &&op_Eqv, &&op_Extsb, &&op_Extsh, &&op_Cntlzw,
        &&op_Slw, &&op_Srw, &&op_Sraw, &&op_Srawi, &&op_Mfcr, &&op_Mtcrf, &&op_Mcrxr, &&op_Mfmsr, &&op_Mtmsr,
        &&op_Mfspr, &&op_Mtspr, &&op_Mftb, &&op_Mfsr, &&op_Mfsrin, &&op_Mtsr, &&op_Mtsrin, &&op_Lbz, &&op_Lbzu,
        &&op_Lbzx, &&op_Lbzux, &&op_Lhz, &&op_Lhzu, &&op_Lhzx, &&op_Lhzux, &&op_Lha, &&op_Lhau, &&op_Lhax,
        &&op_Lhaux, &&op_Lwz, &&op_Lwzu, &&op_Lwzx, &&op_Lwzux, &&op_Stb, &&op_Stbu, &&op_Stbx, &&op_Stbux,
        &&op_Sth, &&op_Sthu, &&op_Sthx, &&op_Sthux, &&op_Stw, &&op_Stwu, &&op_Stwx, &&op_Stwux, &&op_Lhbrx,
        &&op_Lwbrx, &&op_Sthbrx, &&op_Stwbrx, &&op_Lmw, &&op_Stmw, &&op_Lswi, &&op_Lswx, &&op_Stswi, &&op_Stswx,
        &&op_Lwarx, &&op_StwcxRc, &&op_Dcbz, &&op_Dcbi, &&op_Icbi, &&op_DcbzL, &&op_Dcbst, &&op_Dcbf, &&op_Dcbt,
        &&op_Dcbtst, &&op_Sync, &&op_Eieio, &&op_Tlbsync, &&op_Tlbie, &&op_Fadd, &&op_Fsub, &&op_Fmul, &&op_Fdiv,
        &&op_Fsqrt, &&op_Fmadd, &&op_Fmsub, &&op_Fnmadd, &&op_Fnmsub, &&op_Fsel, &&op_Frsqrte, &&op_Fadds,
        &&op_Fsubs, &&op_Fmuls, &&op_Fdivs, &&op_Fsqrts, &&op_Fmadds, &&op_Fmsubs, &&op_Fnmadds, &&op_Fnmsubs,
        &&op_Fres, &&op_Fmr, &&op_Fneg, &&op_Fabs, &&op_Fnabs, &&op_Frsp, &&op_Fctiw, &&op_Fctiwz, &&op_Fcmpu,
        &&op_Fcmpo, &&op_Mffs, &&op_Mtfsf, &&op_Mtfsfi, &&op_Mtfsb0, &&op_Mtfsb1, &&op_Mcrfs, &&op_Lfs, &&op_Lfsu,
        &&op_Lfsx, &&op_Lfsux, &&op_Lfd, &&op_Lfdu, &&op_Lfdx, &&op_Lfdux, &&op_Stfs, &&op_Stfsu, &&op_Stfsx,
        &&op_Stfsux, &&op_Stfd, &&op_Stfdu, &&op_Stfdx, &&op_Stfdux, &&op_Stfiwx, &&op_PsAdd, &&op_PsSub,
        &&op_PsMul, &&op_PsDiv, &&op_PsMadd, &&op_PsMsub, &&op_PsNmadd, &&op_PsNmsub, &&op_PsMuls0, &&op_PsMuls1,
        &&op_PsMadds0, &&op_PsMadds1, &&op_PsSum0, &&op_PsSum1, &&op_PsRes, &&op_PsRsqrte, &&op_PsSel, &&op_PsMr,
        &&op_PsNeg, &&op_PsAbs, &&op_PsNabs, &&op_PsMerge00, &&op_PsMerge01, &&op_PsMerge10, &&op_PsMerge11,
        &&op_PsCmpu0, &&op_PsCmpo0, &&op_PsCmpu1, &&op_PsCmpo1, &&op_PsqL, &&op_PsqLu, &&op_PsqSt, &&op_PsqStu,
        &&op_PsqLx, &&op_PsqLux, &&op_PsqStx, &&op_PsqStux, &&op_Count, &&stepDone, &&group0, &&group1, &&group2,
        &&group3, &&group4
    };
    // op_Count sits at index Op::Count and stepDone one after it, so group0 begins two past
    // Op::Count.
    constexpr size_t kGroupTargets = size_t(Op::Count) + 2;
    // The first dispatch goes by the primary opcode straight to a handler, or
    // to its group's second table: one load fewer on the way to most handlers.
    static const std::array<const void*, 64> kPrimary = [] {
        std::array<const void*, 64> t{};
        for (size_t p = 0; p < 64; ++p) {
            // Bit 15 of an entry marks a primary opcode shared by a group, with the group number
            // in the low three bits; otherwise the entry is the Op itself.
            const u16 e = ppc::g_decode.primary[p];
            t[p] = kTargets[(e & 0x8000) ? kGroupTargets + (e & 7) : e];
        }
        return t;
    }();
    static_assert(std::size(kTargets) == size_t(Op::Count) + 7, "one handler per instruction");
    // The integer instructions whose record form has a handler of its own.
    static const std::pair<Op, const void*> kRecordForms[] = {
        {Op::Add, &&op_AddRc},
        {Op::Addc, &&op_AddcRc},
        {Op::Adde, &&op_AddeRc},
        {Op::Addme, &&op_AddmeRc},
        {Op::Addze, &&op_AddzeRc},
        {Op::Subf, &&op_SubfRc},
        {Op::Subfc, &&op_SubfcRc},
        {Op::Subfe, &&op_SubfeRc},
        {Op::Subfme, &&op_SubfmeRc},
        {Op::Subfze, &&op_SubfzeRc},
        {Op::Neg, &&op_NegRc},
        {Op::Mullw, &&op_MullwRc},
        {Op::Mulhw, &&op_MulhwRc},
        {Op::Mulhwu, &&op_MulhwuRc},
        {Op::Divw, &&op_DivwRc},
        {Op::Divwu, &&op_DivwuRc},
        {Op::And, &&op_AndRc},
        {Op::Andc, &&op_AndcRc},
        {Op::Or, &&op_OrRc},
        {Op::Orc, &&op_OrcRc},
        {Op::Nor, &&op_NorRc},
        {Op::Nand, &&op_NandRc},
        {Op::Xor, &&op_XorRc},
        {Op::Eqv, &&op_EqvRc},
        {Op::Extsb, &&op_ExtsbRc},
        {Op::Extsh, &&op_ExtshRc},
        {Op::Cntlzw, &&op_CntlzwRc},
        {Op::Slw, &&op_SlwRc},
        {Op::Srw, &&op_SrwRc},
        {Op::Sraw, &&op_SrawRc},
        {Op::Srawi, &&op_SrawiRc}
    };
    // A group's second dispatch goes through its own table of handlers,
    // indexed by the extended opcode and the record bit (the low 11 bits):
    // one load, not an opcode and then its handler.
    static const auto kGroups = [] {
        // Entries left null belong to instructions without a record handler of their own. They
        // keep the ordinary handler in both halves of the table, and that handler tests the record
        // bit itself if it needs to.
        std::array<const void*, size_t(Op::Count)> rc{};
        for (const auto& [op, target] : kRecordForms)
            rc[size_t(op)] = target;
        std::array<std::array<const void*, 2048>, 5> t{};
        for (size_t g = 0; g < t.size(); ++g)
            for (size_t x = 0; x < 2048; ++x) {
                // x is the extended opcode with the record bit below it. Add has extended opcode
                // 266, so it sits at 532 and its record form at 533.
                const u16 op = ppc::g_decode.extended[g][x >> 1];
                t[g][x] = (x & 1) && rc[op] ? rc[op] : kTargets[op];
            }
        return t;
    }();
    // The run fetches straight from memory: a jump into the window or the
    // hardware range leaves it (straight-line code cannot leave either
    // without faulting first), and run() steps through such code instead.
    u8* const base = g_base;
    // This points into the context instead of copying it, so register changes made by a nested
    // call show up here at once.
    u32* const r = c.gpr;
    // Loops spend the budget of 1,024 instructions at their back edges, by
    // the length of the body: straight-line code and forward branches pay
    // nothing. The safepoint test runs at the first instruction and then at
    // the first back edge once the budget is spent.
    s32 budget = 0;
    // The fetch at pc and the jump to its handler, inlined at the end of
    // every handler.
    const auto dispatch = [&]() __attribute__((always_inline)) -> const void* {
        // For a single step the next target is stepDone, so the handler's own advance or jump has
        // already set the pc that gets returned.
        if constexpr (Step)
            return kTargets[size_t(Op::Count) + 1];
        // Handlers take their fields from i, so it has to hold the new word before control reaches
        // one.
        i = access::loadBE<4>(base + pc);
        return kPrimary[i >> 26];
    };
    const auto advance = [&]() __attribute__((always_inline)) -> const void* {
        pc += 4;
        return dispatch();
    };
    const auto jumpTo = [&](u32 target) __attribute__((always_inline)) -> const void* {
        // A single step only needs pc set; the choice of fetch path and the interrupt polling are
        // left to stepOutside or whoever else steps.
        if constexpr (!Step) {
            // The cheap main-memory compare comes first. A target failing both tests goes out
            // through stepDone, and run then picks the other mode for it.
            if (!inMainMemory(target) && !fetchesDirect(target)) [[unlikely]] {
                pc = target;
                return kTargets[size_t(Op::Count) + 1];
            }
            // A branch from 0x100C back to 0x1000 costs 4, the number of instructions in that
            // body. A branch to itself costs 1, which keeps even an empty loop reaching the
            // safepoint test.
            if (target <= pc) {
                budget -= s32((pc - target) >> 2) + 1;
                if (budget <= 0) {
                    budget = 1024;
                    // The safepoint is given target, not pc, because that is where the guest
                    // continues.
                    if (g_irqPending.load(std::memory_order_relaxed)) [[unlikely]]
                        safepoint(c, target);
                }
            }
        }
        pc = target;
        return dispatch();
    };
    // The caller has already supplied the word, so a step starts at the handler without fetching.
    if constexpr (Step)
        goto* kPrimary[i >> 26];
    // Entering as a jump to pc itself costs 1 of a budget of 0, which makes the pending-interrupt
    // test run before the first instruction.
    goto* jumpTo(pc);

    // An instruction with a record form has two handlers, the second also
    // setting CR0 from the result: the group tables tell them apart by the
    // record bit, so neither tests it.
#define RECORDING(name, target, expr) \
    op_##name:                        \
    target = expr;                    \
    goto* advance();                  \
    op_##name##Rc:                    \
    target = expr;                    \
    setCr0(c, target);                \
    goto* advance();

    op_Illegal: illegal(c, pc, i);

    // Branches and system.
    op_B: {
        // Bits 2 to 25 hold the displacement. The shifts sign-extend it and the mask removes the
        // absolute and link bits, so 0x4BFFFFFC gives -4.
        const u32 disp = u32(s32(i << 6) >> 6) & ~3u;
        const u32 target = (i & 2) ? disp : pc + disp;
        if (!(i & 1))
            goto* jumpTo(target);
        // The callee runs in its own nested run, and when that ends this loop goes on at pc + 4,
        // whatever the callee left in LR.
        c.lr = pc + 4;
        call(c, target);
        goto* advance();
    }
    // The condition is worked out before the link bit is looked at, because branchTaken may
    // decrement CTR and must run exactly once for either form.
    op_Bc: {
        // A fifth of all instructions: the target only when taken.
        const bool taken = branchTaken(c, fD(i), fA(i), true);
        if (i & 1) [[unlikely]]
            goto bcLink;
        if (!taken)
            goto* advance();
        goto* jumpTo(((i & 2) ? 0 : pc) + (simm(i) & ~3u));
    bcLink:
        const u32 target = ((i & 2) ? 0 : pc) + (simm(i) & ~3u);
        c.lr = pc + 4;
        // A linking branch to the next instruction is the usual way to read the pc into LR.
        // Calling it would run the rest of the function as a nested one and then run it again
        // here.
        if (taken && target != pc + 4)
            call(c, target);
        goto* advance();
    }
    op_Bclr: {
        // LR is read first because the linking form overwrites it with pc + 4 before calling the
        // old value.
        const u32 target = c.lr;
        const bool taken = branchTaken(c, fD(i), fA(i), true);
        if (!(i & 1)) {
            // The return ends this run without looking at where LR points; control goes back to
            // whichever host call started the interpretation.
            if (taken)
                return kInterpReturn;
            goto* advance();
        }
        c.lr = pc + 4;
        if (taken)
            call(c, target);
        goto* advance();
    }
    op_Bcctr: {
        // CTR is the destination here, so it must not be decremented as a loop counter.
        const bool taken = branchTaken(c, fD(i), fA(i), false);
        if (!(i & 1)) {
            if (!taken)
                goto* advance();
            // A jump through CTR is run as a tail call: the target executes as a nested function,
            // and its return ends this one too. A jump table within the function works the same
            // way, with the remainder of the body running nested.
            call(c, c.ctr);
            return kInterpReturn;
        }
        c.lr = pc + 4;
        if (taken)
            call(c, c.ctr);
        goto* advance();
    }
    op_Sc: sc(c, pc); goto* advance();
    op_Tw:
        // The field usually read as rD holds the TO condition bits here.
        if (trapCond(fD(i), r[fA(i)], r[fB(i)]))
            trap(c, pc);
        goto* advance();
    op_Twi:
        if (trapCond(fD(i), r[fA(i)], simm(i)))
            trap(c, pc);
        goto* advance();
    op_Rfi: rfi(c, pc);
    op_Isync: goto* advance();
    op_Mcrf: c.cr[crfD(i)] = c.cr[crfS(i)]; goto* advance();
    op_Crand: setCrBit(c, fD(i), crBit(c, fA(i)) & crBit(c, fB(i))); goto* advance();
    op_Crandc: setCrBit(c, fD(i), crBit(c, fA(i)) & ~crBit(c, fB(i)) & 1); goto* advance();
    // setCrBit takes any nonzero value as 1, and a complement sets all the upper bits, so the
    // result is cut down to bit 0 first.
    op_Creqv: setCrBit(c, fD(i), ~(crBit(c, fA(i)) ^ crBit(c, fB(i))) & 1); goto* advance();
    op_Crnand: setCrBit(c, fD(i), ~(crBit(c, fA(i)) & crBit(c, fB(i))) & 1); goto* advance();
    op_Crnor: setCrBit(c, fD(i), ~(crBit(c, fA(i)) | crBit(c, fB(i))) & 1); goto* advance();
    op_Cror: setCrBit(c, fD(i), crBit(c, fA(i)) | crBit(c, fB(i))); goto* advance();
    op_Crorc: setCrBit(c, fD(i), (crBit(c, fA(i)) | ~crBit(c, fB(i))) & 1); goto* advance();
    op_Crxor: setCrBit(c, fD(i), crBit(c, fA(i)) ^ crBit(c, fB(i))); goto* advance();

    // Integer immediate.
    op_Addi: r[fD(i)] = baseOrZero(c, i) + simm(i); goto* advance();
    // The shift pushes the opcode and register fields out, leaving the immediate in the upper
    // half.
    op_Addis: r[fD(i)] = baseOrZero(c, i) + (i << 16); goto* advance();
    // Unlike addi, this form reads r0 when the rA field is 0.
    op_Addic: r[fD(i)] = addCarrying(c, r[fA(i)], simm(i), 0); goto* advance();
    op_AddicRc:
        r[fD(i)] = addCarrying(c, r[fA(i)], simm(i), 0);
        setCr0(c, r[fD(i)]);
        goto* advance();
    // Computes the immediate minus rA, as ~rA + imm + 1, so the carry comes out as "no borrow".
    op_Subfic: r[fD(i)] = addCarrying(c, ~r[fA(i)], simm(i), 1); goto* advance();
    op_Mulli: r[fD(i)] = r[fA(i)] * simm(i); goto* advance();
    op_Cmpi: {
        const s32 a = s32(r[fA(i)]), b = s32(simm(i));
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        goto* advance();
    }
    op_Cmpli: {
        const u32 a = r[fA(i)], b = uimm(i);
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        goto* advance();
    }
    op_Ori: r[fA(i)] = r[fD(i)] | uimm(i); goto* advance();
    op_Oris: r[fA(i)] = r[fD(i)] | uimm(i) << 16; goto* advance();
    op_Xori: r[fA(i)] = r[fD(i)] ^ uimm(i); goto* advance();
    op_Xoris: r[fA(i)] = r[fD(i)] ^ uimm(i) << 16; goto* advance();
    op_AndiRc:
        r[fA(i)] = r[fD(i)] & uimm(i);
        setCr0(c, r[fA(i)]);
        goto* advance();
    op_AndisRc:
        r[fA(i)] = r[fD(i)] & uimm(i) << 16;
        setCr0(c, r[fA(i)]);
        goto* advance();
    op_Rlwimi: {
        // Bits outside the mask keep rA's old value, so rA is both an input and the output.
        const u32 m = rotateMask(i);
        r[fA(i)] = (rotl(r[fD(i)], fB(i)) & m) | (r[fA(i)] & ~m);
        if (rc(i))
            setCr0(c, r[fA(i)]);
        goto* advance();
    }
    // Rotating before masking extracts fields: 0x12345678 rotated by 8 is 0x34567812, and the mask
    // for MB = 24 and ME = 31 leaves the top byte, 0x12.
    op_Rlwinm:
        r[fA(i)] = rotl(r[fD(i)], fB(i)) & rotateMask(i);
        if (rc(i))
            setCr0(c, r[fA(i)]);
        goto* advance();
    op_Rlwnm:
        r[fA(i)] = rotl(r[fD(i)], r[fB(i)]) & rotateMask(i);
        if (rc(i))
            setCr0(c, r[fA(i)]);
        goto* advance();

    // Integer register forms.
    op_Cmp: {
        const s32 a = s32(r[fA(i)]), b = s32(r[fB(i)]);
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        goto* advance();
    }
    op_Cmpl: {
        const u32 a = r[fA(i)], b = r[fB(i)];
        c.cr[crfD(i)] = cmpField(a < b, a > b, c.xerSo);
        goto* advance();
    }
    // The extended forms take in the old carry, so add and subtract chains work across several
    // words. Products are formed in 64 bits to keep signed overflow out, and divwu gives 0 for a
    // divisor of 0. slw and srw test bit 5 of the count because a host shift by 32 or more is
    // undefined: counts 32 to 63 give 0, while 64 shifts by nothing. CR0 is taken from the target
    // after it has been written.
    RECORDING(Add, r[fD(i)], r[fA(i)] + r[fB(i)])
    RECORDING(Addc, r[fD(i)], addCarrying(c, r[fA(i)], r[fB(i)], 0))
    RECORDING(Adde, r[fD(i)], addCarrying(c, r[fA(i)], r[fB(i)], c.xerCa))
    RECORDING(Addme, r[fD(i)], addCarrying(c, r[fA(i)], 0xFFFFFFFFu, c.xerCa))
    RECORDING(Addze, r[fD(i)], addCarrying(c, r[fA(i)], 0, c.xerCa))
    RECORDING(Subf, r[fD(i)], r[fB(i)] - r[fA(i)])
    RECORDING(Subfc, r[fD(i)], addCarrying(c, ~r[fA(i)], r[fB(i)], 1))
    RECORDING(Subfe, r[fD(i)], addCarrying(c, ~r[fA(i)], r[fB(i)], c.xerCa))
    RECORDING(Subfme, r[fD(i)], addCarrying(c, ~r[fA(i)], 0xFFFFFFFFu, c.xerCa))
    RECORDING(Subfze, r[fD(i)], addCarrying(c, ~r[fA(i)], 0, c.xerCa))
    RECORDING(Neg, r[fD(i)], 0u - r[fA(i)])
    RECORDING(Mullw, r[fD(i)], u32(s64(s32(r[fA(i)])) * s32(r[fB(i)])))
    RECORDING(Mulhw, r[fD(i)], u32(u64(s64(s32(r[fA(i)])) * s32(r[fB(i)])) >> 32))
    RECORDING(Mulhwu, r[fD(i)], u32((u64(r[fA(i)]) * r[fB(i)]) >> 32))
    RECORDING(Divw, r[fD(i)], divw(r[fA(i)], r[fB(i)]))
    RECORDING(Divwu, r[fD(i)], r[fB(i)] ? r[fA(i)] / r[fB(i)] : 0)
    RECORDING(And, r[fA(i)], r[fD(i)] & r[fB(i)])
    RECORDING(Andc, r[fA(i)], r[fD(i)] & ~r[fB(i)])
    RECORDING(Or, r[fA(i)], r[fD(i)] | r[fB(i)])
    RECORDING(Orc, r[fA(i)], r[fD(i)] | ~r[fB(i)])
    RECORDING(Nor, r[fA(i)], ~(r[fD(i)] | r[fB(i)]))
    RECORDING(Nand, r[fA(i)], ~(r[fD(i)] & r[fB(i)]))
    RECORDING(Xor, r[fA(i)], r[fD(i)] ^ r[fB(i)])
    RECORDING(Eqv, r[fA(i)], ~(r[fD(i)] ^ r[fB(i)]))
    RECORDING(Extsb, r[fA(i)], u32(s32(s8(r[fD(i)]))))
    RECORDING(Extsh, r[fA(i)], u32(s32(s16(r[fD(i)]))))
    RECORDING(Cntlzw, r[fA(i)], u32(std::countl_zero(r[fD(i)])))
    RECORDING(Slw, r[fA(i)], r[fB(i)] & 32 ? 0 : r[fD(i)] << (r[fB(i)] & 31))
    RECORDING(Srw, r[fA(i)], r[fB(i)] & 32 ? 0 : r[fD(i)] >> (r[fB(i)] & 31))
    RECORDING(Sraw, r[fA(i)], sraw(c, r[fD(i)], r[fB(i)] & 63))
    RECORDING(Srawi, r[fA(i)], sraw(c, r[fD(i)], fB(i)))

    // Condition and special registers.
    op_Mfcr: r[fD(i)] = c.getcr(); goto* advance();
    op_Mtcrf: c.mtcrf((i >> 12) & 0xFF, r[fD(i)]); goto* advance();
    op_Mcrxr:
        // SO, OV and CA land in the field's 8, 4 and 2 bits, and have to be copied out before the
        // next line clears them.
        c.cr[crfD(i)] = u8(c.xerSo << 3 | c.xerOv << 2 | c.xerCa << 1);
        c.xerSo = c.xerOv = c.xerCa = 0;
        goto* advance();
    op_Mfmsr: r[fD(i)] = c.msr; goto* advance();
    op_Mtmsr: mtmsr(c, r[fD(i)], pc + 4); goto* advance();
    op_Mfspr: {
        const u32 n = mfsprField(i);
        u32 v;
        // The registers kept directly in the context are handled here and the others go to mfspr.
        // The range test on the GQRs relies on unsigned wrap: a number below kGqr0 becomes huge
        // and fails the single compare.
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
        goto* advance();
    }
    op_Mtspr: {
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
        goto* advance();
    }
    op_Mftb: r[fD(i)] = mftb(c, mfsprField(i)); goto* advance();
    op_Mfsr: r[fD(i)] = mfsr(c, fA(i) & 15); goto* advance();
    // The top four bits of the address in rB choose the segment register, one for each 256 MB.
    op_Mfsrin: r[fD(i)] = mfsr(c, r[fB(i)] >> 28); goto* advance();
    op_Mtsr: mtsr(c, fA(i) & 15, r[fD(i)]); goto* advance();
    op_Mtsrin: mtsr(c, r[fB(i)] >> 28, r[fD(i)]); goto* advance();

    // Loads and stores.
    op_Lbz: r[fD(i)] = ld8(eaD(c, i)); goto* advance();
    op_Lbzx: r[fD(i)] = ld8(eaX(c, i)); goto* advance();
    op_Lhz: r[fD(i)] = ld16(eaD(c, i)); goto* advance();
    op_Lhzx: r[fD(i)] = ld16(eaX(c, i)); goto* advance();
    op_Lha: r[fD(i)] = ld16s(eaD(c, i)); goto* advance();
    op_Lhax: r[fD(i)] = ld16s(eaX(c, i)); goto* advance();
    op_Lwz: r[fD(i)] = ld32(eaD(c, i)); goto* advance();
    op_Lwzx: r[fD(i)] = ld32(eaX(c, i)); goto* advance();
    // The address is saved before the load because rD may be the index register, and it goes into
    // rA last. The other update loads keep this order.
    op_Lbzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld8(a); r[fA(i)] = a; goto* advance(); }
    op_Lbzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld8(a); r[fA(i)] = a; goto* advance(); }
    op_Lhzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld16(a); r[fA(i)] = a; goto* advance(); }
    op_Lhzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld16(a); r[fA(i)] = a; goto* advance(); }
    op_Lhau: { const u32 a = eaDu(c, i); r[fD(i)] = ld16s(a); r[fA(i)] = a; goto* advance(); }
    op_Lhaux: { const u32 a = eaXu(c, i); r[fD(i)] = ld16s(a); r[fA(i)] = a; goto* advance(); }
    op_Lwzu: { const u32 a = eaDu(c, i); r[fD(i)] = ld32(a); r[fA(i)] = a; goto* advance(); }
    op_Lwzux: { const u32 a = eaXu(c, i); r[fD(i)] = ld32(a); r[fA(i)] = a; goto* advance(); }
    op_Stb: st8(eaD(c, i), r[fD(i)]); goto* advance();
    op_Stbx: st8(eaX(c, i), r[fD(i)]); goto* advance();
    op_Sth: st16(eaD(c, i), r[fD(i)]); goto* advance();
    op_Sthx: st16(eaX(c, i), r[fD(i)]); goto* advance();
    op_Stw: st32(eaD(c, i), r[fD(i)]); goto* advance();
    op_Stwx: st32(eaX(c, i), r[fD(i)]); goto* advance();
    op_Stbu: { const u32 a = eaDu(c, i); st8(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    op_Stbux: { const u32 a = eaXu(c, i); st8(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    op_Sthu: { const u32 a = eaDu(c, i); st16(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    op_Sthux: { const u32 a = eaXu(c, i); st16(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    // The store comes before rA changes. When a function opens its frame with stwu r1, -32(r1),
    // the word written must be the old r1, which links back to the caller's frame.
    op_Stwu: { const u32 a = eaDu(c, i); st32(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    op_Stwux: { const u32 a = eaXu(c, i); st32(a, r[fD(i)]); r[fA(i)] = a; goto* advance(); }
    op_Lhbrx: r[fD(i)] = rd16r(eaX(c, i)); goto* advance();
    op_Lwbrx: r[fD(i)] = rd32r(eaX(c, i)); goto* advance();
    op_Sthbrx: wr16r(eaX(c, i), r[fD(i)]); goto* advance();
    op_Stwbrx: wr32r(eaX(c, i), r[fD(i)]); goto* advance();
    op_Lmw: {
        // The address is worked out once, since the loop may load over rA. From rD = 29 it reads
        // three words, into r29, r30 and r31.
        u32 a = eaD(c, i);
        for (u32 n = fD(i); n < 32; ++n, a += 4)
            r[n] = ld32(a);
        goto* advance();
    }
    op_Stmw: {
        u32 a = eaD(c, i);
        for (u32 n = fD(i); n < 32; ++n, a += 4)
            st32(a, r[n]);
        goto* advance();
    }
    // A count field of 0 encodes 32 bytes.
    op_Lswi: lswi(c, fD(i), baseOrZero(c, i), fB(i) ? fB(i) : 32); goto* advance();
    // The indexed form takes its byte count from XER, and there 0 is passed on as 0.
    op_Lswx: lswi(c, fD(i), eaX(c, i), c.xerCount); goto* advance();
    op_Stswi: stswi(c, fD(i), baseOrZero(c, i), fB(i) ? fB(i) : 32); goto* advance();
    op_Stswx: stswi(c, fD(i), eaX(c, i), c.xerCount); goto* advance();
    op_Lwarx: {
        const u32 a = eaX(c, i);
        c.reserve = a;
        r[fD(i)] = ld32(a);
        goto* advance();
    }
    op_StwcxRc:
        // The store is done without comparing c.reserve, and CR0 reports EQ with SO copied in, so
        // a guest retry loop ends on its first pass.
        st32(eaX(c, i), r[fD(i)]);
        c.cr[0] = u8(2 | c.xerSo);
        goto* advance();
    op_Dcbz: dcbz(c, eaX(c, i)); goto* advance();
    op_Dcbi: dcbi(c, eaX(c, i)); goto* advance();
    op_Icbi: icbi(c, eaX(c, i)); goto* advance();
    op_DcbzL: dcbzl(c, eaX(c, i)); goto* advance();
    // Cache hints and ordering instructions have no effect on the guest context here, so they go
    // straight on to the next instruction.
    op_Dcbst:
    op_Dcbf:
    op_Dcbt:
    op_Dcbtst:
    op_Sync:
    op_Eieio:
    op_Tlbsync: goto* advance();
    op_Tlbie: tlbie(c, r[fB(i)]); goto* advance();

    // Floating point, double precision (ps0 only).
    op_Fadd: c.ps0[fD(i)] = c.ps0[fA(i)] + c.ps0[fB(i)]; goto recordF;
    // Handlers that jump to recordF share one ending, which copies FPSCR bits into CR1 if the
    // record bit is set.
    op_Fsub: c.ps0[fD(i)] = c.ps0[fA(i)] - c.ps0[fB(i)]; goto recordF;
    op_Fmul: c.ps0[fD(i)] = c.ps0[fA(i)] * c.ps0[fC(i)]; goto recordF;
    op_Fdiv: c.ps0[fD(i)] = c.ps0[fA(i)] / c.ps0[fB(i)]; goto recordF;
    op_Fsqrt: c.ps0[fD(i)] = std::sqrt(c.ps0[fB(i)]); goto recordF;
    // The operand order is A times C plus B. std::fma rounds once, as the guest does; a separate
    // multiply and add would round twice and could differ in the last bit.
    op_Fmadd: c.ps0[fD(i)] = std::fma(c.ps0[fA(i)], c.ps0[fC(i)], c.ps0[fB(i)]); goto recordF;
    op_Fmsub: c.ps0[fD(i)] = std::fma(c.ps0[fA(i)], c.ps0[fC(i)], -c.ps0[fB(i)]); goto recordF;
    op_Fnmadd: c.ps0[fD(i)] = negated(std::fma(c.ps0[fA(i)], c.ps0[fC(i)], c.ps0[fB(i)])); goto recordF;
    op_Fnmsub: c.ps0[fD(i)] = negated(std::fma(c.ps0[fA(i)], c.ps0[fC(i)], -c.ps0[fB(i)])); goto recordF;
    // Negative zero counts as >= 0 and picks C, while a NaN fails the test and picks B.
    op_Fsel: c.ps0[fD(i)] = c.ps0[fA(i)] >= 0.0 ? c.ps0[fC(i)] : c.ps0[fB(i)]; goto recordF;
    op_Frsqrte: c.ps0[fD(i)] = frsqrte(c.ps0[fB(i)]); goto recordF;

    // Single precision: rounded to single into both halves.
    op_Fadds: setSingles(c, fD(i), c.ps0[fA(i)] + c.ps0[fB(i)]); goto recordF;
    op_Fsubs: setSingles(c, fD(i), c.ps0[fA(i)] - c.ps0[fB(i)]); goto recordF;
    op_Fmuls: setSingles(c, fD(i), c.ps0[fA(i)] * c.ps0[fC(i)]); goto recordF;
    op_Fdivs: setSingles(c, fD(i), c.ps0[fA(i)] / c.ps0[fB(i)]); goto recordF;
    op_Fsqrts: setSingles(c, fD(i), std::sqrt(c.ps0[fB(i)])); goto recordF;
    op_Fmadds: setSingles(c, fD(i), std::fma(c.ps0[fA(i)], c.ps0[fC(i)], c.ps0[fB(i)])); goto recordF;
    op_Fmsubs: setSingles(c, fD(i), std::fma(c.ps0[fA(i)], c.ps0[fC(i)], -c.ps0[fB(i)])); goto recordF;
    // The sum is rounded to single before its sign changes; in a directed rounding mode the other
    // order could give a different value.
    op_Fnmadds: c.ps0[fD(i)] = c.ps1[fD(i)] = negated(single(std::fma(c.ps0[fA(i)], c.ps0[fC(i)], c.ps0[fB(i)]))); goto recordF;
    op_Fnmsubs: c.ps0[fD(i)] = c.ps1[fD(i)] = negated(single(std::fma(c.ps0[fA(i)], c.ps0[fC(i)], -c.ps0[fB(i)]))); goto recordF;
    op_Fres: c.ps0[fD(i)] = c.ps1[fD(i)] = fres(c.ps0[fB(i)]); goto recordF;

    // A move, like the sign operations below it, writes ps0 and leaves ps1 of the target register
    // as it was.
    op_Fmr: c.ps0[fD(i)] = c.ps0[fB(i)]; goto recordF;
    op_Fneg: c.ps0[fD(i)] = flipSign(c.ps0[fB(i)]); goto recordF;
    op_Fabs: c.ps0[fD(i)] = withSign(c.ps0[fB(i)], false); goto recordF;
    op_Fnabs: c.ps0[fD(i)] = withSign(c.ps0[fB(i)], true); goto recordF;
    op_Frsp: setSingles(c, fD(i), c.ps0[fB(i)]); goto recordF;
    op_Fctiw:
    op_Fctiwz:
        // The integer goes into the low word under a fixed upper pattern, where stfiwx can store
        // it unchanged. Both instructions arrive here, so the word is decoded again to tell fctiw
        // whether to truncate.
        c.ps0[fD(i)] = fromBits(0xFFF8000000000000ull | u32(fctiw(c, c.ps0[fB(i)], decode(i) == Op::Fctiwz)));
        goto recordF;
    op_Fcmpu:
    // The ordered and unordered comparisons share this handler and set the same bits.
    op_Fcmpo: fcompare(c, crfD(i), c.ps0[fA(i)], c.ps0[fB(i)]); goto* advance();
    op_Mffs: c.ps0[fD(i)] = fromBits(0xFFF8000000000000ull | c.fpscr); goto recordF;
    op_Mtfsf: {
        const u32 fm = (i >> 17) & 0xFF;
        u32 mask = 0;
        // Each bit of FM guards one nibble of FPSCR, starting from the top: FM = 0x80 selects
        // 0xF0000000, FM = 0x01 selects 0xF, and 0xFF replaces the whole register.
        for (u32 k = 0; k < 8; ++k)
            if (fm & (0x80u >> k))
                mask |= 0xF0000000u >> (4 * k);
        c.fpscr = (c.fpscr & ~mask) | (u32(bitsOf(c.ps0[fB(i)])) & mask);
        goto recordF;
    }
    op_Mtfsfi: {
        // Field 0 is the top nibble, so it needs a shift of 28 and field 7 a shift of 0.
        const u32 shift = 28 - 4 * crfD(i);
        c.fpscr = (c.fpscr & ~(0xFu << shift)) | ((i >> 12) & 0xF) << shift;
        goto recordF;
    }
    op_Mtfsb0: c.fpscr &= ~(0x80000000u >> fD(i)); goto recordF;
    op_Mtfsb1: c.fpscr |= 0x80000000u >> fD(i); goto recordF;
    op_Mcrfs: c.cr[crfD(i)] = u8((c.fpscr >> (28 - 4 * crfS(i))) & 0xF); goto* advance();

    // A single load fills both halves of the register, whereas the double loads further down
    // change ps0 alone.
    op_Lfs: c.ps0[fD(i)] = c.ps1[fD(i)] = s2d(ld32(eaD(c, i))); goto* advance();
    op_Lfsx: c.ps0[fD(i)] = c.ps1[fD(i)] = s2d(ld32(eaX(c, i))); goto* advance();
    op_Lfsu: { const u32 a = eaDu(c, i); c.ps0[fD(i)] = c.ps1[fD(i)] = s2d(ld32(a)); r[fA(i)] = a; goto* advance(); }
    op_Lfsux: { const u32 a = eaXu(c, i); c.ps0[fD(i)] = c.ps1[fD(i)] = s2d(ld32(a)); r[fA(i)] = a; goto* advance(); }
    op_Lfd: c.ps0[fD(i)] = fromBits(ld64(eaD(c, i))); goto* advance();
    op_Lfdx: c.ps0[fD(i)] = fromBits(ld64(eaX(c, i))); goto* advance();
    op_Lfdu: { const u32 a = eaDu(c, i); c.ps0[fD(i)] = fromBits(ld64(a)); r[fA(i)] = a; goto* advance(); }
    op_Lfdux: { const u32 a = eaXu(c, i); c.ps0[fD(i)] = fromBits(ld64(a)); r[fA(i)] = a; goto* advance(); }
    op_Stfs: st32(eaD(c, i), d2s(c.ps0[fD(i)])); goto* advance();
    op_Stfsx: st32(eaX(c, i), d2s(c.ps0[fD(i)])); goto* advance();
    op_Stfsu: { const u32 a = eaDu(c, i); st32(a, d2s(c.ps0[fD(i)])); r[fA(i)] = a; goto* advance(); }
    op_Stfsux: { const u32 a = eaXu(c, i); st32(a, d2s(c.ps0[fD(i)])); r[fA(i)] = a; goto* advance(); }
    op_Stfd: st64(eaD(c, i), bitsOf(c.ps0[fD(i)])); goto* advance();
    op_Stfdx: st64(eaX(c, i), bitsOf(c.ps0[fD(i)])); goto* advance();
    op_Stfdu: { const u32 a = eaDu(c, i); st64(a, bitsOf(c.ps0[fD(i)])); r[fA(i)] = a; goto* advance(); }
    op_Stfdux: { const u32 a = eaXu(c, i); st64(a, bitsOf(c.ps0[fD(i)])); r[fA(i)] = a; goto* advance(); }
    // The low 32 bits go out as they are, with no conversion to single, which is what makes a
    // value from fctiw come out as an integer.
    op_Stfiwx: st32(eaX(c, i), u32(bitsOf(c.ps0[fD(i)]))); goto* advance();

    // Paired singles: each half on its own, rounded to single.
    op_PsAdd: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = c.ps0[a] + c.ps0[b], x1 = c.ps1[a] + c.ps1[b];
        c.ps0[d] = single(x0);
        c.ps1[d] = single(x1);
        goto recordF;
    }
    op_PsSub: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = c.ps0[a] - c.ps0[b], x1 = c.ps1[a] - c.ps1[b];
        c.ps0[d] = single(x0);
        c.ps1[d] = single(x1);
        goto recordF;
    }
    op_PsMul: {
        const u32 a = fA(i), cc = fC(i), d = fD(i);
        const double x0 = c.ps0[a] * c.ps0[cc], x1 = c.ps1[a] * c.ps1[cc];
        c.ps0[d] = single(x0);
        c.ps1[d] = single(x1);
        goto recordF;
    }
    op_PsDiv: {
        const u32 a = fA(i), b = fB(i), d = fD(i);
        const double x0 = c.ps0[a] / c.ps0[b], x1 = c.ps1[a] / c.ps1[b];
        c.ps0[d] = single(x0);
        c.ps1[d] = single(x1);
        goto recordF;
    }
    op_PsMadd:
    op_PsMsub:
    op_PsNmadd:
    op_PsNmsub:
    op_PsMadds0:
    op_PsMadds1: {
        // Six instructions share this body, so the word is decoded again to choose the signs and
        // the source of C.
        const Op op = decode(i);
        const u32 a = fA(i), b = fB(i), cc = fC(i), d = fD(i);
        const bool sub = op == Op::PsMsub || op == Op::PsNmsub;
        // The madds0 form multiplies both halves by ps0 of C and madds1 both by ps1; the others
        // use the matching half.
        const double c0 = op == Op::PsMadds1 ? c.ps1[cc] : c.ps0[cc];
        const double c1 = op == Op::PsMadds0 ? c.ps0[cc] : c.ps1[cc];
        double x0 = single(std::fma(c.ps0[a], c0, sub ? -c.ps0[b] : c.ps0[b]));
        double x1 = single(std::fma(c.ps1[a], c1, sub ? -c.ps1[b] : c.ps1[b]));
        if (op == Op::PsNmadd || op == Op::PsNmsub) {
            x0 = negated(x0);
            x1 = negated(x1);
        }
        // Both results are finished before either is written. With D equal to C, madds0 would
        // otherwise take its second factor from the new ps0.
        c.ps0[d] = x0;
        c.ps1[d] = x1;
        goto recordF;
    }
    op_PsMuls0:
    op_PsMuls1: {
        const u32 a = fA(i), cc = fC(i), d = fD(i);
        // The shared factor is copied out first because D may be the register it comes from.
        const double m = decode(i) == Op::PsMuls0 ? c.ps0[cc] : c.ps1[cc];
        const double x0 = c.ps0[a] * m, x1 = c.ps1[a] * m;
        c.ps0[d] = single(x0);
        c.ps1[d] = single(x1);
        goto recordF;
    }
    op_PsSum0: {
        // The sum crosses the halves, ps0 of A plus ps1 of B, and is taken before ps1 of D is
        // replaced, since D may be B.
        const double x0 = single(c.ps0[fA(i)] + c.ps1[fB(i)]);
        c.ps1[fD(i)] = c.ps1[fC(i)];
        c.ps0[fD(i)] = x0;
        goto recordF;
    }
    op_PsSum1: {
        const double x1 = single(c.ps0[fA(i)] + c.ps1[fB(i)]);
        // Here D may be A, whose ps0 went into the sum, so this write has to follow it.
        c.ps0[fD(i)] = c.ps0[fC(i)];
        c.ps1[fD(i)] = x1;
        goto recordF;
    }
    op_PsRes: {
        const u32 b = fB(i);
        const double x0 = fres(c.ps0[b]), x1 = fres(c.ps1[b]);
        c.ps0[fD(i)] = x0;
        c.ps1[fD(i)] = x1;
        goto recordF;
    }
    op_PsRsqrte: {
        const u32 b = fB(i);
        const double x0 = single(frsqrte(c.ps0[b])), x1 = single(frsqrte(c.ps1[b]));
        c.ps0[fD(i)] = x0;
        c.ps1[fD(i)] = x1;
        goto recordF;
    }
    op_PsSel: {
        const u32 a = fA(i), b = fB(i), cc = fC(i), d = fD(i);
        // Each half chooses for itself by the rule of fsel, so the two halves of D can come from
        // different registers.
        const double x0 = c.ps0[a] >= 0.0 ? c.ps0[cc] : c.ps0[b];
        const double x1 = c.ps1[a] >= 0.0 ? c.ps1[cc] : c.ps1[b];
        c.ps0[d] = x0;
        c.ps1[d] = x1;
        goto recordF;
    }
    op_PsMr: c.ps0[fD(i)] = c.ps0[fB(i)]; c.ps1[fD(i)] = c.ps1[fB(i)]; goto recordF;
    op_PsNeg: c.ps0[fD(i)] = flipSign(c.ps0[fB(i)]); c.ps1[fD(i)] = flipSign(c.ps1[fB(i)]); goto recordF;
    op_PsAbs:
        c.ps0[fD(i)] = withSign(c.ps0[fB(i)], false);
        c.ps1[fD(i)] = withSign(c.ps1[fB(i)], false);
        goto recordF;
    op_PsNabs:
        c.ps0[fD(i)] = withSign(c.ps0[fB(i)], true);
        c.ps1[fD(i)] = withSign(c.ps1[fB(i)], true);
        goto recordF;
    op_PsMerge00: { const double x0 = c.ps0[fA(i)], x1 = c.ps0[fB(i)]; c.ps0[fD(i)] = x0; c.ps1[fD(i)] = x1; goto recordF; }
    op_PsMerge01: { const double x0 = c.ps0[fA(i)], x1 = c.ps1[fB(i)]; c.ps0[fD(i)] = x0; c.ps1[fD(i)] = x1; goto recordF; }
    // The two digits name the half taken from A and the half taken from B. Both are read before D
    // is written, so merge10 with the same register in all three places swaps its halves.
    op_PsMerge10: { const double x0 = c.ps1[fA(i)], x1 = c.ps0[fB(i)]; c.ps0[fD(i)] = x0; c.ps1[fD(i)] = x1; goto recordF; }
    op_PsMerge11: { const double x0 = c.ps1[fA(i)], x1 = c.ps1[fB(i)]; c.ps0[fD(i)] = x0; c.ps1[fD(i)] = x1; goto recordF; }
    op_PsCmpu0:
    op_PsCmpo0: fcompare(c, crfD(i), c.ps0[fA(i)], c.ps0[fB(i)]); goto* advance();
    op_PsCmpu1:
    op_PsCmpo1: fcompare(c, crfD(i), c.ps1[fA(i)], c.ps1[fB(i)]); goto* advance();
    // In the displacement forms bit 0x8000 is the single-element flag, and the three bits below it
    // choose the GQR that describes the data format.
    op_PsqL: psqLoadQ(c, fD(i), eaQ(c, i), i & 0x8000, c.gqr[(i >> 12) & 7]); goto* advance();
    op_PsqLu: {
        const u32 a = eaQu(c, i);
        psqLoadQ(c, fD(i), a, i & 0x8000, c.gqr[(i >> 12) & 7]);
        r[fA(i)] = a;
        goto* advance();
    }
    op_PsqSt: psqStoreQ(c, fD(i), eaQ(c, i), i & 0x8000, c.gqr[(i >> 12) & 7]); goto* advance();
    op_PsqStu: {
        const u32 a = eaQu(c, i);
        psqStoreQ(c, fD(i), a, i & 0x8000, c.gqr[(i >> 12) & 7]);
        r[fA(i)] = a;
        goto* advance();
    }
    // The indexed forms have no displacement and keep the same two fields lower down: the flag at
    // 0x400 and the GQR number at bits 7 to 9.
    op_PsqLx: psqLoadQ(c, fD(i), eaX(c, i), i & 0x400, c.gqr[(i >> 7) & 7]); goto* advance();
    op_PsqLux: {
        const u32 a = eaXu(c, i);
        psqLoadQ(c, fD(i), a, i & 0x400, c.gqr[(i >> 7) & 7]);
        r[fA(i)] = a;
        goto* advance();
    }
    op_PsqStx: psqStoreQ(c, fD(i), eaX(c, i), i & 0x400, c.gqr[(i >> 7) & 7]); goto* advance();
    op_PsqStux: {
        const u32 a = eaXu(c, i);
        psqStoreQ(c, fD(i), a, i & 0x400, c.gqr[(i >> 7) & 7]);
        r[fA(i)] = a;
        goto* advance();
    }
    op_Count: illegal(c, pc, i);

    // Logical, shift and rotate forms with rA as the target.
recordF:
    if (rc(i))
        setCr1(c);
    goto* advance();
stepDone:
    // Reached after a single step or on a jump out of directly fetched code. In both cases pc
    // already names the next instruction.
    return pc;
#undef RECORDING
group0:
    // The low 11 bits are the extended opcode and the record bit, the index that kGroups was built
    // for.
    goto* kGroups[0][i & 0x7FF];
group1:
    goto* kGroups[1][i & 0x7FF];
group2:
    goto* kGroups[2][i & 0x7FF];
group3:
    goto* kGroups[3][i & 0x7FF];
group4:
    goto* kGroups[4][i & 0x7FF];
}

// Code in the window or the hardware range, one instruction at a time
// through the full access rule, until it returns or jumps back to code that
// fetches directly.
[[gnu::noinline]] u32 stepOutside(Ctx& c, u32 pc)
{
    // The count restarts on each entry, so pending interrupts are tested before the first
    // instruction and then after every 1,024. Unlike the budget in execute, straight-line code
    // counts here too.
    for (u32 count = 0;; ++count) {
        if ((count & 1023) == 0 && g_irqPending.load(std::memory_order_relaxed)) [[unlikely]]
            safepoint(c, pc);
        // The word is fetched through the full access rule, then executed as a single step that
        // returns the next pc.
        pc = execute<true>(c, pc, access::load<4>(pc));
        if (pc == kInterpReturn || fetchesDirect(pc))
            return pc;
    }
}

void run(Ctx& ctx, u32 pc)
{
    // The mode is chosen afresh each time either side hands back a pc. The 0 given to execute is
    // only a placeholder, replaced by its first fetch.
    for (pc &= ~3u; pc != kInterpReturn;)
        pc = fetchesDirect(pc) ? execute<false>(ctx, pc, 0) : stepOutside(ctx, pc);
}

}  // namespace

bool trapCond(u32 to, u32 a, u32 b)
{
    // Each TO bit enables one comparison, the first two signed and the last two unsigned. With a =
    // 0xFFFFFFFF and b = 1, bits 0x10 and 0x01 both match. TO = 31 traps for any pair, because one
    // of the comparisons must hold.
    return ((to & 0x10) && s32(a) < s32(b)) || ((to & 0x08) && s32(a) > s32(b)) || ((to & 0x04) && a == b) ||
           ((to & 0x02) && a < b) || ((to & 0x01) && a > b);
}

// Returns the next pc or kInterpReturn. If the instruction is a taken call, the whole callee runs
// before this returns.
u32 interpStep(Ctx& ctx, u32 pc, u32 insn) { return execute<true>(ctx, pc, insn); }

void interpret(Ctx& ctx, u32 addr)
{
    static bool logged = false;
    static const bool interpLog = envFlag("QX_INTERP_LOG");
    // The first call is logged in any case and later ones only when the flag is on. Nested calls
    // go to interpretFunction directly and do not reach this message.
    if (!logged || interpLog) {
        logged = true;
        logf("interp", "interpreting code at %08X (no recompiled function; lr %08X)", addr, ctx.lr);
    }
    interpretFunction(ctx, addr);
}

void interpretFunction(Ctx& ctx, u32 addr)
{
    // Nested guest calls come through here as well, so the total counts entries into the
    // interpreter, not just the outermost ones.
    ++g_interpCalls;
    run(ctx, addr);
}

void addGuestCode(u32 addr, u32 size)
{
    // An empty range could match no address, yet storing it would make guestCodeLoaded return
    // true.
    if (size)
        s_code.emplace_back(addr, addr + size);
}

void clearGuestCode()
{
    // Both sources are reset, since either one alone makes guestCodeLoaded true.
    s_code.clear();
    s_allCode = false;
}

bool guestCodeAt(u32 addr)
{
    if (s_allCode)
        return true;
    // The end address is excluded: a range added at 0x1000 with size 0x20 covers up to 0x101F.
    // Ranges may overlap, as one match is enough.
    return std::any_of(s_code.begin(), s_code.end(), [addr](const auto& r) { return addr >= r.first && addr < r.second; });
}

bool guestCodeLoaded() { return s_allCode || !s_code.empty(); }
// Passing false clears only the flag; ranges added by addGuestCode remain until clearGuestCode,
// and guestCodeLoaded stays true while there are any.
void setGuestCodeLoaded(bool loaded) { s_allCode = loaded; }

}  // namespace rt
