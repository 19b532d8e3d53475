// The host routines of the OS heap: first fit of 32-byte multiples behind a
// 32-byte header, splits, merges on free, and what they refuse.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

constexpr u32 kHeader = 32;

struct Heap {
    BootFixture& fx;
    u32 handle = 0;

    Heap(BootFixture& f, u32 start, u32 end) : fx(f)
    {
        fx.call(lib::OsCreateHeap.body, {start, end});
        handle = fx.ctx.gpr[3];
    }
    u32 alloc(u32 size)
    {
        fx.call(lib::OsHeapAlloc.body, {handle, size});
        return fx.ctx.gpr[3];
    }
    void free(u32 block) { fx.call(lib::OsHeapFree.body, {handle, block}); }
    // The free blocks as (address, size), in list order.
    std::vector<std::pair<u32, u32>> freeBlocks() const
    {
        std::vector<std::pair<u32, u32>> out;
        for (u32 b = fx.r32(handle); b && out.size() < 100; b = fx.r32(b + 4))
            out.emplace_back(b, fx.r32(b + 8));
        return out;
    }
};

}  // namespace

TEST(OsHeap, AllocatesFirstFitInThirtyTwoByteSteps)
{
    BootFixture fx;
    const u32 start = fx.alloc(0x1000, 32) + 8;  // rounded up to the next 32 bytes
    Heap heap(fx, start, start + 0x1000 - 8);
    const u32 base = start + 24;
    EXPECT_EQ(heap.handle, base);
    const u32 first = base + 32;  // the heap record, then the first block
    EXPECT_EQ(heap.freeBlocks(), (std::vector<std::pair<u32, u32>>{{first, 0xFC0}}));

    struct Case {
        const char* name;
        u32 size;
        u32 block;
    };
    const Case kCases[] = {
        {"one byte takes 32", 1, first + kHeader},
        {"32 bytes", 32, first + 64 + kHeader},
        {"33 bytes take 64", 33, first + 128 + kHeader},
        {"zero bytes take a header", 0, first + 224 + kHeader},
        {"more than is left", 0x1000, 0},
        {"too large to round", 0xFFFFFFF0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heap.alloc(c.size), c.block);
    }
    EXPECT_EQ(heap.freeBlocks(), (std::vector<std::pair<u32, u32>>{{first + 256, 0xFC0 - 256}}));
}

TEST(OsHeap, FreedBlocksMergeWithTheirNeighbours)
{
    BootFixture fx;
    const u32 start = fx.alloc(0x400, 32);
    Heap heap(fx, start, start + 0x400);
    const u32 a = heap.alloc(32);
    const u32 b = heap.alloc(32);
    const u32 c = heap.alloc(32);
    const u32 rest = c + 32;
    using Blocks = std::vector<std::pair<u32, u32>>;
    heap.free(a);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{a - kHeader, 64}, {rest, 0x400 - 32 - 192}}));
    heap.free(c);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{a - kHeader, 64}, {c - kHeader, 0x400 - 32 - 128}}));
    heap.free(b);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{a - kHeader, 0x400 - 32}}));

    // A remainder too small for a block stays with the block it follows.
    EXPECT_EQ(heap.alloc(0x400 - 32 - kHeader - 32), a);
    EXPECT_TRUE(heap.freeBlocks().empty());
    EXPECT_EQ(heap.alloc(1), 0u);

    // Freeing twice, or what the heap never gave, changes nothing.
    heap.free(a);
    heap.free(a);
    heap.free(start + 0x100);
    EXPECT_EQ(heap.freeBlocks(), (Blocks{{a - kHeader, 0x400 - 32}}));
}

TEST(OsHeap, DumpListsTheBlocksAndRefusesWhatItCannotHold)
{
    BootFixture fx;
    const u32 start = fx.alloc(0x100, 32);
    Heap tiny(fx, start, start + 0x40);
    EXPECT_EQ(tiny.handle, 0u) << "no room for a block";
    Heap heap(fx, start, start + 0x100);
    heap.alloc(40);
    testing::internal::CaptureStderr();
    fx.call(lib::OsHeapDump.body, {heap.handle});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("heap 80400000: 128 bytes free"), std::string::npos) << log;
    EXPECT_NE(log.find("used block 80400020, 96 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("free block 80400080, 128 bytes"), std::string::npos) << log;
}
