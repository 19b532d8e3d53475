// The guest address space: the two MEM1 views, forgiven faults, the fault
// paths, host pointers, the window's page-crossing route and the MEM1 chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "runtime/io.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/watch.h"
#include "tests/support/guest_fixture.h"

TEST(Mem, BothViewsShowTheSameMemory)
{
    GuestFixture fx;
    rt::wr32(0x80001000, 0x11223344);
    EXPECT_EQ(rt::rd32(0xC0001000), 0x11223344u);
    // Offset 2 is the low half of the big-endian word, so 0x11223344 becomes 0x1122BEEF.
    rt::wr16(0xC0001002, 0xBEEF);
    EXPECT_EQ(rt::rd32(0x80001000), 0x1122BEEFu);
    // Big-endian in host memory, as the guest keeps it.
    EXPECT_EQ(rt::g_base[0x80001000], 0x11);
    EXPECT_EQ(rt::g_base[0x80001003], 0xEF);
}

TEST(Mem, ReadsPastMem1GiveZerosAndOnlyTheFirstEightAreLogged)
{
    GuestFixture fx;
    testing::internal::CaptureStderr();
    u32 sum = 0;
    // The nine reads are 64 KiB apart, from 82000010 to 82080010. All must give zero, but the
    // ninth is no longer logged, and neither is the write that follows.
    for (u32 i = 0; i < 9; ++i)
        sum += rt::rd32(0x82000010 + i * 0x10000);
    rt::wr32(0xC2000000, 7);  // a write commits its block too, and stays
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(rt::rd32(0xC2000000), 7u);
    size_t lines = 0;
    // Each search starts one character after the last match, so every message is counted once.
    for (size_t at = log.find("past the end of MEM1"); at != std::string::npos; at = log.find("past the end", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u);
    EXPECT_NE(log.find("read of 82000010, past the end of MEM1 (as on hardware: zeros, no fault) in 00000000"),
              std::string::npos)
        << log;
}

TEST(MemDeathTest, GuestReadOfUnmappedMemoryNamesTheAddress)
{
    // r5 gets a recognisable value so that the register dump can be checked against it. The
    // volatile sink keeps the compiler from dropping a read whose value is not used.
    EXPECT_EXIT(
        {
            GuestFixture fx;
            fx.ctx.gpr[5] = 0x12345678;
            volatile u32 sink = rt::rd32(0x00001000);
            (void)sink;
        },
        testing::ExitedWithCode(1),
        "FATAL: guest read of unmapped address 00001000 \\(current fn 00000000\\)\n  r0=00000000 .* r5=12345678");
}

TEST(MemDeathTest, HostThreadFaultIsReportedAsNotTheGuestThread)
{
    // The fault happens on a thread that does not run the guest, so the message must say "host
    // write" and name no current guest function.
    EXPECT_EXIT(
        {
            GuestFixture fx;
            std::thread([] { rt::wr32(0x00002000, 1); }).join();
        },
        testing::ExitedWithCode(1), "host write of unmapped guest address 00002000 \\(not the guest's thread\\)");
}

TEST(Mem, PhysPtrReachesOnlyMem1)
{
    GuestFixture fx;
    u8* p = rt::physPtr(0xC0001234, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, rt::physPtr(0x00001234, 16));
    EXPECT_EQ(p, rt::g_base + 0x80001234u);
    // A range may end exactly at the end of MEM1: 0x81FFFFF0 + 0x10 is 0x82000000. With 0x20 bytes
    // it would run 0x10 past the end, and the result is null instead of a shortened range.
    EXPECT_EQ(rt::physPtr(0x81FFFFF0, 0x10), rt::g_base + 0x81FFFFF0u);
    EXPECT_EQ(rt::physPtr(0x81FFFFF0, 0x20), nullptr);
    EXPECT_EQ(rt::physPtr(0x82000000, 1), nullptr);
}

TEST(Mem, PeekNeverFaults)
{
    GuestFixture fx;
    rt::wr32(0x81000000, 0xCAFEF00D);
    EXPECT_EQ(rt::peekGuest32(0xC1000000), 0xCAFEF00Du);
    // Addresses that a peek cannot serve give 0: unmapped memory here, then a hardware register,
    // then a window page that is not present. A 0 therefore does not prove that the guest's memory
    // holds 0.
    EXPECT_EQ(rt::peekGuest32(0x00001000), 0u);
    EXPECT_EQ(rt::peekGuest32(0xCC003000), 0u);
    EXPECT_EQ(rt::peekGuest32(0x7E000000), 0u);  // window page absent: no miss
    fx.backWindow(0x7E000000, 0x1000);
    rt::wr32(0x7E000010, 0x01020304);
    EXPECT_EQ(rt::peekGuest32(0x7E000010), 0x01020304u);
}

TEST(Mem, WindowValuesThatCrossAPageTakeBothPages)
{
    GuestFixture fx;
    fx.backWindow(0x7E000000, 0x2000);
    // The bytes are placed through the page table entries, one for each 0x1000 bytes of the
    // window, so the reads below are checked against known pages.
    rt::g_vmRead[0][0xFFE] = 0x12;
    rt::g_vmRead[0][0xFFF] = 0x34;
    rt::g_vmRead[1][0] = 0x56;
    EXPECT_EQ(rt::rd16(0x7E000FFE), 0x1234u);
    // The first byte is the last one of page 0 (0x34) and the second the first one of page 1
    // (0x56). The word read below takes two bytes from each page, and its final 00 is the
    // untouched second byte of page 1.
    EXPECT_EQ(rt::rd16(0x7E000FFF), 0x3456u);
    EXPECT_EQ(rt::rd32(0x7E000FFE), 0x12345600u);
    // Three bytes fit into page 0, with A1 at FFD, B2 at FFE and C3 at FFF. D4 goes to the start
    // of page 1.
    rt::wr32(0x7E000FFD, 0xA1B2C3D4);
    EXPECT_EQ(rt::g_vmWrite[0][0xFFF], 0xC3);
    EXPECT_EQ(rt::g_vmWrite[1][0], 0xD4);
    EXPECT_EQ(rt::rd32(0x7E000FFD), 0xA1B2C3D4u);
}

TEST(MemDeathTest, WindowAccessWithinOnePageTouchesOnlyThatPage)
{
    // Page 1 is absent: the in-page read succeeds, the crossing one misses.
    GuestFixture fx;
    rt::g_vmRead[0] = rt::physPtr(0x00100000, 0x1000);
    EXPECT_EQ(rt::rd16(0x7E000FFE), 0u);
    // The halfword at FFF needs its second byte from page 1, so the access misses and the process
    // exits with the exception report.
    EXPECT_EXIT(rt::rd16(0x7E000FFF), testing::ExitedWithCode(1), "exception 2 at");
}

TEST(Mem, HardwareAccessesGoToTheBusWithNumericValues)
{
    GuestFixture fx;
    // The bus callbacks capture nothing, so they pass what they saw out through statics.
    static u32 s_lastAddr, s_lastValue;
    static int s_lastSize;
    rt::setIoBus([](u32 addr, int size) -> u32 { return size == 2 ? 0x1234 : 0x11223344; },
                 [](u32 addr, u32 value, int size) {
                     s_lastAddr = addr;
                     s_lastValue = value;
                     s_lastSize = size;
                 });
    EXPECT_EQ(rt::rd32(0xCC003000), 0x11223344u);
    // The reversed forms swap the value the bus returns, and wr32r below swaps before the bus sees
    // it: 0x01020304 arrives as 0x04030201.
    EXPECT_EQ(rt::rd32r(0xCC003000), 0x44332211u);
    EXPECT_EQ(rt::rd16(0xC8000000), 0x1234u);
    // This is the last halfword of the hardware range, which ends below 0xE0000000.
    rt::wr16(0xDFFFFFFE, 0xABCD);
    EXPECT_EQ(s_lastAddr, 0xDFFFFFFEu);
    EXPECT_EQ(s_lastValue, 0xABCDu);
    EXPECT_EQ(s_lastSize, 2);
    rt::wr32r(0xCC008000, 0x01020304);
    EXPECT_EQ(s_lastValue, 0x04030201u);
    // The callbacks are removed so that they do not stay installed for later tests.
    rt::setIoBus(nullptr, nullptr);
    // Just outside the hardware range is plain memory.
    rt::wr32(0xE0000000, 5);
    EXPECT_EQ(rt::rd32(0xE0000000), 5u);
}

TEST(Mem, A64BitStoreIsTwoWordStoresHighFirst)
{
    GuestFixture fx;
    fx.recordStores();
    rt::wr64(0x80002000, 0x1122334455667788ull);
    // The order matters as well as the split: the high word goes to the lower address first, then
    // the low word to address + 4.
    ASSERT_EQ(fx.stores().size(), 2u);
    EXPECT_EQ(fx.stores()[0].addr, 0x80002000u);
    EXPECT_EQ(fx.stores()[0].value, 0x11223344u);
    EXPECT_EQ(fx.stores()[1].addr, 0x80002004u);
    EXPECT_EQ(fx.stores()[1].value, 0x55667788u);
    EXPECT_EQ(rt::rd64(0x80002000), 0x1122334455667788ull);
}

TEST(Mem, Mem1ChunkRoundTripsAndACutChunkLeavesZeros)
{
    GuestFixture fx;
    // The marks are the first and last words of MEM1 and one word in each of the two smaller areas
    // that the chunk also holds.
    rt::wr32(0x80000000, 0xAAAA0001);
    rt::wr32(0x81FFFFFC, 0xAAAA0002);
    rt::wr32(0xE0000000, 0xAAAA0003);
    rt::wr32(0x8F07FFFC, 0xAAAA0004);
    rt::state::Writer w;
    rt::memSaveState(w);
    // The chunk is the four-byte tag followed by the three areas at full size, with no length
    // fields or padding.
    ASSERT_EQ(w.data.size(), 4u + rt::kMem1Size + rt::kLockedCacheUsed + rt::kScratchSize);
    EXPECT_EQ(std::memcmp(w.data.data(), "MEM1", 4), 0);

    // MEM1 is overwritten first, so the value read from it after loading can only have come from
    // the chunk.
    std::memset(rt::g_base + 0x80000000u, 0xFF, rt::kMem1Size);
    rt::state::Reader whole(w.data);
    rt::memLoadState(whole);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(rt::rd32(0x81FFFFFC), 0xAAAA0002u);
    EXPECT_EQ(rt::rd32(0x8F07FFFC), 0xAAAA0004u);

    // The cut leaves the tag and 0x1000 bytes of MEM1. The word at 0x80000000 lies within those
    // bytes and still reads 0, since a short area is not filled in part. The areas after it are
    // zeroed too, so no old contents survive a failed load.
    rt::state::Reader cut(w.data.data(), 4 + 0x1000);
    rt::memLoadState(cut);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(rt::rd32(0x80000000), 0u);  // the first piece was short: zeroed whole
    EXPECT_EQ(rt::rd32(0xE0000000), 0u);
    EXPECT_EQ(rt::rd32(0x8F07FFFC), 0u);
}

TEST(Mem, HostLayoutNamesThisProcess)
{
    GuestFixture fx;
    // Two calls in one process must agree on the code hash, so the layout is taken twice.
    const rt::HostLayout a = rt::hostLayout();
    const rt::HostLayout b = rt::hostLayout();
    EXPECT_EQ(a.guestBase, reinterpret_cast<u64>(rt::g_base));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory covers the fixed addresses
    EXPECT_EQ(a.guestBase, rt::kPreferredGuestBase);
    EXPECT_EQ(a.stackBase, rt::kPreferredStackBase);
#endif
    EXPECT_NE(a.codeHash, 0u);
    EXPECT_EQ(a.codeHash, b.codeHash);
    EXPECT_NE(a.imageBase, 0u);
}
