// The VM library's backing store and replacement policy: every window page
// that may be brought in owns a 4 KiB page of ARAM, given out once at
// start-up; a backing map entry says where, and whether the page's contents
// have ever been written there. The policy picks the slot of the page pool
// whose page leaves when another comes in.
#include <initializer_list>

#include "guest/boot/boot_data.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/varargs.h"

namespace {

constexpr u32 kInAram = 0x80000000;  // in a backing map entry
constexpr u32 kAramAddressMask = 0x7FFFFFFF;
constexpr u32 kAramOwnerWords = 4096;  // one per 4 KiB page of the 16 MiB ARAM
constexpr u32 kBackingMapWords = 8192;  // one per page of the 32 MiB window
constexpr u32 kPageShift = 12;
constexpr u32 kNone = 0xFFFFFFFF;  // no candidate slot yet

u32 backingEntry(u32 va) { return ld32(boot::kVmBackingMap) + 4 * ((va >> kPageShift) & (kBackingMapWords - 1)); }

// A routine without arguments whose result is in r3.
u32 query(rt::Ctx& ctx, rt::GuestFn routine, u32 returnAddress)
{
    ctx.lr = returnAddress;
    routine(ctx);
    return ctx.gpr[3];
}

// A routine of one argument whose result is in r3.
u32 query(rt::Ctx& ctx, rt::GuestFn routine, u32 returnAddress, u32 argument)
{
    ctx.gpr[3] = argument;
    return query(ctx, routine, returnAddress);
}

u32 firstCandidate(std::initializer_list<u32> candidates)
{
    for (u32 slot : candidates)
        if (slot != kNone)
            return slot;
    return 0;
}

u32 poolPages(rt::Ctx& ctx, u32 returnAddress) { return query(ctx, rt::f_800056A0, returnAddress); }  // VMGetPoolPages

// The cursor moves on one slot; when it passes the last frame it wraps to 0
// and the first sweep through the pool is over.
void advanceCursor(rt::Ctx& ctx, u32 returnAddress)
{
    const u32 next = ld32(boot::kVmSlotCursor) + 1;
    st32(boot::kVmSlotCursor, next);
    if (next >= poolPages(ctx, returnAddress)) {
        st32(boot::kVmSweepFlag, 0);
        st32(boot::kVmSlotCursor, 0);
    }
}

bool slotLocked(rt::Ctx& ctx, u32 slot, u32 returnAddress)
{
    return query(ctx, rt::f_80049328, returnAddress, slot) != 0;  // VMSlotLockGet
}

// A table of words taken from the arena and cleared.
u32 allocTable(rt::Ctx& ctx, u32 words, u32 getReturn, u32 setReturn, u32 loopHead)
{
    const u32 table = query(ctx, rt::f_8001D734, getReturn);  // OsArenaLowGet
    ctx.gpr[3] = table + 4 * words;
    ctx.lr = setReturn;
    rt::f_8001D744(ctx);  // OsArenaLowSet
    for (u32 i = 0; i < words; ++i) {
        st32(table + 4 * i, 0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, loopHead);
    }
    return table;
}

}  // namespace

// VMSetReplaceMode(mode).
void rt::f_80048A10(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048A10] && rt::fnEntry(ctx, 0x80048A10, idx::f_80048A10))
        return;
    st32(boot::kVmReplaceMode, ctx.gpr[3]);
}

// VMChooseVictimSlot -> the slot whose page leaves.
void rt::f_80048A18(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048A18] && rt::fnEntry(ctx, 0x80048A18, idx::f_80048A18))
        return;
    guest::Frame frame(ctx, 0x10);
    switch (ld32(boot::kVmReplaceMode)) {
    case 0:
        ctx.lr = 0x80048A3C;
        rt::f_80048A5C(ctx);  // VMVictimByUsage
        break;
    case 1:
        ctx.lr = 0x80048A44;
        rt::f_80048C2C(ctx);  // VMVictimRandom
        break;
    default:
        ctx.lr = 0x80048A4C;
        rt::f_80048CC0(ctx);  // VMVictimRoundRobin
        break;
    }
}

// VMVictimByUsage: the first slot, from the cursor on, that is empty or
// holds a page neither referenced nor changed; the scan clears the
// referenced bits it passes, and once round the pool it settles for the
// first changed-only, then referenced-only, then referenced-and-changed
// slot it saw, or slot 0. The first sweep takes slots in order.
void rt::f_80048A5C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048A5C] && rt::fnEntry(ctx, 0x80048A5C, idx::f_80048A5C))
        return;
    guest::Frame frame(ctx, 0x30);
    u32 victim = ld32(boot::kVmSlotCursor);
    if (ld32(boot::kVmSweepFlag) == 0) {
        const u32 start = victim;
        u32 changedOnly = kNone, referencedOnly = kNone, both = kNone;
        for (u32 cursor = start;;) {
            const u32 va = query(ctx, rt::f_80049308, 0x80048A94, cursor);  // VMSlotVaGet
            if (va == 0 || query(ctx, rt::f_80049204, 0x80048AA8, va) == 0) {  // VMPteValid
                victim = cursor;
                break;
            }
            const bool referenced = query(ctx, rt::f_8004922C, 0x80048AB8, va) != 0;  // VMPteReferenced
            const bool changed = query(ctx, rt::f_80049254, 0x80048AC4, va) != 0;     // VMPteChanged
            const bool locked = slotLocked(ctx, cursor, 0x80048AD0);
            if (!referenced && !changed && !locked) {
                victim = cursor;
                break;
            }
            if (!locked) {
                u32& candidate = !referenced ? changedOnly : !changed ? referencedOnly : both;
                if (candidate == kNone)
                    candidate = cursor;
            }
            if (referenced) {
                ctx.gpr[3] = va;
                ctx.gpr[4] = 0;
                ctx.lr = 0x80048B7C;
                rt::f_8004927C(ctx);  // VMPteSetReferenced
            }
            cursor = cursor + 1 >= poolPages(ctx, 0x80048B90) ? 0 : cursor + 1;
            st32(boot::kVmSlotCursor, cursor);
            if (cursor == start) {
                victim = firstCandidate({changedOnly, referencedOnly, both});
                break;
            }
            if (rt::g_irqPending)
                rt::safepoint(ctx, 0x80048A88);
        }
    }
    advanceCursor(ctx, 0x80048BF8);
    ctx.gpr[3] = victim;
}

// VMVictimRandom, the mode the boot program selects: slots in order during
// the first sweep, then the time base's low word picks one. Locked slots
// are passed over.
void rt::f_80048C2C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048C2C] && rt::fnEntry(ctx, 0x80048C2C, idx::f_80048C2C))
        return;
    guest::Frame frame(ctx, 0x18);
    for (;;) {
        u32 candidate;
        if (ld32(boot::kVmSweepFlag) != 0) {
            candidate = ld32(boot::kVmSlotCursor);
            advanceCursor(ctx, 0x80048C64);
        } else {
            const u32 tick = query(ctx, rt::f_80024AA4, 0x80048C80);  // OsTimeBaseLowGet
            candidate = tick % poolPages(ctx, 0x80048C88);
        }
        if (!slotLocked(ctx, candidate, 0x80048C98)) {
            ctx.gpr[3] = candidate;
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80048C44);
    }
}

// VMVictimRoundRobin: the next unlocked slot in order.
void rt::f_80048CC0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048CC0] && rt::fnEntry(ctx, 0x80048CC0, idx::f_80048CC0))
        return;
    guest::Frame frame(ctx, 0x18);
    for (;;) {
        const u32 candidate = ld32(boot::kVmSlotCursor);
        advanceCursor(ctx, 0x80048CF0);
        if (!slotLocked(ctx, candidate, 0x80048D08)) {
            ctx.gpr[3] = candidate;
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80048CD4);
    }
}

// VMAllocBacking(va, size) -> 1, or 0 when the region has too little left.
// Pages are handed out from the one after the page given out last, wrapping
// at the region's end, so from a fresh cursor the region's first page comes
// last. Nothing gives backing back.
void rt::f_80048D2C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048D2C] && rt::fnEntry(ctx, 0x80048D2C, idx::f_80048D2C))
        return;
    guest::Frame frame(ctx, 0x28);
    const u32 va = ctx.gpr[3];
    const u32 size = ctx.gpr[4];
    const u32 base = query(ctx, rt::f_800056C0, 0x80048D50) >> kPageShift;       // VMGetBackingBase
    const u32 backingSize = query(ctx, rt::f_800056B0, 0x80048D5C);              // VMGetBackingSize
    const u32 end = base + (backingSize >> kPageShift);
    if (ld32(boot::kVmAramCursor) < base)
        st32(boot::kVmAramCursor, base);
    if (ld32(boot::kVmBackingUsed) + size > backingSize) {
        ctx.gpr[3] = 0;
        return;
    }
    const u32 owners = ld32(boot::kVmAramOwners);
    const u32 pages = (size + 4095) >> kPageShift;
    for (u32 i = 0; i < pages; ++i) {
        const u32 page = va + (i << kPageShift);
        u32 aramPage;
        do {
            aramPage = ld32(boot::kVmAramCursor) + 1;
            if (aramPage >= end)
                aramPage = base;
            st32(boot::kVmAramCursor, aramPage);
            if (rt::g_irqPending)
                rt::safepoint(ctx, 0x80048DB0);
        } while (ld32(owners + 4 * aramPage) != 0);
        st32(owners + 4 * aramPage, page);
        st32(backingEntry(page), aramPage << kPageShift);
        st32(boot::kVmBackingUsed, ld32(boot::kVmBackingUsed) + 4096);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80048D98);
    }
    ctx.gpr[3] = 1;
}

// VMFreeBackingBytes -> the backing not yet given out.
void rt::f_80048E2C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048E2C] && rt::fnEntry(ctx, 0x80048E2C, idx::f_80048E2C))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[3] = query(ctx, rt::f_800056B0, 0x80048E3C) - ld32(boot::kVmBackingUsed);  // VMGetBackingSize
}

// VMPageAramAddr(va) -> the ARAM address of its backing; a page without
// backing stops the program.
void rt::f_80048E54(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048E54] && rt::fnEntry(ctx, 0x80048E54, idx::f_80048E54))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 va = ctx.gpr[3];
    const u32 aram = ld32(backingEntry(va)) & kAramAddressMask;
    if (aram == 0) {
        ctx.gpr[3] = va;
        ctx.lr = 0x80048E7C;
        rt::f_80048EB4(ctx);  // VMHaltNoBacking
    }
    ctx.gpr[3] = aram;
}

// VMPageHasBacking(va) -> 1 when the page owns ARAM.
void rt::f_80048E94(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048E94] && rt::fnEntry(ctx, 0x80048E94, idx::f_80048E94))
        return;
    ctx.gpr[3] = (ld32(backingEntry(ctx.gpr[3])) & kAramAddressMask) != 0 ? 1 : 0;
}

// VMHaltNoBacking(va): the boot program's message is formatted, and the halt
// reports where it was called from.
void rt::f_80048EB4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048EB4] && rt::fnEntry(ctx, 0x80048EB4, idx::f_80048EB4))
        return;
    guest::Frame frame(ctx, 0x110);
    ctx.gpr[5] = ctx.gpr[3];
    ctx.gpr[3] = frame.at(8);
    ctx.gpr[4] = boot::kVmNoBackingFormat;
    guest::flagNoFloatArgs(ctx);
    ctx.lr = 0x80048ED8;
    rt::f_8001258C(ctx);  // CSprintf
    ctx.lr = 0x80048EDC;
    rt::f_8001BFF0(ctx);  // PPCHalt
}

// VMPageMarkInAram(va): its contents are in ARAM from now on.
void rt::f_80048EEC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048EEC] && rt::fnEntry(ctx, 0x80048EEC, idx::f_80048EEC))
        return;
    const u32 entry = backingEntry(ctx.gpr[3]);
    st32(entry, ld32(entry) | kInAram);
}

// VMPageInAram(va) -> 1 once the page has been written out.
void rt::f_80048F04(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048F04] && rt::fnEntry(ctx, 0x80048F04, idx::f_80048F04))
        return;
    ctx.gpr[3] = ld32(backingEntry(ctx.gpr[3])) >> 31;
}

// VMBackingMapAlloc.
void rt::f_80048F18(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048F18] && rt::fnEntry(ctx, 0x80048F18, idx::f_80048F18))
        return;
    guest::Frame frame(ctx, 0x10);
    st32(boot::kVmBackingMap, allocTable(ctx, kBackingMapWords, 0x80048F28, 0x80048F40, 0x80048F54));
}

// VMAramOwnerAlloc.
void rt::f_80048FC0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80048FC0] && rt::fnEntry(ctx, 0x80048FC0, idx::f_80048FC0))
        return;
    guest::Frame frame(ctx, 0x10);
    st32(boot::kVmAramOwners, allocTable(ctx, kAramOwnerWords, 0x80048FD0, 0x80048FE8, 0x80048FFC));
}
