// The stall watchdog and the frame-time report.
#include "runtime/diag.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"

namespace rt {
namespace {

constexpr u64 kTicksPerMs = kTicksPerSecond / 1000;
// That is 10,125,000 ticks. A gap this long since the last presented frame counts as a stall.
constexpr u64 kStallTicks = 250 * kTicksPerMs;
constexpr u64 kStillWaitingTicks = 10 * kTicksPerSecond;
constexpr u64 kWindowTicks = 30 * kTicksPerSecond;

// Stored by the presenting thread, read by the watchdog.
std::atomic<u64> s_lastPresent{0};

// Sums for one report window, with times in ticks. A start of 0 means no window is open.
// idleAtStart is a snapshot of g_idleTb, so the window's idle time is a difference and the shared
// counter is not reset here.
struct PerfWindow {
    u64 start, previous, frames, late, longest, draws, idleAtStart, presenting;
};
PerfWindow s_perf{};

double ms(u64 ticks) { return double(ticks) / double(kTicksPerMs); }

// fmt must take a double and then an unsigned. The parameter hides the function ms() in here, so
// callers convert ticks first; text beyond 127 characters is cut.
std::string format(const char* fmt, double ms, unsigned level)
{
    char line[128];
    std::snprintf(line, sizeof line, fmt, ms, level);
    return line;
}

void logWindow(u64 now)
{
    const PerfWindow& p = s_perf;
    const double rate = host().viRate();
    const double seconds = double(now - p.start) / double(kTicksPerSecond);
    const u64 frames = std::max<u64>(p.frames, 1);
    const double idle = double(g_idleTb - p.idleAtStart);
    // Time not slept in idle waits counts as busy: 303,750,000 idle ticks in a window of
    // 1,215,000,000 give 75%. The caller reports only after kWindowTicks, so the divisor is not
    // zero.
    const double busy = std::clamp(100.0 * (1.0 - idle / double(now - p.start)), 0.0, 100.0);
    logf("perf",
         "%.0f s: %.1f fps at %.0f Hz, %llu frames over %.1f ms, longest %.0f ms, %llu draws/frame, game thread busy "
         "%.0f%% (presenting %.1f ms/frame), level %u, %s",
         seconds, double(p.frames) / seconds, rate, static_cast<unsigned long long>(p.late), 1500.0 / rate,
         ms(p.longest), static_cast<unsigned long long>(p.draws / frames), busy, ms(p.presenting) / double(frames),
         unsigned(levelByte()), host().audioPerfText().c_str());
}

}  // namespace

std::string StallWatch::look(u64 now, u64 lastPresent)
{
    if (!m_stalled) {
        // The order test comes before the subtraction, which is unsigned and would turn a frame
        // newer than now into a huge gap.
        if (!lastPresent || now < lastPresent || now - lastPresent < kStallTicks)
            return {};
        m_stalled = true;
        m_lastFrame = lastPresent;
        m_reported = lastPresent;
        return {};
    }
    if (lastPresent != m_lastFrame) {
        m_stalled = false;
        // The length is the distance between the two presents, so it does not depend on when the
        // watchdog happened to look.
        return format("frames again after %.0f ms without a new frame (level %u)", ms(lastPresent - m_lastFrame),
                      levelByte());
    }
    if (now - m_reported < kStillWaitingTicks)
        return {};
    m_reported = now;
    return format("still waiting: %.0f ms without a new frame (level %u)", ms(now - m_lastFrame), levelByte());
}

void diagStart()
{
    std::thread([] {
        StallWatch watch;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(watch.nextLookMs()));
            // The frame's time first: a frame presented after the clock was
            // read would look like one from the future.
            const u64 last = s_lastPresent.load(std::memory_order_relaxed);
            const std::string line = watch.look(tbNow(), last);
            if (!line.empty())
                logf("stall", "%s", line.c_str());
        }
    }).detach();
}

void profilerStart()
{
    const char* v = std::getenv("QX_PROFILE");
    if (v && *v)
        logf("prof", "QX_PROFILE: the sampling profiler is Windows-only");
}

void diagFramePresented(u64 draws, u64 presentTicks) { diagFramePresentedAt(draws, presentTicks, tbNow()); }

void diagFramePresentedAt(u64 draws, u64 presentTicks, u64 now)
{
    // Stored ahead of the early return below, so the very first frame already arms the watchdog.
    s_lastPresent.store(now, std::memory_order_relaxed);
    PerfWindow& p = s_perf;
    // The first frame only opens the window; frames then counts intervals between presents.
    if (!p.start) {
        p = PerfWindow{};
        p.start = p.previous = now;
        p.idleAtStart = g_idleTb;
        return;
    }
    const u64 interval = now - p.previous;
    p.previous = now;
    ++p.frames;
    const u64 period = u64(double(kTicksPerSecond) / host().viRate() + 0.5);
    // Late means more than one and a half retrace periods. At 60 Hz the period is 675,000 ticks
    // and the limit 1,012,500, the 25 ms that logWindow prints as 1500 / rate.
    if (interval > period + period / 2)
        ++p.late;
    p.longest = std::max(p.longest, interval);
    p.draws += draws;
    p.presenting += presentTicks;
    if (now - p.start < kWindowTicks)
        return;
    logWindow(now);
    p = PerfWindow{};
    // The closing frame also starts the next window, so no interval falls between two reports.
    p.start = p.previous = now;
    p.idleAtStart = g_idleTb;
}

u8 levelByte()
{
    static const u32 s_addr = gameSym("LevelByte");
    if (!s_addr)
        return 0;
    // Guest words are big-endian: an address ending in binary 10 reads the aligned word and shifts
    // it by 8, which leaves its third byte.
    return u8(peekGuest32(s_addr & ~3u) >> (24 - 8 * (s_addr & 3)));
}

}  // namespace rt
