// Symbol lookup, the hook convention and the "HLE " chunk.
#include <gtest/gtest.h>

#include "guest/common/guest.h"
#include "guest/functions.h"
#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/symbols.h"
#include "tests/support/guest_fixture.h"

// A hook of this test program over the card-reading boss routine: its
// recompiled body counts its calls, the hook doubles r3 around it.
namespace {
// The program defines a guest function's entry, its body and its hook, then checks that direct and
// indirect calls both pass through the hook to the body. Other tests cover symbol lookup, the
// saved-state tag, 16-bit reads over a page border and the unlock calls. This counter is shared by
// all calls in the process, so a test must reset it first.
int s_bodyCalls = 0;
}

void rt::f_7F04E08C_orig(rt::Ctx& ctx)
{
    ++s_bodyCalls;
    // Adding one shows the order: 5 becomes 5 * 2 + 1 = 11, while a body run before the doubling
    // would give 12.
    ctx.gpr[3] += 1;
}

void rt::f_7F04E08C(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F04E08C, idx::f_7F04E08C, rt::hle_ThrennReadCard); }

void rt::hle_ThrennReadCard(rt::Ctx& ctx)
{
    // The body is looked up once, on the first call; a name without a hook ends the process there.
    static const rt::GuestFn orig = rt::hookedBody("ThrennReadCard");
    ctx.gpr[3] *= 2;
    orig(ctx);
}

TEST(Symbols, GameSymFindsTheFirstRowWithTheName)
{
    EXPECT_EQ(rt::gameSym("DorranActorPtr"), 0x8055780Cu);
    EXPECT_EQ(rt::gameSym("ThrennReadCard"), 0x7F04E08Cu);
    EXPECT_EQ(rt::gameSym("VMSlotMapPtr"), 0u);
    EXPECT_EQ(rt::gameSym(""), 0u);
    EXPECT_STREQ(rt::symName(0x8001E8F8), "OSReport");
    EXPECT_EQ(rt::symName(0x8001E8FC), nullptr);
    EXPECT_EQ(rt::describeAddr(0x8001E8F8), "8001E8F8 (OSReport)");
    EXPECT_EQ(rt::describeAddr(0x8001E8FC), "8001E8FC");  // never function-plus-offset
}

TEST(Hooks, EveryCallReachesTheHookWhichRunsTheBody)
{
    GuestFixture fx;
    s_bodyCalls = 0;
    fx.call(rt::f_7F04E08C, {5});  // a direct guest call
    EXPECT_EQ(fx.ctx.gpr[3], 11u);
    fx.ctx.gpr[3] = 1;
    rt::dispatch(fx.ctx, 0x7F04E08C);  // an indirect one
    EXPECT_EQ(fx.ctx.gpr[3], 3u);
    EXPECT_EQ(s_bodyCalls, 2);
    EXPECT_EQ(rt::lookupOrig(0x7F04E08C), &rt::f_7F04E08C_orig);
}

TEST(HooksDeathTest, AHookWhoseSymbolIsMissingStopsWithItsName)
{
    // The exit happens in a child process, so the test program survives it.
    EXPECT_EXIT(rt::hookedBody("LevelByte"), testing::ExitedWithCode(1),
                "FATAL: hle_LevelByte: LevelByte is not hooked at its symbols.txt address\n");
    // Named, but not a replaced function.
    EXPECT_EXIT(rt::hookedBody("RenderView"), testing::ExitedWithCode(1),
                "hle_RenderView: RenderView is not hooked at its symbols.txt address");
}

TEST(Hooks, HleChunkIsTheTagAlone)
{
    rt::state::Writer w;
    rt::hleSaveState(w);
    ASSERT_EQ(w.data.size(), 4u);

    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    };
    const Case kCases[] = {
        {"tag", "HLE ", true},
        {"tag and more", "HLE GFX ", true},
        {"other tag", "HLE_", false},
        {"too short", "HLE", false},
        {"empty", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::state::Reader r(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size());
        // Only the four tag bytes decide the result; bytes after them are no error, fewer than
        // four are.
        rt::hleLoadState(r);
        EXPECT_EQ(r.ok, c.ok);
    }
}

TEST(Hooks, Rd16sAssemblesAValueAcrossWindowPages)
{
    GuestFixture fx;
    // The window covers two 4 KB pages, and the value's high byte is the last byte of the first.
    fx.backWindow(0x7F000000, 0x2000);
    fx.w8(0x7F000FFF, 0xFF);
    fx.w8(0x7F001000, 0xFE);
    EXPECT_EQ(rt::rd16s(0x7F000FFF), 0xFFFEu);
    EXPECT_EQ(s16(rt::rd16s(0x7F000FFF)), -2);
}

TEST(Unlocks, AreEmpty)
{
    EXPECT_STREQ(rt::unlocks::name(0), "");
    EXPECT_STREQ(rt::unlocks::help(3), "");
    EXPECT_EQ(rt::unlocks::state(1), -1);
    // The change is ignored, so the state stays -1.
    rt::unlocks::set(1, true);
    EXPECT_EQ(rt::unlocks::state(1), -1);
}
