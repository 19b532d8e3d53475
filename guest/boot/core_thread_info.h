// CoreThreadInfo: one of the boot program's eight core threads, 824 bytes,
// big-endian, with its OS thread record and wake semaphore embedded.
#pragma once

#include "runtime/types.h"

namespace boot::CoreThreadInfo {
constexpr u32 kId = 0;        // s32; 0 when the record holds no thread
constexpr u32 kArgument = 4;  // given to the entry routine in r4
constexpr u32 kEntry = 8;     // 0 free, 1 reserved, the entry routine, or the ended marker
constexpr u32 kName = 12;     // guest address of the name text
constexpr u32 kOsThread = 16;
constexpr u32 kWakeSemaphore = 808;
constexpr u32 kSize = 824;

constexpr u32 kFree = 0;
constexpr u32 kReserved = 1;
constexpr u32 kEnded = 0x8000D7C8;  // CoreThreadEndMarker's address
}  // namespace boot::CoreThreadInfo
