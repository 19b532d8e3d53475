// The VM library's core: its one-time set-up, which places a hashed page
// table, the slot map and the slot locks in the arena and points segment
// register 7 and SDR1 at the table, and the primitives with which the page
// fault service moves a page in or out. The runtime's translation walks this
// table, so the entry format and placement are a contract with it.
#include "guest/boot/boot_data.h"
#include "guest/boot/vm_page_table.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "runtime/cpu_ops.h"
#include "runtime/mmu.h"

namespace {

using namespace boot::VmPageTable;

constexpr u32 kSlots = 4096;
constexpr u32 kSlotLocksSize = kSlots;
constexpr u32 kSlotMapSize = 4 * kSlots;
constexpr u32 kTranslationOn = 0x30;  // MSR IR and DR
constexpr u32 kVmSegment = 7;         // covers 0x70000000-0x7FFFFFFF
constexpr u32 kTlbClasses = 64;

u32 pteAddress(u32 va) { return ld32(boot::kVmPageTableBase) | entryOffset(va); }

u32 arenaLow(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_8001D734(ctx);  // OsArenaLowGet
    return ctx.gpr[3];
}

void setArenaLow(rt::Ctx& ctx, u32 returnAddress, u32 start)
{
    ctx.gpr[3] = start;
    ctx.lr = returnAddress;
    rt::f_8001D744(ctx);  // OsArenaLowSet
}

void allocPageTable(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_80049364(ctx);  // VMPageTableAlloc
}

void allocSlotLocks(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_800493A0(ctx);  // VMSlotLockAlloc
}

void allocSlotMap(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_800493D0(ctx);  // VMSlotMapAlloc
}

void storeRange(rt::Ctx& ctx, u32 returnAddress, u32 address, u32 length)
{
    ctx.gpr[3] = address;
    ctx.gpr[4] = length;
    ctx.lr = returnAddress;
    rt::f_8001DA7C(ctx);  // OsDCacheStoreRange
}

}  // namespace

// VMInit(page-fault service): once, with interrupts off. The two small
// arrays go below the next 64 KiB boundary where they fit, so the aligned
// page table wastes as little of the arena as it can.
void rt::f_80049060(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049060] && rt::fnEntry(ctx, 0x80049060, idx::f_80049060))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 pager = ctx.gpr[3];
    if (ld32(boot::kVmInitDone) != 0)
        return;
    ctx.lr = 0x80049088;
    rt::f_80020680(ctx);  // OSDisableInterrupts
    const u32 interrupts = ctx.gpr[3];
    st32(boot::kVmInitDone, 1);
    ctx.gpr[3] = pager;
    ctx.lr = 0x8004909C;
    rt::f_8004935C(ctx);  // VMSetPager

    const u32 gap = 0x10000 - (arenaLow(ctx, 0x800490A0) & 0xFFFF);
    if (gap >= kSlotLocksSize + kSlotMapSize) {
        allocSlotLocks(ctx, 0x800490C4);
        allocSlotMap(ctx, 0x800490C8);
        allocPageTable(ctx, 0x800490CC);
    } else if (gap >= kSlotMapSize) {
        allocSlotMap(ctx, 0x800490D8);
        allocPageTable(ctx, 0x800490DC);
        allocSlotLocks(ctx, 0x800490E0);
    } else if (gap >= kSlotLocksSize) {
        allocSlotLocks(ctx, 0x800490EC);
        allocPageTable(ctx, 0x800490F0);
        allocSlotMap(ctx, 0x800490F4);
    } else {
        allocPageTable(ctx, 0x800490FC);
        allocSlotLocks(ctx, 0x80049100);
        allocSlotMap(ctx, 0x80049104);
    }

    ctx.lr = 0x8004910C;
    rt::f_80049834(ctx);  // VMInstallVectors
    ctx.lr = 0x80049110;
    rt::f_80049798(ctx);  // VMActivatePageTable
    ctx.lr = 0x80049114;
    rt::f_80049740(ctx);  // VMTlbFlushAll
    ctx.gpr[3] = interrupts;
    ctx.lr = 0x8004911C;
    rt::f_800206A8(ctx);  // OSRestoreInterrupts
}

// VMSetPager(service).
void rt::f_8004935C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004935C] && rt::fnEntry(ctx, 0x8004935C, idx::f_8004935C))
        return;
    st32(boot::kVmPagerFn, ctx.gpr[3]);
}

// VMPageTableAlloc: the first 64 KiB boundary above the arena start, a start
// already on one moving a whole 64 KiB up.
void rt::f_80049364(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049364] && rt::fnEntry(ctx, 0x80049364, idx::f_80049364))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 table = (arenaLow(ctx, 0x80049374) + kAlign) & ~(kAlign - 1);
    st32(boot::kVmPageTableBase, table);
    setArenaLow(ctx, 0x80049388, table + kSize);
    ctx.lr = 0x8004938C;
    rt::f_80049400(ctx);  // VMPageTableClear
}

// VMSlotLockAlloc.
void rt::f_800493A0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800493A0] && rt::fnEntry(ctx, 0x800493A0, idx::f_800493A0))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 start = arenaLow(ctx, 0x800493B0);
    st32(boot::kVmSlotLocks, start);
    setArenaLow(ctx, 0x800493BC, start + kSlotLocksSize);
    ctx.lr = 0x800493C0;
    rt::f_8004953C(ctx);  // VMSlotLockClear
}

// VMSlotMapAlloc.
void rt::f_800493D0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800493D0] && rt::fnEntry(ctx, 0x800493D0, idx::f_800493D0))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 start = arenaLow(ctx, 0x800493E0);
    st32(boot::kVmSlotMap, start);
    setArenaLow(ctx, 0x800493EC, start + kSlotMapSize);
    ctx.lr = 0x800493F0;
    rt::f_80049614(ctx);  // VMSlotMapClear
}

// VMPageTableClear: every entry erased, then written back for the walk.
void rt::f_80049400(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049400] && rt::fnEntry(ctx, 0x80049400, idx::f_80049400))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 table = ld32(boot::kVmPageTableBase);
    for (u32 i = 0; i < kEntries; ++i) {
        st32(table + kEntrySize * i + kWord0, 0);
        st32(table + kEntrySize * i + kWord1, 0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80049420);
    }
    storeRange(ctx, 0x80049528, table, kSize);
}

// VMSlotLockClear.
void rt::f_8004953C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004953C] && rt::fnEntry(ctx, 0x8004953C, idx::f_8004953C))
        return;
    const u32 locks = ld32(boot::kVmSlotLocks);
    for (u32 i = 0; i < kSlots; ++i) {
        st8(locks + i, 0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80049554);
    }
}

// VMSlotMapClear.
void rt::f_80049614(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049614] && rt::fnEntry(ctx, 0x80049614, idx::f_80049614))
        return;
    const u32 map = ld32(boot::kVmSlotMap);
    for (u32 i = 0; i < kSlots; ++i) {
        st32(map + 4 * i, 0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8004962C);
    }
}

// VMActivatePageTable: SR7 and SDR1 are recorded, then SR7 selects VSID 0
// and SDR1 the table, keeping the previous mask bits.
void rt::f_80049798(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049798] && rt::fnEntry(ctx, 0x80049798, idx::f_80049798))
        return;
    guest::Frame frame(ctx, 0x10);
    st32(boot::kVmSavedSr7, rt::mfsr(ctx, kVmSegment));
    rt::mtsr(ctx, kVmSegment, 0);
    const u32 oldSdr1 = rt::mfspr(ctx, rt::spr::kSdr1);
    st32(boot::kVmSavedSdr1, oldSdr1);
    ctx.gpr[3] = ctx.msr & ~kTranslationOn;
    ctx.gpr[4] = (ld32(boot::kVmPageTableBase) & 0x7FFF0000) | (oldSdr1 & 0xFFFF);
    ctx.lr = 0x800497D8;
    rt::f_800497EC(ctx);  // VMSetSdr1
}

// VMSetSdr1(real-mode machine state, SDR1) as the boot program has it: to
// real mode through rfi, where SDR1 is written. The runtime replaces the
// routine; this body ends the program if it is ever run.
void rt::f_800497EC_orig(rt::Ctx& ctx)
{
    rt::mtspr(ctx, rt::spr::kSrr1, ctx.gpr[3]);
    rt::mtspr(ctx, rt::spr::kSrr0, 0x00049804);  // VMSetSdr1Real, by its physical address
    rt::rfi(ctx, 0x800497FC);
}

// VMSetSdr1Real(r4 SDR1), in real mode; back to translated mode at
// VMSetSdr1Return.
void rt::f_80049804(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049804] && rt::fnEntry(ctx, 0x80049804, idx::f_80049804))
        return;
    rt::mtspr(ctx, rt::spr::kSdr1, ctx.gpr[4]);
    rt::mtspr(ctx, rt::spr::kSrr1, ctx.msr | kTranslationOn);
    rt::mtspr(ctx, rt::spr::kSrr0, 0x8004982C);
    rt::rfi(ctx, 0x80049828);
}

// VMSetSdr1Return: returns to VMSetSdr1's caller.
void rt::f_8004982C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004982C] && rt::fnEntry(ctx, 0x8004982C, idx::f_8004982C))
        return;
}

// VMTlbFlushAll: one tlbie per congruence class.
void rt::f_80049740(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049740] && rt::fnEntry(ctx, 0x80049740, idx::f_80049740))
        return;
    for (u32 i = 0; i < kTlbClasses; ++i) {
        rt::tlbie(ctx, i << 12);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8004974C);
    }
}

// VMPteAddress(va) -> its entry. An address outside the window reaches the
// entry of its 32 MiB alias.
void rt::f_8004970C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004970C] && rt::fnEntry(ctx, 0x8004970C, idx::f_8004970C))
        return;
    ctx.gpr[3] = pteAddress(ctx.gpr[3]);
}

// VMPteToVa(entry) -> the window page it translates.
void rt::f_80049724(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049724] && rt::fnEntry(ctx, 0x80049724, idx::f_80049724))
        return;
    ctx.gpr[3] = pageOfEntry(ctx.gpr[3] - ld32(boot::kVmPageTableBase));
}

// VMPteValid(va) -> V.
void rt::f_80049204(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049204] && rt::fnEntry(ctx, 0x80049204, idx::f_80049204))
        return;
    ctx.gpr[3] = ld32(pteAddress(ctx.gpr[3]) + kWord0) >> 31;
}

// VMPteReferenced(va) -> R.
void rt::f_8004922C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004922C] && rt::fnEntry(ctx, 0x8004922C, idx::f_8004922C))
        return;
    ctx.gpr[3] = (ld32(pteAddress(ctx.gpr[3]) + kWord1) >> 8) & 1;
}

// VMPteChanged(va) -> C.
void rt::f_80049254(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049254] && rt::fnEntry(ctx, 0x80049254, idx::f_80049254))
        return;
    ctx.gpr[3] = (ld32(pteAddress(ctx.gpr[3]) + kWord1) >> 7) & 1;
}

// VMPteSetReferenced(va, on). No TLB operation: a page whose host page stays
// cached is not marked referenced again until that cache entry is dropped.
void rt::f_8004927C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004927C] && rt::fnEntry(ctx, 0x8004927C, idx::f_8004927C))
        return;
    const u32 word1 = pteAddress(ctx.gpr[3]) + kWord1;
    const u32 value = ld32(word1);
    st32(word1, ctx.gpr[4] ? value | kReferenced : value & ~kReferenced);
}

// VMTlbInvalidate(va).
void rt::f_800492CC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800492CC] && rt::fnEntry(ctx, 0x800492CC, idx::f_800492CC))
        return;
    rt::tlbie(ctx, ctx.gpr[3] & 0x3F000);
}

// VMPtePhysAddr(va) -> the cached address of its frame.
void rt::f_800492DC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800492DC] && rt::fnEntry(ctx, 0x800492DC, idx::f_800492DC))
        return;
    ctx.gpr[3] = (ld32(pteAddress(ctx.gpr[3]) + kWord1) & kFrameMask) | 0x80000000;
}

// VMPteInsert(va, frame, slot): the entry is valid with R and C clear, and
// the slot records the page. Whatever the entry held is overwritten.
void rt::f_8004912C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004912C] && rt::fnEntry(ctx, 0x8004912C, idx::f_8004912C))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 va = ctx.gpr[3];
    const u32 physical = ctx.gpr[4];
    const u32 slot = ctx.gpr[5];
    const u32 entry = pteAddress(va);
    st32(entry + kWord0, word0For(va));
    st32(entry + kWord1, physical & kFrameMask);
    storeRange(ctx, 0x80049174, entry, kEntrySize);
    ctx.gpr[3] = slot;
    ctx.gpr[4] = va;
    ctx.lr = 0x80049180;
    rt::f_80049318(ctx);  // VMSlotVaSet
}

// VMPteRemove(va, slot): the entry erased, the slot emptied and unlocked, and
// the TLB class dropped so the runtime forgets the host page.
void rt::f_80049198(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049198] && rt::fnEntry(ctx, 0x80049198, idx::f_80049198))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 va = ctx.gpr[3];
    const u32 slot = ctx.gpr[4];
    const u32 entry = pteAddress(va);
    st32(entry + kWord0, 0);
    st32(entry + kWord1, 0);
    storeRange(ctx, 0x800491CC, entry, kEntrySize);
    ctx.gpr[3] = slot;
    ctx.gpr[4] = 0;
    ctx.lr = 0x800491D8;
    rt::f_80049318(ctx);  // VMSlotVaSet
    ctx.gpr[3] = slot;
    ctx.gpr[4] = 0;
    ctx.lr = 0x800491E4;
    rt::f_80049334(ctx);  // VMSlotLockSet
    ctx.gpr[3] = va;
    ctx.lr = 0x800491EC;
    rt::f_800492CC(ctx);  // VMTlbInvalidate
}

// VMSlotVaGet(slot) -> the page it holds, 0 when empty.
void rt::f_80049308(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049308] && rt::fnEntry(ctx, 0x80049308, idx::f_80049308))
        return;
    ctx.gpr[3] = ld32(ld32(boot::kVmSlotMap) + 4 * ctx.gpr[3]);
}

// VMSlotVaSet(slot, page).
void rt::f_80049318(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049318] && rt::fnEntry(ctx, 0x80049318, idx::f_80049318))
        return;
    st32(ld32(boot::kVmSlotMap) + 4 * ctx.gpr[3], ctx.gpr[4]);
}

// VMSlotLockGet(slot) -> its lock byte.
void rt::f_80049328(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049328] && rt::fnEntry(ctx, 0x80049328, idx::f_80049328))
        return;
    ctx.gpr[3] = ld8(ld32(boot::kVmSlotLocks) + ctx.gpr[3]);
}

// VMSlotLockSet(slot, locked).
void rt::f_80049334(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80049334] && rt::fnEntry(ctx, 0x80049334, idx::f_80049334))
        return;
    st8(ld32(boot::kVmSlotLocks) + ctx.gpr[3], ctx.gpr[4] ? 1 : 0);
}

// VMForEachDirtyPage(routine): calls it with every page whose entry is valid
// and changed, in entry order (group by group), not in address order.
void rt::f_8004968C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004968C] && rt::fnEntry(ctx, 0x8004968C, idx::f_8004968C))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 routine = ctx.gpr[3];
    for (u32 i = 0; i < kEntries; ++i) {
        const u32 entry = ld32(boot::kVmPageTableBase) + kEntrySize * i;
        if ((ld32(entry + kWord0) & kValid) && (ld32(entry + kWord1) & kChanged)) {
            ctx.gpr[3] = entry;
            ctx.lr = 0x800496C8;
            rt::f_80049724(ctx);  // VMPteToVa
            ctx.lr = 0x800496D4;
            rt::dispatch(ctx, routine);
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x800496AC);
    }
}
