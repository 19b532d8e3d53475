// Page tables of the virtual-memory window and the page-crossing accesses.
#include "runtime/vm.h"

#include <cstring>

#include "runtime/mmu.h"

namespace rt {

u8* g_vmRead[kVmPages];
u8* g_vmWrite[kVmPages];

namespace {

VmMissFn s_miss = vmPageIn;

u8* page(u32 addr, bool isWrite)
{
    const u32 index = (addr - kVmBase) >> 12;
    u8* p = isWrite ? g_vmWrite[index] : g_vmRead[index];
    return p ? p : vmMiss(addr, isWrite);
}

}  // namespace

void setVmMissHandler(VmMissFn fn) { s_miss = fn ? fn : vmPageIn; }

void vmClearPages()
{
    std::memset(g_vmRead, 0, sizeof g_vmRead);
    std::memset(g_vmWrite, 0, sizeof g_vmWrite);
}

u8* vmMiss(u32 addr, bool isWrite) { return s_miss(addr, isWrite); }

// A value that crosses the end of a window page: byte by byte, each byte
// through its own page (the next page may lie outside the window).
u32 rdSplit(u32 addr, int size)
{
    u32 v = 0;
    for (int i = 0; i < size; ++i) {
        const u32 a = addr + u32(i);
        const u32 byte = access::isDirect(a) || access::isIo(a) ? access::load<1>(a) : page(a, false)[a & 0xFFF];
        v = v << 8 | byte;
    }
    return v;
}

void wrSplit(u32 addr, u32 value, int size)
{
    for (int i = 0; i < size; ++i) {
        const u32 a = addr + u32(i);
        const u8 byte = u8(value >> (8 * (size - 1 - i)));
        if (access::isIo(a))
            ioWrite(a, byte, 1);
        else if (access::isDirect(a))
            g_base[a] = byte;
        else
            page(a, true)[a & 0xFFF] = byte;
    }
}

}  // namespace rt
