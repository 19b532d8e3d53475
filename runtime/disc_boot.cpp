// The disc boot. Every address and size that comes from the disc is checked
// against main memory before anything is read to it: a disc image is outside
// input, and guest memory is written through host pointers here.
#include "runtime/disc_boot.h"

#include <cstring>

#include "runtime/interp.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt {
namespace {

constexpr u32 kHeaderSize = 0x440;
constexpr u32 kDolHeaderSize = 0x100;
constexpr u32 kDolSections = 18;

u32 be32(const u8* p) { return access::loadBE<4>(p); }

// The host pointer of [addr, addr + len) when it lies inside one view of MEM1.
u8* mainMemory(u32 addr, u32 len)
{
    for (const u32 view : {0x80000000u, 0xC0000000u})
        if (addr >= view && addr - view <= kMem1Size && len <= kMem1Size - (addr - view))
            return g_base + addr;
    return nullptr;
}

void lowWord(u32 addr, u32 value)
{
    if (g_watch)
        watchStore(addr, value, 4);
    access::storeBE<4>(g_base + addr, value);
}

}  // namespace

u32 bootDisc(const BootDisc& disc)
{
    u8 header[kHeaderSize];
    if (!disc.read(0, header, sizeof header))
        fatal("cannot read the disc header");
    if (std::memcmp(header, "GKVE", 4) != 0 || std::memcmp(header + 4, "Q9", 2) != 0)
        fatal("this is not Vantorr: The Quellbrook (USA): game ID %.6s", reinterpret_cast<const char*>(header));
    if (header[7] != 0)
        fatal("unsupported disc revision %u (rev 0 is supported)", header[7]);
    if (header[6] != disc.disc)
        fatal("this is disc %u of The Quellbrook: the game starts from disc 1", header[6] + 1u);

    if (disc.gameStarted)
        disc.gameStarted();
    const bool sameDisc = disc.identify(header);
    if (disc.codeCheck)
        disc.codeCheck(sameDisc);

    const u32 dolAt = be32(header + 0x420);
    u8 dol[kDolHeaderSize];
    if (!disc.read(dolAt, dol, sizeof dol))
        fatal("cannot read the DOL header");
    for (u32 i = 0; i < kDolSections; ++i) {
        const u32 offset = be32(dol + 4 * i);
        const u32 address = be32(dol + 0x48 + 4 * i);
        const u32 size = be32(dol + 0x90 + 4 * i);
        if (size == 0)
            continue;
        u8* to = mainMemory(address, size);
        if (!to)
            fatal("DOL section %u (%u bytes at %08X) lies outside main memory", i, size, address);
        if (!disc.read(u64(dolAt) + offset, to, size))
            fatal("cannot read DOL section %u", i);
    }

    // The file table and bi2 sit just below the 24 MiB mark, bi2 under the
    // table; a maximum size that pushes them out of main memory is refused.
    const u32 fstAt = be32(header + 0x424);
    const u32 fstSize = be32(header + 0x428);
    const u32 fstMax = be32(header + 0x42C);
    const u32 fstAddr = (kFstTop - fstMax) & ~31u;
    const u32 bi2Addr = (kFstTop - kBi2Size - fstMax) & ~31u;
    u8* fstTo = fstMax <= kFstTop - 0x80000000u - kBi2Size ? mainMemory(fstAddr, fstSize) : nullptr;
    if (!fstTo)
        fatal("the FST (%u bytes, at most %u) does not fit in main memory", fstSize, fstMax);
    if (!disc.read(fstAt, fstTo, fstSize))
        fatal("cannot read the FST");
    if (!disc.read(kHeaderSize, g_base + bi2Addr, kBi2Size))
        fatal("cannot read bi2");

    std::memcpy(g_base + 0x80000000u, header, 32);
    const struct {
        u32 addr;
        u32 value;
    } kLow[] = {
        {0x80000020, 0x0D15EA5E},  // normal boot
        {0x80000024, 1},
        {0x80000028, 0x01800000},  // memory size
        {0x8000002C, 3},           // console type
        {0x80000030, 0},           // arena low
        {0x80000034, bi2Addr},     // arena high
        {0x80000038, fstAddr},
        {0x8000003C, fstMax},
        {0x800000CC, 0},           // video mode
        {0x800000D0, 0x01000000},  // ARAM size
        {0x800000EC, 0x81800000},
        {0x800000F0, 0x01800000},  // simulated memory size
        {0x800000F4, bi2Addr},
        {0x800000F8, 162000000},   // bus clock
        {0x800000FC, 486000000},   // processor clock
    };
    for (const auto& w : kLow)
        lowWord(w.addr, w.value);

    setGuestCodeLoaded(true);
    const u32 entry = be32(dol + 0xE0);
    logf("boot", "DOL entry %08X, FST at %08X, arena high %08X", entry, fstAddr, bi2Addr);
    return entry;
}

}  // namespace rt
