// Instruction-level comparison of the interpreter with qemu's 750CL: a fixed
// seed of random cases, each one instruction on a random register state and
// a memory window, run by a PowerPC program under qemu-ppc and by
// rt::interpStep, state compared afterwards. Paired-single instructions,
// which qemu lacks, are split into the two scalar single-precision
// instructions that compute their halves. Where the system deliberately
// differs from the architecture, the reviewed table kDifferences names the
// difference and the mask that hides exactly it.
#include <unistd.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "runtime/cpu_ops.h"
#include "runtime/interp_step.h"
#include "runtime/mem.h"
#include "runtime/ppc_decode.h"
#include "tests/runtime/ppc/step_case.h"
#include "tests/support/guest_fixture.h"

namespace {

using rt::ppc::Op;

// Each case is one call of Generator::add(). A paired-single case can queue two qemu runs, so
// there are more runs than cases.
constexpr int kCases = 240000;

// The reviewed differences between the architecture (as qemu implements it)
// and this system. Each rule in maskFor() cites its row.
enum Difference {
    kOverflowBits,      // OE forms never set XER[OV]/[SO]; the SO copy of CR0 follows
    kDivideUndefined,   // divw/divwu by 0 and 0x80000000 / -1: the console's 0 or -1, qemu the dividend
    kFpStatus,          // FP arithmetic sets no FPSCR status bits, and CR1 of record forms follows them
    kNanPayload,        // a NaN result's sign and payload are the host's (x86 default NaN is negative)
    kConvertHighWord,   // fctiw/fctiwz/mffs: the high word of the result is 0xFFF80000
    kFpscrSummary,      // FPSCR writes keep every bit as written
    kMcrfsKeeps,        // mcrfs copies a field and clears nothing
    kXerFields,         // XER holds SO, OV, CA and the byte count only
    kStoreTiny,         // stfs below the single denormal range stores the selected bits, qemu a zero
    kDoubleRounding,    // single-precision arithmetic rounds to double first, then to single
    kQemuFresZero,      // qemu's fault: fres of a zero gives 0.5 instead of an infinity
    // Sizes kDifferences and ends the closing loop of the test. The enumerators above serve as bit
    // positions in the unsigned `used` masks, so their number must not exceed the width of an
    // unsigned.
    kDifferenceCount
};

// Both texts are printed by the closing check of the test when no case needed the row.
struct DifferenceRow {
    const char* name;
    const char* why;
};

// Rows are matched to Difference by position alone, so a new enumerator needs its row at the same
// place. A row out of order would make the closing check name the wrong difference.
const DifferenceRow kDifferences[kDifferenceCount] = {
    {"overflow bits", "OE forms execute as their plain forms: XER[OV] and XER[SO] never change"},
    {"undefined quotient", "divw by 0 or of 0x80000000 by -1 gives 0 or -1 by the dividend's sign, divwu by 0 gives 0"},
    {"FP status", "arithmetic keeps no FPSCR status bits, so CR1 of a record form copies the unchanged FPSCR"},
    {"NaN payload", "arithmetic runs on the host: a generated NaN has the host's sign and payload"},
    {"convert high word", "fctiw, fctiwz and mffs put 0xFFF80000 in the high word, which the architecture leaves undefined"},
    {"FPSCR writes", "mtfsf, mtfsfi, mtfsb0 and mtfsb1 store FX, FEX, VX, NI and the reserved bit 20 as written; qemu "
                     "recomputes the summary bits and keeps NI and bit 20 clear"},
    {"mcrfs", "mcrfs copies an FPSCR field into CR and clears nothing"},
    {"XER fields", "XER keeps SO, OV, CA and the byte count; its other bits read as 0"},
    {"stfs of a tiny value", "stfs of a non-zero double whose exponent is below 874 stores the selected bits (no rounding, "
                             "no flush to zero)"},
    {"double rounding", "single-precision arithmetic computes in double and then rounds to single; where the double "
                        "result is a single rounding midpoint, the result can be one unit above or below qemu's"},
    {"qemu fres of zero", "qemu's fres of +0 or -0 gives +0.5 or -0.5; the architecture gives an infinity, as we do"},
};

// A xorshift generator. The state must not be zero, because shifts and XORs of zero give zero for
// good. With a fixed seed the sequence repeats, so a failing case comes back on the next run.
struct Rng {
    u64 s;
    u32 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Returns bits 16 to 47 of the state.
        return u32(s >> 16);
    }
    // n must not be zero. Each call consumes one draw, so adding or removing a call anywhere in
    // the generator changes all cases after it.
    u32 below(u32 n) { return next() % n; }
    bool chance(u32 percent) { return below(100) < percent; }
    u64 next64() { return u64(next()) << 32 | next(); }
};

// Values around the sign limits, the 16-bit borders and the shift counts 31, 32, 63 and 64, which
// uniform random words would hardly ever hit.
constexpr u32 kEdgeInts[] = {0, 1, 2, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFF, 0x8000, 0x7FFF, 0xFFFF8000,
                             31, 32, 33, 63, 64};

// One value in eight comes from the edge table and one in eight is a small number from -32 to 31
// (a draw of 0 gives 0xFFFFFFE0). The rest are uniform.
u32 randomInt(Rng& rng)
{
    switch (rng.below(8)) {
    case 0: return kEdgeInts[rng.below(std::size(kEdgeInts))];
    case 1: return u32(s32(rng.below(64)) - 32);
    default: return rng.next();
    }
}

// Covers halfway cases for rounding to an integer, both borders of the signed 32-bit range,
// magnitudes too large or too small for a single, single denormals such as 2^-130 and 2^-149, and
// the infinities.
const double kEdgeDoubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 3.5, 2147483647.0, 2147483648.0, 2147483647.5,
                               -2147483648.0, -2147483649.0, -2147483648.5, 1e300, -1e300, 1e-310, 5e-324,
                               std::ldexp(1.0, -130), std::ldexp(1.0, -149), 1e39, HUGE_VAL, -HUGE_VAL};

// Returns the bits of a double that holds a single-precision value, the form in which
// paired-single operands are kept here.
u64 randomSingleBits(Rng& rng)
{
    u32 bits = rng.next();
    // The mask keeps the sign and fraction and clears the exponent. Uniform bits would give a zero
    // exponent just once in 256 draws.
    if (rng.chance(20))
        bits &= 0x807FFFFF;  // denormals and zeros
    return std::bit_cast<u64>(rt::s2d(bits));
}

// Out of ten draws one is an edge value, one a NaN, one a number near an integer, three are
// single-precision values and four are arbitrary bits. Arbitrary bits alone would mostly give huge
// or tiny exponents and so few interesting sums.
u64 randomDoubleBits(Rng& rng)
{
    switch (rng.below(10)) {
    case 0: return std::bit_cast<u64>(kEdgeDoubles[rng.below(std::size(kEdgeDoubles))]);
    // Half of these are quiet NaNs with a random low word, the other half a fixed signalling NaN.
    case 1: return rng.chance(50) ? 0x7FF8000000000000ull | (rng.next64() & 0xFFFFFFFFull) : 0x7FF4000000000001ull;
    // An integer of random size plus 0, 0.5, 1 or 1.5. For example 7 and a draw of 1 give 7.5, a
    // tie that the rounding modes of fctiw resolve differently.
    case 2: return std::bit_cast<u64>(double(s32(rng.next()) >> rng.below(32)) + 0.5 * rng.below(4));
    case 3:
    case 4:
    case 5: return randomSingleBits(rng);
    default: return rng.next64();
    }
}

// One instruction on the qemu side.
struct Run {
    u32 insn;
    // Both sides fill the memory window from this value, so the window itself need not be sent.
    u32 seed;
    StepState in;
};

// Chooses how the test judges a case. Scalar compares the whole state and the window with one run.
// PairedValue and PairedLoad compare the halves of fD with f1 of the runs, and PairedCompare looks
// at one CR field and part of FPSCR.
enum class Check { Scalar, PairedValue, PairedCompare, PairedLoad };

// What the interpreter executes, together with the place of the matching qemu runs. For paired
// cases the instructions in those runs differ from insn.
struct TestCase {
    u32 insn;
    u32 seed;
    u32 pc;
    StepState in;
    // The second halves of the registers; in.fpr holds the first halves. They reach qemu just
    // where addPaired() copies them into a scalar operand.
    double ps1[32];
    u32 gqr0;
    Check check = Check::Scalar;
    bool round = false;  // paired: the scalar result is rounded to single on the host (ps_rsqrte)
    // Index of the first matching entry in Generator::runs. The results of runQemu() have the same
    // order, so it indexes them too.
    size_t firstRun = 0;
    int runs = 1;
};

// Accesses whose address is rA + rB, including the cache instructions. The string instructions are
// left out because placeString() handles their register overlap.
bool isMemX(Op op)
{
    switch (op) {
    case Op::Lbzx: case Op::Lbzux: case Op::Lhzx: case Op::Lhzux: case Op::Lhax: case Op::Lhaux: case Op::Lwzx:
    case Op::Lwzux: case Op::Stbx: case Op::Stbux: case Op::Sthx: case Op::Sthux: case Op::Stwx: case Op::Stwux:
    case Op::Lhbrx: case Op::Lwbrx: case Op::Sthbrx: case Op::Stwbrx: case Op::Lwarx: case Op::Dcbz: case Op::Icbi:
    case Op::Dcbst: case Op::Dcbf: case Op::Dcbt: case Op::Dcbtst: case Op::Lfsx: case Op::Lfsux: case Op::Lfdx:
    case Op::Lfdux: case Op::Stfsx: case Op::Stfsux: case Op::Stfdx: case Op::Stfdux: case Op::Stfiwx: return true;
    default: return false;
    }
}

bool isMemD(Op op)
{
    switch (op) {
    case Op::Lbz: case Op::Lbzu: case Op::Lhz: case Op::Lhzu: case Op::Lha: case Op::Lhau: case Op::Lwz: case Op::Lwzu:
    case Op::Stb: case Op::Stbu: case Op::Sth: case Op::Sthu: case Op::Stw: case Op::Stwu: case Op::Lmw: case Op::Stmw:
    case Op::Lfs: case Op::Lfsu: case Op::Lfd: case Op::Lfdu: case Op::Stfs: case Op::Stfsu: case Op::Stfd:
    case Op::Stfdu: return true;
    default: return false;
    }
}

// Covers just the update forms of the integer loads. With rA equal to rD they would write one
// register twice, an invalid form, so placeAddress() moves rA away.
bool isIntLoad(Op op)
{
    switch (op) {
    case Op::Lbzu: case Op::Lhzu: case Op::Lhau: case Op::Lwzu: case Op::Lbzux: case Op::Lhzux: case Op::Lhaux:
    case Op::Lwzux: return true;
    default: return false;
    }
}

// Instructions that can generate a NaN, whose sign and payload may differ from qemu's. Moves,
// fneg, fabs and fsel are absent, so their results must match bit for bit.
bool isFpArithmetic(Op op)
{
    switch (op) {
    case Op::Fadd: case Op::Fsub: case Op::Fmul: case Op::Fdiv: case Op::Fsqrt: case Op::Fmadd: case Op::Fmsub:
    case Op::Fnmadd: case Op::Fnmsub: case Op::Frsqrte: case Op::Fadds: case Op::Fsubs: case Op::Fmuls:
    case Op::Fdivs: case Op::Fsqrts: case Op::Fmadds: case Op::Fmsubs: case Op::Fnmadds: case Op::Fnmsubs:
    case Op::Fres: case Op::Frsp: return true;
    default: return false;
    }
}

// Takes in the moves, compares and FPSCR instructions as well as arithmetic; floating-point loads
// and stores have other primary opcodes.
bool isFpOp(Op op) { return rt::ppc::info(op).primary == 63 || rt::ppc::info(op).primary == 59; }

// Instructions whose effect the comparison cannot see or that qemu's user
// mode cannot run: system and supervisor instructions, traps, time base,
// calls (an interpreted call runs a function), the locked cache, quantised
// paired-single accesses, stwcx. (which stores without a reservation), and
// fsqrt/fsqrts, which the 750 lacks and qemu refuses; the unit tests cover them.
bool compared(Op op)
{
    switch (op) {
    case Op::Illegal: case Op::Count: case Op::Sc: case Op::Tw: case Op::Twi: case Op::Rfi: case Op::Mfmsr:
    case Op::Mtmsr: case Op::Mftb: case Op::Mfsr: case Op::Mfsrin: case Op::Mtsr: case Op::Mtsrin: case Op::Tlbie:
    case Op::Tlbsync: case Op::Dcbi: case Op::DcbzL: case Op::StwcxRc: case Op::Bcctr: case Op::PsqSt:
    case Op::PsqStu: case Op::PsqStx: case Op::PsqStux: case Op::PsqLu: case Op::PsqLux: case Op::PsqLx:
    case Op::Fsqrt: case Op::Fsqrts: return false;
    default: return true;
    }
}

// Builds the instruction word with all operand fields zero. Primary 31 with extended opcode 266,
// for example, gives 0x7C000000 | 0x214 = 0x7C000214.
u32 opcodeBits(const rt::ppc::OpInfo& o)
{
    u32 w = u32(o.primary) << 26;
    // Extended opcodes of every width end just above bit 0, so the shift is the same for each. The
    // width matters in opcodeMask().
    switch (o.xoBits) {
    case 0: return w;
    case 5: return w | u32(o.xo) << 1;
    case 6: return w | u32(o.xo) << 1;
    default: return w | u32(o.xo) << 1;
    }
}

// The bits that identify the instruction and must not be randomised. Bit 0 is outside every mask,
// so record and link bits vary. The 9-bit form also leaves out 0x400, the OE bit that maskFor()
// tests.
u32 opcodeMask(const rt::ppc::OpInfo& o)
{
    switch (o.xoBits) {
    case 0: return 0xFC000000;
    case 5: return 0xFC00003E;
    case 6: return 0xFC00007E;
    case 9: return 0xFC0003FE;
    default: return 0xFC0007FE;
    }
}

// Replaces one five-bit register field: shift 21 is rD, 16 is rA, 11 is rB. Larger values are cut
// to five bits.
u32 withField(u32 insn, int shift, u32 value) { return (insn & ~(31u << shift)) | (value & 31) << shift; }

// Builds cases and qemu runs side by side. A case owns the entries of `runs` from firstRun on, as
// many as its own runs count, so both vectors must grow together and in order.
class Generator {
public:
    explicit Generator(u64 seed) : m_rng{seed} {}

    std::vector<TestCase> cases;
    std::vector<Run> runs;

    // Picks an instruction, fills its operands at random, then narrows instruction and state to
    // something both sides can execute.
    void add()
    {
        // Built once. The draw below is uniform over instructions rather than encodings, so a
        // rarely used instruction gets about as many cases as a common one.
        static const std::vector<Op> ops = [] {
            std::vector<Op> v;
            for (u32 k = 1; k < u32(Op::Count); ++k)
                if (compared(Op(k)))
                    v.push_back(Op(k));
            return v;
        }();
        const Op op = ops[m_rng.below(u32(ops.size()))];
        TestCase t = baseCase();
        const rt::ppc::OpInfo& o = rt::ppc::info(op);
        // Every bit that is neither opcode nor reserved is random: registers, immediates, OE and
        // the record bit. Reserved bits stay zero.
        t.insn = opcodeBits(o) | (m_rng.next() & ~(opcodeMask(o) | o.reserved));
        // Must follow the random fill, which may have left bit 0 clear.
        if (o.flags & rt::ppc::kFlagBit0)
            t.insn |= 1;
        // addPaired() queues its own runs and its own case. The paired load leaves this path and
        // is split further down.
        if (o.primary == 4 && op != Op::PsqL) {
            addPaired(t, op);
            return;
        }
        constrain(t, op);
        // Index and address must be taken before the run is pushed, since both come from the
        // current size of `runs`.
        t.firstRun = runs.size();
        t.pc = slotPc();
        if (op == Op::PsqL) {
            splitPairedLoad(t);
            cases.push_back(t);
            return;
        }
        runs.push_back({t.insn, t.seed, t.in});
        cases.push_back(t);
    }

private:
    Rng m_rng;

    // The address of the next run's instruction in its slot (after the three
    // words that load CTR and r0).
    u32 slotPc() const { return kStepSlots + kStepSlotSize * u32(runs.size() % kStepBatch) + 12; }

    TestCase baseCase()
    {
        TestCase t{};
        // Setting bit 0 keeps the seed from being zero.
        t.seed = m_rng.next() | 1;
        for (u32& r : t.in.gpr)
            r = randomInt(m_rng);
        for (u64& f : t.in.fpr)
            f = randomDoubleBits(m_rng);
        for (double& f : t.ps1)
            f = std::bit_cast<double>(randomSingleBits(m_rng));
        t.in.cr = m_rng.next();
        // Keeps SO, OV, CA and the seven-bit byte count, the fields the interpreter's XER holds.
        // Other bits would differ before the instruction ran.
        t.in.xer = m_rng.next() & 0xE000007F;
        t.in.lr = m_rng.next();
        // Small counts let bc and bclr meet both ends of their decrement: 1 becomes 0 and 0 wraps
        // to 0xFFFFFFFF. Uniform 32-bit values would practically never do so.
        t.in.ctr = m_rng.chance(30) ? m_rng.below(3) : m_rng.next();
        // Random result flags alone. The exception enables (0xF8) and the rounding mode (the low
        // two bits) start as zero; constrain() adds a mode where it matters.
        t.in.fpscr = m_rng.next() & 0x0007F000;
        return t;
    }

    // Puts the effective address of a memory instruction inside the window.
    void placeAddress(TestCase& t, Op op, u32 align)
    {
        u32& insn = t.insn;
        // An offset of 128 to 383 rounded down to the alignment, which must be a power of two. A
        // draw of 45 with alignment 4 gives 173, rounded to 172.
        const u32 ea = kStepWindow + ((128 + m_rng.below(256)) & ~(align - 1));
        u32 rd = (insn >> 21) & 31;
        // Starts at 1 because rA = 0 in an address means the value zero, not r0.
        u32 ra = 1 + m_rng.below(31);
        // lmw loads rD up to r31, so the base register must lie below rD. For rD = 5 the base is
        // r1 to r4, a draw of 0 becoming r1.
        if (op == Op::Lmw) {
            rd = 1 + m_rng.below(31);
            ra = m_rng.below(rd);
            if (ra == 0)
                ra = rd == 1 ? 2 : 1;
            // Reached for rD = 1, where no usable base lies below it. Loading r31 alone leaves r1
            // to r30 for the base.
            if (ra >= rd) {
                rd = 31;
                ra = 1 + m_rng.below(30);
            }
        }
        // Steps to the next register and wraps from r31 to r1, so r0 is not chosen.
        if (isIntLoad(op) && ra == rd)
            ra = (ra % 31) + 1;
        insn = withField(withField(insn, 21, rd), 16, ra);
        if (isMemD(op)) {
            // A displacement from -128 up to 127, rounded down to the alignment, so negative
            // offsets are covered too.
            const u32 d = u32(s32(m_rng.below(256)) - 128) & ~(align - 1);
            insn = (insn & 0xFFFF0000) | (d & 0xFFFF);
            // The base is set so that the instruction's own addition arrives at ea: with ea at
            // window + 172 and d = -8 it is window + 180.
            t.in.gpr[ra] = ea - u32(s32(s16(d)));
            return;
        }
        // rB may be r0, which counts as a real register in this position. It must differ from rA,
        // because the two hold different parts of the address.
        u32 rb = m_rng.below(32);
        if (rb == ra)
            rb = (rb + 1) & 31;
        insn = withField(insn, 11, rb);
        t.in.gpr[ra] = kStepWindow + 128;
        t.in.gpr[rb] = ea - (kStepWindow + 128);
    }

    // Chooses base and index registers that a string load does not overwrite, then points them
    // into the window. Stores have no such overlap, so there rA and rB need just be different.
    void placeString(TestCase& t, Op op)
    {
        u32& insn = t.insn;
        const bool indexed = op == Op::Lswx || op == Op::Stswx;
        // The indexed forms take the byte count from XER, here 0 to 32. The immediate forms take
        // it from the instruction, where 0 stands for 32.
        const u32 count = indexed ? m_rng.below(33) : ((insn >> 11) & 31 ? (insn >> 11) & 31 : 32);
        const u32 rd = (insn >> 21) & 31;
        // A partly filled register counts as loaded: 5 bytes use two registers.
        const u32 regs = (count + 3) / 4;
        // Register numbers wrap after r31. With rD = 30 and four registers, r1 is loaded because
        // (1 - 30) & 31 = 3, which is below 4.
        auto loaded = [&](u32 r) { return ((r - rd) & 31) < regs; };
        u32 ra = 1 + m_rng.below(31);
        u32 rb = m_rng.below(32);
        const bool load = op == Op::Lswi || op == Op::Lswx;
        for (int tries = 0; tries < 64 && (ra == rb || (load && (loaded(ra) || (indexed && loaded(rb))))); ++tries) {
            ra = 1 + m_rng.below(31);
            rb = m_rng.below(32);
        }
        // When the random tries fail, rD = 0 makes the loaded range r0 to r7 at most, which leaves
        // plenty of registers for the next attempt.
        if (ra == rb || (load && (loaded(ra) || (indexed && loaded(rb))))) {
            insn = withField(insn, 21, 0);
            return placeString(t, op);
        }
        // In the immediate forms the field at bit 11 is the byte count and has to be kept.
        insn = withField(withField(insn, 16, ra), 11, indexed ? rb : (insn >> 11) & 31);
        const u32 ea = kStepWindow + 128 + (m_rng.below(256) & ~3u);
        if (indexed) {
            t.in.xer = (t.in.xer & ~0x7Fu) | count;
            t.in.gpr[ra] = kStepWindow + 128;
            t.in.gpr[rb] = ea - (kStepWindow + 128);
        } else {
            t.in.gpr[ra] = ea;
        }
    }

    // Changes instruction and state so that the access lands in the window, branches stay in the
    // slot and no floating-point exception becomes enabled. For bclr it calls slotPc(), so it must
    // run before the case's run is queued.
    void constrain(TestCase& t, Op op)
    {
        // Just these instructions get a random rounding mode: fctiw rounds by it and the others
        // read or write the FPSCR bits. All others run in round-to-nearest.
        const bool roundsByMode = op == Op::Fctiw || op == Op::Mffs || op == Op::Mtfsf || op == Op::Mtfsfi ||
                                  op == Op::Mtfsb0 || op == Op::Mtfsb1 || op == Op::Mcrfs;
        t.in.fpscr |= roundsByMode ? m_rng.below(4) : 0;
        if (isMemD(op) || isMemX(op)) {
            // Natural alignment by access size: 8 for doubles, 2 for halfwords, 1 for bytes, and 4
            // for the rest, which includes lmw, stmw and the cache instructions.
            const u32 align = op == Op::Lfd || op == Op::Lfdu || op == Op::Lfdx || op == Op::Lfdux || op == Op::Stfd ||
                                      op == Op::Stfdu || op == Op::Stfdx || op == Op::Stfdux
                                  ? 8
                              : op == Op::Lhz || op == Op::Lhzu || op == Op::Lhzx || op == Op::Lhzux ||
                                      op == Op::Lha || op == Op::Lhau || op == Op::Lhax || op == Op::Lhaux ||
                                      op == Op::Sth || op == Op::Sthu || op == Op::Sthx || op == Op::Sthux ||
                                      op == Op::Lhbrx || op == Op::Sthbrx
                                  ? 2
                              : op == Op::Lbz || op == Op::Lbzu || op == Op::Lbzx || op == Op::Lbzux || op == Op::Stb ||
                                      op == Op::Stbu || op == Op::Stbx || op == Op::Stbux
                                  ? 1
                                  : 4;
            placeAddress(t, op, align);
            return;
        }
        switch (op) {
        case Op::Lswi: case Op::Lswx: case Op::Stswi: case Op::Stswx: placeString(t, op); return;
        // A forward branch by 8 bytes without link. Taken branches of all kinds land at pc + 8,
        // the one target the test accepts apart from an interpreter return.
        case Op::B: t.insn = 0x48000008; return;
        // Keeps the random condition fields and replaces the low half, which sets the displacement
        // to 8 and clears the absolute and link bits.
        case Op::Bc: t.insn = (t.insn & 0xFFFF0000) | 8; return;
        case Op::Bclr:
            t.insn &= ~1u;
            // This equals t.pc + 8, as add() computes t.pc from the same number of runs.
            t.in.lr = slotPc() + 8;
            return;
        case Op::Mfspr:
        case Op::Mtspr: {
            // The special-purpose registers XER, LR and CTR.
            static constexpr u32 kSprs[] = {1, 8, 9};
            const u32 spr = kSprs[m_rng.below(3)];
            // The encoding swaps the two halves of the register number: the low five bits go to
            // bit 16, the high five to bit 11. LR, number 8, becomes 0x00080000.
            t.insn = (t.insn & ~0x001FF800u) | (spr & 31) << 16 | (spr >> 5) << 11;
            return;
        }
        case Op::Mtfsf:
            // Never enable an exception: qemu would deliver it.
            t.in.fpr[(t.insn >> 11) & 31] &= ~u64(0xF8);
            return;
        case Op::Mtfsfi: {
            // Fields 6 and 7 contain the exception enables. Field 6 consists of four of them, so
            // the whole immediate is cleared; in field 7 just the top bit is one, and the rest may
            // stay random.
            const u32 field = (t.insn >> 23) & 7;
            if (field == 6)
                t.insn &= ~0xF000u;
            if (field == 7)
                t.insn &= ~0x8000u;
            return;
        }
        case Op::Mtfsb1:
            // FPSCR bits 24 to 28 are the exception enables; setting one of them is redirected to
            // bit 0.
            if (((t.insn >> 21) & 31) >= 24 && ((t.insn >> 21) & 31) <= 28)
                t.insn = withField(t.insn, 21, 0);
            return;
        default: return;
        }
    }

    // psq_l with a float GQR: two lfs of the two words.
    void splitPairedLoad(TestCase& t)
    {
        const u32 ra = 1 + m_rng.below(31);
        const u32 ea = kStepWindow + 128 + (m_rng.below(256) & ~3u);
        const u32 d = (m_rng.below(256) - 128) & ~3u & 0xFFF;
        t.insn = (t.insn & ~0x001F0FFFu & ~0x7000u) | ra << 16 | d;  // GQR0, 12-bit displacement
        // Shifting up and back by 20 sign-extends the 12-bit displacement: 0xFF8 becomes -8, and
        // the base lies 8 bytes above ea.
        t.in.gpr[ra] = ea - u32(s32(d << 20) >> 20);
        t.gqr0 = m_rng.below(4) << 16;  // a float load type
        t.check = Check::PairedLoad;
        // With this bit set the instruction reads a single word, so one lfs is enough.
        const bool single = t.insn & 0x8000;
        StepState in = t.in;
        // Changes the copy for qemu. The interpreter's state keeps its own base register, even if
        // that is r5.
        in.gpr[5] = ea;
        runs.push_back({0xC0250000, t.seed, in});  // lfs f1,0(r5)
        if (!single)
            runs.push_back({0xC0250004, t.seed, in});
        t.runs = single ? 1 : 2;
    }

    // A paired-single instruction: ours once, qemu once per half with the
    // scalar instruction on f2 (A), f3 (B), f4 (C) into f1.
    void addPaired(TestCase& t, Op op)
    {
        const u32 a = (t.insn >> 16) & 31, b = (t.insn >> 11) & 31, c = (t.insn >> 6) & 31;
        // Replaces the doubles from baseCase(), since many of them are not representable as
        // singles. t.ps1 already holds singles.
        for (u32 r = 0; r < 32; ++r)
            t.in.fpr[r] = randomSingleBits(m_rng);
        t.in.fpscr &= ~3u;
        t.firstRun = runs.size();
        t.runs = 2;
        t.check = Check::PairedValue;
        // Reads one half of a register as the instruction finds it, 0 for ps0 and 1 for ps1.
        auto half = [&](u32 reg, int h) { return h == 0 ? t.in.fpr[reg] : std::bit_cast<u64>(t.ps1[reg]); };
        // Encodes the scalar instruction with fD = f1, A = f2, B = f3, C = f4 and the record bit
        // of the paired one. Fields the scalar form lacks are reserved or part of its opcode and
        // are masked out, so fadds loses its C operand.
        auto scalar = [&](Op s) {
            const rt::ppc::OpInfo& o = rt::ppc::info(s);
            return opcodeBits(o) | ((1u << 21 | 2u << 16 | 3u << 11 | 4u << 6 | (t.insn & 1)) & ~(o.reserved | opcodeMask(o)));
        };
        // Run h must be queued in this order, because the test looks up half h at firstRun + h.
        // The switch then overrides operands that do not come from the same half.
        for (int h = 0; h < 2; ++h) {
            StepState in = t.in;
            in.fpr[2] = half(a, h);
            in.fpr[3] = half(b, h);
            in.fpr[4] = half(c, h);
            u32 insn = 0;
            switch (op) {
            case Op::PsAdd: insn = scalar(Op::Fadds); break;
            case Op::PsSub: insn = scalar(Op::Fsubs); break;
            case Op::PsMul: insn = scalar(Op::Fmuls); break;
            case Op::PsDiv: insn = scalar(Op::Fdivs); break;
            case Op::PsMadd: insn = scalar(Op::Fmadds); break;
            case Op::PsMsub: insn = scalar(Op::Fmsubs); break;
            case Op::PsNmadd: insn = scalar(Op::Fnmadds); break;
            case Op::PsNmsub: insn = scalar(Op::Fnmsubs); break;
            case Op::PsMuls0: in.fpr[4] = half(c, 0); insn = scalar(Op::Fmuls); break;
            case Op::PsMuls1: in.fpr[4] = half(c, 1); insn = scalar(Op::Fmuls); break;
            case Op::PsMadds0: in.fpr[4] = half(c, 0); insn = scalar(Op::Fmadds); break;
            case Op::PsMadds1: in.fpr[4] = half(c, 1); insn = scalar(Op::Fmadds); break;
            case Op::PsSum0:
            case Op::PsSum1:
                // The sum is ps0 of A plus ps1 of B, whichever half receives it: ps0 for ps_sum0,
                // ps1 for ps_sum1. The other half is copied from C.
                if ((h == 0) == (op == Op::PsSum0)) {
                    in.fpr[2] = half(a, 0);
                    in.fpr[3] = half(b, 1);
                    insn = scalar(Op::Fadds);
                } else {
                    in.fpr[3] = half(c, h);
                    insn = scalar(Op::Fmr);
                }
                break;
            case Op::PsRes: insn = scalar(Op::Fres); break;
            // frsqrte delivers a double, so the test has to round qemu's value to single before
            // comparing.
            case Op::PsRsqrte: insn = scalar(Op::Frsqrte); t.round = true; break;
            case Op::PsSel: insn = scalar(Op::Fsel); break;
            case Op::PsMr: insn = scalar(Op::Fmr); break;
            case Op::PsNeg: insn = scalar(Op::Fneg); break;
            case Op::PsAbs: insn = scalar(Op::Fabs); break;
            case Op::PsNabs: insn = scalar(Op::Fnabs); break;
            case Op::PsMerge00:
            case Op::PsMerge01:
            case Op::PsMerge10:
            case Op::PsMerge11: {
                // x selects the half of A that becomes ps0 and y the half of B that becomes ps1.
                // ps_merge10 thus takes ps1 of A and ps0 of B.
                const int x = op == Op::PsMerge10 || op == Op::PsMerge11;
                const int y = op == Op::PsMerge01 || op == Op::PsMerge11;
                in.fpr[3] = h == 0 ? half(a, x) : half(b, y);
                insn = scalar(Op::Fmr);
                break;
            }
            case Op::PsCmpu0:
            case Op::PsCmpo0:
            case Op::PsCmpu1:
            case Op::PsCmpo1: {
                const int which = op == Op::PsCmpu1 || op == Op::PsCmpo1;
                in.fpr[2] = half(a, which);
                in.fpr[3] = half(b, which);
                const bool ordered = op == Op::PsCmpo0 || op == Op::PsCmpo1;
                // Also copies the number of the target CR field, so both sides write the same
                // field.
                insn = scalar(ordered ? Op::Fcmpo : Op::Fcmpu) | (t.insn & 0x03800000);
                t.check = Check::PairedCompare;
                t.runs = 1;
                break;
            }
            default: ADD_FAILURE() << "no scalar form for " << rt::ppc::info(op).name; return;
            }
            runs.push_back({insn, t.seed, in});
            // A compare works on one half, so a second run would shift no result but belong to no
            // case.
            if (t.runs == 1)
                break;
        }
        cases.push_back(t);
    }
};

// The PowerPC program reads its input in big-endian order, whatever the host uses.
void writeBE32(std::vector<u8>& out, u32 v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(u8(v >> s));
}

// The order here must match the fields as the harness reads them and as runQemu() reads them back.
// The state takes 128 + 256 + 24 = 408 bytes.
void writeState(std::vector<u8>& out, const StepState& s)
{
    for (u32 r : s.gpr)
        writeBE32(out, r);
    for (u64 f : s.fpr) {
        writeBE32(out, u32(f >> 32));
        writeBE32(out, u32(f));
    }
    for (u32 v : {s.cr, s.xer, s.lr, s.ctr, s.fpscr, s.landed})
        writeBE32(out, v);
}

// Moves the pointer past the word. The caller checks that four bytes are there.
u32 readBE32(const u8*& p)
{
    const u32 v = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
    p += 4;
    return v;
}

// When changed is false the window stays empty, and the test rebuilds the expected contents from
// the seed.
struct QemuResult {
    StepState out;
    bool changed;
    std::vector<u8> window;
};

// Writes all runs to one file, starts qemu once and parses the answers in the same order. One
// process for everything avoids a start per instruction.
std::vector<QemuResult> runQemu(const std::vector<Run>& runs)
{
    std::vector<u8> input;
    writeBE32(input, u32(runs.size()));
    for (const Run& r : runs) {
        writeBE32(input, r.insn);
        writeBE32(input, r.seed);
        writeState(input, r.in);
    }
    const std::string dir = testing::TempDir();
    // Named by process: several test runs may share the temporary folder.
    const std::string tag = std::to_string(getpid());
    const std::string in = dir + "qx_step_in_" + tag + ".bin", out = dir + "qx_step_out_" + tag + ".bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before qemu opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    const std::string command = std::string(QX_QEMU_PPC) + " -cpu 750cl " + QX_STEP_HARNESS + " <" + in + " >" + out;
    const int status = std::system(command.c_str());
    // A failure is recorded but parsing goes on, as a function that returns a value cannot use
    // ASSERT. The caller's check of the result count stops the test if answers are absent.
    EXPECT_EQ(status, 0) << command;
    std::ifstream file(out, std::ios::binary);
    const std::vector<u8> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<QemuResult> results;
    const u8* p = data.data();
    const u8* end = p + data.size();
    // 412 is the 408-byte state plus the changed word. A cut-off record ends the loop.
    while (p + 412 <= end) {
        QemuResult r{};
        for (u32& g : r.out.gpr)
            g = readBE32(p);
        for (u64& f : r.out.fpr) {
            // Needs a statement of its own: inside one expression the order of two reads would not
            // be fixed, and the halves could be swapped.
            const u32 hi = readBE32(p);
            f = u64(hi) << 32 | readBE32(p);
        }
        for (u32* v : {&r.out.cr, &r.out.xer, &r.out.lr, &r.out.ctr, &r.out.fpscr, &r.out.landed})
            *v = readBE32(p);
        r.changed = readBE32(p) != 0;
        if (r.changed) {
            r.window.assign(p, p + kStepWindowSize);
            p += kStepWindowSize;
        }
        results.push_back(std::move(r));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return results;
}

// What to ignore of one comparison, and which reviewed differences that used.
struct Masks {
    u32 xer = 0xFFFFFFFF;
    u32 cr = 0xFFFFFFFF;
    u32 fpscr = 0xFFFFFFFF;
    int gprIgnored = -1;
    int fprIgnored = -1;  // fD compared as a NaN-insensitive value
    bool fprHighWordIgnored = false;
    bool nanEqual = false;
    u32 windowIgnoredAt = 0;  // 4 window bytes from this guest address; 0: none
    unsigned used = 0;
};

// The effective address of a D- or X-form access before the instruction ran.
u32 addressOf(const TestCase& t)
{
    // Uses the input state, so it also holds for update forms, which change rA. Primary opcode 31
    // marks the indexed form; otherwise the low half is a signed displacement.
    const u32 i = t.insn;
    const u32 base = (i >> 16) & 31 ? t.in.gpr[(i >> 16) & 31] : 0;
    return (i >> 26) == 31 ? base + t.in.gpr[(i >> 11) & 31] : base + u32(s32(s16(i)));
}

// Field 0 is the leftmost, so field 1 gives 0x0F000000.
u32 crField(u32 field) { return 0xF0000000u >> (4 * field); }

// Starts by comparing everything and opens holes for the reviewed differences that apply to this
// instruction and these operands. Keep each rule as narrow as possible, since whatever it masks is
// no longer tested.
Masks maskFor(const TestCase& t, Op op)
{
    Masks m;
    const rt::ppc::OpInfo& o = rt::ppc::info(op);
    const u32 i = t.insn;
    const u32 rd = (i >> 21) & 31;
    // Bit 0x400 means OE just in instructions that have the flag; elsewhere it belongs to another
    // field.
    if ((o.flags & rt::ppc::kFlagOe) && (i & 0x400)) {
        m.xer &= ~0xC0000000u;
        if (i & 1)
            m.cr &= ~0x10000000u;
        m.used |= 1u << kOverflowBits;
    }
    if (op == Op::Divw || op == Op::Divwu) {
        const u32 a = t.in.gpr[(i >> 16) & 31], b = t.in.gpr[(i >> 11) & 31];
        // Just the operands with an undefined quotient are exempt. In record forms the LT, GT and
        // EQ bits follow the quotient and are dropped with it, while SO is still compared.
        if (b == 0 || (op == Op::Divw && a == 0x80000000u && b == 0xFFFFFFFFu)) {
            m.gprIgnored = int(rd);
            if (i & 1)
                m.cr &= ~0xE0000000u;
            m.used |= 1u << kDivideUndefined;
        }
    }
    if (isFpOp(op) && op != Op::Fcmpu && op != Op::Fcmpo && op != Op::Mcrfs) {
        if (i & 1)
            m.cr &= ~crField(1);
        const bool writesFpscr = op == Op::Mtfsf || op == Op::Mtfsfi || op == Op::Mtfsb0 || op == Op::Mtfsb1;
        if (!writesFpscr && op != Op::Mffs) {
            // Leaves the exception enables, NI and the rounding mode under comparison.
            m.fpscr = 0xFF;
            m.used |= 1u << kFpStatus;
        }
        if (writesFpscr) {
            // Drops FX, FEX and VX, the reserved bit 20 (0x800) and NI (0x4); the other bits must
            // match.
            m.fpscr &= ~0xE0000804u;
            m.used |= 1u << kFpscrSummary;
        }
    }
    if (op == Op::Fcmpu || op == Op::Fcmpo) {
        // Compares also keep the four condition bits at 0xF000, so these are checked along with
        // the control bits.
        m.fpscr = 0xF0FF;
        m.used |= 1u << kFpStatus;
    }
    if (op == Op::Mcrfs) {
        m.fpscr = 0;
        m.used |= 1u << kMcrfsKeeps;
    }
    // The register number is split across two fields; this matches number 1, XER.
    if (op == Op::Mtspr && ((i >> 16) & 31) == 1 && ((i >> 11) & 31) == 0) {
        m.xer = 0xE000007F;
        m.used |= 1u << kXerFields;
    }
    if (op == Op::Stfs || op == Op::Stfsu || op == Op::Stfsx || op == Op::Stfsux) {
        const u64 bits = t.in.fpr[rd];
        const u32 exponent = u32(bits >> 52) & 0x7FF;
        // The exponent 874 is 1023 - 149, the smallest single denormal 2^-149. Shifting out the
        // sign excludes both zeros, which must be stored exactly.
        if ((bits << 1) != 0 && exponent < 874) {
            m.windowIgnoredAt = addressOf(t);
            m.used |= 1u << kStoreTiny;
        }
    }
    if (isFpArithmetic(op)) {
        m.fprIgnored = int(rd);
        m.nanEqual = true;
    }
    if (op == Op::Fctiw || op == Op::Fctiwz || op == Op::Mffs) {
        m.fprIgnored = int(rd);
        m.fprHighWordIgnored = true;
        m.used |= 1u << kConvertHighWord;
    }
    return m;
}

// Compares bits, so +0 and -0 count as different. The NaN difference is recorded just when it was
// needed.
bool sameDouble(u64 ours, u64 theirs, bool nanEqual, unsigned& used)
{
    if (ours == theirs)
        return true;
    if (nanEqual && std::isnan(std::bit_cast<double>(ours)) && std::isnan(std::bit_cast<double>(theirs))) {
        used |= 1u << kNanPayload;
        return true;
    }
    return false;
}

// Whether r, a finite double, lies exactly halfway between two singles.
bool atSingleMidpoint(double r)
{
    // Beyond the largest float there is no finite upper neighbour to measure against.
    if (!std::isfinite(r) || std::fabs(r) > double(std::numeric_limits<float>::max()))
        return false;
    const float nearest = float(r);
    if (double(nearest) == r)
        return false;
    // The neighbour on the other side of r. For r = 1 + 2^-24 nearest is 1.0 and other is 1 +
    // 2^-23, both 2^-24 away, so r is a midpoint.
    const float other = std::nextafter(nearest, double(nearest) < r ? HUGE_VALF : -HUGE_VALF);
    return r - double(nearest) == double(other) - r;
}

// A differing fD of the scalar instruction op on inputs a, b, c that one of
// the reviewed differences explains.
bool explainedResult(Op op, double a, double b, double c, u64 ours, u64 theirs, unsigned& used)
{
    // The comparison also holds for -0.
    if (op == Op::Fres && b == 0.0) {
        used |= 1u << kQemuFresZero;
        return true;
    }
    // The operation's result after rounding to double, the first of the two roundings. If it is a
    // midpoint, the rounding to single has lost which side the true value was on. Negated forms
    // share the formula, because the sign does not affect the midpoint.
    double exact;
    switch (op) {
    case Op::Fadds: exact = a + b; break;
    case Op::Fsubs: exact = a - b; break;
    case Op::Fmuls: exact = a * c; break;
    case Op::Fdivs: exact = a / b; break;
    case Op::Fmadds: case Op::Fnmadds: exact = std::fma(a, c, b); break;
    case Op::Fmsubs: case Op::Fnmsubs: exact = std::fma(a, c, -b); break;
    case Op::Fres: exact = 1.0 / b; break;
    default: return false;
    }
    const double x = std::bit_cast<double>(ours), y = std::bit_cast<double>(theirs);
    // Both values must be singles next to each other. A NaN fails the first test, and equal values
    // were accepted by sameDouble() before.
    const bool neighbours = double(float(x)) == x && double(float(y)) == y &&
                            std::nextafter(float(x), float(y)) == float(y);
    if (!atSingleMidpoint(exact) || !neighbours)
        return false;
    used |= 1u << kDoubleRounding;
    return true;
}

std::string hex(u64 v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", (unsigned long long)v);
    return text;
}

// Runs the case in the interpreter.
u32 runOurs(GuestFixture& fx, const TestCase& t)
{
    // The fixture is shared by all cases, so the window is refilled to remove what the previous
    // one stored.
    u8 window[kStepWindowSize];
    stepFillWindow(window, t.seed);
    fx.write(kStepWindow, window, sizeof window);
    rt::Ctx& c = fx.ctx;
    std::memcpy(c.gpr, t.in.gpr, sizeof c.gpr);
    for (int r = 0; r < 32; ++r) {
        c.ps0[r] = std::bit_cast<double>(t.in.fpr[r]);
        c.ps1[r] = t.ps1[r];
    }
    c.mtcrf(0xFF, t.in.cr);
    c.setxer(t.in.xer);
    c.lr = t.in.lr;
    c.ctr = t.in.ctr;
    c.fpscr = t.in.fpscr;
    c.gqr[0] = t.gqr0;
    // The instruction is handed over as a word, and pc gives branches their base. The return value
    // is the address of the next instruction or kInterpReturn.
    return rt::interpStep(c, t.pc, t.insn);
}

}  // namespace

// Generates all cases first, runs qemu once over every run, then steps the interpreter through the
// cases and compares each with its results.
TEST(InterpQemu, RandomInstructionsMatchTheReference)
{
    Generator gen(0x9E3779B97F4A7C15ull);
    for (int k = 0; k < kCases; ++k)
        gen.add();
    const std::vector<QemuResult> results = runQemu(gen.runs);
    // Must be fatal: the loop indexes results by firstRun and would read past the end.
    ASSERT_EQ(results.size(), gen.runs.size()) << "qemu-ppc did not run every case";

    GuestFixture fx;
    unsigned used = 0;
    int failures = 0;
    for (const TestCase& t : gen.cases) {
        // Counts messages, not cases. Stopping early can leave some differences unused, so the
        // closing checks may then fail as well.
        if (failures >= 20)
            break;
        const Op op = rt::ppc::decode(t.insn);
        std::string what = rt::ppc::mnemonic(t.insn) + " " + hex(t.insn);
        if (isFpOp(op))
            what += " (fA " + hex(t.in.fpr[(t.insn >> 16) & 31]) + ", fB " + hex(t.in.fpr[(t.insn >> 11) & 31]) +
                    ", fC " + hex(t.in.fpr[(t.insn >> 6) & 31]) + ", fpscr " + hex(t.in.fpscr) + ")";
        const u32 next = runOurs(fx, t);
        rt::Ctx& c = fx.ctx;
        const QemuResult& q = results[t.firstRun];
        auto fail = [&](const std::string& msg) {
            ++failures;
            ADD_FAILURE() << what << ": " << msg;
        };

        if (t.check == Check::PairedValue || t.check == Check::PairedLoad) {
            const u32 d = (t.insn >> 21) & 31;
            // Moves, select and merges copy bits, so their NaNs must match exactly; the remaining
            // paired operations get the NaN allowance.
            const bool arithmetic = t.check == Check::PairedValue && op != Op::PsMr && op != Op::PsNeg &&
                                    op != Op::PsAbs && op != Op::PsNabs && op != Op::PsSel && op != Op::PsMerge00 &&
                                    op != Op::PsMerge01 && op != Op::PsMerge10 && op != Op::PsMerge11;
            for (int h = 0; h < 2; ++h) {
                const u64 ours = std::bit_cast<u64>(h == 0 ? c.ps0[d] : c.ps1[d]);
                u64 theirs = h < t.runs ? results[t.firstRun + size_t(h)].out.fpr[1] : std::bit_cast<u64>(1.0);
                if (t.round)
                    theirs = std::bit_cast<u64>(double(float(std::bit_cast<double>(theirs))));
                if (sameDouble(ours, theirs, arithmetic, used) || h >= t.runs)
                    continue;
                // The operands come from the scalar run, where addPaired() put A, B and C into f2,
                // f3 and f4.
                const auto& run = gen.runs[t.firstRun + size_t(h)];
                const auto in = [&](int reg) { return std::bit_cast<double>(run.in.fpr[reg]); };
                if (!explainedResult(rt::ppc::decode(run.insn), in(2), in(3), in(4), ours, theirs, used))
                    fail("ps" + std::to_string(h) + " " + hex(ours) + ", qemu " + hex(theirs));
            }
            continue;
        }
        if (t.check == Check::PairedCompare) {
            const u32 field = (t.insn >> 23) & 7;
            // The context keeps one four-bit value per field, while qemu's CR is a packed word:
            // field 2 is found by shifting right by 20.
            if (c.cr[field] != ((q.out.cr >> (28 - 4 * field)) & 0xF))
                fail("cr" + std::to_string(field) + " " + hex(c.cr[field]) + ", qemu " + hex(q.out.cr));
            if ((c.fpscr & 0xF0FF) != (q.out.fpscr & 0xF0FF))
                fail("fpscr " + hex(c.fpscr) + ", qemu " + hex(q.out.fpscr));
            used |= 1u << kFpStatus;
            continue;
        }

        // From here on a scalar case is compared in full, so a write to a register the instruction
        // should not touch is noticed too.
        const Masks m = maskFor(t, op);
        used |= m.used;
        for (int r = 0; r < 32; ++r)
            if (r != m.gprIgnored && c.gpr[r] != q.out.gpr[r])
                fail("r" + std::to_string(r) + " " + hex(c.gpr[r]) + ", qemu " + hex(q.out.gpr[r]));
        for (int r = 0; r < 32; ++r) {
            u64 ours = std::bit_cast<u64>(c.ps0[r]);
            u64 theirs = q.out.fpr[r];
            // Compares just the low word, which holds the converted integer or the FPSCR value.
            if (r == m.fprIgnored && m.fprHighWordIgnored) {
                ours = u32(ours);
                theirs = u32(theirs);
            }
            unsigned nan = 0;
            // Operands are read from the input state, since fD may be one of the source registers
            // and is overwritten by now.
            const double a = std::bit_cast<double>(t.in.fpr[(t.insn >> 16) & 31]);
            const double b = std::bit_cast<double>(t.in.fpr[(t.insn >> 11) & 31]);
            const double cc = std::bit_cast<double>(t.in.fpr[(t.insn >> 6) & 31]);
            // Both allowances apply to fD alone; any other register must match bit for bit.
            if (!sameDouble(ours, theirs, r == m.fprIgnored && m.nanEqual, nan) &&
                !(r == m.fprIgnored && explainedResult(op, a, b, cc, ours, theirs, used)))
                fail("f" + std::to_string(r) + " " + hex(ours) + ", qemu " + hex(theirs));
            used |= nan;
        }
        if ((c.getcr() & m.cr) != (q.out.cr & m.cr))
            fail("cr " + hex(c.getcr()) + ", qemu " + hex(q.out.cr));
        if ((c.getxer() & m.xer) != (q.out.xer & m.xer))
            fail("xer " + hex(c.getxer()) + ", qemu " + hex(q.out.xer));
        if (c.lr != q.out.lr)
            fail("lr " + hex(c.lr) + ", qemu " + hex(q.out.lr));
        if (c.ctr != q.out.ctr)
            fail("ctr " + hex(c.ctr) + ", qemu " + hex(q.out.ctr));
        if ((c.fpscr & m.fpscr) != (q.out.fpscr & m.fpscr))
            fail("fpscr " + hex(c.fpscr) + ", qemu " + hex(q.out.fpscr));
        // constrain() aims every taken branch at pc + 8. An interpreter return counts as taken
        // too, and pc + 4 means the instruction fell through.
        const u32 landed = next == rt::kInterpReturn || next == t.pc + 8 ? 1 : 0;
        if (next != t.pc + 4 && landed == 0)
            fail("next pc " + hex(next));
        if (landed != q.out.landed)
            fail("branch " + std::string(landed ? "taken" : "not taken") + ", qemu the other way");
        u8 before[kStepWindowSize];
        stepFillWindow(before, t.seed);
        std::vector<u8> after = fx.read(kStepWindow, kStepWindowSize);
        // Without a window from qemu, memory must still hold the seed's fill.
        std::vector<u8> theirs = q.changed ? q.window : std::vector<u8>(before, before + kStepWindowSize);
        if (m.windowIgnoredAt)
            for (u32 k = 0; k < 4; ++k) {
                // An address below the window wraps to a huge unsigned number, so the one
                // comparison that follows rejects both sides of the range.
                const u32 at = m.windowIgnoredAt + k - kStepWindow;
                if (at < kStepWindowSize)
                    after[at] = theirs[at] = 0;
            }
        if (after != theirs) {
            size_t at = 0;
            // Ends before the end of the vectors, because they have equal size and are known to
            // differ.
            while (after[at] == theirs[at])
                ++at;
            fail("memory at +" + std::to_string(at) + ": " + hex(after[at]) + ", qemu " + hex(theirs[at]) + " (f" +
                 std::to_string((t.insn >> 21) & 31) + " " + hex(t.in.fpr[(t.insn >> 21) & 31]) + ")");
        }
    }
    EXPECT_EQ(failures, 0);
    // A row that no case used fails the test, which keeps outdated exemptions from staying in the
    // table. For the rules in maskFor() this shows that the rule applied, not that the values
    // really differed.
    for (int d = 0; d < kDifferenceCount; ++d)
        EXPECT_TRUE(used & (1u << d)) << "the reviewed difference \"" << kDifferences[d].name
                                      << "\" was never needed: remove it or check its rule (" << kDifferences[d].why
                                      << ")";
}
