// The console OS's mutex record, 24 bytes, big-endian, as the host routines
// standing in for the OS's mutex calls keep it.
#pragma once

#include "runtime/types.h"

namespace boot::OsMutex {
constexpr u32 kQueue = 0;   // the OS's queue of waiting threads: not kept here
constexpr u32 kOwner = 8;   // the owning OS thread record, 0 when free
constexpr u32 kCount = 12;  // s32: how often the owner has locked it
constexpr u32 kSize = 24;
}  // namespace boot::OsMutex
