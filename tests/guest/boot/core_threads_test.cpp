// The core thread table: system start, records through their lifecycle,
// lookups by id and by the running thread, and waking through the wake
// semaphore, with the OS's thread and semaphore calls faked.
#include <gtest/gtest.h>

#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

constexpr u32 kTable = 0x801EC3A8;
constexpr u32 kRecordSize = 824;
constexpr u32 kIdCounter = 0x801EC3A0;
constexpr u32 kMutex = 0x801EC388;
constexpr u32 kEnded = 0x8000D7C8;
constexpr u32 kTrampoline = 0x8000D800;
constexpr u32 kCurrentThread = 0x800000E4;
constexpr u32 kEntry = 0x80005F28;  // a function of the table standing in for a thread's entry

u32 record(u32 n) { return kTable + kRecordSize * n; }

// The OS's thread and semaphore calls: semaphores count in their first word
// as the OS keeps them; a wait on a zero count is noted instead of sleeping.
struct OsFakes {
    BootFixture& fx;
    GuestFixture::Fake& create;
    GuestFixture::Fake& resume;
    GuestFixture::Fake& suspend;
    GuestFixture::Fake& semInit;
    GuestFixture::Fake& semWait;
    GuestFixture::Fake& semSignal;
    int sleeps = 0;

    explicit OsFakes(BootFixture& f)
        : fx(f),
          create(f.fake(0x80023F70)),
          resume(f.fake(0x800243F8)),
          suspend(f.fake(0x80024680)),
          semInit(f.fake(0x800234B0, [&f](rt::Ctx& c) { f.w32(c.gpr[3], c.gpr[4]); })),
          semWait(f.fake(0x80023508, [this](rt::Ctx& c) {
              const u32 count = fx.r32(c.gpr[3]);
              if (count == 0)
                  ++sleeps;
              else
                  fx.w32(c.gpr[3], count - 1);
              c.gpr[3] = 0x55;
          })),
          semSignal(f.fake(0x80023578, [&f](rt::Ctx& c) { f.w32(c.gpr[3], f.r32(c.gpr[3]) + 1); }))
    {
        fx.w32(kCurrentThread, 0x80600000);  // the thread that boots
    }
};

// Starts a core thread on a stack of its own; returns its id.
u32 start(BootFixture& fx, u32 name, u32 argument = 0)
{
    fx.call(rt::f_8000D96C, {name, kEntry, 16, 0x80700000, 0x4000, argument});
    return fx.ctx.gpr[3];
}

// Runs the trampoline of record n, as the OS runs a new thread.
void runThread(BootFixture& fx, u32 n)
{
    fx.call(rt::f_8000D800, {record(n)});
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
}

}  // namespace

TEST(CoreThreadSystemStart, ResetsTheTableAndRunsTheFirstThreadInTheCallersPlace)
{
    BootFixture fx;
    OsFakes os(fx);
    for (u32 n = 0; n < 8; ++n)
        fx.w32(record(n), 40 + n);
    fx.w32(kIdCounter, 77);
    const u32 name = fx.text("game");
    fx.call(rt::f_8000DA28, {name, 0x7F008174, 18, 0x81E00000, 0x6000, 0});

    EXPECT_EQ(fx.r32(0x801EC0A8), 0x8000D928u) << "CoreNotifyHandler registered";
    EXPECT_EQ(fx.r32(record(0)), 1u);
    EXPECT_EQ(fx.r32(record(0) + 8), 0x7F008174u);
    EXPECT_EQ(fx.r32(record(0) + 12), name);
    for (u32 n = 1; n < 8; ++n)
        EXPECT_EQ(fx.r32(record(n)), 0u);
    ASSERT_EQ(os.create.calls.size(), 1u);
    EXPECT_EQ(argsOf(callOf(os.create), 7),
              (std::vector<u32>{record(0) + 16, kTrampoline, record(0), 0x81E06000, 0x6000, 18, 1}));
    ASSERT_EQ(os.resume.calls.size(), 1u);
    EXPECT_EQ(callOf(os.resume).arg(0), record(0) + 16);
    ASSERT_EQ(os.suspend.calls.size(), 1u) << "the caller suspends itself";
    EXPECT_EQ(callOf(os.suspend).arg(0), 0x80600000u);
    EXPECT_EQ(fx.r32(kMutex + 8), 0u) << "the mutex is free again";
}

TEST(CoreThreadTrampoline, RunsTheEntryWithIdAndArgumentThenMarksTheRecordEnded)
{
    BootFixture fx;
    OsFakes os(fx);
    fx.call(rt::f_8000DA28, {fx.text("main"), kEntry, 18, 0x81E00000, 0x6000, 0});
    const u32 id = start(fx, fx.text("worker"), 0xABCD);
    EXPECT_EQ(id, 2u);
    fx.w32(record(1) + 808, 5);  // a signal before the first run is wiped out
    auto& entry = fx.fake(kEntry);
    runThread(fx, 1);

    ASSERT_EQ(entry.calls.size(), 1u);
    EXPECT_EQ(callOf(entry).arg(0), 2u);
    EXPECT_EQ(callOf(entry).arg(1), 0xABCDu);
    EXPECT_EQ(argsOf(callOf(os.semInit), 2), (std::vector<u32>{record(1) + 808, 0}));
    EXPECT_EQ(fx.r32(record(1)), 0u);
    EXPECT_EQ(fx.r32(record(1) + 8), kEnded);
}

TEST(CoreThreadStart, TakesRecordsInOrderReusesEndedOnesAndStopsAtEight)
{
    BootFixture fx;
    OsFakes os(fx);
    auto& logPrintf = fx.fake(0x8000D214);  // CoreLogPrintf
    fx.fake(kEntry);
    fx.call(rt::f_8000DA28, {fx.text("main"), kEntry, 18, 0x81E00000, 0x6000, 0});
    for (u32 id = 2; id <= 8; ++id)
        EXPECT_EQ(start(fx, 0), id);
    EXPECT_TRUE(logPrintf.calls.empty());

    const size_t created = os.create.calls.size();
    EXPECT_EQ(start(fx, 0), 0u) << "a ninth thread";
    ASSERT_EQ(logPrintf.calls.size(), 1u);
    EXPECT_EQ(callOf(logPrintf).arg(0), 0x801DEA54u);
    EXPECT_EQ(os.create.calls.size(), created) << "nothing is started";

    // Record 2's thread ends; id 0 then finds it until it is taken again.
    runThread(fx, 2);
    fx.call(rt::f_8000D3E4, {0});  // CoreThreadRecord
    EXPECT_EQ(fx.ctx.gpr[3], record(2));
    EXPECT_EQ(fx.r32(record(2) + 8), kEnded);
    EXPECT_EQ(start(fx, 0), 9u) << "ids are not reused";
    EXPECT_EQ(fx.r32(record(2)), 9u);
    EXPECT_EQ(fx.r32(record(2) + 8), kEntry);
    fx.call(rt::f_8000D3E4, {0});
    EXPECT_EQ(fx.ctx.gpr[3], 0u) << "all eight hold threads";
}

TEST(CoreThreadLookups, FindRecordsByIdAndByTheRunningThread)
{
    BootFixture fx;
    OsFakes os(fx);
    fx.call(rt::f_8000DA28, {fx.text("main"), kEntry, 18, 0x81E00000, 0x6000, 0});
    start(fx, 0);
    struct Case {
        const char* name;
        u32 id;
        u32 current;  // the running OS thread
        u32 record;   // CoreThreadRecord
        u32 exists;
        u32 currentRecord;
        u32 currentId;
    };
    const Case kCases[] = {
        {"first thread", 1, record(0) + 16, record(0), 1, record(0), 1},
        {"second thread", 2, record(1) + 16, record(1), 1, record(1), 2},
        {"no such id, not a core thread", 3, 0x80600000, 0, 0, 0, 0},
        {"negative id", 0xFFFFFFFF, record(1), 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fx.w32(kCurrentThread, c.current);
        fx.call(rt::f_8000D3E4, {c.id});
        EXPECT_EQ(fx.ctx.gpr[3], c.record);
        fx.call(rt::f_8000D778, {c.id});
        EXPECT_EQ(fx.ctx.gpr[3], c.exists);
        fx.call(rt::f_8000D420);
        EXPECT_EQ(fx.ctx.gpr[3], c.currentRecord);
        fx.call(rt::f_8000D7A4);
        EXPECT_EQ(fx.ctx.gpr[3], c.currentId);
    }
}

TEST(CoreThreadWake, SignalsCountUntilTheThreadWaits)
{
    BootFixture fx;
    OsFakes os(fx);
    fx.call(rt::f_8000DA28, {fx.text("main"), kEntry, 18, 0x81E00000, 0x6000, 0});
    // The thread runs and stays in its entry.
    fx.fake(kEntry, [](rt::Ctx&) { throw StopGuest{}; });
    fx.runUntilStopped(rt::f_8000D800, {record(0)});
    const u32 semaphore = record(0) + 808;
    EXPECT_EQ(fx.r32(semaphore), 0u);

    fx.call(rt::f_8000D4C0, {1});  // CoreThreadSignal
    fx.call(rt::f_8000D4C0, {1});
    fx.w32(kCurrentThread, record(0) + 16);
    fx.call(rt::f_8000D478);  // CoreThreadWaitSelf
    EXPECT_EQ(fx.ctx.gpr[3], 0x55u) << "what the semaphore wait returned";
    EXPECT_EQ(fx.r32(semaphore), 1u);
    EXPECT_EQ(os.sleeps, 0);
    EXPECT_EQ(callOf(os.semWait).arg(0), semaphore);
    EXPECT_EQ(callOf(os.semSignal).arg(0), semaphore);

    // Without a record nothing is signalled or waited on.
    fx.call(rt::f_8000D4C0, {99});
    EXPECT_EQ(os.semSignal.calls.size(), 2u);
    fx.w32(kCurrentThread, 0x80600000);
    fx.call(rt::f_8000D478);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    EXPECT_EQ(os.semWait.calls.size(), 1u);
}

TEST(CoreNotifyHandler, CallsTheNotificationHookWhenOneIsSet)
{
    BootFixture fx;
    auto& hook = fx.fake(kEntry);
    fx.call(rt::f_8000D928);
    EXPECT_TRUE(hook.calls.empty());
    fx.w32(0x801EC2B0, kEntry);
    fx.recordStores();
    fx.call(rt::f_8000D928);
    EXPECT_EQ(hook.calls.size(), 1u);
    fx.expectWritesOnly({{GuestFixture::kStackTop - 0x100, 0x108}});  // its frames and CoreDebugLog's
}
