// The boot program's main routine and init sequence: the order of the
// steps, the language choice, the disc-monitor start and the disc number.
#include <gtest/gtest.h>

#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "runtime/threads.h"
#include "tests/guest/boot/boot_fixture.h"
#include "tests/support/guest_os.h"

namespace {

// Runs the boot routines on their own, with the routines they call replaced by fakes, and then
// checks the log of calls, the recorded arguments and what was left in guest memory. A test sets
// up guest memory and fakes first, calls the routine through its address-named function, and looks
// at the results last. Because the faked steps do no real work, the checks cover what the routine
// under test passes on and stores, not the effects of those steps.
constexpr u32 kDiscId = 0x8020BD68;  // the disc identification copy GetGfxState returns

// Fakes every step of BootInit; GetGfxState answers with a block whose region
// letter is `region`, OsGetLanguage with `console`.
void fakeInitSteps(BootFixture& fx, char region, u32 console)
{
    // The region letter is the fourth byte of the disc identification, so it sits at offset 3 from
    // the address the GetGfxState fake returns.
    fx.w8(kDiscId + 3, u32(region));
    fx.fakeNamed(0x800069AC, "SetupVirtualMemory");
    fx.fakeNamed(0x800066EC, "BootNoOp4");
    fx.fakeNamed(0x8000519C, "memcpy");
    fx.fakeNamed(0x8004AC68, "SystemInit");
    fx.fakeNamed(0x8004DB8C, "GetGfxState", returning(kDiscId));
    fx.fakeNamed(0x800231EC, "OsGetLanguage", returning(console));
    fx.fakeNamed(0x800070E4, "DiscMonitorStart");
    fx.fakeNamed(0x80006B08, "GetDiscNumber");
    fx.fakeNamed(0x80005A18, "BootSetupVertexFormats");
    fx.fakeNamed(0x80006040, "BootScreen");
}

}  // namespace

TEST(BootInit, RunsItsStepsInOrderFromInsideItself)
{
    BootFixture fx;
    // With region 'E' the console's language isn't asked for, which is why OsGetLanguage is faked
    // but missing from the expected order.
    fakeInitSteps(fx, 'E', 0);
    auto& copy = fx.faked(0x8000519C);
    auto& systemInit = fx.faked(0x8004AC68);
    auto& monitor = fx.faked(0x800070E4);
    fx.call(rt::f_800064A0);

    const std::vector<std::string> expected = {
        "SetupVirtualMemory", "BootNoOp4",     "memcpy",        "SystemInit",  "GetGfxState",
        "DiscMonitorStart",   "GetDiscNumber", "BootSetupVertexFormats", "BootScreen",
    };
    EXPECT_EQ(fx.order(), expected);
    // The boot block is in the virtual range before the monitor draws from it.
    ASSERT_EQ(copy.calls.size(), 1u);
    EXPECT_EQ(callOf(copy).arg(0), 0x7F000000u);
    EXPECT_EQ(callOf(copy).arg(1), 0x80066660u);
    EXPECT_EQ(callOf(copy).arg(2), 17738u);
    ASSERT_EQ(systemInit.calls.size(), 1u);
    EXPECT_EQ(callOf(systemInit).arg(0), 0x80066660u);
    EXPECT_EQ(callOf(systemInit).arg(1), 0x178000u);
    ASSERT_EQ(monitor.calls.size(), 1u);
    EXPECT_EQ(callOf(monitor).arg(0), 0x7F000000u);
    // The return address must lie within BootInit's own code, 0x800064A0 up to but not including
    // 0x800065BC. A call that left an old value in lr would fail here.
    for (u32 a : {0x800069ACu, 0x8000519Cu, 0x8004AC68u, 0x800070E4u, 0x80006040u}) {
        const auto& c = fx.faked(a).calls;
        ASSERT_FALSE(c.empty());
        EXPECT_GE(c[0].lr, 0x800064A0u) << std::hex << a;
        EXPECT_LT(c[0].lr, 0x800065BCu) << std::hex << a;
    }
}

TEST(BootInit, PicksTheLanguageFromTheRegionLetter)
{
    struct Case {
        const char* name;
        char region;
        u32 console;
        u32 language;
        bool asksConsole;
    };
    // Only 'P' asks the console: its answer 1 becomes language 3, while 5 and 9 fall back to 1.
    // The other rows use console values that would give a different language under 'P', so 'K'
    // with 3 must give 1, not 5.
    const Case kCases[] = {
        {"PAL English", 'P', 0, 1, true}, {"PAL German", 'P', 1, 3, true},  {"PAL French", 'P', 2, 2, true},
        {"PAL Spanish", 'P', 3, 5, true}, {"PAL Italian", 'P', 4, 4, true}, {"PAL Dutch", 'P', 5, 1, true},
        {"PAL unknown", 'P', 9, 1, true}, {"USA", 'E', 1, 1, false},        {"Japan", 'J', 1, 7, false},
        {"other", 'K', 3, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts the call counts from zero, which the OsGetLanguage
        // check relies on.
        BootFixture fx;
        fakeInitSteps(fx, c.region, c.console);
        fx.call(rt::f_800064A0);
        EXPECT_EQ(fx.r8(0x801E8018), c.language);
        EXPECT_EQ(fx.faked(0x800231EC).calls.size(), c.asksConsole ? 1u : 0u);
    }
}

TEST(BootMain, InitsThenLoadsWithReturnAddressesAGuestBacktraceReads)
{
    BootFixture fx;
    std::string backtrace;
    u32 lrAfter = 0;
    fx.fakeNamed(0x800064A0, "BootInit");
    // The backtrace is taken inside the fake, while the frame of the calling routine is still on
    // the stack; after the return it would be gone.
    fx.fakeNamed(0x80006814, "LoadGameModule", [&](rt::Ctx&) { backtrace = rt::guestBacktrace(); });
    guest_os::runGuest(fx, [&](rt::Ctx& ctx) {
        ctx.gpr[1] = GuestFixture::kStackTop;
        ctx.lr = 0x80005300;  // in the start-up code
        rt::f_80006958(ctx);
        lrAfter = ctx.lr;
    });

    EXPECT_EQ(fx.order(), (std::vector<std::string>{"BootInit", "LoadGameModule"}));
    // A PowerPC call leaves the address of the next instruction in lr, so these values place the
    // two calls at 0x80006964 and 0x80006968, one right after the other.
    EXPECT_EQ(callOf(fx.faked(0x800064A0)).lr, 0x80006968u);
    EXPECT_EQ(callOf(fx.faked(0x80006814)).lr, 0x8000696Cu);
    // The frame holds the back chain and the caller's return address.
    EXPECT_NE(backtrace.find("newest first): 8000696C < 80005300"), std::string::npos) << backtrace;
    // Both calls overwrote lr, so this holds only if the routine restores the saved value before
    // it returns.
    EXPECT_EQ(lrAfter, 0x80005300u);
}

TEST(DiscMonitorStart, ClearsTheBlockEachTimeButCreatesOneThread)
{
    BootFixture fx;
    auto& clear = fx.fake(0x800050B4);
    auto& create = fx.fakeNamed(0x80023F70, "OsThreadCreate");
    auto& resume = fx.fakeNamed(0x800243F8, "OsThreadResume");
    auto& fatalMessages = fx.fakeHost(lib::DvdSetAutoFatalMessaging);
    fx.call(rt::f_800070E4, {0x7F000000});
    // The second call must clear the block again yet create no thread. The word at 0x801E8034,
    // checked at the end, lies just below the cleared range 0x801E8038 to 0x801E8067, so clearing
    // doesn't reset it.
    fx.call(rt::f_800070E4, {0x7F000000});

    EXPECT_EQ(clear.calls.size(), 2u);
    for (const auto& c : clear.calls) {
        EXPECT_EQ(c.arg(0), 0x801E8038u);
        EXPECT_EQ(c.arg(1), 0u);
        EXPECT_EQ(c.arg(2), 48u);
    }
    EXPECT_EQ(fatalMessages.calls.size(), 2u);
    EXPECT_EQ(callOf(fatalMessages).arg(0), 1u);
    ASSERT_EQ(create.calls.size(), 1u);
    // 0x801E9070 appears twice, as the thread and as the top of its stack; the 4096 bytes of stack
    // run down from there to 0x801E8070.
    EXPECT_EQ(argsOf(callOf(create), 7),
              (std::vector<u32>{0x801E9070, 0x80006E60, 0x7F000000, 0x801E9070, 4096, 0, 1}));
    ASSERT_EQ(resume.calls.size(), 1u);
    EXPECT_EQ(callOf(resume).arg(0), 0x801E9070u);
    // The clearing routine has an unnamed fake, so it doesn't show in this log. The last entry
    // comes from the second call.
    EXPECT_EQ(fx.order(), (std::vector<std::string>{"DvdSetAutoFatalMessaging", "OsThreadCreate", "OsThreadResume",
                                                    "DvdSetAutoFatalMessaging"}));
    EXPECT_EQ(fx.r32(0x801E8034), 1u);
}

TEST(GetDiscNumber, StoresByteSixOfTheDiscIdAsAWord)
{
    BootFixture fx;
    fx.w8(0x80000006, 1);
    fx.fake(0x8002A1B8).returns(0x80000000);
    // Filled with ones first, so that storing a single byte would leave the rest set and fail the
    // check for the whole word 1.
    fx.w32(0x801E8030, 0xFFFFFFFF);
    fx.call(rt::f_80006B08);
    EXPECT_EQ(fx.r32(0x801E8030), 1u);
    // r3 still holds the pointer from the faked call: the disc number is handed over in memory,
    // not as a return value.
    EXPECT_EQ(fx.ctx.gpr[3], 0x80000000u);
}
