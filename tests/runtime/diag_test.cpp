// The stall watchdog's lines on a made-up clock, and the frame-time report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "runtime/diag.h"
#include "runtime/events.h"
#include "runtime/host.h"

namespace {

constexpr u64 kMs = rt::kTicksPerSecond / 1000;

// Frames every 16 ms until the one at 992 ms, then none for `gapMs`, then
// frames again; the watch looks at the clock as often as it asks to.
std::vector<std::string> watchThroughAPause(u64 gapMs)
{
    // With 16 ms frames the last one before the pause comes at 62 * 16 = 992 ms, and the first one
    // after it at 992 ms plus the gap, from where a new 16 ms grid starts.
    const u64 frame = 16 * kMs, pauseAt = 62 * frame, backAt = pauseAt + gapMs * kMs;
    auto lastFrameAt = [&](u64 now) {
        if (now >= backAt)
            return backAt + (now - backAt) / frame * frame;
        // Rounds down to the latest frame. During the pause min() holds the result at pauseAt:
        // with a 300 ms gap, a look at 1100 ms still sees the frame of 992 ms.
        return std::min(now, pauseAt) / frame * frame;
    };
    rt::StallWatch watch;
    std::vector<std::string> lines;
    // Goes on for a second after the frames return, so that the closing line can appear. The step
    // is the watch's own answer, which must be above zero or the loop would not end.
    for (u64 now = frame; now < backAt + 1000 * kMs; now += u64(watch.nextLookMs()) * kMs) {
        const std::string line = watch.look(now, lastFrameAt(now));
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(StallWatch, OneLineForAShortPauseAndOneEveryTenSecondsForALongOne)
{
    struct Case {
        u64 gapMs;
        std::vector<std::string> patterns;
    };
    // A 240 ms gap is silent and a 300 ms one is reported. A waiting line comes at the first look
    // after each ten seconds, so its last two digits are left open, while the closing line gives
    // the exact gap.
    const Case kCases[] = {
        {100, {}},
        {240, {}},
        {300, {R"(frames again after 300 ms without a new frame \(level 0\))"}},
        {25'000,
         {R"(still waiting: 100\d\d ms without a new frame \(level 0\))",
          R"(still waiting: 200\d\d ms without a new frame \(level 0\))",
          R"(frames again after 25000 ms without a new frame \(level 0\))"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.gapMs);
        const std::vector<std::string> lines = watchThroughAPause(c.gapMs);
        // Fatal on purpose: the loop below indexes the patterns by line number.
        ASSERT_EQ(lines.size(), c.patterns.size()) << (lines.empty() ? "" : lines[0]);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.patterns[i]))) << lines[i];
    }
}

TEST(StallWatch, NothingBeforeTheFirstFrame)
{
    rt::StallWatch watch;
    // A last-frame time of 0 means that no frame has been shown yet, so even a minute of waiting
    // is not a stall.
    for (u64 now = 0; now < 60 * rt::kTicksPerSecond; now += 20 * kMs)
        EXPECT_EQ(watch.look(now, 0), "");
}

// At 59.94 Hz a frame is late past 25.03 ms: 26 ms is, 25 ms is not. Each
// window of 30 s ends with one "perf" line.
TEST(FrameReport, CountsLateFramesAndSumsUpEveryThirtySeconds)
{
    // A copy of the process-wide services, put back at the end because the test replaces the sound
    // text.
    const rt::HostServices saved = rt::host();
    rt::host().audioPerfText = [] { return std::string("sound 9 blocks"); };
    const u64 period = 675'675;  // 59.94 Hz
    u64 now = 100 * rt::kTicksPerSecond;
    rt::diagFramePresentedAt(0, 0, now);  // opens the first window
    struct Case {
        u64 slowMs;
        const char* late;
        const char* longest;
    };
    const Case kCases[] = {
        {26, "1 frames over 25.0 ms", "longest 26 ms"},
        {25, "0 frames over 25.0 ms", "longest 25 ms"},
    };
    const u64 idle = rt::g_idleTb;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.slowMs);
        // The frame that closed one window also opens the next, so the second case needs no
        // opening call of its own.
        const u64 start = now;
        testing::internal::CaptureStderr();
        now += c.slowMs * kMs;
        // The slow frame carries the same 100 draws and 1 ms of presenting as the others, so the
        // averages in the line come out as exact numbers.
        rt::diagFramePresentedAt(100, kMs, now);
        rt::g_idleTb += 15 * rt::kTicksPerSecond;  // the guest thread slept half the window
        // Stops at the first frame 30 s or more after the start, the one that prints the line.
        // With 15 of those 30 s idle, the busy share is 50%.
        while (now - start < 30 * rt::kTicksPerSecond) {
            now += period;
            rt::diagFramePresentedAt(100, kMs, now);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(" perf  ] 30 s: 59.9 fps at 60 Hz, "), std::string::npos) << log;
        EXPECT_NE(log.find(c.late), std::string::npos) << log;
        EXPECT_NE(log.find(c.longest), std::string::npos) << log;
        EXPECT_NE(log.find(", 100 draws/frame, game thread busy 50% (presenting 1.0 ms/frame), level 0, sound 9 blocks\n"),
                  std::string::npos)
            << log;
    }
    // The idle counter is global too and is returned to its earlier value.
    rt::g_idleTb = idle;
    rt::host() = saved;
}

TEST(FrameReport, ProfilerSwitchSaysItIsNotHere)
{
    setenv("QX_PROFILE", "1", 1);
    testing::internal::CaptureStderr();
    rt::profilerStart();
    const std::string log = testing::internal::GetCapturedStderr();
    // Must be unset before the second call, which checks that nothing is printed without the
    // switch.
    unsetenv("QX_PROFILE");
    EXPECT_NE(log.find(" prof  ] QX_PROFILE: the sampling profiler is Windows-only\n"), std::string::npos) << log;
    testing::internal::CaptureStderr();
    rt::profilerStart();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rt::levelByte(), 0) << "this build has no LevelByte";
}
