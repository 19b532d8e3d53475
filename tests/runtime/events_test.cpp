/*
 * Checks the event scheduler: numbered slots that each hold a due tick and a handler, the timer
 * thread that signals a due slot, the decrementer kept in slot 1, and the saved form of these.
 * Tests schedule slots against the running tick counter, then call runDueEvents or idleWait
 * themselves and look in s_ran, where the recording handlers leave their slot numbers. The
 * scheduler and the interrupt flags are process-wide, so the fixture resets them around its tests.
 * timerStep is checked apart from that state, on a made-up clock value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/events.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "tests/support/guest_os.h"

namespace {

std::vector<int> s_ran;

// Handlers take no arguments, so the slot number is baked in as a template argument and each
// instance is a distinct plain function.
template <int Slot>
void record()
{
    s_ran.push_back(Slot);
}

class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::eventsInit();
        guest_os::clearInterrupts();
        s_ran.clear();
    }
    void TearDown() override { guest_os::clearInterrupts(); }
};

// Busy-waits, because a couple of ticks is far shorter than a thread sleep can resolve.
void spinTicks(u64 ticks)
{
    const u64 until = rt::tbNow() + ticks;
    while (rt::tbNow() < until) {
    }
}

// Decoded copy of the saved block. It is filled field by field: the saved bytes are packed, while
// this struct may have padding.
struct Evnt {
    u64 due[rt::kEventSlots];
    u64 decBase;
    u32 decValue;
    u8 decPending;
};

// The layout is a 4-byte tag, the due ticks from 4, decBase at 92, decValue at 100 and the pending
// byte at 104, 105 bytes in all. The 88 bytes between tag and decBase make 11 slots of 8, so a
// change to kEventSlots moves every later offset here. A wrong size gives back a zeroed struct
// rather than reading past the end.
Evnt parseEvnt(const std::vector<u8>& bytes)
{
    Evnt e{};
    EXPECT_EQ(bytes.size(), 105u);
    EXPECT_EQ(std::memcmp(bytes.data(), "EVNT", 4), 0);
    if (bytes.size() != 105)
        return e;
    std::memcpy(e.due, bytes.data() + 4, sizeof e.due);
    std::memcpy(&e.decBase, bytes.data() + 92, 8);
    std::memcpy(&e.decValue, bytes.data() + 100, 4);
    e.decPending = bytes[104];
    return e;
}

std::vector<u8> saveEvnt()
{
    rt::state::Writer w;
    rt::eventsSaveState(w);
    return w.data;
}

}  // namespace

TEST_F(Events, DueSlotsRunInSlotOrderOncePerPass)
{
    // Slot 2's handler reschedules itself and a lower and a higher slot, all
    // for now: only the higher one runs in the same pass.
    rt::g_eventHandlers[1] = record<1>;
    rt::g_eventHandlers[2] = [] {
        record<2>();
        rt::schedule(2, 0);
        rt::schedule(1, 0);
        rt::schedule(7, 0);
    };
    rt::g_eventHandlers[5] = record<5>;
    rt::g_eventHandlers[7] = record<7>;
    rt::g_eventHandlers[9] = record<9>;
    const u64 tick = rt::tbNow();
    // Scheduled out of order on purpose: the run order must come from the slot numbers, not from
    // the order of the calls.
    for (int slot : {9, 2, 5})
        rt::schedule(slot, tick);

    rt::runDueEvents();
    // The pass moves upward through the slots. When slot 2 runs, 1 and 2 are already behind it and
    // wait for the next pass, while 7 is still ahead and runs between 5 and 9.
    EXPECT_EQ(s_ran, (std::vector<int>{2, 5, 7, 9}));
    EXPECT_FALSE(rt::scheduled(5));
    EXPECT_TRUE(rt::scheduled(1));
    EXPECT_TRUE(rt::scheduled(2));

    s_ran.clear();
    // Without the plain handler, slot 2 would reschedule itself and slot 7 again, and the second
    // pass would record 1, 2, 7.
    rt::g_eventHandlers[2] = record<2>;
    rt::runDueEvents();
    EXPECT_EQ(s_ran, (std::vector<int>{1, 2}));
}

TEST_F(Events, OnlySlotsDueByNowRun)
{
    struct Case {
        const char* name;
        bool zero;  // schedule for tick 0
        u64 ahead;  // else for now + ahead
        bool runs;
    };
    const Case kCases[] = {
        {"due tick 0 is tick 1", true, 0, true},
        {"due now", false, 0, true},
        {"a second ahead", false, rt::kTicksPerSecond, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_ran.clear();
        rt::g_eventHandlers[3] = record<3>;
        // Tick 0 needs its own case because a due value of 0 marks an idle slot. Scheduling for 0
        // must still leave the slot scheduled.
        rt::schedule(3, c.zero ? 0 : rt::tbNow() + c.ahead);
        EXPECT_TRUE(rt::scheduled(3));
        rt::runDueEvents();
        EXPECT_EQ(s_ran.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(rt::scheduled(3), !c.runs);
        rt::unschedule(3);
        EXPECT_FALSE(rt::scheduled(3));
    }
}

// The figures follow from 40.5 ticks per microsecond. 12,191 ticks are 301 whole microseconds, and
// 301 - 150 gives a wait of 151; 12,150 ticks are exactly 300, which is already close enough to
// spin. In the last case 2^62 ticks times 1,000,000 would not fit in 64 bits, so the conversion
// must not multiply first.
TEST(TimerStep, WaitsUntilShortlyBeforeTheEarliestSlotThenSpins)
{
    using Kind = rt::TimerStep::Kind;
    const u64 now = 1'000'000'000;
    struct Case {
        const char* name;
        u64 earliest;
        Kind kind;
        u64 waitUs;
    };
    const Case kCases[] = {
        {"nothing scheduled: the 50 ms idle wait", ~0ull, Kind::kWait, 50'000},
        {"due now", now, Kind::kRaise, 0},
        {"overdue", now - 1, Kind::kRaise, 0},
        {"301 us ahead: wake 150 us early", now + 12'191, Kind::kWait, 151},
        {"a second ahead", now + 40'500'000, Kind::kWait, 999'850},
        {"300 us ahead: spin", now + 12'150, Kind::kSpin, 0},
        {"one tick ahead: spin", now + 1, Kind::kSpin, 0},
        {"far ahead, no overflow", now + (1ull << 62), Kind::kWait, 113'868'790'578'453'872ull},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const rt::TimerStep step = rt::timerStep(c.earliest, now);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.waitUs, c.waitUs);
    }
}

TEST_F(Events, AnEarlierSlotWakesTheWaitingTimerThread)
{
    // With a slot two seconds ahead the timer thread sleeps toward it; a slot
    // due now must cut that sleep short instead of waiting it out.
    rt::schedule(5, rt::tbNow() + 2 * rt::kTicksPerSecond);
    // Gives the timer thread time to settle into its long sleep, so that the next schedule call
    // has a sleep to interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const u64 flagsBefore = rt::g_timerFlags;
    const auto start = std::chrono::steady_clock::now();
    rt::schedule(6, rt::tbNow());
    // The one-second limit is shorter than the two seconds left on slot 5, so a flag change seen
    // here cannot come from that slot falling due.
    while (rt::g_timerFlags == flagsBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
        std::this_thread::yield();
    EXPECT_NE(rt::g_timerFlags, flagsBefore) << "the timer thread slept through a due slot";
    EXPECT_NE(rt::g_irqPending, 0u);
}

TEST_F(Events, IdleWaitSleepsOnlyWithNothingPending)
{
    // A wake-up the timer thread gave for an earlier test's slot passes first.
    rt::Ctx ctx{};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rt::g_irqPending = 0;
    rt::idleWait(ctx, 0x80001000);
    // A raised line must keep idleWait from sleeping even though g_irqPending is clear. Both
    // counters stay put, and so does the safepoint count.
    for (u32 line : {rt::kIrqLinePi, rt::kIrqLineDec}) {
        SCOPED_TRACE(line);
        rt::g_irqLine = line;
        const u64 waits = rt::g_idleWaits, slept = rt::g_idleTb, safepoints = rt::g_safepoints;
        rt::idleWait(ctx, 0x80001000);
        EXPECT_EQ(rt::g_idleWaits, waits);
        EXPECT_EQ(rt::g_idleTb, slept);
        EXPECT_EQ(rt::g_safepoints, safepoints) << "ran the safepoint with g_irqPending clear";
    }

    rt::g_irqLine = 0;
    const u64 waits = rt::g_idleWaits, slept = rt::g_idleTb;
    rt::idleWait(ctx, 0x80001000);
    EXPECT_EQ(rt::g_idleWaits, waits + 1);
    const u64 ticks = rt::g_idleTb - slept;
    // 4 ms is 162,000 ticks; one tick less is accepted for rounding.
    EXPECT_GE(ticks, 4 * rt::kTicksPerSecond / 1000 - 1) << "woke before its 4 ms";
    EXPECT_LT(ticks, rt::kTicksPerSecond) << "slept as if waiting for a signal";
}

TEST_F(Events, IdleWaitWakesForADueSlotAndRunsIt)
{
    rt::Ctx ctx{};
    rt::g_eventHandlers[4] = record<4>;
    rt::schedule(4, rt::tbNow() + rt::kTicksPerSecond / 1000);
    // One idleWait may return before the slot, 1 ms ahead, has run, so the call is repeated. The
    // count keeps a lost event from hanging the test.
    for (int n = 0; n < 1000 && s_ran.empty(); ++n)
        rt::idleWait(ctx, 0x80001000);
    EXPECT_EQ(s_ran, std::vector<int>{4});
}

// The interrupt belongs to the step from 0 to -1, so a written value n falls due n + 1 ticks
// later. A value with bit 31 already set interrupts at once. Two ticks on, 0x80000000 has counted
// down to 0x7FFFFFFE or lower, which is why its sign bit reads clear while the interrupt stays
// pending until decAck.
TEST_F(Events, DecrementerInterruptsWhenItPassesZero)
{
    struct Case {
        const char* name;
        u32 value;
        bool atOnce;
        bool afterTwoTicks;
        bool negativeAfter;  // decRead's bit 31
    };
    const Case kCases[] = {
        {"0: one tick later", 0, false, true, true},
        {"0x80000000: at once", 0x80000000, true, true, false},
        {"-256: at once", 0xFFFFFF00, true, true, true},
        {"a second", u32(rt::kTicksPerSecond), false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        guest_os::clearInterrupts();
        rt::decWrite(c.value);
        EXPECT_EQ(rt::decPending(), c.atOnce);
        EXPECT_EQ((rt::g_irqLine & rt::kIrqLineDec) != 0, c.atOnce);
        if (c.atOnce) {
            EXPECT_NE(rt::g_irqPending, 0u);
        }
        spinTicks(2);
        rt::runDueEvents();
        EXPECT_EQ(rt::decPending(), c.afterTwoTicks);
        EXPECT_EQ((rt::g_irqLine & rt::kIrqLineDec) != 0, c.afterTwoTicks);
        EXPECT_EQ((rt::decRead() & 0x80000000u) != 0, c.negativeAfter);
        rt::decAck();
        EXPECT_FALSE(rt::decPending());
        EXPECT_EQ(rt::g_irqLine & rt::kIrqLineDec, 0u);
    }
    rt::decWrite(1000);
    const u32 left = rt::decRead();
    // A count that had run past zero would read as a huge unsigned number and fail here.
    EXPECT_LE(left, 1000u);
    EXPECT_GT(left, 0u);
}

TEST_F(Events, StateRoundTripsWithItsTicksShifted)
{
    rt::schedule(0, 1000);
    rt::schedule(4, 5000);
    rt::decWrite(100);
    const Evnt saved = parseEvnt(saveEvnt());
    EXPECT_EQ(saved.due[0], 1000u);
    // 100 counts down to zero and one more tick to pass it, hence 101.
    EXPECT_EQ(saved.due[1], saved.decBase + 101);
    EXPECT_EQ(saved.due[4], 5000u);
    EXPECT_EQ(saved.decValue, 100u);
    EXPECT_EQ(saved.decPending, 0u);

    guest_os::clearInterrupts();
    const s64 shift = 123'456;
    // Writes the block by hand, in the order parseEvnt reads it, to set the pending byte that was
    // saved as 0. Loading must then raise the interrupt line and flag again, not just restore the
    // byte.
    const std::vector<u8> bytes = [&] {
        rt::state::Writer w;
        w.put("EVNT", 4);
        w.put(saved.due, sizeof saved.due);
        w.value(saved.decBase);
        w.value(saved.decValue);
        w.value(u8(1));
        return w.data;
    }();
    rt::state::Reader r(bytes, shift);
    rt::eventsLoadState(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    const Evnt loaded = parseEvnt(saveEvnt());
    for (int slot = 0; slot < rt::kEventSlots; ++slot) {
        SCOPED_TRACE(slot);
        // Idle slots must stay 0. Adding the shift to them would turn them into events due at tick
        // 123,456, whereas slot 0 goes from 1000 to 124,456.
        EXPECT_EQ(loaded.due[slot], saved.due[slot] ? saved.due[slot] + shift : 0);
    }
    EXPECT_EQ(loaded.decBase, saved.decBase + shift);
    EXPECT_EQ(loaded.decValue, 100u);
    EXPECT_TRUE(rt::decPending());
    EXPECT_NE(rt::g_irqLine & rt::kIrqLineDec, 0u);
    EXPECT_NE(rt::g_irqPending, 0u);
    EXPECT_EQ(rt::g_eventHandlers[1], &rt::onDec);
}

TEST_F(Events, ShortStateLeavesEverythingIdle)
{
    rt::schedule(0, 1000);
    const std::vector<u8> bytes = saveEvnt();
    // 50 bytes hold the tag, five whole slots and part of a sixth. Slot 0 is therefore readable,
    // yet it must not stay scheduled: a failed load may not leave half a state behind.
    rt::state::Reader r(bytes.data(), 50, 77);
    rt::eventsLoadState(r);
    EXPECT_FALSE(r.ok);
    for (int slot = 0; slot < rt::kEventSlots; ++slot)
        EXPECT_FALSE(rt::scheduled(slot)) << slot;
    EXPECT_FALSE(rt::decPending());
}
