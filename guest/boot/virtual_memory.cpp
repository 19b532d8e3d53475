// The boot program's side of the virtual memory on ARAM: the set-up of the
// 0xA7C000-byte range at 0x7F000000 over 416 frames of main memory, the page
// fault service that brings a page in (writing back the page it evicts when
// that page was written), the write-back of all written pages, and the small
// accessors. The page table, the slot tables and the replacement choice are
// the VM library's, reached by their addresses.
#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

constexpr u32 kPageMask = ~(boot::kPageSize - 1);

// ARAM DMA directions.
constexpr u32 kToAram = 0;
constexpr u32 kFromAram = 1;

// Busy-waits until no ARAM DMA runs. Interrupts are off, so the device must
// finish the transfer while the guest polls.
void waitForAram(rt::Ctx& ctx, u32 returnAddress, u32 loopHead)
{
    for (;;) {
        ctx.lr = returnAddress;
        lib::ArGetDmaStatus(ctx);
        if (ctx.gpr[3] == 0)
            return;
        if (rt::g_irqPending)
            rt::safepoint(ctx, loopHead);
    }
}

void startAramDma(rt::Ctx& ctx, u32 returnAddress, u32 direction, u32 frame, u32 aram)
{
    ctx.gpr[3] = direction;
    ctx.gpr[4] = frame;
    ctx.gpr[5] = aram;
    ctx.gpr[6] = boot::kPageSize;
    ctx.lr = returnAddress;
    lib::ArStartDma(ctx);
}

// Calls a VM library routine that takes a virtual address and returns in r3.
u32 vmQuery(rt::Ctx& ctx, rt::GuestFn routine, u32 returnAddress, u32 page)
{
    ctx.gpr[3] = page;
    ctx.lr = returnAddress;
    routine(ctx);
    return ctx.gpr[3];
}

}  // namespace

// SetupVirtualMemory: the first step of BootInit.
void rt::f_800069AC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800069AC] && rt::fnEntry(ctx, 0x800069AC, idx::f_800069AC))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x800069BC;
    lib::ArGetBaseAddress(ctx);
    ctx.gpr[4] = ctx.gpr[3] + boot::kAramBackingOffset;
    ctx.gpr[3] = boot::kPoolSize;
    ctx.gpr[5] = boot::kVirtualSize;
    ctx.lr = 0x800069D0;
    rt::f_800055E0(ctx);  // VMSetup
    ctx.gpr[3] = 1;
    ctx.lr = 0x800069D8;
    rt::f_80048A10(ctx);  // VMSetReplaceMode
    ctx.lr = 0x800069DC;
    rt::f_80048E2C(ctx);  // VMFreeBackingBytes
    ctx.gpr[3] = boot::kVirtualBase;
    ctx.gpr[4] = boot::kVirtualSize;
    ctx.lr = 0x800069EC;
    rt::f_80048D2C(ctx);  // VMAllocBacking
}

// VMSetup(pool size, ARAM backing base, virtual size): runs once.
void rt::f_800055E0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800055E0] && rt::fnEntry(ctx, 0x800055E0, idx::f_800055E0))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 poolSize = ctx.gpr[3];
    const u32 aramBase = ctx.gpr[4];
    const u32 virtualSize = ctx.gpr[5];
    if (ld32(boot::kVmSetUp) != 0)
        return;
    ctx.lr = 0x80005614;
    rt::f_80020680(ctx);  // OSDisableInterrupts
    const u32 interrupts = ctx.gpr[3];

    st32(boot::kVmSetUp, 1);
    st32(boot::kVmAramBase, aramBase);
    st32(boot::kVmVirtualSize, virtualSize);
    st32(boot::kVmPoolSize, poolSize);
    st32(boot::kVmPageCount, poolSize >> 12);

    ctx.gpr[3] = 0x80005708;  // VMPageFaultService
    ctx.lr = 0x80005648;
    rt::f_80049060(ctx);  // VMInit
    ctx.lr = 0x8000564C;
    rt::f_80048F18(ctx);  // VMBackingMapAlloc
    ctx.lr = 0x80005650;
    rt::f_80048FC0(ctx);  // VMAramOwnerAlloc
    ctx.lr = 0x80005654;
    rt::f_800056D0(ctx);  // VMAllocPagePool

    ctx.gpr[3] = interrupts;
    ctx.lr = 0x8000565C;
    rt::f_800206A8(ctx);  // OSRestoreInterrupts
}

// VMAllocPagePool: the frames come from the low end of the arena, which is
// 4 KiB-aligned after the VM library's tables.
void rt::f_800056D0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800056D0] && rt::fnEntry(ctx, 0x800056D0, idx::f_800056D0))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x800056E0;
    rt::f_8001D734(ctx);  // OsGetArenaLo
    const u32 base = ctx.gpr[3];
    st32(boot::kVmPoolBase, base);
    ctx.gpr[3] = base + ld32(boot::kVmPoolSize);
    ctx.lr = 0x800056F4;
    rt::f_8001D744(ctx);  // OsSetArenaLo
}

// VMSlotAddress(slot) -> the frame's address.
void rt::f_80005688(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005688] && rt::fnEntry(ctx, 0x80005688, idx::f_80005688))
        return;
    ctx.gpr[3] = ld32(boot::kVmPoolBase) + (ctx.gpr[3] << 12);
}

// VMGetPageCount.
void rt::f_800056A0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800056A0] && rt::fnEntry(ctx, 0x800056A0, idx::f_800056A0))
        return;
    ctx.gpr[3] = ld32(boot::kVmPageCount);
}

// VMGetVirtualSize.
void rt::f_800056B0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800056B0] && rt::fnEntry(ctx, 0x800056B0, idx::f_800056B0))
        return;
    ctx.gpr[3] = ld32(boot::kVmVirtualSize);
}

// VMGetAramBase.
void rt::f_800056C0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800056C0] && rt::fnEntry(ctx, 0x800056C0, idx::f_800056C0))
        return;
    ctx.gpr[3] = ld32(boot::kVmAramBase);
}

// VMPageFaultService(address): the VM library's fault path calls it with
// interrupts in any state; they stay off until the page is mapped, so no
// other code sees a frame in transfer or a half-written entry. A page that
// was never written back keeps the frame's old bytes until written.
void rt::f_80005708(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005708] && rt::fnEntry(ctx, 0x80005708, idx::f_80005708))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 page = ctx.gpr[3] & kPageMask;
    ctx.lr = 0x80005724;
    rt::f_80020680(ctx);  // OSDisableInterrupts
    const u32 interrupts = ctx.gpr[3];

    ctx.lr = 0x80005730;
    rt::f_80048A18(ctx);  // VMChooseVictimSlot
    const u32 slot = ctx.gpr[3];
    const u32 frameAddr = vmQuery(ctx, rt::f_80005688, 0x8000573C, slot);  // VMSlotAddress
    const u32 evicted = vmQuery(ctx, rt::f_80049308, 0x80005748, slot);    // VMSlotVaGet

    waitForAram(ctx, 0x80005750, 0x8000574C);
    ctx.lr = 0x80005760;
    lib::ArGetInterrupt(ctx);
    const u32 aramIrqPending = ctx.gpr[3];

    if (evicted != 0) {
        if (vmQuery(ctx, rt::f_80049254, 0x80005774, evicted)) {  // VMPteChanged
            vmQuery(ctx, rt::f_80048EEC, 0x80005780, evicted);    // VMPageMarkInAram
            ctx.gpr[3] = frameAddr;
            ctx.gpr[4] = boot::kPageSize;
            ctx.lr = 0x80005790;
            rt::f_8001DA4C(ctx);  // OsDCacheFlushRange
            const u32 aram = vmQuery(ctx, rt::f_80048E54, 0x8000579C, evicted);  // VMPageAramAddr
            startAramDma(ctx, 0x800057B4, kToAram, frameAddr, aram);
            waitForAram(ctx, 0x800057BC, 0x800057B8);
        }
        ctx.gpr[3] = evicted;
        ctx.gpr[4] = slot;
        ctx.lr = 0x800057D8;
        rt::f_80049198(ctx);  // VMPteRemove
    }

    if (vmQuery(ctx, rt::f_80048F04, 0x800057E4, page)) {  // VMPageInAram
        const u32 aram = vmQuery(ctx, rt::f_80048E54, 0x800057F0, page);  // VMPageAramAddr
        startAramDma(ctx, 0x80005808, kFromAram, frameAddr, aram);
        waitForAram(ctx, 0x80005810, 0x8000580C);
        ctx.gpr[3] = frameAddr;
        ctx.gpr[4] = boot::kPageSize;
        ctx.lr = 0x8000582C;
        rt::f_8001DA20(ctx);  // OsDCacheInvalidateRange
        ctx.gpr[3] = frameAddr;
        ctx.gpr[4] = boot::kPageSize;
        ctx.lr = 0x80005838;
        lib::OsICacheInvalidateRange(ctx);
    } else if (vmQuery(ctx, rt::f_80048E94, 0x80005844, page) == 0) {  // VMPageHasBacking
        vmQuery(ctx, rt::f_80048EB4, 0x80005850, page);                // VMHaltNoBacking
    }

    // Completions raised by these transfers are acknowledged; a flag that was
    // already pending stays for the ARAM interrupt handler.
    if (aramIrqPending == 0) {
        ctx.lr = 0x80005860;
        lib::ArClearInterrupt(ctx);
    }

    ctx.gpr[3] = page;
    ctx.gpr[4] = frameAddr;
    ctx.gpr[5] = slot;
    ctx.lr = 0x80005878;
    rt::f_8004912C(ctx);  // VMPteInsert
    ctx.gpr[3] = interrupts;
    ctx.lr = 0x80005884;
    rt::f_800206A8(ctx);  // OSRestoreInterrupts
}

// VMPageOut(address of a resident page): writes it to its ARAM block. The
// page stays mapped with its changed bit, so an eviction writes it again.
void rt::f_80005904(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005904] && rt::fnEntry(ctx, 0x80005904, idx::f_80005904))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 page = ctx.gpr[3];
    const u32 frameAddr = vmQuery(ctx, rt::f_800492DC, 0x8000591C, page);  // VMPtePhysAddr
    ctx.lr = 0x80005920;
    rt::f_80020680(ctx);  // OSDisableInterrupts
    const u32 interrupts = ctx.gpr[3];
    waitForAram(ctx, 0x80005928, 0x80005924);
    ctx.lr = 0x80005934;
    lib::ArGetInterrupt(ctx);
    const u32 aramIrqPending = ctx.gpr[3];

    ctx.gpr[3] = frameAddr;
    ctx.gpr[4] = boot::kPageSize;
    ctx.lr = 0x80005944;
    rt::f_8001DA4C(ctx);  // OsDCacheFlushRange
    const u32 aram = vmQuery(ctx, rt::f_80048E54, 0x8000594C, page);  // VMPageAramAddr
    startAramDma(ctx, 0x8000595C, kToAram, frameAddr, aram);
    waitForAram(ctx, 0x80005964, 0x80005960);

    if (aramIrqPending == 0) {
        ctx.lr = 0x80005974;
        lib::ArClearInterrupt(ctx);
    }
    ctx.gpr[3] = interrupts;
    ctx.lr = 0x8000597C;
    rt::f_800206A8(ctx);  // OSRestoreInterrupts
    vmQuery(ctx, rt::f_80048EEC, 0x80005984, page);  // VMPageMarkInAram
}

// VMWriteBackAll: every valid page whose changed bit is set goes to ARAM.
void rt::f_800059A0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800059A0] && rt::fnEntry(ctx, 0x800059A0, idx::f_800059A0))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[3] = 0x80005904;  // VMPageOut
    ctx.lr = 0x800059B8;
    rt::f_8004968C(ctx);  // VMForEachDirtyPage
}

// BootWriteBackVirtualMemory: the game module's entry to VMWriteBackAll.
void rt::f_80006984(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006984] && rt::fnEntry(ctx, 0x80006984, idx::f_80006984))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x80006994;
    rt::f_800059A0(ctx);  // VMWriteBackAll
}

// GetVirtualBase.
void rt::f_800069A4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800069A4] && rt::fnEntry(ctx, 0x800069A4, idx::f_800069A4))
        return;
    ctx.gpr[3] = boot::kVirtualBase;
}
