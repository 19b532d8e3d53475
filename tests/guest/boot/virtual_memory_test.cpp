// The boot program's side of the virtual memory: set-up, the page fault
// service's transfers in each case, the write-back and the accessors.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Fakes of the VM library and the ARAM and cache calls; order() notes each
// with its arguments.
struct VmFakes {
    BootFixture& fx;
    // Slot 7 stands for the frame at pool base + 7 * 0x1000, which is 0x80407000 with kPoolBase.
    u32 slot = 7;
    // Zero means that the chosen slot holds no page, so there is nothing to write back or unmap.
    u32 evicted = 0;
    bool evictedChanged = false;
    // Answers VMPageInAram: whether ARAM holds a copy to load. pageHasBlock matters when this is
    // false, as the service then asks whether the page has a block at all.
    bool pageBacked = false;
    bool pageHasBlock = true;
    u32 aramIrq = 0;
    int busyPolls = 2;  // ArGetDmaStatus reports busy this often before each idle

    // The fakes capture this and read the fields at the time of each call, so a test can set them
    // after construction. The object must therefore stay where it is for as long as the fixture
    // makes calls.
    explicit VmFakes(BootFixture& f) : fx(f)
    {
        // Registers a fake whose arguments appear in order(). With an empty result r3 is left
        // alone, so the caller finds its own first argument there.
        auto named = [this](u32 addr, const char* name, int args, std::function<u32(const rt::Ctx&)> result) {
            fx.noteArguments(name, args);
            fx.fakeNamed(addr, name, [result](rt::Ctx& ctx) {
                if (result)
                    ctx.gpr[3] = result(ctx);
            });
        };
        // The value is distinctive so that the steps can show it handed back, as restore(8000).
        named(0x80020680, "disable", 0, [](const rt::Ctx&) { return 0x8000u; });
        named(0x800206A8, "restore", 1, {});
        named(0x80048A18, "VMChooseVictimSlot", 0, [this](const rt::Ctx&) { return slot; });
        named(0x80049308, "VMSlotVaGet", 1, [this](const rt::Ctx&) { return evicted; });
        // The true answer is 0x80, not 1, so the caller has to test for nonzero.
        named(0x80049254, "VMPteChanged", 1, [this](const rt::Ctx&) { return evictedChanged ? 0x80u : 0u; });
        named(0x80048EEC, "VMPageMarkInAram", 1, {});
        named(0x80048F04, "VMPageInAram", 1, [this](const rt::Ctx&) { return pageBacked ? 1u : 0u; });
        named(0x80048E94, "VMPageHasBacking", 1, [this](const rt::Ctx&) { return pageHasBlock ? 1u : 0u; });
        // Keeps the page's offset in the address, so each page gets its own block: 0x7F123000 maps
        // to 0x723000 and 0x7F200000 to 0x800000.
        named(0x80048E54, "VMPageAramAddr", 1, [](const rt::Ctx& c) { return 0x600000 + (c.gpr[3] & 0xFFF000); });
        named(0x80048EB4, "VMHaltNoBacking", 1, {});
        named(0x80049198, "VMPteRemove", 2, {});
        named(0x8004912C, "VMPteInsert", 3, {});
        named(0x800492DC, "VMPtePhysAddr", 1, [](const rt::Ctx&) { return 0x80500000u; });
        named(0x8001DA4C, "flush", 2, {});
        named(0x8001DA20, "invalidate", 2, {});
        fx.noteArguments("ArStartDma", 4);
        fx.noteArguments("OsICacheInvalidateRange", 2);
        fx.fakeHost(lib::ArStartDma);
        // The countdown lives in the lambda and starts over once it has reached zero. With
        // busyPolls at 2 it is loaded with 3, and the calls return busy, busy, idle, then the same
        // again for the next wait.
        fx.fakeHost(lib::ArGetDmaStatus, [this, left = 0](rt::Ctx& ctx) mutable {
            if (left == 0)
                left = busyPolls + 1;
            ctx.gpr[3] = --left ? 0x200 : 0;
        });
        fx.fakeHost(lib::ArGetInterrupt, [this](rt::Ctx& ctx) { ctx.gpr[3] = aramIrq; });
        fx.fakeHost(lib::ArClearInterrupt);
        fx.fakeHost(lib::OsICacheInvalidateRange);
    }

    // order() without the polls of the DMA status.
    std::vector<std::string> steps() const
    {
        // The polls are dropped because their number follows busyPolls and would clutter the
        // expected steps.
        std::vector<std::string> out;
        for (const std::string& s : fx.order())
            if (s != "ArGetDmaStatus")
                out.push_back(s);
        return out;
    }
};

constexpr u32 kPoolBase = 0x80400000;

}  // namespace

TEST(SetupVirtualMemory, SetsUpTheRangeOverARAMAboveTheUserBase)
{
    BootFixture fx;
    auto& setup = fx.fakeNamed(0x800055E0, "VMSetup");
    auto& policy = fx.fakeNamed(0x80048A10, "VMSetReplaceMode");
    fx.fakeNamed(0x80048E2C, "VMFreeBackingBytes");
    auto& map = fx.fakeNamed(0x80048D2C, "VMAllocBacking");
    fx.call(rt::f_800069AC);

    EXPECT_EQ(fx.order(),
              (std::vector<std::string>{"VMSetup", "VMSetReplaceMode", "VMFreeBackingBytes", "VMAllocBacking"}));
    EXPECT_EQ(callOf(setup).arg(0), 0x1A0000u);
    // The user base of 0x4000 + 0x580000 is 0x584000. Adding the length 0xA7C000 gives 0x1000000,
    // so the range ends exactly at 16 MB.
    EXPECT_EQ(callOf(setup).arg(1), 0x4000u + 0x580000u);
    EXPECT_EQ(callOf(setup).arg(2), 0xA7C000u);
    EXPECT_EQ(callOf(policy).arg(0), 1u);
    EXPECT_EQ(callOf(map).arg(0), 0x7F000000u);
    // The mapped range is as long as the ARAM part given to VMSetup, so that there is a block for
    // each of its pages.
    EXPECT_EQ(callOf(map).arg(1), 0xA7C000u);
}

TEST(VMSetup, RecordsTheGeometryTakesThePoolAndRunsOnce)
{
    BootFixture fx;
    fx.fakeNamed(0x80020680, "disable", returning(0x8000));
    auto& restore = fx.fakeNamed(0x800206A8, "restore");
    auto& init = fx.fakeNamed(0x80049060, "VMInit");
    fx.fakeNamed(0x80048F18, "VMBackingMapAlloc");
    fx.fakeNamed(0x80048FC0, "VMAramOwnerAlloc");
    fx.fakeNamed(0x8001D734, "OsGetArenaLo", returning(kPoolBase));
    auto& setArena = fx.fakeNamed(0x8001D744, "OsSetArenaLo");
    fx.call(rt::f_800055E0, {0x1A0000, 0x584000, 0xA7C000});
    // Different values on purpose: had the second call done anything, the order or the recorded
    // words below would change.
    fx.call(rt::f_800055E0, {0x1000, 0x1000, 0x1000});

    EXPECT_EQ(fx.order(), (std::vector<std::string>{"disable", "VMInit", "VMBackingMapAlloc", "VMAramOwnerAlloc",
                                                    "OsGetArenaLo", "OsSetArenaLo", "restore"}));
    // The handler given to VMInit is the page fault service, the routine at 0x80005708 that the
    // tests below call directly.
    EXPECT_EQ(callOf(init).arg(0), 0x80005708u);
    // The arena's low end moves past the pool, so later arena allocations cannot overlap the page
    // frames.
    EXPECT_EQ(callOf(setArena).arg(0), kPoolBase + 0x1A0000u);
    EXPECT_EQ(callOf(restore).arg(0), 0x8000u);
    EXPECT_EQ(fx.r32(0x801E8000), 0x1A0000u);
    EXPECT_EQ(fx.r32(0x801E8004), kPoolBase);
    EXPECT_EQ(fx.r32(0x801E8008), 0xA7C000u);
    // The pool in pages: 0x1A0000 / 0x1000 = 416.
    EXPECT_EQ(fx.r32(0x801E800C), 416u);
    EXPECT_EQ(fx.r32(0x801E8014), 1u);
    EXPECT_EQ(fx.r32(0x80066640), 0x584000u);

    // The accessors read the same words.
    fx.call(rt::f_800056A0);
    EXPECT_EQ(fx.ctx.gpr[3], 416u);
    fx.call(rt::f_800056B0);
    EXPECT_EQ(fx.ctx.gpr[3], 0xA7C000u);
    fx.call(rt::f_800056C0);
    EXPECT_EQ(fx.ctx.gpr[3], 0x584000u);
    fx.call(rt::f_80005688, {415});
    // The last slot starts at 0x8059F000 and ends at 0x805A0000, just where the arena now begins.
    EXPECT_EQ(fx.ctx.gpr[3], kPoolBase + 415 * 0x1000u);
    fx.call(rt::f_800069A4);
    EXPECT_EQ(fx.ctx.gpr[3], 0x7F000000u);
}

// The order protects the data. A changed page is flushed from the cache and copied out before its
// frame is reused, and its mapping goes before the new page is loaded. The new mapping is inserted
// last, once the frame has its contents and stale cache lines are gone. In ArStartDma a first
// argument of 0 copies to ARAM and 1 copies from it.
TEST(VMPageFaultService, MovesOnlyWhatEachCaseNeeds)
{
    struct Case {
        const char* name;
        u32 evicted;
        bool changed, backed, hasBlock;
        // Sampled before the service's own transfers. The interrupt is cleared at the end only if
        // it was not pending then, since clearing it otherwise would lose someone else's
        // completion.
        u32 aramIrq;
        std::vector<std::string> steps;
    };
    // Fault at 0x7F123456 into slot 7, whose frame is 0x80407000.
    const Case kCases[] = {
        {"free slot, page never written back",
         0, false, false, true, 0,
         {"disable", "VMChooseVictimSlot", "VMSlotVaGet(7)", "ArGetInterrupt", "VMPageInAram(7F123000)",
          "VMPageHasBacking(7F123000)", "ArClearInterrupt", "VMPteInsert(7F123000,80407000,7)", "restore(8000)"}},
        {"read-only page evicted, backed page loaded",
         0x7F200000, false, true, true, 0,
         {"disable", "VMChooseVictimSlot", "VMSlotVaGet(7)", "ArGetInterrupt", "VMPteChanged(7F200000)",
          "VMPteRemove(7F200000,7)", "VMPageInAram(7F123000)", "VMPageAramAddr(7F123000)",
          "ArStartDma(1,80407000,723000,1000)", "invalidate(80407000,1000)", "OsICacheInvalidateRange(80407000,1000)",
          "ArClearInterrupt", "VMPteInsert(7F123000,80407000,7)", "restore(8000)"}},
        {"written page written back first",
         0x7F200000, true, false, true, 0,
         {"disable", "VMChooseVictimSlot", "VMSlotVaGet(7)", "ArGetInterrupt", "VMPteChanged(7F200000)",
          "VMPageMarkInAram(7F200000)", "flush(80407000,1000)", "VMPageAramAddr(7F200000)",
          "ArStartDma(0,80407000,800000,1000)", "VMPteRemove(7F200000,7)", "VMPageInAram(7F123000)",
          "VMPageHasBacking(7F123000)", "ArClearInterrupt", "VMPteInsert(7F123000,80407000,7)", "restore(8000)"}},
        {"an ARAM interrupt already pending stays pending",
         0, false, true, true, 0x20,
         {"disable", "VMChooseVictimSlot", "VMSlotVaGet(7)", "ArGetInterrupt", "VMPageInAram(7F123000)",
          "VMPageAramAddr(7F123000)", "ArStartDma(1,80407000,723000,1000)", "invalidate(80407000,1000)",
          "OsICacheInvalidateRange(80407000,1000)", "VMPteInsert(7F123000,80407000,7)", "restore(8000)"}},
        {"a page without an ARAM block stops the program",
         0, false, false, false, 0,
         {"disable", "VMChooseVictimSlot", "VMSlotVaGet(7)", "ArGetInterrupt", "VMPageInAram(7F123000)",
          "VMPageHasBacking(7F123000)", "VMHaltNoBacking(7F123000)", "ArClearInterrupt",
          "VMPteInsert(7F123000,80407000,7)", "restore(8000)"}},
    };
    // In the last case the faked VMHaltNoBacking returns, which is why steps still follow the
    // halt.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        VmFakes vm(fx);
        vm.evicted = c.evicted;
        vm.evictedChanged = c.changed;
        vm.pageBacked = c.backed;
        vm.pageHasBlock = c.hasBlock;
        vm.aramIrq = c.aramIrq;
        // VMSetup does not run here, so the pool base it would record is written by hand.
        fx.w32(0x801E8004, kPoolBase);
        // The address lies inside a page. The service rounds it down, so the steps name
        // 0x7F123000.
        fx.call(rt::f_80005708, {0x7F123456});
        EXPECT_EQ(vm.steps(), c.steps);
    }
}

TEST(VMPageFaultService, WaitsForEachTransferBeforeTheNextStep)
{
    BootFixture fx;
    VmFakes vm(fx);
    vm.evicted = 0x7F200000;
    vm.evictedChanged = true;
    vm.pageBacked = true;
    // Unlike the default of 2, so that the polls must follow the status and not a fixed count.
    vm.busyPolls = 3;
    fx.w32(0x801E8004, kPoolBase);
    fx.call(rt::f_80005708, {0x7F123456});

    // Before the first use of the DMA and after each transfer: busy three
    // times, then idle.
    std::vector<std::string> polls;
    // order() holds ArStartDma with its arguments, hence the prefix test. Cutting every entry to
    // ten characters removes them and shortens the other names too, such as ArGetDmaStatus to
    // ArGetDmaSt.
    for (const std::string& s : fx.order())
        if (s == "ArGetDmaStatus" || s.rfind("ArStartDma", 0) == 0 || s == "ArGetInterrupt")
            polls.push_back(s.substr(0, 10));
    // Three busy answers and the idle one that ends the wait.
    const std::vector<std::string> wait(4, "ArGetDmaSt");
    std::vector<std::string> expected = wait;
    expected.push_back("ArGetInter");
    // The two transfers are the write-back of the evicted page and the load of the new one. A
    // missing wait would let the second start while the first is still running.
    for (int transfer = 0; transfer < 2; ++transfer) {
        expected.push_back("ArStartDma");
        expected.insert(expected.end(), wait.begin(), wait.end());
    }
    EXPECT_EQ(polls, expected);
}

// The frame comes from the page's mapping, not from a slot number. The page is marked as held in
// ARAM after the transfer and after interrupts are restored, while the fault service marks it
// before its flush.
TEST(VMPageOut, WritesThePageAndMarksItBacked)
{
    struct Case {
        const char* name;
        u32 aramIrq;
        bool clears;
    };
    const Case kCases[] = {{"no interrupt pending", 0, true}, {"interrupt pending", 0x20, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        VmFakes vm(fx);
        vm.aramIrq = c.aramIrq;
        fx.call(rt::f_80005904, {0x7F345000});
        std::vector<std::string> expected = {"VMPtePhysAddr(7F345000)",         "disable",
                                             "ArGetInterrupt",               "flush(80500000,1000)",
                                             "VMPageAramAddr(7F345000)",   "ArStartDma(0,80500000,945000,1000)"};
        if (c.clears)
            expected.push_back("ArClearInterrupt");
        expected.push_back("restore(8000)");
        expected.push_back("VMPageMarkInAram(7F345000)");
        EXPECT_EQ(vm.steps(), expected);
    }
}

TEST(VMWriteBackAll, HandsPageOutToTheWalkOfChangedPages)
{
    BootFixture fx;
    // The fake records the call without running the callback, so no page is written here.
    auto& walk = fx.fakeNamed(0x8004968C, "VMForEachDirtyPage");
    fx.call(rt::f_80006984);  // BootWriteBackVirtualMemory
    ASSERT_EQ(walk.calls.size(), 1u);
    // The callback is passed as a guest address, that of the page-out routine tested above.
    EXPECT_EQ(callOf(walk).arg(0), 0x80005904u);
}
