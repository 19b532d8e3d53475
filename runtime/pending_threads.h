// Stand-ins for the decrementer, the interrupt line word and exception
// delivery until the guest-thread layer provides the real ones.
#pragma once

#include <atomic>

#include "runtime/ctx.h"

namespace rt {

// Raised interrupt lines: bit 0 the processor interface, bit 1 the decrementer.
extern std::atomic<u32> g_irqLine;

void decWrite(u32 value);
u32 decRead();

void deliverExceptionTo(Ctx& ctx, u32 exception, u32 pc, u32 handler, u32 argument);
void deliverException(Ctx& ctx, u32 exception, u32 pc);

}  // namespace rt
