// The fields of the console OS's context record that the virtual memory's
// fault vectors save the interrupted registers into.
#pragma once

#include "runtime/types.h"

namespace boot::OsContext {
constexpr u32 kGprs = 0;  // r0-r31, a word each
constexpr u32 kCr = 128;
constexpr u32 kLr = 132;
constexpr u32 kCtr = 136;
constexpr u32 kXer = 140;
constexpr u32 kSrr0 = 408;
constexpr u32 kSrr1 = 412;
constexpr u32 kState = 418;  // u16
constexpr u32 kGqr1 = 424;   // GQR1-GQR7
constexpr u32 kSize = 712;

constexpr u32 kSavedByException = 0x2;  // in the state word
}  // namespace boot::OsContext
