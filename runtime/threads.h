// Guest threads: the running guest context, the safepoint recompiled loops
// call, and the guest call chain for crash reports.
#pragma once

#include <atomic>
#include <string>

#include "runtime/ctx.h"

namespace rt {

// Non-zero: the guest thread should run its safepoint soon.
extern std::atomic<u32> g_irqPending;

Ctx& curCtx();
int curFiberNumber();  // -1 when no guest thread runs yet

void safepoint(Ctx& ctx, u32 pc);
std::string guestBacktrace();

}  // namespace rt
