// The video interface: rates, the beam position, retrace lateness and the
// order of the per-retrace work, frame-buffer tracking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/events.h"
#include "runtime/frame_hook.h"
#include "runtime/host.h"
#include "runtime/io.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/vi.h"
#include "tests/support/guest_fixture.h"

namespace {

// Routes register accesses to the hardware model for one scope. The destructor unhooks it on every
// way out of a test; the tests that touch no registers do without it.
struct Bus {
    Bus() { rt::setIoBus(rt::hwRead, rt::hwWrite); }
    ~Bus() { rt::setIoBus(nullptr, nullptr); }
};

// Static storage lets the captureless hook lambdas below append to it. It outlives a test, so the
// user clears it first.
std::vector<std::string> s_order;

}  // namespace

// Both periods count the same 40,500,000 ticks a second: 40,500,000 / 50 = 810000, and a nominal
// 60 means 60000/1001, giving 675675.
TEST(Vi, RatesGiveTheirPeriods)
{
    rt::viSetRate(60);
    EXPECT_NEAR(rt::viRate(), 59.94005994, 1e-8);
    EXPECT_EQ(rt::viPeriod(), 675675u);
    rt::viSetRate(50);
    EXPECT_EQ(rt::viPeriod(), 810000u);
    // The rate is global and outlasts the test, so the 60 setting is put back.
    rt::viSetRate(60);
}

TEST(Vi, LatenessPullsTheNextRetraceEarlier)
{
    GuestFixture fx;
    rt::viSetRate(60);
    const u64 period = rt::viPeriod();
    rt::viOnRetraceAt(1'000'000);  // the first one: no due time yet, no lateness
    EXPECT_EQ(rt::viDueTb(), 1'000'000 + period);
    // The sum is global and keeps growing, so only its difference is checked.
    const u64 sum = rt::g_viLateSumTb;

    const u64 late = rt::viDueTb() + 10'000;
    rt::viOnRetraceAt(late);
    EXPECT_EQ(rt::g_viLateSumTb - sum, 10'000u);
    // The next due time is this retrace plus a period minus the average lateness: 10,000 late
    // moves the average from 0 to 1,000.
    EXPECT_EQ(rt::viDueTb(), late + period - 1'000);  // the average moved by a tenth

    // A quarter period late or more: counted, but the average stays.
    const u64 veryLate = rt::viDueTb() + period / 4 + 1;
    rt::viOnRetraceAt(veryLate);
    EXPECT_EQ(rt::g_viLateMaxTb, period / 4 + 1);
    EXPECT_EQ(rt::viDueTb(), veryLate + period - 1'000);
}

TEST(Vi, BeamRunsOverOnePeriod)
{
    GuestFixture fx;
    rt::viSetRate(60);
    rt::viOnRetraceAt(5'000'000);
    EXPECT_EQ(rt::viBeamLine(5'000'000), 1u);
    // The expected lines fit 1 + 263 · elapsed / period, rounded down: half a period gives 1 +
    // 131, and the last tick stays at 263.
    EXPECT_EQ(rt::viBeamLine(5'000'000 + rt::viPeriod() / 2), 132u);
    EXPECT_EQ(rt::viBeamLine(5'000'000 + rt::viPeriod() - 1), 263u);
}

TEST(Vi, RetraceRunsItsWorkInOrder)
{
    GuestFixture fx;
    Bus bus;
    s_order.clear();
    rt::HostServices saved = rt::host();
    rt::host().codesFrame = [] { s_order.push_back("codes"); };
    rt::host().codepatchRetrace = [] { s_order.push_back("codepatch"); };
    rt::host().gameStateTick = [] { s_order.push_back("gamestate"); };
    rt::host().raFrame = [] { s_order.push_back("achievements"); };
    rt::host().stateScriptTick = [] { s_order.push_back("frame hook"); };
    const u32 frames = rt::frameCount();
    rt::ioWrite(0xCC002030, 0x1000, 2);  // display interrupt 0 enabled
    // Unmasks the video interrupt at the processor interface; piPending() below depends on it as
    // well as on the enable bit above.
    rt::ioWrite(0xCC003004, rt::kPiVi, 4);
    rt::viOnRetraceAt(rt::tbNow());
    // Restored before the checks, so the global host table no longer holds the recording hooks
    // whatever they find.
    rt::host() = saved;
    EXPECT_EQ(s_order, (std::vector<std::string>{"codes", "codepatch", "gamestate", "achievements", "frame hook"}));
    EXPECT_EQ(rt::frameCount(), frames + 1);
    EXPECT_EQ(rt::ioRead(0xCC002030, 2), 0x9000u);
    EXPECT_TRUE(rt::piPending());
    rt::ioWrite(0xCC002030, 0x1000, 2);  // the guest acknowledges
    EXPECT_FALSE(rt::piPending());
    rt::ioWrite(0xCC003004, 0, 4);
}

TEST(Vi, FrameBufferAddressesAndFlips)
{
    GuestFixture fx;
    Bus bus;
    rt::ioWrite(0xCC002000, 240 << 4, 2);  // 240 active lines per field, interlaced
    rt::ioWrite(0xCC00201C, 0x1000, 2);
    rt::ioWrite(0xCC00201E, 0x0800, 2);  // bit 12: shifted by 5
    // 0x1000 only carries the shift flag, so the address is 0x000800 << 5 = 0x10000.
    EXPECT_EQ(rt::viFrontBuffer(), 0x00010000u);
    const u32 flips = rt::viFlipCount();
    rt::ioWrite(0xCC00201E, 0x0800, 2);  // the same address again: no flip
    EXPECT_EQ(rt::viFlipCount(), flips);
    rt::ioWrite(0xCC00201C, 0x0001, 2);
    rt::ioWrite(0xCC00201E, 0x0800, 2);
    // With bit 12 clear the halves join unshifted. The two halfword writes count as one flip.
    EXPECT_EQ(rt::viFrontBuffer(), 0x00010800u);
    EXPECT_EQ(rt::viFlipCount(), flips + 1);

    u32 line = 0, lines = 0;
    EXPECT_TRUE(rt::viLocateCopy(0x00010800 + 5 * 1280, 1280, &line, &lines));
    EXPECT_EQ(line, 5u);
    // Two interlaced fields of 240 lines each.
    EXPECT_EQ(lines, 480u);
    // This address lies below the current buffer at 0x10800, so only the earlier one can contain
    // it.
    EXPECT_TRUE(rt::viLocateCopy(0x00010000 + 1280, 1280, &line, &lines));  // the buffer shown before
    EXPECT_EQ(line, 1u);
    EXPECT_FALSE(rt::viLocateCopy(0x00010800 + 480 * 1280, 1280, &line, &lines));
    EXPECT_FALSE(rt::viLocateCopy(0x00010800, 0, &line, &lines));

    // The low halves run from 0 to 0x2000, making 33 distinct addresses from 0x20000 to 0x22000.
    for (u32 i = 0; i < 33; ++i) {
        rt::ioWrite(0xCC002024, 0x0002, 2);
        rt::ioWrite(0xCC002026, u16(i * 0x100), 2);
    }
    EXPECT_TRUE(rt::viIsFramebuffer(0x00020000 + 32 * 0x100));
    EXPECT_FALSE(rt::viIsFramebuffer(0x00010000));  // pushed out by the 33rd distinct buffer
}
