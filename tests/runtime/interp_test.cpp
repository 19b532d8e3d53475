// The interpreter as a whole: runs of guest functions, calls between
// interpreted and recompiled code, the unbuilt-function route, and the
// instructions the comparison with qemu cannot check.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "guest/functions.h"
#include "runtime/cpu_ops.h"
#include "runtime/functable.h"
#include "runtime/interp.h"
#include "runtime/interp_step.h"
#include "runtime/mem.h"
#include "runtime/threads.h"
#include "tests/support/guest_fixture.h"

namespace {

// Encoders for the few instructions the programs below use.
constexpr u32 addi(u32 d, u32 a, s32 imm) { return 14u << 26 | d << 21 | a << 16 | (u32(imm) & 0xFFFF); }
constexpr u32 li(u32 d, s32 imm) { return addi(d, 0, imm); }
constexpr u32 addis(u32 d, u32 a, u32 imm) { return 15u << 26 | d << 21 | a << 16 | (imm & 0xFFFF); }
constexpr u32 ori(u32 a, u32 s, u32 imm) { return 24u << 26 | s << 21 | a << 16 | (imm & 0xFFFF); }
constexpr u32 xo31(u32 d, u32 a, u32 b, u32 xo) { return 31u << 26 | d << 21 | a << 16 | b << 11 | xo << 1; }
constexpr u32 add(u32 d, u32 a, u32 b) { return xo31(d, a, b, 266); }
constexpr u32 b(s32 offset) { return 18u << 26 | (u32(offset) & 0x03FFFFFC); }
constexpr u32 bl(s32 offset) { return b(offset) | 1; }
constexpr u32 bc(u32 bo, u32 bi, s32 offset) { return 16u << 26 | bo << 21 | bi << 16 | (u32(offset) & 0xFFFC); }
constexpr u32 mtctr(u32 s) { return 0x7C0903A6 | s << 21; }
constexpr u32 mtlr(u32 s) { return 0x7C0803A6 | s << 21; }
constexpr u32 mflr(u32 d) { return 0x7C0802A6 | d << 21; }
constexpr u32 kBlr = 0x4E800020;
constexpr u32 kBctr = 0x4E800420;
constexpr u32 kBctrl = 0x4E800421;
constexpr u32 kBlrl = 0x4E800021;
constexpr u32 kBdnz = 16;  // BO: decrement CTR, branch while it is not 0

constexpr u32 kCode = 0x81000000;     // guest code outside every built function
constexpr u32 kUnbuilt = 0x800055E0;  // a guest function this program does not build

void put(GuestFixture& fx, u32 at, std::initializer_list<u32> words)
{
    for (u32 w : words) {
        fx.w32(at, w);
        at += 4;
    }
}

u64 bits(double d) { return std::bit_cast<u64>(d); }

// Executes one instruction word at kCode.
u32 step(GuestFixture& fx, u32 insn) { return rt::interpStep(fx.ctx, kCode, insn); }

}  // namespace

// A recompiled function that interpreted code calls: adds 100 to r3.
void rt::f_80005688(rt::Ctx& ctx) { ctx.gpr[3] += 100; }

// A recompiled caller of guest code through a function pointer in r12.
void rt::f_800056A0(rt::Ctx& ctx)
{
    ctx.lr = 0x800056B0;
    rt::dispatch(ctx, ctx.gpr[12]);
    ctx.gpr[4] = ctx.gpr[3] * 2;
}

TEST(Interp, IndirectCallRunsGuestCodeAndReturnsToTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the line is logged once per run
    EXPECT_EXIT(
        {
            GuestFixture fx;
            put(fx, kCode, {li(3, 7), addi(3, 3, 5), kBlr});
            put(fx, kCode + 0x100, {li(3, 1), kBlr});
            fx.ctx.gpr[12] = kCode;
            rt::f_800056A0(fx.ctx);
            const bool first = fx.ctx.gpr[3] == 12 && fx.ctx.gpr[4] == 24;
            fx.ctx.gpr[12] = kCode + 0x100;
            rt::f_800056A0(fx.ctx);
            std::fprintf(stderr, "results %s\n", first && fx.ctx.gpr[4] == 2 ? "right" : "wrong");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "interp\\] interpreting code at 81000000 \\(no recompiled function; lr 800056B0\\)\nresults right");
}

TEST(Interp, CallsReachRecompiledFunctionsAndContinue)
{
    GuestFixture fx;
    // mflr r11; li r3,1; bl f_80005688; addi r3,r3,1; mtlr r11; blr
    const u32 call = kCode + 8;
    put(fx, kCode, {mflr(11), li(3, 1), bl(s32(0x80005688 - call)), addi(3, 3, 1), mtlr(11), kBlr});
    const u64 runs = rt::g_interpCalls;
    fx.call([](rt::Ctx& c) { rt::interpretFunction(c, kCode); });
    EXPECT_EQ(fx.ctx.gpr[3], 102u);
    EXPECT_EQ(rt::g_interpCalls, runs + 1) << "one run: the callee was recompiled code";
}

TEST(Interp, BranchesCallsAndReturns)
{
    struct Case {
        const char* name;
        std::vector<u32> code;  // at kCode
        u32 r3;
    };
    // kCode + 0x400 holds a small interpreted function: r3 += 1000.
    const Case kCases[] = {
        {"bl to interpreted code", {mflr(30), li(3, 1), bl(0x3F8), mtlr(30), kBlr}, 1001},
        {"bcl 20,31 only reads the pc", {mflr(30), bc(20, 31, 4) | 1, mflr(3), mtlr(30), kBlr}, kCode + 8},
        {"bctrl calls CTR", {mflr(30), addis(5, 0, 0x8000), ori(5, 5, 0x5688), mtctr(5), li(3, 2), kBctrl, mtlr(30), kBlr}, 102},
        {"bctr is a tail call", {addis(5, 0, 0x8000), ori(5, 5, 0x5688), mtctr(5), li(3, 3), kBctr, li(3, 0), kBlr}, 103},
        {"blrl calls LR", {mflr(30), addis(5, 0, 0x8000), ori(5, 5, 0x5688), mtlr(5), li(3, 4), kBlrl, mtlr(30), kBlr}, 104},
        {"b to a recompiled function's address stays interpreted", {li(3, 5), b(s32(0x80005688 - (kCode + 4)))}, 12},
        {"bdnz loop", {li(3, 0), li(4, 5), mtctr(4), addi(3, 3, 3), bc(kBdnz, 0, -4), kBlr}, 15},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        put(fx, kCode + 0x400, {addi(3, 3, 1000), kBlr});
        put(fx, 0x80005688, {addi(3, 3, 7), kBlr});  // the guest's own code of the recompiled function
        u32 at = kCode;
        for (u32 w : c.code) {
            fx.w32(at, w);
            at += 4;
        }
        rt::interpretFunction(fx.ctx, kCode);
        EXPECT_EQ(fx.ctx.gpr[3], c.r3);
        EXPECT_EQ(fx.ctx.lr, GuestFixture::kReturnAddress);
    }
}

TEST(Interp, UnbuiltFunctionsRunWhereGuestCodeIsLoaded)
{
    GuestFixture fx;
    put(fx, kUnbuilt, {li(3, 42), kBlr});
    EXPECT_EXIT(rt::f_800055E0(fx.ctx), testing::ExitedWithCode(1),
                "guest function 800055E0 is not built and no guest code is loaded to run it");
    rt::addGuestCode(kUnbuilt, 8);
    rt::f_800055E0(fx.ctx);
    rt::clearGuestCode();
    EXPECT_EQ(fx.ctx.gpr[3], 42u);
}

TEST(Interp, CodeInTheWindowRunsThroughItsPages)
{
    GuestFixture fx;
    fx.backWindow(0x7E000000, 0x2000);
    // Straight across a page boundary, then a tail call into main memory.
    const u32 start = 0x7E000FF0;
    put(fx, start, {li(3, 1), addi(3, 3, 2), addi(3, 3, 4), addis(5, 0, kCode >> 16), mtctr(5), kBctr});
    put(fx, kCode, {addi(3, 3, 8), kBlr});
    rt::dispatch(fx.ctx, start);
    EXPECT_EQ(fx.ctx.gpr[3], 15u);
}

TEST(Interp, LongLoopsReachTheSafepoint)
{
    // Every iteration writes WPAR, whose reset hook raises an interrupt
    // request; each safepoint clears it again.
    static int s_raised = 0, s_serviced = 0;
    s_raised = s_serviced = 0;
    rt::setGatherPipeReset([] {
        ++s_raised;
        s_serviced += rt::g_irqPending.load() == 0;
        rt::g_irqPending = 1;
    });
    GuestFixture fx;
    const u32 mtwpar = xo31(3, 921 & 31, 921 >> 5, 467);
    put(fx, kCode, {li(4, 3000), mtctr(4), mtwpar, addi(3, 3, 1), bc(kBdnz, 0, -8), kBlr});
    fx.ctx.gpr[3] = 0;
    rt::interpretFunction(fx.ctx, kCode);
    rt::setGatherPipeReset(nullptr);
    rt::g_irqPending = 0;
    EXPECT_EQ(fx.ctx.gpr[3], 3000u);
    EXPECT_EQ(s_raised, 3000);
    EXPECT_GE(s_serviced, 9) << "about one safepoint per 1,024 instructions (9,000 here)";
    EXPECT_LE(s_serviced, 12);
}

TEST(Interp, IntegerEdgeCases)
{
    struct Case {
        const char* name;
        u32 insn;
        u32 a, b;
        u32 d;
    };
    const Case kCases[] = {
        {"divw 0x80000000 / -1", xo31(3, 4, 5, 491), 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
        {"divw 5 / 0", xo31(3, 4, 5, 491), 5, 0, 0},
        {"divw -5 / 0", xo31(3, 4, 5, 491), u32(-5), 0, 0xFFFFFFFF},
        {"divw -7 / 2", xo31(3, 4, 5, 491), u32(-7), 2, u32(-3)},
        {"divwu 5 / 0", xo31(3, 4, 5, 459), 5, 0, 0},
        {"divwuo. 5 / 0", xo31(3, 4, 5, 459) | 0x400 | 1, 5, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        fx.ctx.gpr[4] = c.a;
        fx.ctx.gpr[5] = c.b;
        step(fx, c.insn);
        EXPECT_EQ(fx.ctx.gpr[3], c.d);
        EXPECT_EQ(fx.ctx.xerOv, 0u);
        EXPECT_EQ(fx.ctx.xerSo, 0u);
    }

    GuestFixture fx;
    fx.ctx.gpr[4] = 0x7FFFFFFF;
    fx.ctx.gpr[5] = 1;
    step(fx, add(3, 4, 5) | 0x400 | 1);  // addo.
    EXPECT_EQ(fx.ctx.gpr[3], 0x80000000u);
    EXPECT_EQ(fx.ctx.xerOv, 0u) << "OE forms leave XER[OV] alone";
    EXPECT_EQ(fx.ctx.cr[0], 0x8) << "LT, and no SO";
}

TEST(Interp, ReservationsAreNotChecked)
{
    GuestFixture fx;
    const u32 at = fx.alloc(8);
    fx.ctx.gpr[4] = at;
    fx.ctx.gpr[5] = 0xFEEDFACE;
    fx.ctx.xerSo = 1;
    step(fx, xo31(5, 0, 4, 150) | 1);  // stwcx. r5,0,r4 with no lwarx before
    EXPECT_EQ(fx.r32(at), 0xFEEDFACEu);
    EXPECT_EQ(fx.ctx.cr[0], 0x2 | 0x1) << "EQ plus SO";
    step(fx, xo31(6, 0, 4, 20));  // lwarx r6,0,r4
    EXPECT_EQ(fx.ctx.gpr[6], 0xFEEDFACEu);
    EXPECT_EQ(fx.ctx.reserve, at);
}

TEST(Interp, FloatingPointTheReferenceCannotCheck)
{
    GuestFixture fx;
    rt::Ctx& c = fx.ctx;
    const u32 at = fx.alloc(16);

    fx.w32(at, 0x00000003);  // lfs of a denormal single
    c.gpr[4] = at;
    step(fx, 48u << 26 | 1u << 21 | 4u << 16);
    EXPECT_EQ(c.ps0[1], 3.0 * std::ldexp(1.0, -149));
    EXPECT_EQ(c.ps1[1], c.ps0[1]);

    fx.w32(at, 0x3FC00000);  // psq_l f2,0(r4),1,0 with a float GQR0
    c.gqr[0] = 0x00030000;
    c.ps1[2] = 9.0;
    step(fx, 56u << 26 | 2u << 21 | 4u << 16 | 1u << 15);
    EXPECT_EQ(c.ps0[2], 1.5);
    EXPECT_EQ(c.ps1[2], 1.0);

    c.gqr[3] = 0x08050000;  // psq_lx f3,r0,r4 W=0 I=3: u16, scale 8
    fx.w32(at, 0x01000200);
    c.gpr[0] = 0;
    step(fx, 4u << 26 | 3u << 21 | 0u << 16 | 4u << 11 | 3u << 7 | 6u << 1);
    EXPECT_EQ(c.ps0[3], 1.0);
    EXPECT_EQ(c.ps1[3], 2.0);

    // fnmadd of 1 * 1 + -1 is -0, not +0.
    c.ps0[4] = 1.0;
    c.ps0[5] = -1.0;
    step(fx, 63u << 26 | 6u << 21 | 4u << 16 | 5u << 11 | 4u << 6 | 31u << 1);
    EXPECT_EQ(bits(c.ps0[6]), 0x8000000000000000ull);
    step(fx, 59u << 26 | 6u << 21 | 4u << 16 | 5u << 11 | 4u << 6 | 31u << 1);  // fnmadds
    EXPECT_EQ(bits(c.ps0[6]), 0x8000000000000000ull);
    EXPECT_EQ(bits(c.ps1[6]), 0x8000000000000000ull);
    c.ps0[7] = std::bit_cast<double>(0xFFF8000000000123ull);
    step(fx, 63u << 26 | 6u << 21 | 7u << 16 | 5u << 11 | 4u << 6 | 31u << 1);
    EXPECT_TRUE(std::isnan(c.ps0[6]) && std::signbit(c.ps0[6])) << "a NaN is not negated";

    c.ps0[8] = 2.0;  // fsqrt, fsqrts: the 750 lacks them, the Gekko's code may still run them
    step(fx, 63u << 26 | 9u << 21 | 8u << 11 | 22u << 1);
    EXPECT_EQ(c.ps0[9], std::sqrt(2.0));
    step(fx, 59u << 26 | 9u << 21 | 8u << 11 | 22u << 1);
    EXPECT_EQ(c.ps0[9], double(float(std::sqrt(2.0))));
    EXPECT_EQ(c.ps1[9], c.ps0[9]);

    // ps_sum0 f10 = f11.ps0 + f12.ps1 | f13.ps1
    c.ps0[11] = 1.5;
    c.ps1[12] = 2.25;
    c.ps1[13] = -7.0;
    step(fx, 4u << 26 | 10u << 21 | 11u << 16 | 12u << 11 | 13u << 6 | 10u << 1);
    EXPECT_EQ(c.ps0[10], 3.75);
    EXPECT_EQ(c.ps1[10], -7.0);
}

TEST(Interp, SystemInstructions)
{
    GuestFixture fx;
    rt::Ctx& c = fx.ctx;
    c.gpr[4] = 0x1234;
    step(fx, xo31(4, 0x10, 0x08, 467));  // mtspr SPRG0 (272), r4
    EXPECT_EQ(c.sprg[0], 0x1234u);
    step(fx, xo31(5, 0x10, 0x1C, 467));  // mtspr GQR0 (912), r5
    EXPECT_EQ(c.gqr[0], c.gpr[5]);
    step(fx, xo31(6, 0x1F, 0x08, 339));  // mfspr r6, PVR (287)
    EXPECT_EQ(c.gpr[6], 0x00083214u);
    step(fx, 17u << 26 | 2);  // sc: nothing
    EXPECT_EQ(step(fx, xo31(4, 4, 4, 4)), kCode + 4) << "tw 4 with a == b traps, logs and goes on";
    EXPECT_FALSE(rt::trapCond(0, 1, 2));
    EXPECT_TRUE(rt::trapCond(31, 5, 5));
    EXPECT_TRUE(rt::trapCond(0x10, u32(-1), 0));
    EXPECT_FALSE(rt::trapCond(0x02, u32(-1), 0));
    EXPECT_EXIT(rt::interpretFunction(c, kCode + 0x800), testing::ExitedWithCode(1),
                "illegal instruction 00000000 at 81000800");
    EXPECT_EXIT(step(fx, 19u << 26 | 50u << 1), testing::ExitedWithCode(1), "rfi at 81000000");
}
