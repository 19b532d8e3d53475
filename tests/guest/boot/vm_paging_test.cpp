// The virtual memory end to end: guest accesses to the window fault through
// the runtime's MMU into VMDsiHandler and the page-fault service, which move
// pages between the frames of the pool and ARAM by DMA.
#include <gtest/gtest.h>

#include <cstring>

#include "guest/common/guest.h"
#include "runtime/mmu.h"
#include "tests/guest/boot/boot_fixture.h"
#include "tests/guest/boot/vm_machine.h"

namespace {

constexpr u32 kValid = 0x80000000;
constexpr u32 kReferenced = 0x100;
constexpr u32 kChanged = 0x80;

u32 page(u32 n) { return VmMachine::kWindow + 0x1000 * n; }

// A page's worth of bytes that differ from page to page.
void fillPage(BootFixture& fx, u32 p, u8 seed)
{
    for (u32 i = 0; i < 0x1000; i += 4)
        fx.w32(p + i, u32(seed) << 24 | i);
}

bool pageHolds(BootFixture& fx, u32 p, u8 seed)
{
    for (u32 i = 0; i < 0x1000; i += 4)
        if (fx.r32(p + i) != (u32(seed) << 24 | i))
            return false;
    return true;
}

}  // namespace

TEST(VmPaging, FirstAccessesTakeTheFramesInOrderAndComplete)
{
    BootFixture fx;
    VmMachine vm(fx, 4);
    struct Case {
        const char* name;
        u32 address;
        bool write;
        u32 slot;
    };
    const Case kCases[] = {
        {"a read", 0x7F008004, false, 0},
        {"a write", 0x7F0A3456, true, 1},
        {"a read at the window's start", 0x7F000000, false, 2},
        {"a write at the backing's last word", 0x7F0FFFFC, true, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u64 faults = rt::vmFaults();
        if (c.write)
            fx.w32(c.address, 0xC0FFEE00 | c.slot);
        EXPECT_EQ(fx.r32(c.address), c.write ? 0xC0FFEE00 | c.slot : 0u);
        EXPECT_EQ(rt::vmFaults(), faults + 1) << "one fault, then the access completes";

        const u32 p = c.address & ~0xFFFu;
        const u32 frame = vm.poolBase() + 0x1000 * c.slot;
        EXPECT_EQ(vm.slotPage(c.slot), p);
        EXPECT_EQ(vm.pte(p, 0), kValid | ((p >> 22) & 0x3F));
        EXPECT_EQ(vm.pte(p, 1), (frame & 0x0FFFF000) | kReferenced | (c.write ? kChanged : 0));
        EXPECT_EQ(fx.r32(frame + (c.address & 0xFFF)), c.write ? 0xC0FFEE00 | c.slot : 0u);
    }
}

TEST(VmPaging, EvictionWritesChangedPagesBackAndDropsCleanOnes)
{
    BootFixture fx;
    VmMachine vm(fx, 4);
    for (u32 n = 0; n < 3; ++n)
        fillPage(fx, page(n), u8(0x10 + n));  // slots 0-2, changed
    EXPECT_EQ(fx.r32(page(3)), 0u);           // slot 3, only read
    std::memset(vm.aram(vm.backingAddress(page(3))), 0xA5, 0x1000);

    // After the sweep the time base's low word, modulo the four frames,
    // picks the victim: slot 3 holds the clean page, dropped without a write.
    vm.setTimeBase(4 * 1000 + 3);
    EXPECT_EQ(fx.r32(page(4)), 0u);
    EXPECT_EQ(vm.slotPage(3), page(4));
    EXPECT_EQ(vm.pte(page(3), 0), 0u);
    EXPECT_FALSE(vm.inAram(page(3)));
    EXPECT_EQ(*vm.aram(vm.backingAddress(page(3)) + 0xFFF), 0xA5) << "nothing went to ARAM";

    // Slot 1 holds a changed page: written to its ARAM page on the way out.
    vm.setTimeBase(1);
    fx.w32(page(5), 5);
    EXPECT_EQ(vm.slotPage(1), page(5));
    EXPECT_TRUE(vm.inAram(page(1)));
    const u8* backing = vm.aram(vm.backingAddress(page(1)));
    EXPECT_EQ(backing[0], 0x11);
    EXPECT_EQ(backing[0xFFE], 0x0F);

    // Read again, it comes back from ARAM into the next victim's frame.
    vm.setTimeBase(2);
    EXPECT_TRUE(pageHolds(fx, page(1), 0x11));
    EXPECT_EQ(vm.slotPage(2), page(1));
    EXPECT_EQ(vm.pte(page(1), 1) & kChanged, 0u) << "clean until written again";
    EXPECT_TRUE(vm.inAram(page(2)));
    vm.setTimeBase(0);
    EXPECT_TRUE(pageHolds(fx, page(2), 0x12)) << "and the page it displaced as well";
}

TEST(VmPaging, APendingAramInterruptStaysPending)
{
    struct Case {
        const char* name;
        bool pendingBefore;
    };
    const Case kCases[] = {{"none pending: the transfers' own flag is cleared", false},
                           {"pending: kept for its handler", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        VmMachine vm(fx, 1);
        fillPage(fx, page(0), 0x20);
        fillPage(fx, page(1), 0x21);  // page 0 out
        if (c.pendingBefore)
            vm.raiseAramInterrupt();
        EXPECT_TRUE(pageHolds(fx, page(0), 0x20));  // page 1 out, page 0 in
        EXPECT_EQ(vm.aramInterruptPending(), c.pendingBefore);
    }
}

TEST(VmPaging, WriteBackAllWritesTheChangedPagesAndKeepsThemResident)
{
    BootFixture fx;
    VmMachine vm(fx, 4);
    fillPage(fx, page(7), 0x37);
    EXPECT_EQ(fx.r32(page(8)), 0u);
    fx.call(rt::f_80006984);  // BootWriteBackVirtualMemory
    EXPECT_TRUE(vm.inAram(page(7)));
    EXPECT_EQ(vm.aram(vm.backingAddress(page(7)))[0], 0x37);
    EXPECT_FALSE(vm.inAram(page(8)));
    EXPECT_EQ(vm.slotPage(0), page(7));
    EXPECT_EQ(vm.pte(page(7), 1) & kChanged, kChanged) << "still changed: an eviction writes it again";
}
