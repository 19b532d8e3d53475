// The non-faulting guest access of cheat codes and the changed-code watch.
#include "runtime/game/guest_peek_poke.h"

#include "runtime/mem.h"
#include "runtime/mmu.h"

namespace rt {
namespace {

bool inMem1(u32 addr)
{
    return (addr >= 0x80000000u && addr < 0x80000000u + kMem1Size) ||
           (addr >= 0xC0000000u && addr < 0xC0000000u + kMem1Size);
}

// A page already in the tables answers at once; any other one only when the
// guest's page table translates it, which never faults and fills nothing.
u8* windowByte(u32 addr, bool write)
{
    const u32 index = (addr - kVmBase) >> 12;
    if (u8* page = write ? g_vmWrite[index] : g_vmRead[index])
        return page + (addr & 0xFFF);
    return vmPeek(addr, write);
}

}  // namespace

u8* peekHost(u32 addr, bool write)
{
    if (!g_base)
        return nullptr;
    if (inMem1(addr))
        return g_base + addr;
    if (addr - kVmBase < kVmSize)
        return windowByte(addr, write);
    return nullptr;
}

u32 peek8(u32 addr)
{
    const u8* p = peekHost(addr, false);
    return p ? *p : 0;
}

u32 peek16(u32 addr) { return peek8(addr) << 8 | peek8(addr + 1); }

u32 peek32(u32 addr) { return peek16(addr) << 16 | peek16(addr + 2); }

bool poke8(u32 addr, u8 value)
{
    u8* p = peekHost(addr, true);
    if (!p || *p == value)
        return false;
    *p = value;
    return true;
}

}  // namespace rt
