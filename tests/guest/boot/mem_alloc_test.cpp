// The heap wrappers: requests go to the hook routines with the caller's file
// and line, a failed request with the report flag prints the heap, and the
// plain pair serves the OS's current heap.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// The two hook cells hold the address of the routine to call, not the routine itself. A test
// installs a hook by storing an address there.
constexpr u32 kAllocHook = 0x8020E588;
constexpr u32 kFreeHook = 0x8020E58C;
constexpr u32 kCurrentHeap = 0x8027DE00;
constexpr u32 kAllocPlain = 0x8004DCEC;
constexpr u32 kFreePlain = 0x8004DD1C;
constexpr u32 kHookRoutine = 0x8004DE14;  // the sound system's, which SystemInit installs

// A heap over [start, start + size), made the OS's current heap.
u32 makeHeap(BootFixture& fx, u32 size)
{
    // Both ends of the heap are multiples of 32 when the size is one, which keeps the block
    // arithmetic in the last test exact.
    const u32 start = fx.alloc(size, 32);
    fx.ctx.gpr[3] = start;
    fx.ctx.gpr[4] = start + size;
    lib::OsCreateHeap(fx.ctx);
    // Storing the handle is what makes the heap current; creating it does not do that here.
    fx.w32(kCurrentHeap, fx.ctx.gpr[3]);
    return fx.ctx.gpr[3];
}

}  // namespace

TEST(MemAlloc, HandsTheRequestToTheHookAndReportsAFailure)
{
    struct Case {
        const char* name;
        bool hooked;
        u32 block;  // what the hook returns
        u32 flag;
        bool dumped;
    };
    const Case kCases[] = {
        {"served", true, 0x80500020, 1, false},
        {"refused, flag set", true, 0, 1, true},
        {"refused, flag clear", true, 0, 0, false},
        {"no hook, flag set", false, 0, 1, true},
        {"no hook, flag clear", false, 0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        // This value is never used as a heap, since the dump is faked. It just has to turn up as
        // the dump's argument.
        fx.w32(kCurrentHeap, 0x80456000);
        // The fake is registered in every case, so that the cases without a hook can prove it was
        // not called.
        auto& hook = fx.fake(kHookRoutine).returns(c.block);
        auto& dump = fx.fakeHost(lib::OsHeapDump);
        if (c.hooked)
            fx.w32(kAllocHook, kHookRoutine);
        const u32 file = fx.text("engine.c");
        fx.call(rt::f_8004DD4C, {100, c.flag, file, 321});
        // Without a hook c.block is 0, so the zero comes from the wrapper itself.
        EXPECT_EQ(fx.ctx.gpr[3], c.block);
        ASSERT_EQ(hook.calls.size(), c.hooked ? 1u : 0u);
        if (c.hooked) {
            EXPECT_EQ(argsOf(callOf(hook), 4), (std::vector<u32>{100, c.flag, file, 321}));
        }
        // A dump needs both a zero block and a set flag; a missing hook counts as a refusal.
        ASSERT_EQ(dump.calls.size(), c.dumped ? 1u : 0u);
        if (c.dumped) {
            EXPECT_EQ(callOf(dump).arg(0), 0x80456000u);
        }
    }
}

TEST(MemFree, HandsTheBlockFileAndLineToTheHook)
{
    BootFixture fx;
    auto& hook = fx.fake(0x8004DE44);
    fx.w32(kFreeHook, 0x8004DE44);
    const u32 file = fx.text("render.c");
    fx.call(rt::f_8004DDC0, {0x80500020, file, 77});
    ASSERT_EQ(hook.calls.size(), 1u);
    // The free wrapper has no flag, so the line number is the third argument here and the fourth
    // one when allocating.
    EXPECT_EQ(argsOf(callOf(hook), 3), (std::vector<u32>{0x80500020, file, 77}));
}

TEST(MemFreeDeathTest, WithoutAHookCallsAddressZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture leaves the free hook unset, and the call through it ends the process, so it has
    // to run in the child.
    EXPECT_EXIT(
        {
            BootFixture fx;
            fx.call(rt::f_8004DDC0, {0x80500020, 0, 0});
        },
        ::testing::ExitedWithCode(1), "indirect call to 00000000");
}

TEST(MemAllocPlain, ServesTheCurrentHeapThroughTheHooks)
{
    BootFixture fx;
    const u32 heap = makeHeap(fx, 0x1000);
    // Here the hooks lead to the real plain pair, so wrapper, hook and heap run together and only
    // the dump is faked.
    fx.w32(kAllocHook, kAllocPlain);
    fx.w32(kFreeHook, kFreePlain);
    auto& dump = fx.fakeHost(lib::OsHeapDump);
    const u32 file = fx.text("loader.c");

    fx.call(rt::f_8004DD4C, {100, 1, file, 10});
    const u32 first = fx.ctx.gpr[3];
    // The heap record takes the first 32 bytes and the block's own header the next 32, so the
    // first usable address is heap + 64.
    EXPECT_EQ(first, heap + 32 + 32) << "after the heap record and the block's header";
    // 0x2000 bytes cannot fit a heap of 0x1000. With the flag set, the refusal also dumps the real
    // heap handle.
    fx.call(rt::f_8004DD4C, {0x2000, 1, file, 11});
    EXPECT_EQ(fx.ctx.gpr[3], 0u) << "more than the heap holds";
    ASSERT_EQ(dump.calls.size(), 1u);
    EXPECT_EQ(callOf(dump).arg(0), heap);

    fx.call(rt::f_8004DDC0, {first, file, 12});
    // 64 bytes fit where 100 did before, so a first-fit search returns the same address.
    fx.call(rt::f_8004DD4C, {64, 0, file, 13});
    EXPECT_EQ(fx.ctx.gpr[3], first) << "the freed block is the first fit again";
}
