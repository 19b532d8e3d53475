// Guest memory as cheat codes and the changed-code watch reach it: any
// address may be named, and none of them can take the program down. Only
// main memory (both views) and the window pages that are present are
// reachable; everything else reads as 0 and takes no write. No access here
// misses a page, raises a fault or touches a hardware register.
#pragma once

#include "runtime/types.h"

namespace rt {

// The host byte behind a guest address, or null when it is not reachable.
// The bytes after it up to the next 4 KiB boundary are reachable with it.
u8* peekHost(u32 addr, bool write);

u32 peek8(u32 addr);
u32 peek16(u32 addr);  // big-endian; unreachable bytes count as 0
u32 peek32(u32 addr);

// Writes the byte when it is reachable and differs from memory; true when
// memory changed.
bool poke8(u32 addr, u8 value);

}  // namespace rt
