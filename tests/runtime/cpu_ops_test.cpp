// Processor operations: conversions, quantised paired-single accesses, the
// special-register file with the locked-cache DMA and the time base, cache
// and string instructions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "runtime/cpu_ops.h"
#include "runtime/events.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "tests/support/guest_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares doubles by bit pattern, because a NaN is unequal to itself and its payload would
// otherwise go unchecked.
u64 bits(double d) { return std::bit_cast<u64>(d); }

}  // namespace

TEST(CpuOps, FctiwRoundsAndSaturates)
{
    // rn is written to fpscr as a whole and selects the rounding: 0 to nearest even, 1 toward
    // zero, 2 toward +infinity, 3 toward -infinity.
    struct Case {
        const char* name;
        double x;
        u32 rn;
        bool truncate;
        u32 expected;
    };
    // Rounding comes before the range check matters: 2147483647.5 rounds to 2^31, which no longer
    // fits and saturates to 0x7FFFFFFF. NaN gives the same result as a value that is too small,
    // 0x80000000.
    const Case kCases[] = {
        {"2^31 saturates", 2147483648.0, 0, false, 0x7FFFFFFF},
        {"below -2^31 saturates", -2147483649.0, 0, false, 0x80000000},
        {"-2^31 exactly", -2147483648.0, 0, false, 0x80000000},
        {"2^31 - 0.5 to nearest even", 2147483647.5, 0, false, 0x7FFFFFFF},
        {"2.5 to nearest even", 2.5, 0, false, 2},
        {"3.5 to nearest even", 3.5, 0, false, 4},
        {"2.5 toward zero", 2.5, 1, false, 2},
        {"2.5 toward +inf", 2.5, 2, false, 3},
        {"2.5 toward -inf", 2.5, 3, false, 2},
        {"-2.5 toward -inf", -2.5, 3, false, u32(-3)},
        {"-2.9 truncated whatever RN", -2.9, 2, true, u32(-2)},
        {"NaN", kNaN, 0, false, 0x80000000},
        {"+inf", HUGE_VAL, 0, false, 0x7FFFFFFF},
        {"-inf", -HUGE_VAL, 2, false, 0x80000000},
        {"-0", -0.0, 0, false, 0},
    };
    rt::Ctx ctx{};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ctx.fpscr = c.rn;
        EXPECT_EQ(u32(rt::fctiw(ctx, c.x, c.truncate)), c.expected);
    }
}

// A denormal single counts in units of 2^-149, so 2^-130 is 2^19 units, or 0x00080000, and -2^-128
// is 2^21 units plus the sign bit, or 0x80200000.
TEST(CpuOps, SingleConversionsFollowTheLoadAndStoreRules)
{
    EXPECT_EQ(rt::d2s(std::ldexp(1.0, -130)), 0x00080000u) << "a denormal single, shifted without rounding";
    EXPECT_EQ(rt::d2s(std::ldexp(1.0, -149)), 0x00000001u);
    EXPECT_EQ(rt::d2s(-std::ldexp(1.0, -128)), 0x80200000u);
    // 1e39 is above the largest finite single, about 3.4e38. The check requires an exponent field
    // that is not all ones, which rules out both infinity and NaN.
    EXPECT_NE(rt::d2s(1e39) & 0x7F800000u, 0x7F800000u) << "too large for single does not become infinity";
    EXPECT_EQ(rt::d2s(-0.0), 0x80000000u);
    EXPECT_EQ(rt::d2s(1.5), 0x3FC00000u);
    EXPECT_EQ(rt::d2s(HUGE_VAL), 0x7F800000u);

    EXPECT_EQ(rt::s2d(0x00000001), std::ldexp(1.0, -149)) << "the smallest denormal, exactly";
    EXPECT_EQ(rt::s2d(0x80400000), -std::ldexp(1.0, -127));
    // The 23-bit fraction moves up by 29 bits to fill the 52-bit one, so payload 1 becomes
    // 0x20000000.
    EXPECT_EQ(bits(rt::s2d(0x7F800001)), 0x7FF0000020000000ull) << "the signalling NaN keeps its payload";
    // Bit 51 is the quiet bit of a double; an ordinary float-to-double conversion may set it and
    // so change the guest's NaN.
    EXPECT_EQ(bits(rt::s2d(0x7F800001)) & (1ull << 51), 0u);
    EXPECT_EQ(bits(rt::s2d(0xFFC00000)), 0xFFF8000000000000ull);
    EXPECT_EQ(rt::s2d(0xFF800000), -HUGE_VAL);
    // Denormals, the largest finite value, both kinds of NaN and negative zero must come back bit
    // for bit, since guest code may copy raw words through float registers.
    for (u32 single : {0x00000001u, 0x807FFFFFu, 0x3F800000u, 0x7F7FFFFFu, 0x7F800001u, 0xFFC00001u, 0x80000000u})
        EXPECT_EQ(rt::d2s(rt::s2d(single)), single) << std::hex << single << " survives a load and a store";
}

TEST(CpuOps, ReciprocalEstimates)
{
    EXPECT_EQ(rt::fres(2.0), 0.5);
    EXPECT_EQ(rt::fres(3.0), double(float(1.0 / 3.0))) << "rounded to single";
    // Dividing by negative zero keeps the sign, hence minus infinity.
    EXPECT_EQ(rt::fres(-0.0), -HUGE_VAL);
    EXPECT_EQ(rt::frsqrte(4.0), 0.5);
    EXPECT_EQ(rt::frsqrte(3.0), 1.0 / std::sqrt(3.0)) << "not rounded to single";
    EXPECT_TRUE(std::isnan(rt::frsqrte(-1.0)));
}

TEST(CpuOps, QuantisedLoads)
{
    // The scale is a signed six-bit power of two that a load divides by: u16 0x0100 with scale 8
    // is 256 / 256 = 1.0, and 63 means -1, so s8 0xFD is -3 * 2 = -6.0. Float types ignore it.
    // When single is set, ps1 becomes 1.0 whatever the next bytes hold.
    struct Case {
        const char* name;
        u32 type, scale;
        std::vector<u8> bytes;
        bool single;
        double ps0, ps1;
    };
    const Case kCases[] = {
        {"u16, scale 8", 5, 8, {0x01, 0x00, 0x02, 0x00}, false, 1.0, 2.0},
        {"u16, one value", 5, 8, {0x01, 0x00, 0x02, 0x00}, true, 1.0, 1.0},
        {"u8", 4, 0, {0xFF, 0x01}, false, 255.0, 1.0},
        {"s8", 6, 0, {0x80, 0x7F}, false, -128.0, 127.0},
        {"s16, scale 1", 7, 1, {0x80, 0x00, 0x00, 0x03}, false, -16384.0, 1.5},
        {"s8, scale -1 doubles", 6, 63, {0xFD, 0x02}, false, -6.0, 4.0},
        {"float words", 0, 5, {0x3F, 0xC0, 0, 0, 0xC0, 0x20, 0, 0}, false, 1.5, -2.5},
        {"float type 3 is float", 3, 0, {0x3F, 0xC0, 0, 0, 0xC0, 0x20, 0, 0}, true, 1.5, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 at = fx.alloc(16);
        fx.write(at, c.bytes.data(), c.bytes.size());
        // A load takes its type from bit 16 and its scale from bit 24 of the quantisation word; a
        // store uses bits 0 and 8 of the same layout.
        rt::psqLoadQ(fx.ctx, 7, at, c.single, c.type << 16 | c.scale << 24);
        EXPECT_EQ(fx.ctx.ps0[7], c.ps0);
        EXPECT_EQ(fx.ctx.ps1[7], c.ps1);
    }
}

// A store multiplies by 2^scale, clamps to the type's range and drops the fraction toward zero.
// With scale 2, 1000.0 becomes 4000, or 0x0FA0, and -0.3 becomes -1.2 and then -1, or 0xFFFF.
TEST(CpuOps, QuantisedStoresClampAndTruncate)
{
    struct Case {
        const char* name;
        u32 type, scale;
        double ps0, ps1;
        bool single;
        std::vector<u8> expected;  // the bytes from the address on; the rest stays 0xEE
    };
    const Case kCases[] = {
        {"s8 clamps 200", 6, 0, 200.0, -3.7, false, {0x7F, 0xFD, 0xEE}},
        {"s8 NaN is the minimum", 6, 0, kNaN, -500.0, false, {0x80, 0x80, 0xEE}},
        {"u8: negatives and NaN are 0", 4, 0, -1.0, kNaN, false, {0x00, 0x00, 0xEE}},
        {"u8 clamps", 4, 0, 255.9, 1000.0, false, {0xFF, 0xFF, 0xEE}},
        {"u16 clamps", 5, 0, 70000.0, 2.9, false, {0xFF, 0xFF, 0x00, 0x02, 0xEE}},
        {"s16 scaled by 4", 7, 2, 1000.0, -0.3, false, {0x0F, 0xA0, 0xFF, 0xFF, 0xEE}},
        {"s16 one value", 7, 0, -2.0, 5.0, true, {0xFF, 0xFE, 0xEE, 0xEE}},
        {"float stores ps0 then ps1", 0, 9, 1.5, -2.5, false, {0x3F, 0xC0, 0, 0, 0xC0, 0x20, 0, 0, 0xEE}},
        {"float one value", 2, 0, 1.5, -2.5, true, {0x3F, 0xC0, 0, 0, 0xEE}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 at = fx.alloc(16);
        // The 0xEE fill makes a write past the last element visible: every expected list ends with
        // at least one byte that must still be 0xEE.
        const std::vector<u8> fill(16, 0xEE);
        fx.write(at, fill.data(), fill.size());
        fx.ctx.ps0[3] = c.ps0;
        fx.ctx.ps1[3] = c.ps1;
        // Recording starts after the fill, so that the count below concerns the quantised store
        // alone.
        fx.recordStores();
        rt::psqStoreQ(fx.ctx, 3, at, c.single, c.type | c.scale << 8);
        EXPECT_EQ(fx.read(at, c.expected.size()), c.expected);
        // Types 4 and 6 are bytes, types below 4 are float words, and 5 and 7 are halfwords.
        const int elementSize = c.type == 4 || c.type == 6 ? 1 : c.type < 4 ? 4 : 2;
        ASSERT_EQ(fx.stores().size(), c.single ? 1u : 2u) << "one access per element";
        for (const auto& s : fx.stores())
            EXPECT_EQ(s.size, elementSize);
    }
}

TEST(CpuOps, LockedCacheDmaCopiesAtOnce)
{
    GuestFixture fx;
    const u32 mem = 0x80500000;
    for (u32 k = 0; k < 4096; k += 4)
        fx.w32(mem + k, 0xA0000000u + k);
    // 128 lines (a length of 0) from memory into the cache at offset 0x3000.
    rt::mtspr(fx.ctx, rt::spr::kDmaU, mem);
    // The write to kDmaL starts the copy, so kDmaU must already hold the memory address. Bit 0x2
    // triggers the transfer, and 0x10 selects memory to cache; without it the copy goes the other
    // way.
    rt::mtspr(fx.ctx, rt::spr::kDmaL, 0xE0003000u | 0x10 | 0x2);
    EXPECT_EQ(fx.r32(0xE0003000), 0xA0000000u);
    // The last word of the 128 lines of 32 bytes, 4096 bytes in all, ending exactly at the end of
    // the 16 KiB cache.
    EXPECT_EQ(fx.r32(0xE0003FFC), 0xA0000FFCu);
    EXPECT_EQ(rt::mfspr(fx.ctx, rt::spr::kDmaL) & 3, 0u) << "the guest's poll sees the transfer done";
    EXPECT_EQ(rt::mfspr(fx.ctx, rt::spr::kHid2) & 0x0F000000u, 0u) << "an empty DMA queue";

    // Two lines back from the cache to memory.
    fx.w32(0xE0000040, 0x12345678);
    rt::mtspr(fx.ctx, rt::spr::kDmaU, 0x80600000);
    // The line count sits from bit 2 up, so 2 << 2 asks for two lines, or 64 bytes, and 0x80600040
    // is the first address left alone.
    rt::mtspr(fx.ctx, rt::spr::kDmaL, 0xE0000040u | 2 << 2 | 0x2);
    EXPECT_EQ(fx.r32(0x80600000), 0x12345678u);
    EXPECT_EQ(fx.r32(0x80600040), 0u) << "only two lines move";

    // The same length started one line later would end at offset 0x4020, past the cache's 0x4000
    // bytes. The statement runs in a child process, so its register writes do not reach the checks
    // that follow.
    EXPECT_EXIT(
        {
            rt::mtspr(fx.ctx, rt::spr::kDmaU, mem);
            rt::mtspr(fx.ctx, rt::spr::kDmaL, 0xE0003020u | 0x10 | 0x2);
        },
        testing::ExitedWithCode(1), "locked cache DMA past the cache: lc=E0003020 len=4096");
    EXPECT_EXIT(
        {
            rt::mtspr(fx.ctx, rt::spr::kDmaU, 0x83000000);
            rt::mtspr(fx.ctx, rt::spr::kDmaL, 0x2u | 1 << 2);
        },
        testing::ExitedWithCode(1), "locked cache DMA to unmapped memory 83000000 \\(len 32\\)");
}

TEST(CpuOps, SpecialRegisters)
{
    GuestFixture fx;
    rt::Ctx& ctx = fx.ctx;
    EXPECT_EQ(rt::mfspr(ctx, rt::spr::kPvr), 0x00083214u);
    rt::mtspr(ctx, 1008, 0x8C0C0000);  // HID0: kept as written
    EXPECT_EQ(rt::mfspr(ctx, 1008), 0x8C0C0000u);
    // 2032 is 1008 + 1024 and so names HID0 again, which the next read through 1008 confirms.
    rt::mtspr(ctx, 1008 + 1024, 5);  // numbers wrap at 1024
    EXPECT_EQ(rt::mfspr(ctx, 1008), 5u);
    rt::mtspr(ctx, rt::spr::kSprg0 + 2, 0x1234);
    EXPECT_EQ(ctx.sprg[2], 0x1234u);
    rt::mtspr(ctx, rt::spr::kSrr1, 0x9032);
    EXPECT_EQ(ctx.srr1, 0x9032u);
    rt::mtspr(ctx, rt::spr::kDar, 0x7E001000);
    EXPECT_EQ(rt::mfspr(ctx, rt::spr::kDar), 0x7E001000u);

    // Static, so that the callback can count without a capture.
    static int s_resets = 0;
    rt::setGatherPipeReset([] { ++s_resets; });
    rt::mtspr(ctx, rt::spr::kWpar, 0x0C008001);
    EXPECT_EQ(s_resets, 1);
    EXPECT_EQ(rt::mfspr(ctx, rt::spr::kWpar), 0x0C008000u) << "the buffer reads as empty";
    // The callback is process-wide and must not stay registered for later tests.
    rt::setGatherPipeReset(nullptr);

    rt::mtspr(ctx, rt::spr::kDec, 1000000);
    const u32 dec = rt::mfspr(ctx, rt::spr::kDec);
    // Time passes between the write and the read, so the value is bounded, not exact. A million
    // ticks last about 25 ms.
    EXPECT_LE(dec, 1000000u) << "counts down";
    EXPECT_GT(dec, 0u);
}

TEST(CpuOps, TimeBaseWritesAndSaveStates)
{
    rt::Ctx ctx{};
    rt::mtspr(ctx, rt::spr::kTbuWrite, 0x77);  // ignored
    rt::mtspr(ctx, rt::spr::kTblWrite, 0x40000000);
    const u32 low = rt::mftb(ctx, rt::spr::kTbl);
    EXPECT_GE(low, 0x40000000u);
    // At 40.5 million ticks a second this allows up to one second between the write and the read.
    EXPECT_LT(low, 0x40000000u + 40'500'000u);

    rt::mtspr(ctx, 1009, 0xABCD);  // HID1
    rt::state::Writer w;
    rt::cpuSaveState(w);
    // The two halves are read separately, which would go wrong if the low word wrapped in between.
    // It was just set to 0x40000000 and needs more than a minute to get there.
    const u64 saved = u64(rt::mftb(ctx, rt::spr::kTbu)) << 32 | rt::mftb(ctx, rt::spr::kTbl);
    rt::mtspr(ctx, 1009, 0);

    // Loaded as if the host's clock had moved on by ten seconds since.
    rt::state::Reader r(w.data, 10 * s64(rt::kTicksPerSecond));
    rt::cpuLoadState(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(rt::mfspr(ctx, 1009), 0xABCDu);
    const u64 now = u64(rt::mftb(ctx, rt::spr::kTbu)) << 32 | rt::mftb(ctx, rt::spr::kTbl);
    // The host clock has not really moved, so taking off the claimed ten seconds leaves now about
    // ten seconds below saved. Adding them back must give less than one second, the time the test
    // itself took.
    EXPECT_LT(s64(now - saved) + 10 * s64(rt::kTicksPerSecond), s64(rt::kTicksPerSecond))
        << "the guest time base continues from the saved value";

    // A chunk cut to 100 bytes must be reported through ok and must not leave the earlier HID1
    // value in place.
    rt::state::Reader cut(w.data.data(), 100);
    rt::cpuLoadState(cut);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(rt::mfspr(ctx, 1009), 0u) << "a short chunk leaves the registers zeroed";
}

TEST(CpuOps, StringMovesWrapAndClear)
{
    GuestFixture fx;
    const u32 at = fx.alloc(16);
    const u8 text[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    fx.write(at, text, sizeof text);
    fx.ctx.gpr[31] = fx.ctx.gpr[0] = fx.ctx.gpr[1] = 0xFFFFFFFF;
    const u32 r1 = fx.ctx.gpr[1];
    // Seven bytes fill r31 with the first four and the top of r0 with the other three. Registers
    // are loaded from the high byte down.
    rt::lswi(fx.ctx, 31, at, 7);
    EXPECT_EQ(fx.ctx.gpr[31], 0x01020304u);
    EXPECT_EQ(fx.ctx.gpr[0], 0x05060700u) << "r31 wraps to r0; the low byte left is cleared";
    EXPECT_EQ(fx.ctx.gpr[1], r1) << "untouched past the count";

    const u32 out = fx.alloc(16);
    fx.recordStores();
    rt::stswi(fx.ctx, 31, out, 6);
    // Six bytes are read from r31 and the upper half of r0; the seventh byte in memory must stay
    // 0.
    EXPECT_EQ(fx.read(out, 7), (std::vector<u8>{1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(fx.stores().size(), 6u) << "one byte access each";
}

TEST(CpuOps, CacheLineZeroing)
{
    GuestFixture fx;
    const u32 line = 0x80400020;
    // Fills three lines, the target and its neighbours on both sides, so that zeroing too much
    // would show.
    for (u32 k = 0; k < 96; k += 4)
        fx.w32(line - 32 + k, 0xFFFFFFFF);
    // An address inside a line clears the whole line: line + 13 is rounded down to line.
    rt::dcbz(fx.ctx, line + 13);
    EXPECT_EQ(fx.read(line, 32), std::vector<u8>(32, 0));
    EXPECT_EQ(fx.r32(line - 4), 0xFFFFFFFFu);
    EXPECT_EQ(fx.r32(line + 32), 0xFFFFFFFFu);

    fx.backWindow(0x7E003000, 0x1000);
    fx.w32(0x7E0030E0, 0x11111111);
    rt::dcbz(fx.ctx, 0x7E0030FF);
    EXPECT_EQ(fx.r32(0x7E0030E0), 0u) << "through the window's write page";

    // There is nothing to compare here; the call just has to return without ending the process.
    rt::dcbz(fx.ctx, 0xCC003000);  // hardware: ignored

    fx.w32(0xE0000FE0, 0x22222222);
    // The low bits alone choose the line: 0x12340FEF gives offset 0xFEF, rounded down to 0xFE0, in
    // the cache at 0xE0000000.
    rt::dcbzl(fx.ctx, 0x12340FEF);
    EXPECT_EQ(fx.r32(0xE0000FE0), 0u) << "the locked cache line, whatever the upper bits";
}

TEST(CpuOps, InstructionCacheInvalidateReportsToTheWatcher)
{
    static u32 s_addr = 0, s_len = 0;
    rt::setCodeTouched([](u32 addr, u32 len) {
        s_addr = addr;
        s_len = len;
    });
    rt::Ctx ctx{};
    rt::icbi(ctx, 0x80012345);
    EXPECT_EQ(s_len, 0u) << "nothing while the watcher is off";
    rt::g_codeWatch = true;
    rt::icbi(ctx, 0x80012345);
    // The watch flag and the callback are shared by the whole process, so both are put back before
    // the results are checked.
    rt::g_codeWatch = false;
    rt::setCodeTouched(nullptr);
    // The watcher gets the whole 32-byte line, so 0x80012345 is reported as 0x80012340.
    EXPECT_EQ(s_addr, 0x80012340u);
    EXPECT_EQ(s_len, 32u);
}

TEST(CpuOps, EnablingInterruptsTakesAWaitingOne)
{
    rt::Ctx ctx{};
    rt::g_irqPending = 1;
    // 0x2032 and 0xA032 differ only in bit 0x8000, EE, so that bit alone decides whether the
    // pending interrupt is taken.
    rt::mtmsr(ctx, 0x2032, 0x80001000);
    EXPECT_EQ(rt::g_irqPending.load(), 1u) << "EE clear: nothing is taken";
    rt::mtmsr(ctx, 0xA032, 0x80001000);
    EXPECT_EQ(ctx.msr, 0xA032u);
    EXPECT_EQ(rt::g_irqPending.load(), 0u) << "the safepoint ran";
}

TEST(CpuOps, FatalInstructions)
{
    rt::Ctx ctx{};
    EXPECT_EXIT(rt::illegal(ctx, 0x80001234, 0x00000000), testing::ExitedWithCode(1),
                "illegal instruction 00000000 at 80001234");
    // Set so that the message can be seen to carry the guest's own return address.
    ctx.srr0 = 0x80005000;
    EXPECT_EXIT(rt::rfi(ctx, 0x80001238), testing::ExitedWithCode(1),
                "rfi at 80001238 outside the HLE'd context switch \\(srr0=80005000\\)");
}
