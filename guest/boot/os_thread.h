// The fields of the console OS's thread record (792 bytes) that the boot
// program reads.
#pragma once

#include "runtime/types.h"

namespace boot::OsThread {
constexpr u32 kPriority = 720;    // u32; 0 is the most urgent
constexpr u32 kNextActive = 764;  // u32: next record of the active list, 0 at its end
constexpr u32 kSize = 792;
}  // namespace boot::OsThread
