// Host routines for the console OS's heap calls, whose guest addresses are
// not known: a heap laid over a range of main memory, first-fit allocation
// of 32-byte multiples behind a 32-byte header, freeing with merges, and a
// dump of the blocks to the log. The heap lives wholly in guest memory, so
// save states keep it.
#include "guest/boot/library.h"

#include "guest/boot/os_heap.h"
#include "guest/common/access.h"
#include "runtime/log.h"

namespace {

namespace heap = boot::OsHeap;
namespace block = boot::OsHeapBlock;

constexpr u32 kSmallestBlock = block::kHeaderSize + heap::kAlign;
constexpr u32 kLargestRequest = 0x7FFFFFFF;
constexpr u32 kDumpLimit = 4096;  // blocks listed per list, against a looped list

u32 alignUp(u32 value) { return (value + heap::kAlign - 1) & ~(heap::kAlign - 1); }

void unlink(u32 list, u32 b)
{
    const u32 previous = ld32(b + block::kPrevious);
    const u32 next = ld32(b + block::kNext);
    st32(previous ? previous + block::kNext : list, next);
    if (next)
        st32(next + block::kPrevious, previous);
}

void pushFront(u32 list, u32 b)
{
    const u32 first = ld32(list);
    st32(b + block::kPrevious, 0);
    st32(b + block::kNext, first);
    if (first)
        st32(first + block::kPrevious, b);
    st32(list, b);
}

bool onList(u32 list, u32 b)
{
    u32 n = 0;
    for (u32 at = ld32(list); at && n < kDumpLimit; at = ld32(at + block::kNext), ++n)
        if (at == b)
            return true;
    return false;
}

// Joins b with the block that follows it when that one starts where b ends.
void mergeWithNext(u32 list, u32 b)
{
    const u32 next = ld32(b + block::kNext);
    if (!next || b + ld32(b + block::kSize) != next)
        return;
    st32(b + block::kSize, ld32(b + block::kSize) + ld32(next + block::kSize));
    unlink(list, next);
}

// (start, end) -> handle: the heap record at the aligned start, one free
// block over the rest.
void osCreateHeap(rt::Ctx& ctx)
{
    const u32 start = alignUp(ctx.gpr[3]);
    const u32 end = ctx.gpr[4] & ~(heap::kAlign - 1);
    if (end <= start || end - start < heap::kSize + kSmallestBlock) {
        rt::logf("heap", "no room for a heap in %08X-%08X", ctx.gpr[3], ctx.gpr[4]);
        ctx.gpr[3] = 0;
        return;
    }
    const u32 first = start + heap::kSize;
    st32(start + heap::kFreeList, first);
    st32(start + heap::kUsedList, 0);
    st32(first + block::kPrevious, 0);
    st32(first + block::kNext, 0);
    st32(first + block::kSize, end - first);
    ctx.gpr[3] = start;
}

// (heap, size) -> the block's memory, or 0 when no free block is large
// enough. A block is split when the rest can hold another.
void osHeapAlloc(rt::Ctx& ctx)
{
    const u32 h = ctx.gpr[3];
    const u32 size = ctx.gpr[4];
    ctx.gpr[3] = 0;
    if (!h || size > kLargestRequest)
        return;
    const u32 need = alignUp(size) + block::kHeaderSize;
    const u32 freeList = h + heap::kFreeList;
    for (u32 b = ld32(freeList); b; b = ld32(b + block::kNext)) {
        const u32 have = ld32(b + block::kSize);
        if (have < need)
            continue;
        if (have - need >= kSmallestBlock) {
            const u32 rest = b + need;
            st32(rest + block::kSize, have - need);
            st32(rest + block::kPrevious, b);
            st32(rest + block::kNext, ld32(b + block::kNext));
            if (const u32 next = ld32(b + block::kNext))
                st32(next + block::kPrevious, rest);
            st32(b + block::kNext, rest);
            st32(b + block::kSize, need);
        }
        unlink(freeList, b);
        pushFront(h + heap::kUsedList, b);
        ctx.gpr[3] = b + block::kHeaderSize;
        return;
    }
}

// (heap, block): back to the free list in address order, merged with its
// neighbours. A block the heap did not give out is left alone.
void osHeapFree(rt::Ctx& ctx)
{
    const u32 h = ctx.gpr[3];
    const u32 b = ctx.gpr[4] - block::kHeaderSize;
    if (!h || !onList(h + heap::kUsedList, b)) {
        rt::logf("heap", "free of %08X, which heap %08X did not give out: ignored", ctx.gpr[4], h);
        return;
    }
    unlink(h + heap::kUsedList, b);
    const u32 freeList = h + heap::kFreeList;
    u32 previous = 0;
    u32 next = ld32(freeList);
    while (next && next < b) {
        previous = next;
        next = ld32(next + block::kNext);
    }
    st32(b + block::kPrevious, previous);
    st32(b + block::kNext, next);
    st32(previous ? previous + block::kNext : freeList, b);
    if (next)
        st32(next + block::kPrevious, b);
    mergeWithNext(freeList, b);
    if (previous)
        mergeWithNext(freeList, previous);
}

void dumpList(u32 h, const char* kind, u32 list)
{
    u32 n = 0;
    for (u32 b = ld32(list); b && n < kDumpLimit; b = ld32(b + block::kNext), ++n)
        rt::logf("heap", "heap %08X %s block %08X, %u bytes", h, kind, b, ld32(b + block::kSize));
}

void osHeapDump(rt::Ctx& ctx)
{
    const u32 h = ctx.gpr[3];
    if (!h)
        return;
    u32 freeBytes = 0;
    for (u32 b = ld32(h + heap::kFreeList), n = 0; b && n < kDumpLimit; b = ld32(b + block::kNext), ++n)
        freeBytes += ld32(b + block::kSize);
    rt::logf("heap", "heap %08X: %u bytes free", h, freeBytes);
    dumpList(h, "used", h + heap::kUsedList);
    dumpList(h, "free", h + heap::kFreeList);
}

}  // namespace

const guest::HostRoutine lib::OsCreateHeap{"OsCreateHeap", osCreateHeap};
const guest::HostRoutine lib::OsHeapAlloc{"OsHeapAlloc", osHeapAlloc};
const guest::HostRoutine lib::OsHeapFree{"OsHeapFree", osHeapFree};
const guest::HostRoutine lib::OsHeapDump{"OsHeapDump", osHeapDump};
