// Host replacements of guest system functions: report and panic into the
// log, halt, the audio sample-rate check, the memory copy, the page-table
// register write and the real-mode trampoline. The hooks themselves are
// declared with the guest functions (rt::hle_OSReport, ...).
#pragma once

#include <string>

#include "runtime/ctx.h"

namespace rt {

// The guest's printf-style formatting with its variable-argument convention:
// integers from r[firstRegister]..r10, floats from f1..f8, then the stack at
// r1 + 8.
std::string guestFormat(Ctx& ctx, u32 format, u32 firstRegister);

}  // namespace rt
