// Exception and interrupt delivery. Recompiled code cannot resume at an
// arbitrary guest instruction, so exceptions are taken only at safepoints and
// page faults: the interrupted host state waits in an exception frame while
// the guest's handler runs as a nested call on the same fiber, and the guest
// loading the interrupted context again jumps back into that frame.
#pragma once

#include "runtime/ctx.h"

namespace rt {

constexpr u32 kExceptionDsi = 2;
constexpr u32 kExceptionExternal = 4;
constexpr u32 kExceptionDecrementer = 8;

// Saves the state into the current context record, runs a guest handler and
// returns once the guest has resumed the interrupted context. handler 0: the
// guest's table entry, called with r3 = exception, r4 = context; otherwise
// that function, called with r3 = context, r4 = argument.
void deliverExceptionTo(Ctx& ctx, u32 exception, u32 pc, u32 handler, u32 argument);
void deliverException(Ctx& ctx, u32 exception, u32 pc);

// Whether the processor interface has an interrupt pending: the hardware
// layer installs its query (rt::piPending); until then nothing is pending.
using PendingQuery = bool (*)();
void setPiPendingQuery(PendingQuery query);

}  // namespace rt
