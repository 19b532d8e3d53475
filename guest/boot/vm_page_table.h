// The VM library's page table: the processor's hashed page table with one
// fixed entry for each 4 KiB page of the window 0x7E000000-0x7FFFFFFF, which
// the runtime's translation walks. An entry is two big-endian words.
#pragma once

#include "runtime/types.h"

namespace boot::VmPageTable {
constexpr u32 kSize = 0x10000;  // 1024 groups of eight entries
constexpr u32 kEntries = 8192;
constexpr u32 kEntrySize = 8;
constexpr u32 kAlign = 0x10000;

constexpr u32 kWindowBase = 0x7E000000;
constexpr u32 kWord0 = 0;
constexpr u32 kWord1 = 4;

// Word 0: valid, VSID 0, primary hash, and the abbreviated page index.
constexpr u32 kValid = 0x80000000;
constexpr u32 kApiMask = 0x3F;
// Word 1: the frame's physical page, referenced and changed; WIMG and PP 0.
constexpr u32 kFrameMask = 0x0FFFF000;
constexpr u32 kReferenced = 0x100;
constexpr u32 kChanged = 0x80;

// Group (va >> 12) & 0x3FF, entry (va >> 22) & 7 within it: the primary
// hash of VSID 0 under a zero table mask, so a standard walk finds it.
inline u32 entryOffset(u32 va) { return ((va >> 6) & 0xFFC0) | ((va >> 19) & 0x38); }
inline u32 pageOfEntry(u32 offset) { return kWindowBase + ((offset << 6) & 0x3FF000) + ((offset & 0x38) << 19); }
inline u32 word0For(u32 va) { return kValid | ((va >> 22) & kApiMask); }
}  // namespace boot::VmPageTable
