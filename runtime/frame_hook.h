// The host's share of every retrace, the guest thread listing and the trace
// watchdog.
#pragma once

#include "runtime/types.h"

namespace rt {

void viFrameHook();
u32 frameCount();
void dumpThreads();
// QX_WATCHDOG: every so many seconds, the recent guest functions and threads.
void traceWatchdogStart();

}  // namespace rt
