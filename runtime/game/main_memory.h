// Whether a guest range lies in main memory, through either of its views.
// The game's pointers are checked with it before the hooks and cheats follow
// them, so a stale pointer leaves guest data alone instead of faulting.
#pragma once

#include "runtime/mem.h"

namespace rt {

inline bool inMainMemory(u32 addr, u32 len = 1)
{
    for (const u32 base : {0x80000000u, 0xC0000000u})
        if (addr >= base && addr - base < kMem1Size && len <= kMem1Size - (addr - base))
            return true;
    return false;
}

}  // namespace rt
