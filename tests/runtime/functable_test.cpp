// The function table, dispatch, stand-ins of unbuilt functions, fakes and
// the call trace.
#include <gtest/gtest.h>

#include <cstdio>

#include "guest/common/guest.h"
#include "runtime/log.h"
#include "tests/support/guest_fixture.h"

// Three small guest functions of this test program, at addresses of the
// game module's list.
namespace {
// Counts how often the body of f_7F0080EC ran. A fake that takes the call leaves it unchanged, and
// a test that reads it sets it to 0 first.
int s_calls = 0;
}

void rt::f_7F0080EC(rt::Ctx& ctx)
{
    // fnEntry is asked only while this function's flag byte is non-zero. When it returns true the
    // call has been dealt with, and the body below must not run as well.
    if (rt::g_fnFlags[idx::f_7F0080EC] && rt::fnEntry(ctx, 0x7F0080EC, idx::f_7F0080EC))
        return;
    ++s_calls;
    ctx.gpr[3] += 1;
}

void rt::f_7F00811C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_7F00811C] && rt::fnEntry(ctx, 0x7F00811C, idx::f_7F00811C))
        return;
    // The callee checks its own flags, so a fake of 7F0080EC takes effect here too: returns(100)
    // gives 200 after the doubling.
    rt::f_7F0080EC(ctx);  // a direct guest call
    ctx.gpr[3] *= 2;
}

void rt::f_800056C0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800056C0] && rt::fnEntry(ctx, 0x800056C0, idx::f_800056C0))
        return;
    rt::dispatch(ctx, ctx.gpr[12]);  // an indirect guest call
}

TEST(FuncTable, BuiltFunctionsAreFoundAndUnbuiltOnesAreNot)
{
    GuestFixture fx;
    EXPECT_EQ(rt::lookupFn(0x7F0080EC), &rt::f_7F0080EC);
    EXPECT_EQ(rt::lookupFn(0x800056C0), &rt::f_800056C0);
    EXPECT_EQ(rt::lookupFn(0x7F0080EE), nullptr);  // unaligned
    EXPECT_EQ(rt::lookupFn(0x7F0080F0), nullptr);  // inside the region, no function
    EXPECT_EQ(rt::lookupFn(0x7F008000), nullptr);  // listed, not built here
    EXPECT_EQ(rt::lookupFn(0x90000000), nullptr);
    // The generated idx constants, the lookup by address and the table rows must agree, since
    // flags are reached by index and calls by address.
    EXPECT_EQ(rt::funcIndex(0x7F0080EC), int(idx::f_7F0080EC));
    EXPECT_EQ(rt::g_funcTable[idx::f_7F0080EC].addr, 0x7F0080ECu);
}

TEST(FuncTable, DispatchCallsTheHostFunction)
{
    GuestFixture fx;
    s_calls = 0;
    fx.ctx.gpr[12] = 0x7F00811C;
    // f_800056C0 dispatches to 7F00811C, which calls 7F0080EC first: (5 + 1) * 2 = 12, with one
    // run of the counted body.
    fx.call(rt::f_800056C0, {5});
    EXPECT_EQ(fx.ctx.gpr[3], 12u);
    EXPECT_EQ(s_calls, 1);
}

TEST(FuncTableDeathTest, DispatchOutsideMemoryEndsTheProgram)
{
    GuestFixture fx;
    fx.ctx.lr = 0x80001234;
    // EXPECT_EXIT runs the call in a child process, so the exit leaves this test running for the
    // second case. The pattern is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(rt::dispatch(fx.ctx, 0), testing::ExitedWithCode(1),
                "indirect call to 00000000, outside memory \\(from 00000000, lr=80001234\\)");
    EXPECT_EXIT(rt::dispatch(fx.ctx, 0x90000000), testing::ExitedWithCode(1), "indirect call to 90000000, outside");
}

TEST(FuncTableDeathTest, DispatchIntoRamWithoutAFunctionGoesToTheInterpreter)
{
    GuestFixture fx;
    EXPECT_EXIT(rt::dispatch(fx.ctx, 0x81000000), testing::ExitedWithCode(1), "interpreting code at 81000000 \\(no recompiled function; lr 80003100\\)");
    // An unaligned address within the module's region is handed to the interpreter as well, not
    // refused as outside memory.
    EXPECT_EXIT(rt::dispatch(fx.ctx, 0x7F0080EE), testing::ExitedWithCode(1), "interpreting code at 7F0080EE");
}

TEST(FuncTableDeathTest, AnUnbuiltFunctionNamesItselfAndItsCaller)
{
    GuestFixture fx;
    fx.ctx.lr = 0x7F0081F0;
    EXPECT_EXIT(rt::f_7F008000(fx.ctx), testing::ExitedWithCode(1),
                "guest function 7F008000 is not built and no guest code is loaded to run it \\(from 00000000, "
                "lr=7F0081F0\\)");
}

TEST(FuncTable, FakesStandInForBuiltAndUnbuiltFunctions)
{
    GuestFixture fx;
    s_calls = 0;
    auto& built = fx.fake(0x7F0080EC).returns(100);
    auto& unbuilt = fx.fake(0x7F008000, [](rt::Ctx& c) { c.gpr[4] = 9; });
    // The arguments go to r3 and r4, which the fake sees as arg(0) and arg(1).
    fx.call(rt::f_7F00811C, {1, 2});
    EXPECT_EQ(fx.ctx.gpr[3], 200u);
    EXPECT_EQ(s_calls, 0);
    ASSERT_EQ(built.calls.size(), 1u);
    EXPECT_EQ(built.calls[0].arg(0), 1u);
    EXPECT_EQ(built.calls[0].arg(1), 2u);

    fx.ctx.gpr[12] = 0x7F008000;
    fx.call(rt::f_800056C0, {7});  // dispatched to a function with no body here
    rt::f_7F008000(fx.ctx);        // and called directly
    // The dispatched call and the direct one both reach the fake and are recorded in order, so
    // calls[0] holds the 7.
    ASSERT_EQ(unbuilt.calls.size(), 2u);
    EXPECT_EQ(unbuilt.calls[0].arg(0), 7u);
    EXPECT_EQ(fx.ctx.gpr[4], 9u);
}

TEST(FuncTable, LoggedFunctionsHonourTheirReturnAddressFilter)
{
    GuestFixture fx;
    testing::internal::CaptureStderr();
    // Commas and spaces both separate entries. The first two are valid; "zz", "7F00811C@" and
    // "12345678@1@2" are refused, which makes the three messages counted below.
    rt::setLoggedFunctions("7F0080EC@80001000, 7F00811C zz 7F00811C@ 12345678@1@2");
    rt::traceFlagsApply();
    fx.ctx.lr = 0x80001000;
    rt::f_7F0080EC(fx.ctx);  // logged: filter matches
    fx.ctx.lr = 0x80002000;
    rt::f_7F0080EC(fx.ctx);  // not logged
    rt::f_7F00811C(fx.ctx);  // logged, and its callee with lr 80002000 is not
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::g_trace, 1);
    // Flags, trace level and the list are global, so they are put back before the checks, or later
    // tests would still log.
    for (u32 i = 0; i < rt::g_funcCount; ++i)
        rt::g_fnFlags[i] = 0;
    rt::g_trace = 0;
    rt::setLoggedFunctions("");

    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("] 7F0080EC(r3="), 1u) << log;
    EXPECT_EQ(count("] 7F00811C(r3="), 1u) << log;
    EXPECT_NE(log.find("lr=80001000 r1=81F00000 r2=80200000 r13=80300000"), std::string::npos) << log;
    EXPECT_EQ(count("is not a hexadecimal address or address@return-address; ignored"), 3u) << log;
    EXPECT_NE(log.find("\"zz\""), std::string::npos);
    EXPECT_NE(log.find("\"12345678@1@2\""), std::string::npos);
}

TEST(FuncTable, TraceRingShowsOnlyWhatWasRecorded)
{
    GuestFixture fx;
    rt::traceEnter(fx.ctx, 0x7F0080EC);
    rt::traceEnter(fx.ctx, 0x8000519C);
    EXPECT_EQ(fx.ctx.curFn, 0x8000519Cu);
    // The ring is shown oldest first. Asking for 10 gives the two entries there are, and asking
    // for 1 gives the newest.
    EXPECT_EQ(rt::traceRing(10), "7F0080EC > 8000519C (memcpy)");
    EXPECT_EQ(rt::traceRing(1), "8000519C (memcpy)");

    char buf[256] = {};
    FILE* out = fmemopen(buf, sizeof buf, "w");
    rt::printTraceRing(out, 40);
    // Closing the stream flushes it into buf, so the text may be compared only after this.
    std::fclose(out);
    EXPECT_STREQ(buf, "  7F0080EC \n  8000519C memcpy\n");
}

TEST(FuncTable, TraceRingKeepsTheLast64)
{
    GuestFixture fx;
    // The last entry is 69 * 4 = 0x114. Of 70 entries 64 remain, so the oldest is number 6, at 6 *
    // 4 = 0x18.
    for (u32 i = 0; i < 70; ++i)
        rt::traceEnter(fx.ctx, 0x80100000 + i * 4);
    EXPECT_EQ(rt::traceRing(2), "80100110 > 80100114");
    const std::string all = rt::traceRing(64);
    EXPECT_EQ(all.substr(0, 8), "80100018");  // entries 0-5 were overwritten
}

TEST(FuncTable, OnlyReplacedFunctionsHaveAnOriginalBody)
{
    GuestFixture fx;
    EXPECT_EQ(rt::lookupOrig(0x7F0080EC), nullptr);
    EXPECT_NE(rt::lookupOrig(0x8002148C), nullptr);  // OSLink
    EXPECT_EQ(rt::lookupOrig(0x8002148C), &rt::f_8002148C_orig);
}
