// The game clock: the host's monotonic time multiplied by a time scale, held
// still while any pause reason is set.
#pragma once

#include <chrono>

#include "lumen/types.h"

namespace lumen::time {

struct native_clock {
    using rep = s64;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<native_clock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

struct game_clock {
    using rep = s64;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<game_clock>;
    static constexpr bool is_steady = false;
    static time_point now();
};

// Negative, infinite and NaN scales are ignored; 0 stops the clock; at most 16.
void set_scale(float scale);
float scale();

namespace internal {

enum PauseReason : u32 {
    kWindowPaused = 1,
    kSurfaceNotReady = 2,
};

void set_pause_reason(PauseReason reason, bool paused);
// Replaces the native time source (null: the steady clock) and resets the
// clock. Only while no other thread uses it.
void set_now_function(native_clock::time_point (*now)());
void reset();

}  // namespace internal

}  // namespace lumen::time
