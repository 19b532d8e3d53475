// The VM library's core: where VMInit places its tables, the registers it
// loads, and the primitives on page-table entries and slots.
#include <gtest/gtest.h>

#include "guest/common/guest.h"
#include "runtime/cpu_ops.h"
#include "runtime/mmu.h"
#include "runtime/vm.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Checks how VMInit lays out its tables and loads the translation registers, and how the entry
// primitives read and change what it set up. InitFakes supplies the OS calls and a movable arena
// start for the VMInit tests, while the other tests mostly skip VMInit and point the globals at a
// table with useTable. Entries are then inserted, queried and removed through guest calls, and
// their two words are compared with guest memory. The last tests cover the walk over changed pages
// and the flush of cached host pages.
constexpr u32 kTableBase = 0x8027E480;
constexpr u32 kSlotMap = 0x8027E484;
constexpr u32 kSlotLocks = 0x8027E488;
constexpr u32 kPagerFn = 0x8027E48C;
constexpr u32 kInitDone = 0x8027E490;
constexpr u32 kSavedSr7 = 0x8027E494;
constexpr u32 kSavedSdr1 = 0x8027E498;
constexpr u32 kPager = 0x80005708;

// The OS calls of VMInit, with the arena start a test chooses.
struct InitFakes {
    BootFixture& fx;
    u32 arena;
    // Bound to the recorded fake, so a test can check that the value 0x8000 returned by the call
    // at 0x80020680 is handed back exactly once.
    GuestFixture::Fake& restore;

    InitFakes(BootFixture& f, u32 arenaStart)
        : fx(f), arena(arenaStart), restore(f.fake(0x800206A8))
    {
        fx.fake(0x80020680, returning(0x8000));
        fx.fake(0x8001D734, [this](rt::Ctx& c) { c.gpr[3] = arena; });
        fx.fake(0x8001D744, [this](rt::Ctx& c) { arena = c.gpr[3]; });
        fx.fake(0x8001DA7C);
        fx.fake(0x8001DAAC);
    }
    // Uses fx.ctx, so an InitFakes has to be declared after its fixture in order to be destroyed
    // first.
    ~InitFakes()
    {
        rt::mtspr(fx.ctx, rt::spr::kSdr1, 0);
        rt::mtsr(fx.ctx, 7, 0);
    }
};

// A page table at a chosen base, as VMInit leaves it.
void useTable(BootFixture& fx, u32 base)
{
    // The table takes 0x10000 bytes, the slot map 0x4000 (4096 words) and the locks 0x1000 (4096
    // bytes), packed without gaps. No translation register is loaded, which is enough for
    // primitives that work on the table directly.
    fx.w32(kTableBase, base);
    fx.w32(kSlotMap, base + 0x10000);
    fx.w32(kSlotLocks, base + 0x14000);
}

}  // namespace

TEST(VMInit, PacksTheSmallArraysBelowTheNextBoundary)
{
    struct Case {
        const char* name;
        u32 arena;
        u32 locks, map, table, arenaAfter;
    };
    // The locks need 0x1000 bytes and the map 0x4000. Both go below the table if they fit,
    // otherwise whichever one does, and the rest follows the table. The table takes the next 64
    // KiB boundary strictly above the arena at that point: filling gap 0x5000 from 0x801EB000 ends
    // on 0x801F0000, so the table moves on to 0x80200000.
    const Case kCases[] = {
        {"on a boundary: a whole gap", 0x801E0000, 0x801E0000, 0x801E1000, 0x801F0000, 0x80200000},
        {"gap 0x4800: the map first", 0x801EB800, 0x80200000, 0x801EB800, 0x801F0000, 0x80201000},
        {"gap 0x800: the table first", 0x801EF800, 0x80200000, 0x80201000, 0x801F0000, 0x80205000},
        {"gap 0x5000 filled exactly", 0x801EB000, 0x801EB000, 0x801EC000, 0x80200000, 0x80210000},
        {"gap 0x4000, the map alone", 0x801EC000, 0x80210000, 0x801EC000, 0x80200000, 0x80211000},
        {"gap 0x1000, the locks alone", 0x801EF000, 0x801EF000, 0x80210000, 0x80200000, 0x80214000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        InitFakes os(fx, c.arena);
        // Junk goes over the whole lock array and the first word of the table's first 1024
        // entries. Together with the last words of the map and table, it shows that VMInit clears
        // the arrays itself.
        for (u32 i = 0; i < 0x1000; i += 4) {
            fx.w32(c.locks + i, 0xEEEEEEEE);
            fx.w32(c.table + 0x8 * (i / 4), 0xEEEEEEEE);
        }
        fx.w32(c.map + 0x3FFC, 0xEEEEEEEE);
        fx.w32(c.table + 0xFFFC, 0xEEEEEEEE);
        // Distinct values in both registers prove that VMInit saves them before loading its own.
        rt::mtsr(fx.ctx, 7, 0x00ABCDEF);
        rt::mtspr(fx.ctx, rt::spr::kSdr1, 0x0000001F);
        fx.call(rt::f_80049060, {kPager});

        EXPECT_EQ(fx.r32(kSlotLocks), c.locks);
        EXPECT_EQ(fx.r32(kSlotMap), c.map);
        EXPECT_EQ(fx.r32(kTableBase), c.table);
        EXPECT_EQ(os.arena, c.arenaAfter);
        EXPECT_EQ(fx.read(c.locks, 0x1000), std::vector<u8>(0x1000, 0));
        EXPECT_EQ(fx.r32(c.map + 0x3FFC), 0u);
        EXPECT_EQ(fx.r32(c.table), 0u);
        EXPECT_EQ(fx.r32(c.table + 0xFFFC), 0u);

        EXPECT_EQ(fx.r32(kInitDone), 1u);
        EXPECT_EQ(fx.r32(kPagerFn), kPager);
        EXPECT_EQ(fx.r32(kSavedSr7), 0x00ABCDEFu);
        EXPECT_EQ(fx.r32(kSavedSdr1), 0x1Fu);
        EXPECT_EQ(rt::mfsr(fx.ctx, 7), 0u);
        // SDR1 takes the table's physical address, without the top bit: a table at 0x801F0000
        // gives 0x001F001F.
        EXPECT_EQ(rt::mfspr(fx.ctx, rt::spr::kSdr1), (c.table & 0x7FFF0000) | 0x1F);
        // The word is a relative branch at the data storage interrupt vector: 0x80000300 + 0x496B0
        // = 0x800499B0.
        EXPECT_EQ(fx.r32(0x80000300), 0x480496B0u) << "the vectors installed";
        ASSERT_EQ(os.restore.calls.size(), 1u);
        EXPECT_EQ(callOf(os.restore).arg(0), 0x8000u);
    }
}

TEST(VMInit, RunsOnce)
{
    BootFixture fx;
    InitFakes os(fx, 0x801E0000);
    fx.call(rt::f_80049060, {kPager});
    fx.recordStores();
    // A different pager makes a repeated set-up visible: the stored pager and the arena must both
    // stay as the first call left them.
    fx.call(rt::f_80049060, {0x80001234});
    EXPECT_EQ(fx.r32(kPagerFn), kPager);
    EXPECT_EQ(os.arena, 0x80200000u);
    fx.expectWritesOnly({{GuestFixture::kStackTop - 0x18, 0x20}});  // its frame only
}

TEST(VMPteAddress, FindsTheFixedEntryOfEachPageAndBack)
{
    struct Case {
        const char* name;
        u32 va, offset;
    };
    // The low ten bits of the page number pick a 64-byte group, and the next three pick one of its
    // eight entries. For 0x7F008000 that is group 8 and entry 4: 8 * 0x40 + 4 * 8 = 0x220. The
    // 8192 pages of the window thus fill the 64 KiB table without collisions.
    const Case kCases[] = {
        {"window start", 0x7E000000, 0x0000},
        {"window end", 0x7FFFF000, 0xFFF8},
        {"the game module", 0x7F008000, 0x0220},
        {"same group, next entry", 0x7E408000, 0x0208},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        useTable(fx, 0x80410000);
        fx.call(rt::f_8004970C, {c.va});
        EXPECT_EQ(fx.ctx.gpr[3], 0x80410000 + c.offset);
        fx.call(rt::f_80049724, {0x80410000 + c.offset});
        // The way back yields the address inside the window, even though the alias below maps to
        // the same entry.
        EXPECT_EQ(fx.ctx.gpr[3], c.va);
        fx.call(rt::f_8004970C, {c.va - 0x02000000});
        EXPECT_EQ(fx.ctx.gpr[3], 0x80410000 + c.offset) << "the alias 32 MiB below";
    }
}

TEST(VMPteInsertRemove, WriteTheEntryAndTheSlot)
{
    BootFixture fx;
    useTable(fx, 0x80410000);
    fx.fake(0x8001DA7C);
    const u32 entry = 0x80410220;
    fx.call(rt::f_8004912C, {0x7F008000, 0x80123000, 5});  // VMPteInsert
    // The valid bit plus address bits from 22 up: (0x7F008000 >> 22) & 0x3F = 0x3C. The second
    // word is the frame's physical address with the flag bits clear.
    EXPECT_EQ(fx.r32(entry), 0x8000003Cu);
    EXPECT_EQ(fx.r32(entry + 4), 0x00123000u);
    EXPECT_EQ(fx.r32(0x80420000 + 4 * 5), 0x7F008000u);

    struct Query {
        const char* name;
        rt::GuestFn fn;
        u32 word1;
        u32 result;
    };
    // Every query gets a planted second word, so each bit is tested on its own: R is 0x100 and C
    // is 0x80. The frame query drops the low 12 bits and adds 0x80000000.
    const Query kQueries[] = {
        {"valid", rt::f_80049204, 0x00123000, 1},
        {"not referenced", rt::f_8004922C, 0x00123000, 0},
        {"referenced", rt::f_8004922C, 0x00123100, 1},
        {"not changed", rt::f_80049254, 0x00123100, 0},
        {"changed", rt::f_80049254, 0x00123180, 1},
        {"frame", rt::f_800492DC, 0x00123183, 0x80123000},
    };
    for (const Query& q : kQueries) {
        SCOPED_TRACE(q.name);
        fx.w32(entry + 4, q.word1);
        fx.call(q.fn, {0x7F008000});
        EXPECT_EQ(fx.ctx.gpr[3], q.result);
    }

    // The other low bits are all set beforehand, so a setter that disturbed a neighbour would
    // show. Any nonzero argument, here 7, counts as true.
    fx.w32(entry + 4, 0x001230FF);
    fx.call(rt::f_8004927C, {0x7F008000, 7});  // VMPteSetReferenced
    EXPECT_EQ(fx.r32(entry + 4), 0x001231FFu);
    fx.call(rt::f_8004927C, {0x7F008000, 0});
    EXPECT_EQ(fx.r32(entry + 4), 0x001230FFu);
    EXPECT_EQ(fx.r32(entry), 0x8000003Cu);

    // Removal also unlocks the slot and drops the page's cached host page.
    fx.w8(0x80424000 + 5, 1);
    fx.backWindow(0x7F008000, 0x1000);
    fx.call(rt::f_80049198, {0x7F008000, 5});  // VMPteRemove
    EXPECT_EQ(fx.r32(entry), 0u);
    EXPECT_EQ(fx.r32(entry + 4), 0u);
    EXPECT_EQ(fx.r32(0x80420000 + 4 * 5), 0u);
    EXPECT_EQ(fx.r8(0x80424000 + 5), 0u);
    // A host pointer left here would let reads bypass the removed entry.
    EXPECT_EQ(rt::g_vmRead[(0x7F008000 - rt::kVmBase) >> 12], nullptr);
    fx.call(rt::f_80049204, {0x7F008000});
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
}

TEST(VMForEachDirtyPage, VisitsChangedPagesInEntryOrder)
{
    BootFixture fx;
    useTable(fx, 0x80410000);
    fx.fake(0x8001DA7C);
    // Inserted out of order on purpose: the walk must follow table offsets 0x00, 0x20, 0x40 and
    // 0x60, not slots or addresses.
    const u32 pages[] = {0x7F001000, 0x7E001000, 0x7E002000, 0x7F000000, 0x7E000000};
    for (u32 n = 0; n < 5; ++n)
        fx.call(rt::f_8004912C, {pages[n], 0x80500000 + 0x1000 * n, n});
    for (u32 p : {0x7F001000u, 0x7E001000u, 0x7F000000u, 0x7E000000u}) {
        fx.call(rt::f_8004970C, {p});
        fx.w32(fx.ctx.gpr[3] + 4, fx.r32(fx.ctx.gpr[3] + 4) | 0x180);
    }
    fx.call(rt::f_8004970C, {0x7E002000});
    fx.w32(fx.ctx.gpr[3] + 4, fx.r32(fx.ctx.gpr[3] + 4) | 0x100);  // referenced only
    std::vector<u32> visited;
    // The walk gets a guest function's address and calls it with the page in r3; faking that
    // address captures the visits.
    fx.fake(0x80005904, [&](rt::Ctx& c) { visited.push_back(c.gpr[3]); });
    fx.call(rt::f_8004968C, {0x80005904});
    EXPECT_EQ(visited, (std::vector<u32>{0x7E000000, 0x7F000000, 0x7E001000, 0x7F001000}));
}

TEST(VMTlbFlushAll, DropsEveryCachedPageOfTheWindow)
{
    BootFixture fx;
    // Covers both ends of the window, its first two pages and its last, so a flush that stops
    // early is noticed.
    fx.backWindow(0x7E000000, 0x2000);
    fx.backWindow(0x7FFFF000, 0x1000);
    fx.call(rt::f_80049740);
    for (u32 index : {0u, 1u, rt::kVmPages - 1})
        EXPECT_EQ(rt::g_vmRead[index], nullptr) << index;
}
