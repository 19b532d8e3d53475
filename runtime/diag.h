// Two diagnostics that cost nothing while all is well: the stall watchdog, a
// thread that says in the log when no frame has been presented for a while,
// and the "perf" line that sums up frame pacing, draws and how busy the guest
// thread was, every 30 s of presented frames.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt {

// Starts the stall watchdog thread (detached).
void diagStart();
// QX_PROFILE names a profiler this build does not have: one line says so.
void profilerStart();

// Once per presented frame, on the presenting thread: the frame's draws and
// the ticks spent presenting it. The second form takes the time base.
void diagFramePresented(u64 draws, u64 presentTicks);
void diagFramePresentedAt(u64 draws, u64 presentTicks, u64 now);

// The game's level number from the guest byte named "LevelByte"; 0 when the
// build does not know it. Never faults; any thread.
u8 levelByte();

// The watchdog's decisions on a given clock, apart from its thread.
class StallWatch {
public:
    // One look at the time of the last presented frame (0 before the
    // first); returns the line to log under "stall", or "".
    std::string look(u64 now, u64 lastPresent);
    // Milliseconds until the next look: 20 between stalls, 5 during one.
    int nextLookMs() const { return m_stalled ? 5 : 20; }

private:
    bool m_stalled = false;
    u64 m_lastFrame = 0;  // the frame the stall began after
    u64 m_reported = 0;
};

}  // namespace rt
