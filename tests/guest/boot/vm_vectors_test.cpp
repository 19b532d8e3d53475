// The virtual memory's exception vectors: the words VMInstallVectors
// writes, which faults each vector keeps, and the handlers that run the
// page-fault service on a context of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guest/common/guest.h"
#include "runtime/cpu_ops.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Holds the current context's physical address, for code that runs with translation off;
// kCurrentContext holds the effective one.
constexpr u32 kPhysicalContext = 0x800000C0;
constexpr u32 kCurrentContext = 0x800000D4;
constexpr u32 kPagerFn = 0x8027E48C;
constexpr u32 kPager = 0x80005708;  // VMPageFaultService

// Registers as a fault leaves them: distinct, with CR and the special
// registers the vectors read.
void interrupted(rt::Ctx& ctx, u32 dar, u32 dsisr, u32 srr0, u32 srr1)
{
    // Each value carries its register number, so r4 is 0x11110004 and a swapped or lost register
    // shows. r1, r2 and r13 upward keep the fixture's values.
    for (u32 r = 3; r < 13; ++r)
        ctx.gpr[r] = 0x11110000 + r;
    ctx.mtcrf(0xFF, 0x24682468);
    ctx.dar = dar;
    ctx.dsisr = dsisr;
    ctx.srr0 = srr0;
    ctx.srr1 = srr1;
}

// Upper case without prefix or padding, the form in which the fixture's call log prints arguments.
std::string hex(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

}  // namespace

TEST(VMInstallVectors, BranchesBothVectorsHereAndChainsTheirFirstWords)
{
    BootFixture fx;
    fx.w32(0x80000300, 0x7C9043A6);  // the OS vectors' own first words
    fx.w32(0x80000400, 0x7CB143A6);
    auto& store = fx.fake(0x8001DAAC);  // OsDCacheStoreRangeNoSync
    fx.call(rt::f_80049834);

    struct Word {
        u32 at, value;
    };
    // In the order they are stored. The vector's first word becomes a relative branch: 0x80000300
    // + 0x496B0 is 0x800499B0, the DSI vector. The word it replaced moves to the chain, followed
    // by a branch back past it: 0x80049AA0 - 0x4979C is 0x80000304.
    const Word kWords[] = {
        {0x80000300, 0x480496B0}, {0x80049A9C, 0x7C9043A6}, {0x80049AA0, 0x4BFB6864},
        {0x80000400, 0x48049758}, {0x80049C44, 0x7CB143A6}, {0x80049C48, 0x4BFB67BC},
    };
    // Stops here on a wrong count, as the loop indexes the recorded calls.
    ASSERT_EQ(store.calls.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(fx.r32(kWords[i].at), kWords[i].value) << std::hex << kWords[i].at;
        // Each word is stored from the data cache by itself, 4 bytes at its own address.
        EXPECT_EQ(argsOf(callOf(store, i), 2), (std::vector<u32>{kWords[i].at, 4}));
    }
}

TEST(VMDsiVector, PassesFaultsOutsideTheWindowAndProtectionFaultsOn)
{
    struct Case {
        const char* name;
        u32 dar, dsisr;
    };
    // In DSISR 0x40000000 means no translation was found, 0x08000000 a protection fault and
    // 0x02000000 a store. The last address lies inside the window, so DSISR alone sends that fault
    // on.
    const Case kCases[] = {
        {"below the window", 0x7DFFFFFC, 0x40000000},
        {"above the window", 0x80000000, 0x42000000},
        {"a protection fault", 0x7F000000, 0x0A000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        std::vector<u32> seen;
        fx.fake(0x80049A9C, [&](rt::Ctx& ctx) {  // VMDsiChain
            // Captured inside the fake, at the moment of the hand-over: the OS vector must find
            // the registers and CR as the fault left them.
            seen = {ctx.gpr[3], ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.getcr()};
        });
        interrupted(fx.ctx, c.dar, c.dsisr, 0x80012340, 0x9032);
        fx.call(rt::f_800499B0);
        EXPECT_EQ(seen, (std::vector<u32>{0x11110003, 0x11110004, 0x11110005, 0x11110006, 0x24682468}));
        EXPECT_EQ(fx.ctx.sprg[3], 0x24682468u) << "CR parked in SPRG3";
    }
}

// The window's faults continue with translation on in the save routine;
// under the runtime that rfi ends the program.
TEST(VMVectorsDeathTest, KeepTheWindowsFaults)
{
    // Runs the child as a fresh process that goes through the test from its start, rather than a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        rt::GuestFn vector;
        u32 dar, dsisr, srr0, srr1;
        const char* message;
    };
    // The two DSI addresses are the window's first and last bytes. An instruction fault has its
    // address in SRR0, so DAR stays 0 there. The srr0 in each message is where the rfi would
    // continue: the save routine the handler tests below enter directly.
    const Case kCases[] = {
        {"DSI read at the window's start", rt::f_800499B0, 0x7E000000, 0x40000000, 0x80012340, 0x9032,
         "rfi at 80049A80 outside the HLE'd context switch \\(srr0=80049AA4\\)"},
        {"DSI write at its end", rt::f_800499B0, 0x7FFFFFFF, 0x42000000, 0x80012340, 0x9032,
         "rfi at 80049A80 .*srr0=80049AA4"},
        {"ISI in the window", rt::f_80049B58, 0, 0, 0x7F008000, 0x40009032, "rfi at 80049C28 .*srr0=80049C4C"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The fixture is built inside the statement, so only the child process sets it up and ends
        // with it.
        EXPECT_EXIT(
            {
                BootFixture fx;
                fx.w32(kPhysicalContext, 0x00700000);
                fx.w32(kCurrentContext, 0x80700000);
                interrupted(fx.ctx, c.dar, c.dsisr, c.srr0, c.srr1);
                c.vector(fx.ctx);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

TEST(VMIsiVector, PassesFetchesOutsideTheWindowOn)
{
    BootFixture fx;
    auto& chain = fx.fake(0x80049C44);  // VMIsiChain
    interrupted(fx.ctx, 0, 0, 0x80001000, 0x40009032);
    fx.call(rt::f_80049B58);
    ASSERT_EQ(chain.calls.size(), 1u);
    // Argument 1 is r4, which must be back to its interrupted value before the chain runs.
    EXPECT_EQ(callOf(chain).arg(1), 0x11110004u);
}

TEST(VMDsiHandler, RunsTheServiceOnAScratchContextAndResumesTheInterruptedOne)
{
    BootFixture fx;
    const u32 context = fx.alloc(0x2C8, 8);
    fx.w32(kPagerFn, kPager);
    fx.w32(kCurrentContext, context);
    for (const char* name : {"OSClearContext", "OSSetCurrentContext", "OSLoadContext", "VMPageFaultService"})
        fx.noteArguments(name, 1);
    fx.fakeNamed(0x8001E4A4, "OSClearContext");
    fx.fakeNamed(0x8001E2AC, "OSSetCurrentContext");
    fx.fakeNamed(0x8001E394, "OSLoadContext");
    fx.fakeNamed(kPager, "VMPageFaultService");

    // Entered from the save routine, as the vector continues: the registers
    // the vector left live go into the context first.
    interrupted(fx.ctx, 0x7F008004, 0x40000000, 0x80012340, 0x9032);
    // A different value in each register, so a GQR saved to the wrong slot shows: GQR7 is 7 *
    // 0x00070007 = 0x00310031.
    for (u32 q = 1; q < 8; ++q)
        fx.ctx.gqr[q] = 0x00070007 * q;
    fx.ctx.gpr[3] = context;
    // Recording starts after the context and registers are prepared, so only the handler's own
    // stores are judged.
    fx.recordStores();
    fx.call(rt::f_80049AA4);  // VMDsiSaveContext

    // The scratch context sits 8 bytes into the handler's 736-byte stack frame; its 0x2C8 (712)
    // bytes end at 720, within the frame.
    const std::string scratch = hex(GuestFixture::kStackTop - 736 + 8);
    // The scratch context must be current before the service runs, and the interrupted one current
    // again before it is loaded.
    EXPECT_EQ(fx.order(), (std::vector<std::string>{"OSClearContext(" + scratch + ")",
                                                    "OSSetCurrentContext(" + scratch + ")",
                                                    "VMPageFaultService(7F008004)",
                                                    "OSSetCurrentContext(" + hex(context) + ")",
                                                    "OSLoadContext(" + hex(context) + ")"}));
    // General registers lie at 4 * n. The r1 slot must hold the interrupted stack pointer, not the
    // one of the handler's frame.
    EXPECT_EQ(fx.r32(context + 4 * 1), GuestFixture::kStackTop);
    EXPECT_EQ(fx.r32(context + 4 * 6), 0x11110006u);
    EXPECT_EQ(fx.r32(context + 4 * 31), fx.ctx.gpr[31]);
    EXPECT_EQ(fx.r32(context + 4 * 4), 0u) << "r3-r5 are the vector's to save";
    EXPECT_EQ(fx.r32(context + 424), 0x00070007u);
    EXPECT_EQ(fx.r32(context + 448), 0x00310031u);
    // The 8 bytes above the frame belong to the caller's, where a PowerPC function saves its link
    // register.
    fx.expectWritesOnly({{context, 0x2C8}, {GuestFixture::kStackTop - 736, 736 + 8}});
}

TEST(VMIsiHandler, ServesTheInstructionAddressTheContextSaved)
{
    BootFixture fx;
    const u32 context = fx.alloc(0x2C8, 8);
    // Offset 408 is the context's saved SRR0. The service must get this address, low bits
    // included, though no register holds it on entry.
    fx.w32(context + 408, 0x7F123458);
    fx.fake(0x8001E4A4);
    fx.fake(0x8001E2AC);
    auto& load = fx.fake(0x8001E394);
    auto& service = fx.fake(kPager);
    fx.ctx.gpr[3] = context;
    fx.call(rt::f_80049C4C);  // VMIsiSaveContext
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(callOf(service).arg(0), 0x7F123458u);
    ASSERT_EQ(load.calls.size(), 1u);
    EXPECT_EQ(callOf(load).arg(0), context);
}
