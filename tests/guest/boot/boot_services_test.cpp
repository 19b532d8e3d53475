// The small services the game module calls in the boot program.
#include <cmath>
#include <gtest/gtest.h>

#include <bit>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

TEST(FloatSqrt, MatchesTheConsolesInstructionSequence)
{
    // Expected results from the same sequence (frsp, stfs, lfs, fcmpo,
    // frsqrte, fmul, fnmsub, frsp) run on qemu-ppc -cpu 750cl, with c = 0.5,
    // d = 3.0 and the threshold k.
    struct Case {
        const char* name;
        float k;
        // Argument and result are bit patterns, because comparing doubles would treat -0 and +0 as
        // equal and could not match a NaN.
        u64 x, result;
    };
    // A marker, not an expected pattern: the check below asks only for some NaN when it finds this
    // value.
    constexpr u64 kAnyNan = 0xFFFFFFFFFFFFFFFF;
    // The root is taken of |x|, so -9 gives 3. Values not above k skip the root and come back as
    // |x| rounded to single: with k = 2, the input 2 stays 2, while 0.1 becomes
    // 0x3FB99999A0000000. With k = 0 this path also handles both zeros, so no reciprocal root of
    // zero is needed.
    const Case kCases[] = {
        {"four", 0, 0x4010000000000000, 0x4000000000000000},
        {"two", 0, 0x4000000000000000, 0x3FF6A09E60000000},
        {"minus nine", 0, 0xC022000000000000, 0x4008000000000000},
        {"minus zero", 0, 0x8000000000000000, 0x0000000000000000},
        {"zero", 0, 0x0000000000000000, 0x0000000000000000},
        {"one", 0, 0x3FF0000000000000, 0x3FF0000000000000},
        {"negative quiet NaN loses its sign", 0, 0xFFF8000000000000, 0x7FF8000000000000},
        {"signalling NaN comes back quiet", 0, 0x7FF4000000000000, 0x7FFC000000000000},
        // ∞ × 0 makes a new NaN, which carries the host's sign (as everywhere
        // in this program's floating point); the console's is positive.
        {"infinity", 0, 0x7FF0000000000000, kAnyNan},
        {"1e30", 0, 0x46293E5939A08CEA, 0x430C6BF520000000},
        {"smallest single denormal", 0, 0x36A0000000000000, 0x3B46A09E60000000},
        {"0.1", 0, 0x3FB999999999999A, 0x3FD43D1360000000},
        {"123456.789", 0, 0x40FE240C9FBE76C9, 0x4075F5D3C0000000},
        {"1e-8", 0, 0x3E45798EE2308C3A, 0x3F1A36E2E0000000},
        {"not above the threshold: |x|", 2, 0x4000000000000000, 0x4000000000000000},
        {"below the threshold, rounded", 2, 0x3FB999999999999A, 0x3FB99999A0000000},
        {"above the threshold", 2, 0x4010000000000000, 0x4000000000000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        // BootSetup2DState reads its zero bound from this same address, so the rows with k = 0
        // match the data that test uses.
        fx.wf(0x80062280, c.k);
        fx.wd(0x800622A0, 0.5);
        fx.wd(0x800622A8, 3.0);
        fx.call(rt::f_80006668, {}, {std::bit_cast<double>(c.x)});
        if (c.result == kAnyNan)
            EXPECT_TRUE(std::isnan(fx.ctx.ps0[1]));
        else
            EXPECT_EQ(std::bit_cast<u64>(fx.ctx.ps0[1]), c.result) << std::hex << std::bit_cast<u64>(fx.ctx.ps0[1]);
    }
}

TEST(BootInvalidateRange, InvalidatesOnlyCachedMainMemory)
{
    struct Case {
        const char* name;
        u32 start, end;
        bool invalidates;
    };
    // Both bounds must be at 0x80000000 or above. The second routine takes a length, so 0x80001000
    // to 0x80003000 becomes a length of 0x2000. An empty range is still passed on, with length 0.
    const Case kCases[] = {
        {"main memory", 0x80001000, 0x80003000, true},
        {"empty range", 0x80001000, 0x80001000, true},
        {"virtual range", 0x7F000000, 0x80001000, false},
        {"end below", 0x80001000, 0x7FFFFFFF, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        auto& invalidate = fx.fake(0x8001DA20);
        fx.ctx.gpr[3] = 0xDEAD;
        fx.call(rt::f_80006644, {c.start, c.end});
        // The result is 0 whether or not the range was invalidated, so a caller cannot tell the
        // two apart.
        EXPECT_EQ(fx.ctx.gpr[3], 0u);
        ASSERT_EQ(invalidate.calls.size(), c.invalidates ? 1u : 0u);
        if (c.invalidates) {
            EXPECT_EQ(callOf(invalidate).arg(0), c.start);
            EXPECT_EQ(callOf(invalidate).arg(1), c.end - c.start);
        }
    }
}

TEST(BootDebugLog, SavesItsArgumentsAndPrintsNothing)
{
    for (bool floats : {false, true}) {
        SCOPED_TRACE(floats);
        BootFixture fx;
        // In the PowerPC calling convention for variable arguments, this condition bit tells the
        // callee that floating-point registers carry arguments. The callee saves them only when it
        // is set.
        fx.ctx.cr[1] = floats ? 0x2 : 0x0;
        fx.recordStores();
        fx.call(rt::f_800065BC, {0x801DE980, 2, 3, 4, 5, 6, 7, 8}, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5});
        // The save area of its frame, right below the caller's stack pointer.
        const u32 save = GuestFixture::kStackTop - 0x70 + 8;
        // The eight integer registers fill the first 0x20 bytes. Entry 0 is the format's address
        // and entry i holds i + 1, matching the arguments 2 to 8.
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(fx.r32(save + 4 * i), i == 0 ? 0x801DE980u : i + 1);
        // The doubles follow from 0x20 in steps of 8, so the eighth is at 0x20 + 7 * 8 = 0x58.
        // Without the flag the slots keep the 0 they had before.
        EXPECT_EQ(fx.rd(save + 0x20), floats ? 1.5 : 0.0);
        EXPECT_EQ(fx.rd(save + 0x58), floats ? 8.5 : 0.0);
        // The frame is 0x70 bytes long, and a store anywhere else would mean that the log has an
        // effect outside its own stack.
        fx.expectWritesOnly({{GuestFixture::kStackTop - 0x70, 0x70}});
    }
}

TEST(BootServices, SmallRoutines)
{
    BootFixture fx;
    fx.w32(0x800000E4, 0x80345678);
    fx.call(rt::f_80007190);  // BootCurrentThread
    EXPECT_EQ(fx.ctx.gpr[3], 0x80345678u);
    // The routine both returns the thread and keeps a copy in this word.
    EXPECT_EQ(fx.r32(0x801E806C), 0x80345678u);

    fx.w32(0x801DE6D0, 9);
    fx.call(rt::f_80007180);  // BootClearWord
    EXPECT_EQ(fx.r32(0x801DE6D0), 0u);

    // Starts from a nonzero register, so that a 0 afterwards must come from the routine.
    fx.ctx.gpr[3] = 5;
    fx.call(rt::f_8000697C);  // BootReturnZero2
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.ctx.gpr[3] = 5;
    fx.call(rt::f_800066F0);  // BootReturnZero1
    EXPECT_EQ(fx.ctx.gpr[3], 0u);

    // Recording starts only here, because the routines above do store to memory, and it covers all
    // five calls of the loop.
    fx.recordStores();
    for (rt::GuestFn noOp : {rt::f_800069FC, rt::f_80006A00, rt::f_80006A04, rt::f_80006954, rt::f_800066EC})
        fx.call(noOp, {7});
    EXPECT_TRUE(fx.stores().empty());
    EXPECT_EQ(fx.ctx.gpr[3], 7u);
}
