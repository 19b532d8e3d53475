// Runs guest code that has no recompiled function.
#pragma once

#include "runtime/ctx.h"

namespace rt {

// Executes the guest function at addr until it returns to its caller.
void interpret(Ctx& ctx, u32 addr);

// Whether guest code has been placed in memory (by the disc boot or a test).
bool guestCodeLoaded();
void setGuestCodeLoaded(bool loaded);

}  // namespace rt
