// The register decoder, the processor interface and the memory interface.
#include "runtime/hw/hw.h"

#include <unordered_set>

#include "runtime/events.h"
#include "runtime/exceptions.h"
#include "runtime/io.h"
#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/vi.h"

namespace rt {
namespace {

// Routes the guest's register accesses to the devices and joins their interrupts into one line.
// hwInit installs hwRead and hwWrite as the io bus; both decode the address, then take a 16-bit or
// a 32-bit path, splitting or merging where the access size differs from the register's. Devices
// report through piSetIrq and the guest acknowledges or masks through piWrite; both end in
// updateLine. Loading a state fills cause and mask directly, so piUpdateLine has to follow it.
enum class Dev { Cp, Pe, Vi, Pi, Mi, Dsp, Di, Si, Exi, Ai, Efb, Unmapped };

struct Decoded {
    Dev dev;
    const char* name;
    u32 offset;
};

u32 s_intsr = 0;
u32 s_intmr = 0;
u16 s_mi[128];
bool s_logIo = false;
u8 s_seenIo[0x10000 / 2 * 2 / 8];  // one mark per 16-bit register and direction
std::unordered_set<u32> s_seen;

// Bits 12 to 15 pick the device, and the mask on the offset makes its registers repeat through the
// block. Block 6 is shared by four devices: 0xCC006814 has low 0x6814, which is below 0x6C00, so
// it is EXI at offset 0x14.
Decoded decode(u32 a)
{
    if (a < 0xCC000000u)
        return {Dev::Efb, "EFB", 0};
    const u32 low = a & 0xFFFF;
    switch ((a >> 12) & 0xF) {
    case 0: return {Dev::Cp, "CP", a & 0x7F};
    case 1: return {Dev::Pe, "PE", a & 0x1F};
    case 2: return {Dev::Vi, "VI", a & 0x7F};
    case 3: return {Dev::Pi, "PI", a & 0xFFF};
    case 4: return {Dev::Mi, "MI", a & 0xFF};
    case 5: return {Dev::Dsp, "DSP", a & 0xFFF};  // the DSP matches its offsets itself
    case 6:
        if (low < 0x6400)
            return {Dev::Di, "DI", a & 0x3F};
        if (low < 0x6800)
            return {Dev::Si, "SI", a & 0xFF};
        if (low < 0x6C00)
            return {Dev::Exi, "EXI", a & 0x3FF};
        return {Dev::Ai, "AI", a & 0xF};
    default: return {Dev::Unmapped, "unmapped", 0};
    }
}

void updateLine()
{
    if (s_intsr & s_intmr) {
        g_irqLine |= 1;
        // Raised together with the line, but not taken back here when the line falls.
        g_irqPending = 1;
    } else {
        g_irqLine &= ~1u;
    }
}

u16 read16(Dev dev, u32 off)
{
    switch (dev) {
    case Dev::Cp: return cpRead(off & ~1u);
    case Dev::Pe: return peRead(off & ~1u);
    case Dev::Vi: return viRead(off & ~1u);
    case Dev::Mi: return s_mi[(off >> 1) & 0x7F];
    case Dev::Dsp: return dspRead(off & ~1u);
    default: return 0;
    }
}

void write16(Dev dev, u32 off, u16 v)
{
    switch (dev) {
    case Dev::Cp: cpWrite(off & ~1u, v); break;
    case Dev::Pe: peWrite(off & ~1u, v); break;
    case Dev::Vi: viWrite(off & ~1u, v); break;
    case Dev::Mi: s_mi[(off >> 1) & 0x7F] = v; break;
    case Dev::Dsp: dspWrite(off & ~1u, v); break;
    default: break;
    }
}

u32 piRead(u32 off)
{
    switch (off & 0xFFC) {
    case 0x00: return s_intsr | 0x00010000u;  // the reset switch reads as released
    case 0x04: return s_intmr;
    case 0x0C:
    case 0x10:
    case 0x14: return gxPiRead(off & 0xFFC);
    case 0x2C: return 0x246500B1;
    default: return 0;
    }
}

void piWrite(u32 off, u32 v)
{
    switch (off & 0xFFC) {
    case 0x00:
        // Writing 1 clears, and only in bits 0 and 1: with cause 0x0103, a write of 0xFFFFFFFF
        // leaves 0x0100. The other bits stay until piSetIrq drops them.
        s_intsr &= ~(v & 3);
        updateLine();
        break;
    case 0x04:
        s_intmr = v;
        updateLine();
        break;
    case 0x0C:
    case 0x10:
    case 0x14:
    case 0x18: gxPiWrite(off & 0xFFC, v); break;
    case 0x24: logf("pi", "reset code write %08X (the game asked for a reset)", v); break;
    default: break;
    }
}

u32 read32(Dev dev, u32 off)
{
    switch (dev) {
    case Dev::Pi: return piRead(off);
    case Dev::Di: return diRead(off & ~3u);
    case Dev::Si: return siRead(off & ~3u);
    // The decoder lets EXI offsets run to 0x3FF, but the last word passed on is 0x38; beyond it
    // reads give 0 and write32 drops the value.
    case Dev::Exi: return (off & ~3u) >= 0x3C ? 0 : exiRead(off & ~3u);
    case Dev::Ai: return aiRead(off & ~3u);
    default: return 0;
    }
}

void write32(Dev dev, u32 off, u32 v)
{
    switch (dev) {
    case Dev::Pi: piWrite(off, v); break;
    case Dev::Di: diWrite(off & ~3u, v); break;
    case Dev::Si: siWrite(off & ~3u, v); break;
    case Dev::Exi:
        if ((off & ~3u) < 0x3C)
            exiWrite(off & ~3u, v);
        break;
    case Dev::Ai: aiWrite(off & ~3u, v); break;
    default: break;
    }
}

bool is16(Dev dev) { return dev == Dev::Cp || dev == Dev::Pe || dev == Dev::Vi || dev == Dev::Mi || dev == Dev::Dsp; }

void noteAccess(const char* name, bool write, u32 a, u32 value)
{
    if (s_logIo) {
        logf("io", "%s %s %08X = %08X", name, write ? "W" : "R", a, value);
        return;
    }
    bool first;
    if (a >= 0xCC000000u && a < 0xCC010000u) {
        // Two marks per halfword, read then write: a write to 0xCC002002 gives 0x1001 * 2 + 1 =
        // 0x2003, which is bit 3 of byte 0x400. Addresses outside these 64 KB go to the s_seen set
        // instead.
        const u32 bit = ((a & 0xFFFF) >> 1) * 2 + (write ? 1 : 0);
        first = !(s_seenIo[bit >> 3] & (1u << (bit & 7)));
        s_seenIo[bit >> 3] |= u8(1u << (bit & 7));
    } else {
        first = s_seen.insert((a & ~1u) | (write ? 1 : 0)).second;
    }
    if (first)
        logf("io", "first %s of %s reg %08X (%08X)", write ? "write" : "read", name, a, value);
}

}  // namespace

u32 hwRead(u32 a, int size)
{
    const Decoded d = decode(a);
    u32 v = 0;
    if (d.dev == Dev::Efb || d.dev == Dev::Unmapped) {
        v = 0;
    } else if (is16(d.dev)) {
        if (size == 4)
            v = u32(read16(d.dev, d.offset)) << 16 | read16(d.dev, decode(a + 2).offset);
        else if (size == 2)
            v = read16(d.dev, d.offset);
        else
            v = (a & 1) ? read16(d.dev, d.offset & ~1u) & 0xFF : read16(d.dev, d.offset & ~1u) >> 8;
    } else {
        // Even a byte read fetches the whole word from the device; its big-endian part is cut out
        // afterwards. From 0x11223344, a byte at a & 3 = 1 is shifted down by 16 and gives 0x22.
        const u32 word = read32(d.dev, d.offset);
        if (size == 4)
            v = word;
        else if (size == 2)
            v = (a & 2) ? word & 0xFFFF : word >> 16;
        else
            v = (word >> (24 - 8 * (a & 3))) & 0xFF;
    }
    noteAccess(d.name, false, a, v);
    return v;
}

void hwWrite(u32 a, u32 v, int size)
{
    // Tested before decode, which would report this window as unmapped and lose the bytes. These
    // writes also bypass noteAccess, so the io log doesn't show them.
    if (a >= 0xCC008000u && a < 0xCC008008u) {
        gxFifoWrite(v, size);
        return;
    }
    const Decoded d = decode(a);
    if (d.dev == Dev::Efb || d.dev == Dev::Unmapped) {
        // dropped
    } else if (is16(d.dev)) {
        if (size == 4) {
            write16(d.dev, d.offset, u16(v >> 16));
            write16(d.dev, decode(a + 2).offset, u16(v));
        } else if (size == 2) {
            write16(d.dev, d.offset, u16(v));
        } else {
            // A byte write costs the device a read and a full 16-bit write. The even address holds
            // the high byte.
            const u32 reg = d.offset & ~1u;
            const u16 old = read16(d.dev, reg);
            write16(d.dev, reg, (a & 1) ? u16((old & 0xFF00) | (v & 0xFF)) : u16((old & 0x00FF) | (v & 0xFF) << 8));
        }
    } else if (size == 4) {
        write32(d.dev, d.offset, v);
    } else if (d.dev == Dev::Di) {
        // Narrow DI writes skip the read and merge below; diWriteNarrow gets the unaligned offset
        // and the size and places the bytes itself.
        diWriteNarrow(d.offset, v, size);
    } else {
        const u32 old = read32(d.dev, d.offset & ~3u);
        u32 merged;
        if (size == 2)
            merged = (a & 2) ? (old & 0xFFFF0000u) | (v & 0xFFFF) : (old & 0x0000FFFFu) | (v & 0xFFFF) << 16;
        else {
            const u32 shift = 24 - 8 * (a & 3);
            merged = (old & ~(0xFFu << shift)) | (v & 0xFF) << shift;
        }
        write32(d.dev, d.offset & ~3u, merged);
    }
    noteAccess(d.name, true, a, v);
}

// Bits act as levels: a device that turns one on must also turn it off, since the guest can clear
// only bits 0 and 1 itself.
void piSetIrq(u32 bits, bool on)
{
    if (on)
        s_intsr |= bits;
    else
        s_intsr &= ~bits;
    updateLine();
}

bool piPending() { return (s_intsr & s_intmr) != 0; }
void piUpdateLine() { updateLine(); }

void piSaveState(state::Writer& w)
{
    w.value(s_intsr);
    w.value(s_intmr);
}

void piLoadState(state::Reader& r)
{
    r.value(s_intsr);
    r.value(s_intmr);
}

void miSaveState(state::Writer& w) { w.put(s_mi, sizeof s_mi); }
void miLoadState(state::Reader& r) { r.get(s_mi, sizeof s_mi); }
u32 piCause() { return s_intsr; }
u32 piMask() { return s_intmr; }

void hwInit()
{
    s_logIo = envFlag("QX_IO_LOG");
    setIoBus(hwRead, hwWrite);
    setPiPendingQuery(piPending);
    gxInit();
    sramInit();
    // The variable's mere presence, even with an empty value, leaves the card out.
    if (!std::getenv("QX_NO_CARD"))
        cardAttachSlotA();
    diSetCoverClosed();
    siResetPorts();
    g_eventHandlers[0] = viOnRetrace;
    g_eventHandlers[2] = onDi;
    g_eventHandlers[3] = onAi;
    g_eventHandlers[4] = onAram;
    g_eventHandlers[6] = siPollAll;
    g_eventHandlers[9] = onAiCount;
    g_eventHandlers[10] = onDiCover;
    // Comes last so that the handler in slot 0 is installed before the retrace starts.
    viStartRetrace();
}

}  // namespace rt
