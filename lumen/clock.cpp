/*
 * Derives game time linearly from native time, starting at an anchor that pairs a native instant
 * with a game instant. Readers evaluate it under a shared lock; a change of scale or pause reasons
 * takes the exclusive lock and first moves the anchor to the present, so game time does not jump.
 * A reset instead returns it to zero.
 */
#include "lumen/clock.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace lumen::time {
namespace {

native_clock::time_point steady_now()
{
    return native_clock::time_point(std::chrono::duration_cast<native_clock::duration>(
        std::chrono::steady_clock::now().time_since_epoch()));
}

native_clock::time_point (*s_nativeNow)() = steady_now;

struct ClockState {
    std::shared_mutex lock;
    s64 anchorNative = steady_now().time_since_epoch().count();
    s64 anchorGame = 0;
    double scale = 1.0;
    u32 pausedReasons = 0;

    s64 game_at(s64 native) const
    {
        if (pausedReasons != 0 || scale == 0.0)
            return anchorGame;
        // With anchorGame 1000, scale 2 and 300 ns since anchorNative, this gives 1600.
        return anchorGame + static_cast<s64>(scale * static_cast<double>(native - anchorNative));
    }
    void reanchor(s64 native)
    {
        // Must come before anchorNative changes, since game_at measures from the old one; swapped,
        // the elapsed time would be lost.
        anchorGame = game_at(native);
        anchorNative = native;
    }
};

ClockState& state()
{
    static ClockState clockState;
    return clockState;
}

s64 native_nanoseconds()
{
    return s_nativeNow().time_since_epoch().count();
}

}  // namespace

native_clock::time_point native_clock::now()
{
    return s_nativeNow();
}

game_clock::time_point game_clock::now()
{
    ClockState& s = state();
    std::shared_lock lock(s.lock);
    return time_point(duration(s.game_at(native_nanoseconds())));
}

void set_scale(float value)
{
    // The negated comparison also rejects NaN, for which >= is false.
    if (!(value >= 0.0f) || std::isinf(value))
        return;
    const double scale = std::min(static_cast<double>(value), 16.0);
    ClockState& s = state();
    std::unique_lock lock(s.lock);
    if (scale == s.scale)
        return;
    s.reanchor(native_nanoseconds());
    s.scale = scale;
}

float scale()
{
    ClockState& s = state();
    std::shared_lock lock(s.lock);
    return static_cast<float>(s.scale);
}

void internal::set_pause_reason(PauseReason reason, bool paused)
{
    ClockState& s = state();
    std::unique_lock lock(s.lock);
    const bool set = (s.pausedReasons & reason) != 0;
    if (set == paused)
        return;
    // Runs under the old mask: pausing banks the time run so far, and resuming drops the paused
    // span by moving only anchorNative.
    s.reanchor(native_nanoseconds());
    s.pausedReasons = paused ? s.pausedReasons | reason : s.pausedReasons & ~reason;
}

void internal::set_now_function(native_clock::time_point (*now)())
{
    s_nativeNow = now ? now : steady_now;
    // The new source may count from another origin, so the old anchor cannot be kept.
    reset();
}

void internal::reset()
{
    ClockState& s = state();
    std::unique_lock lock(s.lock);
    s.anchorNative = native_nanoseconds();
    s.anchorGame = 0;
    s.scale = 1.0;
    s.pausedReasons = 0;
}

}  // namespace lumen::time
