// The host's share of every retrace, the guest thread listing and the trace
// watchdog.
#pragma once

#include "runtime/types.h"

namespace rt {

void viFrameHook();

// Retrace lateness in time-base ticks, kept by the video interface and read
// by the diagnostics.
extern u64 g_viLateSumTb;
extern u64 g_viLateMaxTb;
u32 frameCount();
void dumpThreads();
// QX_WATCHDOG: every so many seconds, the recent guest functions and threads.
void traceWatchdogStart();

}  // namespace rt
