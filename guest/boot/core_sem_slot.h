// CoreSemSlot: one of the boot program's ten core semaphores, 20 bytes,
// big-endian, and CoreSemDesc, the description a semaphore is created from.
#pragma once

#include "runtime/types.h"

namespace boot::CoreSemSlot {
constexpr u32 kOsSemaphore = 0;   // count word, then its wait queue
constexpr u32 kId = 12;           // s32; -1 = free
constexpr u32 kInitialCount = 16; // u16, recorded only
constexpr u32 kSecondWord = 18;   // u16, recorded only
constexpr u32 kSize = 20;

constexpr u32 kFreeId = 0xFFFFFFFF;
}  // namespace boot::CoreSemSlot

namespace boot::CoreSemDesc {
constexpr u32 kSecondWord = 4;
constexpr u32 kInitialCount = 8;
}  // namespace boot::CoreSemDesc
