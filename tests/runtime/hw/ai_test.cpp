// The audio interface: AI DMA block boundaries at 32 and 48 kHz and at
// double speed, the wait for the guest's next block, the sample counter with
// its interrupt, and the trace of blocks played without a new mix.
#include <gtest/gtest.h>

#include "runtime/events.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "tests/runtime/hw/fake_audio_device.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

constexpr u32 kDma32k = 0x40;
constexpr u64 kFar = 400 * rt::kTicksPerSecond;  // later than any due time the tests leave behind

void startDma(u32 block, u32 length)
{
    dspWrite16(0x30, block >> 16);
    dspWrite16(0x32, block & 0xFFFF);
    dspWrite16(0x36, 0x8000 | length);
}

void stopDma() { dspWrite16(0x36, 0); }

TEST(Ai, BlockTiming)
{
    struct Case {
        const char* name;
        u32 length;
        bool rate32k;
        double speed;
        u32 frames, rate;
        u64 ticks;
    };
    const Case kCases[] = {
        {"160 blocks at 32 kHz", 160, true, 1, 1280, 32'000, 1'620'000},
        {"at double speed", 160, true, 2, 1280, 32'000, 810'000},
        {"at 48 kHz", 160, false, 1, 1280, 48'000, 1'080'000},
        {"length 0 plays one block", 0, true, 1, 8, 32'000, 10'125},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        SoundBus bus;
        AudioOutput out;
        dspWrite16(0x0A, 0x0008);  // no AI interrupt pending, none unmasked
        rt::setAudioSpeed(c.speed, false);
        rt::aiWriteAt(0x00, c.rate32k ? kDma32k : 0, rt::tbNow());
        const u32 block = fx.alloc(0x1400, 32);
        const size_t before = out.device.puts.size();
        startDma(block, c.length);
        ASSERT_EQ(out.device.puts.size(), before + 1);  // the first block plays in the write
        EXPECT_EQ(dspRead16(0x0A) & 0x0008, 0x0008);
        EXPECT_EQ(dspRead16(0x3A), c.length);
        EXPECT_TRUE(rt::scheduled(3));

        // A boundary long after the last one restarts the timeline from now;
        // the next follows on the ideal timeline.
        out.device.drainAll();
        rt::onAiAt(kFar);
        EXPECT_EQ(rt::aiDueTb(), kFar + c.ticks);
        out.device.drainAll();
        rt::onAiAt(kFar + c.ticks + 5000);
        EXPECT_EQ(rt::aiDueTb(), kFar + 2 * c.ticks);
        EXPECT_EQ(out.device.puts.back(), int(c.frames * 4));
        EXPECT_EQ(out.device.rate, c.rate);
        // Four blocks late: from now again.
        const u64 late = kFar + 6 * c.ticks;
        rt::onAiAt(late);
        EXPECT_EQ(rt::aiDueTb(), late + c.ticks);

        stopDma();
        EXPECT_FALSE(rt::scheduled(3));
        EXPECT_EQ(dspRead16(0x3A), 0);
        dspWrite16(0x0A, 0x0008);
        rt::setAudioSpeed(1, false);
    }
}

// While the AI DMA interrupt is unmasked, a boundary waits in 0.5 ms steps
// (up to 20 ms past its due time) for the guest to answer the last one and
// name the next block.
TEST(Ai, BoundaryWaitsForTheGuest)
{
    struct Case {
        const char* name;
        double speed;
        bool acknowledged, nextBlock;
        u64 late;
        bool plays;
    };
    const Case kCases[] = {
        {"interrupt not handled", 1, false, false, 1'000, false},
        {"handled, but the same block named", 1, true, false, 1'000, false},
        {"handled with the next block", 1, true, true, 1'000, true},
        {"given up 20 ms after the due time", 1, false, false, 810'000, true},
        {"no waiting at double speed", 2, false, false, 1'000, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        SoundBus bus;
        AudioOutput out;
        rt::aiWriteAt(0x00, kDma32k, rt::tbNow());
        const u32 first = fx.alloc(640, 32), second = fx.alloc(640, 32);
        dspWrite16(0x0A, 0x0010);  // AI DMA interrupt unmasked
        startDma(first, 20);
        rt::onAiAt(kFar);  // plays the first block on a fresh timeline
        const u64 due = rt::aiDueTb();
        rt::setAudioSpeed(c.speed, false);
        if (c.acknowledged)
            dspWrite16(0x0A, 0x0018);
        if (c.nextBlock) {
            dspWrite16(0x30, second >> 16);
            dspWrite16(0x32, second & 0xFFFF);
        }
        const size_t played = out.device.puts.size();
        rt::onAiAt(due + c.late);
        EXPECT_EQ(out.device.puts.size(), played + (c.plays ? 1 : 0));
        EXPECT_EQ(rt::aiDueTb() == due, !c.plays);
        EXPECT_TRUE(rt::scheduled(3));
        stopDma();
        dspWrite16(0x0A, 0x0008);
        rt::setAudioSpeed(1, false);
    }
}

// A DMA started again soon after it stopped still plays its first block in
// the write, although the start registers name the block played last.
TEST(Ai, RestartPlaysItsFirstBlockAtOnce)
{
    GuestFixture fx;
    SoundBus bus;
    AudioOutput out;
    rt::aiWriteAt(0x00, kDma32k, rt::tbNow());
    const u32 block = fx.alloc(64, 32);
    dspWrite16(0x0A, 0x0010);  // AI DMA interrupt unmasked
    startDma(block, 0);        // 8 frames: due a quarter of a millisecond later
    stopDma();
    while (rt::tbNow() <= rt::aiDueTb()) {
    }
    const size_t played = out.device.puts.size();
    startDma(block, 0);
    EXPECT_EQ(out.device.puts.size(), played + 1);
    stopDma();
    dspWrite16(0x0A, 0x0008);
}

TEST(Ai, SampleCounter)
{
    constexpr u32 kPlaying = 0x01, k48k = 0x02, kReset = 0x20;
    const u64 t0 = 1'000'000;
    struct Case {
        const char* name;
        u32 control;
        u64 elapsed;
        u32 count;
    };
    const Case kCases[] = {
        {"32 kHz for a second", kPlaying, rt::kTicksPerSecond, 32'000},
        {"48 kHz for a second", kPlaying | k48k, rt::kTicksPerSecond, 48'000},
        {"48 kHz for 1/3 s", kPlaying | k48k, rt::kTicksPerSecond / 3, 16'000},
        {"stopped", 0, rt::kTicksPerSecond, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::aiWriteAt(0x00, c.control | kReset, t0);
        EXPECT_EQ(rt::aiReadAt(0x08, t0 + c.elapsed), c.count);
        EXPECT_EQ(rt::aiReadAt(0x00, t0) & kReset, 0u);  // the reset bit is not kept
    }
    // A control write re-anchors the count, so a rate change counts from there.
    rt::aiWriteAt(0x00, kPlaying | kReset, t0);
    rt::aiWriteAt(0x00, kPlaying | k48k, t0 + rt::kTicksPerSecond / 2);
    EXPECT_EQ(rt::aiReadAt(0x08, t0 + rt::kTicksPerSecond), 16'000u + 24'000u);
    rt::aiWriteAt(0x08, 5, t0);  // stored, never read back
    EXPECT_EQ(rt::aiReadAt(0x08, t0 + rt::kTicksPerSecond), 40'000u);
    rt::aiWriteAt(0x00, 0, t0);
}

TEST(Ai, CounterInterrupt)
{
    GuestFixture fx;
    constexpr u32 kPlaying = 0x01, kMask = 0x04, kIrq = 0x08, kValid = 0x10, kReset = 0x20;
    const u64 t0 = 2'000'000;
    const u64 at1000 = t0 + 1000 * rt::kTicksPerSecond / 32'000;
    rt::aiWriteAt(0x00, kPlaying | kMask | kValid | kReset, t0);
    ASSERT_EQ(rt::aiReadAt(0x08, at1000), 1000u);
    rt::aiWriteAt(0x0C, 1000, at1000);
    EXPECT_EQ(rt::aiCountIrqDueTb(), at1000 + rt::kTicksPerSecond / 32'000);  // one sample ahead
    rt::aiWriteAt(0x0C, 1500, at1000);
    EXPECT_EQ(rt::aiCountIrqDueTb(), at1000 + 500 * rt::kTicksPerSecond / 32'000);
    EXPECT_TRUE(rt::scheduled(9));

    rt::unschedule(9);
    rt::onAiCount();
    EXPECT_EQ(rt::aiReadAt(0x00, at1000) & kIrq, kIrq);
    EXPECT_EQ(rt::piCause() & rt::kPiAi, rt::kPiAi);
    rt::aiWriteAt(0x00, kPlaying | kMask | kValid, at1000);  // a 0 leaves the interrupt
    EXPECT_EQ(rt::aiReadAt(0x00, at1000) & kIrq, kIrq);
    rt::aiWriteAt(0x00, kPlaying | kMask | kIrq, at1000);  // a 1 clears it; the timer stops
    EXPECT_EQ(rt::aiReadAt(0x00, at1000) & kIrq, 0u);
    EXPECT_EQ(rt::piCause() & rt::kPiAi, 0u);
    EXPECT_FALSE(rt::scheduled(9));
    rt::aiWriteAt(0x00, 0, at1000);
}

// QX_AI_LOG is read once, so the trace runs in a fresh process that has it.
TEST(Ai, TraceFindsABlockPlayedWithoutANewMix)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QX_AI_LOG", "1", 1);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStderr();
            rt::aiTraceEvent('B', 0x80123400);
            rt::aiTraceEvent('M', 0x80123400);
            rt::aiTraceEvent('B', 0x80123400);  // a new mix in between: fine
            if (!testing::internal::GetCapturedStderr().empty())
                std::exit(2);
            rt::aiTraceEvent('A', 0);
            rt::aiTraceEvent('B', 0x80123400);
            std::exit(rt::aiTraceOn() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "block 00123400 plays without a new mix; recent \\(ms ago\\): B:3400@0\\.0 A@");
    unsetenv("QX_AI_LOG");
}

}  // namespace
