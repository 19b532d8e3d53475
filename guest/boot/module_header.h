// The header fields of a relocatable game module that the loader reads,
// big-endian, as offsets from the module's base.
#pragma once

#include "runtime/types.h"

namespace boot::ModuleHeader {
constexpr u32 kBssSize = 0x20;  // u32
constexpr u32 kProlog = 0x34;   // u32: the prolog's address once linked
constexpr u32 kFixEnd = 0x48;   // u32: the fixed part's size; once linked, its end address
}  // namespace boot::ModuleHeader
