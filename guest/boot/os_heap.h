// A heap of the console OS as the host routines standing in for its heap
// calls keep it: the heap's handle is the guest address of its record, at
// the start of the heap's memory, and each block, free or in use, starts
// with a 32-byte header. Blocks are 32-byte aligned, the free list is kept
// in address order and neighbouring free blocks are merged.
#pragma once

#include "runtime/types.h"

namespace boot::OsHeap {
constexpr u32 kFreeList = 0;  // first free block, 0 = none
constexpr u32 kUsedList = 4;  // first block in use, 0 = none
constexpr u32 kSize = 32;
constexpr u32 kAlign = 32;
}  // namespace boot::OsHeap

namespace boot::OsHeapBlock {
constexpr u32 kPrevious = 0;  // the previous block of its list, 0 = none
constexpr u32 kNext = 4;      // the next block of its list, 0 = none
constexpr u32 kSize = 8;      // bytes, the header included
constexpr u32 kHeaderSize = 32;
}  // namespace boot::OsHeapBlock
