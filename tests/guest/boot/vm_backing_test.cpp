// The VM library's backing store and replacement policy: the ARAM pages
// given out at start-up, the flags of each backing map entry, and the slot
// each mode picks.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>

#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Runs the guest's backing-store and slot-picking functions over globals planted at fixed guest
// addresses, then checks what they return and what they leave in memory. Backing prepares the
// region's base and size, the backing map and the owner table; Slots prepares the page table, slot
// map, lock bytes and frame count, and feeds the time base from a queue. A guest call leaves its
// answer in gpr[3], so it has to be read before the next call. The policy tests write the
// replacement mode themselves, after Slots is built.
constexpr u32 kSweepFlag = 0x8027DF68;
constexpr u32 kReplaceMode = 0x8027DF6C;
constexpr u32 kSlotCursor = 0x8027E468;
constexpr u32 kAramOwners = 0x8027E470;
constexpr u32 kBackingMap = 0x8027E474;
constexpr u32 kBackingUsed = 0x8027E478;
constexpr u32 kAramCursor = 0x8027E47C;
constexpr u32 kBaseWord = 0x80066640;
constexpr u32 kSizeWord = 0x801E8008;
constexpr u32 kFramesWord = 0x801E800C;
constexpr u32 kBackingBase = 0x584000;  // the ARAM user base + 0x580000
constexpr u32 kBasePage = kBackingBase >> 12;

struct Backing {
    BootFixture& fx;
    u32 map;
    u32 owners;

    // The map's 0x8000 bytes are 8192 words, one per 4 KiB page of a 32 MiB window, and the owner
    // table's 0x4000 bytes are 4096 words indexed by ARAM page number. The default size is 2684
    // pages, which from page 0x584 ends exactly at page 0x1000, where the owner table ends too.
    explicit Backing(BootFixture& f, u32 size = 0xA7C000) : fx(f), map(f.alloc(0x8000)), owners(f.alloc(0x4000))
    {
        fx.w32(kBaseWord, kBackingBase);
        fx.w32(kSizeWord, size);
        fx.w32(kBackingMap, map);
        fx.w32(kAramOwners, owners);
    }
    // The index keeps 13 bits of the page number: 0x7F005000 gives 0x7F005 & 0x1FFF = 0x1005. An
    // address 32 MiB lower gives the same index and so shares the entry.
    u32 entry(u32 va) const { return fx.r32(map + 4 * ((va >> 12) & 0x1FFF)); }
    u32 owner(u32 aramPage) const { return fx.r32(owners + 4 * aramPage); }
    u32 allocate(u32 va, u32 size)
    {
        fx.call(rt::f_80048D2C, {va, size});  // VMAllocBacking
        return fx.ctx.gpr[3];
    }
};

// Slots for the policy: a page table, slot map and locks, the frame count,
// and the time base's low word from a queue.
struct Slots {
    BootFixture& fx;
    u32 table = 0x80410000;
    u32 map = 0x80420000;
    u32 locks = 0x80424000;
    std::deque<u32> ticks;

    Slots(BootFixture& f, u32 frames) : fx(f)
    {
        fx.w32(0x8027E480, table);
        fx.w32(0x8027E484, map);
        fx.w32(0x8027E488, locks);
        fx.w32(kFramesWord, frames);
        fx.fake(0x8001DA7C);
        // The lambda holds this object's address, so a Slots must stay where it was built for as
        // long as guest code runs. A drained queue reads as 0 instead of failing.
        fx.fake(0x80024AA4, [this](rt::Ctx& c) {  // OsTimeBaseLowGet
            c.gpr[3] = ticks.empty() ? 0 : ticks.front();
            if (!ticks.empty())
                ticks.pop_front();
        });
    }
    void lock(u32 slot) { fx.w8(locks + slot, 1); }
    // Slot `slot` holds a page whose entry has the given R and C bits.
    void hold(u32 slot, bool referenced, bool changed)
    {
        const u32 va = 0x7F000000 + 0x1000 * slot;
        // A fresh entry starts with its R and C bits clear, so the bits set below are the only
        // ones the policy sees.
        fx.call(rt::f_8004912C, {va, 0x80500000 + 0x1000 * slot, slot});  // VMPteInsert
        fx.call(rt::f_8004970C, {va});
        // The call above left the entry's address in gpr[3]; the R bit (0x100) and C bit (0x80)
        // are in its second word, at offset 4.
        fx.w32(fx.ctx.gpr[3] + 4, fx.r32(fx.ctx.gpr[3] + 4) | (referenced ? 0x100 : 0) | (changed ? 0x80 : 0));
    }
    bool referenced(u32 slot)
    {
        fx.call(rt::f_8004922C, {0x7F000000 + 0x1000 * slot});
        return fx.ctx.gpr[3] != 0;
    }
    u32 victim()
    {
        fx.call(rt::f_80048A18);  // VMChooseVictimSlot
        return fx.ctx.gpr[3];
    }
};

}  // namespace

TEST(VMAllocBacking, HandsOutTheRegionFromThePageAfterItsBase)
{
    BootFixture fx;
    Backing backing(fx);
    EXPECT_EQ(backing.allocate(0x7F000000, 0xA7C000), 1u);
    struct Case {
        u32 va, aramPage;
    };
    // The first page handed out is base + 1, so the 2683rd, for 0x7FA7A000, gets base + 2683 =
    // 0xFFF, the region's last. The 2684th wraps to the base page, which is how the whole region
    // gets used.
    const Case kCases[] = {
        {0x7F000000, kBasePage + 1},
        {0x7F001000, kBasePage + 2},
        {0x7FA7A000, kBasePage + 2683},
        {0x7FA7B000, kBasePage},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(backing.entry(c.va), c.aramPage << 12) << std::hex << c.va;
        EXPECT_EQ(backing.owner(c.aramPage), c.va) << std::hex << c.va;
    }
    EXPECT_EQ(backing.entry(0x7FA7C000), 0u);
    EXPECT_EQ(fx.r32(kBackingUsed), 0xA7C000u);
    fx.call(rt::f_80048E2C);  // VMFreeBackingBytes
    EXPECT_EQ(fx.ctx.gpr[3], 0u);

    // Recording starts once the region is full, so the check below covers just the refused request
    // and the empty one. Both may touch the stack, but not the map, the owners, the cursor or the
    // byte count.
    fx.recordStores();
    EXPECT_EQ(backing.allocate(0x7FB00000, 1), 0u) << "nothing left";
    EXPECT_EQ(backing.allocate(0x7FB00000, 0), 1u) << "nothing asked";
    fx.expectWritesOnly({{GuestFixture::kStackTop - 0x100, 0x108}});
}

TEST(VMAllocBacking, CountsWholePagesButTestsTheBytesAsked)
{
    BootFixture fx;
    Backing backing(fx, 0x3000);
    EXPECT_EQ(backing.allocate(0x7F000000, 1), 1u);
    EXPECT_EQ(fx.r32(kBackingUsed), 0x1000u);
    EXPECT_EQ(backing.entry(0x7F000000), (kBasePage + 1) << 12);
    // The refusal depends on bytes, not on whole pages: 0x1000 used + 0x2001 asked = 0x3001, one
    // more than the region's 0x3000. The next request, for 0x2000, fits exactly.
    EXPECT_EQ(backing.allocate(0x7F100000, 0x2001), 0u) << "0x1000 + 0x2001 bytes exceed the region";
    // The cursor holds the last page given out and steps before each use, so a refused request
    // must leave it at base + 1 for the next one to start at base + 2.
    EXPECT_EQ(fx.r32(kAramCursor), kBasePage + 1);
    EXPECT_EQ(backing.allocate(0x7F100000, 0x2000), 1u);
    EXPECT_EQ(backing.entry(0x7F100000), (kBasePage + 2) << 12);
    EXPECT_EQ(backing.entry(0x7F101000), kBasePage << 12) << "wrapped to the region's first page";
    fx.call(rt::f_80048E2C);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
}

TEST(VMBackingEntry, SaysWhereAPageLivesAndWhetherItWasWrittenOut)
{
    BootFixture fx;
    Backing backing(fx);
    backing.allocate(0x7F005000, 0x1000);
    struct Query {
        const char* name;
        rt::GuestFn fn;
        u32 va;
        u32 result;
    };
    // These run before the page is marked, while its entry holds a bare ARAM address with the top
    // bit clear: backing exists, but nothing has been written there.
    const Query kBefore[] = {
        {"has backing", rt::f_80048E94, 0x7F005000, 1},
        {"none elsewhere", rt::f_80048E94, 0x7F006000, 0},
        {"not yet in ARAM", rt::f_80048F04, 0x7F005000, 0},
        {"its ARAM address", rt::f_80048E54, 0x7F005000, (kBasePage + 1) << 12},
        {"the alias 32 MiB below", rt::f_80048E54, 0x7D005000, (kBasePage + 1) << 12},
    };
    for (const Query& q : kBefore) {
        SCOPED_TRACE(q.name);
        fx.call(q.fn, {q.va});
        EXPECT_EQ(fx.ctx.gpr[3], q.result);
    }
    // Marking sets only bit 0x80000000 of the entry. The address query has to mask that bit off
    // again, as the last check shows.
    fx.call(rt::f_80048EEC, {0x7F005000});  // VMPageMarkInAram
    EXPECT_EQ(backing.entry(0x7F005000), 0x80000000 | (kBasePage + 1) << 12);
    fx.call(rt::f_80048F04, {0x7F005000});
    EXPECT_EQ(fx.ctx.gpr[3], 1u);
    fx.call(rt::f_80048E54, {0x7F005000});
    EXPECT_EQ(fx.ctx.gpr[3], (kBasePage + 1) << 12) << "without the flag";
}

TEST(VMPageAramAddrDeathTest, APageWithoutBackingHalts)
{
    // The threadsafe style runs the test program again for the child process, so the fixture is
    // built inside the statement, where only the child needs it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BootFixture fx;
            Backing backing(fx);
            fx.fake(0x8001258C);  // CSprintf
            fx.call(rt::f_80048E54, {0x7F006000});
        },
        ::testing::ExitedWithCode(1), "the game halted \\(PPCHalt, called from 80048EDC\\)");
}

TEST(VMTableAlloc, TakesTheTablesFromTheArenaCleared)
{
    BootFixture fx;
    u32 arena = 0x80500000;
    fx.fake(0x8001D734, [&](rt::Ctx& c) { c.gpr[3] = arena; });
    fx.fake(0x8001D744, [&](rt::Ctx& c) { arena = c.gpr[3]; });
    // Junk in the last word of each table shows that the clearing reaches the end: 0x8000 bytes
    // for the map, then 0x4000 for the owners.
    fx.w32(0x80500000 + 0x7FFC, 0xEEEEEEEE);
    fx.w32(0x80508000 + 0x3FFC, 0xEEEEEEEE);
    // The order fixes the addresses expected below, since each allocation moves the arena start
    // that the next one reads.
    fx.call(rt::f_80048F18);  // VMBackingMapAlloc
    fx.call(rt::f_80048FC0);  // VMAramOwnerAlloc
    EXPECT_EQ(fx.r32(kBackingMap), 0x80500000u);
    EXPECT_EQ(fx.r32(kAramOwners), 0x80508000u);
    EXPECT_EQ(arena, 0x8050C000u);
    EXPECT_EQ(fx.r32(0x80500000 + 0x7FFC), 0u);
    EXPECT_EQ(fx.r32(0x80508000 + 0x3FFC), 0u);
}

TEST(VMChooseVictimSlot, SweepsInOrderThenFollowsTheMode)
{
    struct Case {
        const char* name;
        u32 mode;
        u32 sweep;
        std::vector<u32> locked;
        std::deque<u32> ticks;
        u32 calls;
        std::vector<u32> tail;  // the last victims
        u32 sweepAfter, cursorAfter;
    };
    // Time-base picks are the low word modulo 416: 1000 gives 168 and 416 * 9 + 7 gives 7. They
    // leave the cursor at 0 and draw again on a locked slot. The sweep takes no ticks, or 168
    // would not come straight after 415. Mode 7 goes round robin just as mode 2 does.
    const Case kCases[] = {
        {"mode 1: the sweep ends at the wrap", 1, 1, {}, {}, 416, {414, 415}, 0, 0},
        {"mode 1: then the time base", 1, 1, {}, {1000, 416 * 9 + 7}, 418, {415, 168, 7}, 0, 0},
        {"mode 1: a locked slot is passed over", 1, 1, {2}, {}, 3, {0, 1, 3}, 1, 4},
        {"mode 1: a locked pick is drawn again", 1, 0, {5}, {5, 6}, 1, {6}, 0, 0},
        {"mode 2: round robin, flag cleared at the wrap", 2, 1, {}, {}, 418, {415, 0, 1}, 0, 2},
        {"mode 2 without the flag", 7, 0, {0}, {}, 2, {1, 2}, 0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case matters because the cursor is not written here, and the expected
        // victims count from slot 0.
        BootFixture fx;
        Slots slots(fx, 416);
        slots.ticks = c.ticks;
        for (u32 s : c.locked)
            slots.lock(s);
        fx.w32(kReplaceMode, c.mode);
        fx.w32(kSweepFlag, c.sweep);
        std::vector<u32> victims;
        for (u32 n = 0; n < c.calls; ++n)
            victims.push_back(slots.victim());
        const std::vector<u32> tail(victims.end() - long(c.tail.size()), victims.end());
        EXPECT_EQ(tail, c.tail);
        // Victims ahead of the tail must follow the cursor, n modulo 416. Cases with locks or
        // ticks are left out, as their order differs or is covered by the tail. Adding the tail's
        // size to n avoids an unsigned subtraction.
        for (u32 n = 0; n + c.tail.size() < c.calls && c.locked.empty() && c.ticks.empty(); ++n)
            EXPECT_EQ(victims[n], n % 416) << n;
        EXPECT_EQ(fx.r32(kSweepFlag), c.sweepAfter);
        EXPECT_EQ(fx.r32(kSlotCursor), c.cursorAfter);
    }
}

TEST(VMVictimByUsage, TakesACleanSlotElseTheLeastUsedClass)
{
    // Each slot: "" empty, else its page's R and C bits ("-" when clear),
    // and L when the slot is locked.
    struct Case {
        const char* name;
        std::array<std::string, 4> slots;
        u32 victim;
        u32 cursorAfter;
    };
    // Four frames, the sweep over, the cursor at slot 1.
    const Case kCases[] = {
        {"an empty slot under the cursor", {"RC", "", "--", "--"}, 1, 2},
        {"the first clean slot from the cursor on", {"--", "RC", "R-", "--"}, 3, 0},
        {"changed only before referenced only before both", {"R-", "RC", "-C", "RC"}, 2, 2},
        {"a locked candidate is passed over", {"R-", "RC", "-CL", "RC"}, 0, 2},
        {"all locked and clean: slot 0", {"--L", "--L", "--L", "--L"}, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        Slots slots(fx, 4);
        for (u32 s = 0; s < 4; ++s) {
            const std::string& slot = c.slots[s];
            // An empty string inserts no entry, leaving the slot map's word unset; other strings
            // have at least two characters, so slot[1] is valid.
            if (!slot.empty())
                slots.hold(s, slot[0] == 'R', slot[1] == 'C');
            if (slot.find('L') != std::string::npos)
                slots.lock(s);
        }
        fx.w32(kReplaceMode, 0);
        fx.w32(kSlotCursor, 1);
        EXPECT_EQ(slots.victim(), c.victim);
        EXPECT_EQ(fx.r32(kSlotCursor), c.cursorAfter);
        EXPECT_EQ(fx.r32(kSweepFlag), 0u);
    }
    // The scan clears the referenced bits it passes.
    BootFixture fx;
    Slots slots(fx, 4);
    // Slot 3 is referenced but not changed and the others are both, so it wins even though the
    // scan starts at slot 1 and meets two others first.
    for (u32 s = 0; s < 4; ++s)
        slots.hold(s, true, s != 3);
    fx.w32(kReplaceMode, 0);
    fx.w32(kSlotCursor, 1);
    EXPECT_EQ(slots.victim(), 3u) << "referenced only, found first once round";
    for (u32 s = 0; s < 4; ++s)
        EXPECT_FALSE(slots.referenced(s)) << s;

    // During the first sweep the cursor's slot is taken untested.
    fx.w32(kSweepFlag, 1);
    // Slot 2 is now the least attractive choice, while slot 3 is clean after the scan above.
    // Getting 2 shows that the sweep goes by the cursor alone.
    slots.hold(2, true, true);
    fx.w32(kSlotCursor, 2);
    EXPECT_EQ(slots.victim(), 2u);
}
