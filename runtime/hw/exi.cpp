// EXI channel registers and transfers, the SRAM and the real-time clock.
#include "runtime/hw/exi.h"

#include <cstring>
#include <ctime>

#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/hw/card.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// Transfers on the three channels finish inside the register write that starts them: a control
// write with bit 0 set finds the device from the channel's select bits, moves the data, clears the
// start bit and raises the done flag. Device 1 on channel 0 is the clock and SRAM stream, and
// device 0 on channels 0 and 1 is a memory card, reached through the card functions. Changes of
// the select bits, seen by writeCsr, mark where a conversation begins and ends, so a device must
// be selected before its transfers. One interrupt line serves all three channels.
enum Reg : u32 { kCsr, kDmaAddr, kDmaLen, kControl, kData };

// Control and status bits.
constexpr u32 kExiMask = 1u << 0, kExiIrq = 1u << 1, kDoneMask = 1u << 2, kDoneIrq = 1u << 3;
constexpr u32 kExtMask = 1u << 10, kExtIrq = 1u << 11, kPresent = 1u << 12;
// The flags that the guest clears by writing a 1. kPresent is not among them because exiRead works
// it out afresh.
constexpr u32 kAckBits = kExiIrq | kDoneIrq | kExtIrq;
constexpr u32 kSelect0 = 1u << 7, kSelect1 = 1u << 8;

constexpr u32 kClockAddr = 0x20000000, kSramAddr = 0x20000100;
// The Unix time of 1 January 2000, 00:00 UTC, from which the guest's clock counts.
constexpr s64 kSecondsTo2000 = 946'684'800;

// The clock and SRAM chip: an address word, then a stream of bytes. Saved
// as it lies in memory (12 bytes).
struct IplDevice {
    // Set once the address word has arrived. Until then an immediate write is taken as that
    // address and not as data.
    u8 active;
    u8 pad[3];
    u32 address;
    u32 position;
};

u32 s_exi[3][5];
u8 s_sram[64];
IplDevice s_ipl;

void updateCause()
{
    bool on = false;
    for (const auto& ch : s_exi) {
        const u32 c = ch[kCsr];
        on |= (c & (kDoneMask | kDoneIrq)) == (kDoneMask | kDoneIrq) || (c & (kExiMask | kExiIrq)) == (kExiMask | kExiIrq) ||
              (c & (kExtMask | kExtIrq)) == (kExtMask | kExtIrq);
    }
    piSetIrq(kPiExi, on);
}

// The device chosen by bits 7-9, or -1 when none is.
int selectedDevice(u32 csr)
{
    // When several select bits are set, the lowest device wins.
    for (int d = 0; d < 3; ++d)
        if (csr & (kSelect0 << d))
            return d;
    return -1;
}

// Each call gives the next byte of the stream that began at the address word. The mask ignores the
// top bit and the low byte of the address, so A0000100 reaches the SRAM just as 20000100 does.
// Clock bytes come highest first and repeat every 4 bytes; SRAM bytes wrap at 64.
u8 iplRead()
{
    const u32 k = s_ipl.position++;
    switch (s_ipl.address & 0x7FFFFF00u) {
    case kClockAddr: {
        const u32 seconds = u32(s64(std::time(nullptr)) - kSecondsTo2000);
        return u8(seconds >> (24 - 8 * (k & 3)));
    }
    case kSramAddr: return s_sram[k & 0x3F];
    default: return 0;
    }
}

// A write to an address other than the SRAM's, the clock's included, moves the position on but
// stores nothing.
void iplWrite(u8 byte)
{
    const u32 k = s_ipl.position++;
    if ((s_ipl.address & 0x7FFFFF00u) == kSramAddr)
        s_sram[k & 0x3F] = byte;
}

void iplTransfer(u32* regs, bool dma, u32 direction, u32 n)
{
    if (dma) {
        u8* p = physPtr(regs[kDmaAddr], regs[kDmaLen]);
        // A range outside memory moves nothing, yet exiWrite still reports the transfer as done.
        if (!p)
            return;
        for (u32 i = 0; i < regs[kDmaLen]; ++i) {
            if (direction == 0)
                p[i] = iplRead();
            else
                iplWrite(p[i]);
        }
        return;
    }
    if (direction == 1) {
        if (!s_ipl.active) {
            // The first immediate write after a select supplies the whole 32-bit address, whatever
            // n says, and restarts the stream at position 0.
            s_ipl = {1, {0, 0, 0}, regs[kData], 0};
            return;
        }
        // Immediate data is aligned to the top of the register: with n = 2, 12345678 sends 12 and
        // then 34. Reads below fill it the same way, so one byte AB reads as AB000000.
        for (u32 i = 0; i < n; ++i)
            iplWrite(u8(regs[kData] >> (24 - 8 * i)));
        return;
    }
    u32 value = 0;
    for (u32 i = 0; i < n; ++i)
        value |= u32(iplRead()) << (24 - 8 * i);
    regs[kData] = value;
}

// An immediate exchange always passes both buffers. Direction 0 sends zeros and keeps the reply,
// direction 1 sends data and drops the reply, and direction 2 does both.
void cardTransfer(int slot, u32* regs, bool dma, u32 direction, u32 n)
{
    if (dma) {
        u8* p = physPtr(regs[kDmaAddr], regs[kDmaLen]);
        if (!p)
            return;
        if (direction == 0)
            cardExchange(slot, nullptr, p, regs[kDmaLen]);
        else
            cardExchange(slot, p, nullptr, regs[kDmaLen]);
        return;
    }
    u8 send[4] = {};
    if (direction != 0)
        for (u32 i = 0; i < n; ++i)
            send[i] = u8(regs[kData] >> (24 - 8 * i));
    u8 reply[4] = {};
    cardExchange(slot, send, reply, n);
    if (direction != 1)
        regs[kData] = u32(reply[0]) << 24 | u32(reply[1]) << 16 | u32(reply[2]) << 8 | reply[3];
}

// Decodes the control word: bit 1 is DMA, bits 2-3 the direction and bits 4-5 the byte count less
// one. For example, 0x35 starts an immediate write of 4 bytes.
void transfer(int channel)
{
    u32* regs = s_exi[channel];
    const u32 control = regs[kControl];
    const bool dma = control & 2;
    const u32 direction = (control >> 2) & 3;
    const u32 n = ((control >> 4) & 3) + 1;
    const int device = selectedDevice(regs[kCsr]);
    const bool readsImmediate = !dma && direction != 1;
    if (device < 0) {
        if (readsImmediate)
            regs[kData] = 0;
        return;
    }
    if (channel == 0 && device == 1)
        return iplTransfer(regs, dma, direction, n);
    if (channel < 2 && device == 0 && cardPresent(channel))
        return cardTransfer(channel, regs, dma, direction, n);
    if (readsImmediate)
        regs[kData] = 0xFFFFFFFF;  // nothing on the line answers
}

void writeCsr(int channel, u32 value)
{
    const u32 old = s_exi[channel][kCsr];
    // A flag survives only if it was set and the write has a 0 there; the remaining bits come from
    // the write. With the done flag 0x08 set, writing 0x0C clears it and leaves its enable bit,
    // 0x04.
    s_exi[channel][kCsr] = (old & kAckBits & ~value) | (value & ~kAckBits);
    const u32 now = s_exi[channel][kCsr];
    if (channel == 0 && !(old & kSelect1) && (now & kSelect1))
        s_ipl.active = 0;  // a new address word comes first
    if (channel < 2) {
        // Only a change of the select bit counts, so rewriting the register with the bit still set
        // does not break off a card command.
        if (!(old & kSelect0) && (now & kSelect0))
            cardSelect(channel);
        else if ((old & kSelect0) && !(now & kSelect0) && cardPresent(channel))
            cardDeselect(channel);
    }
}

}  // namespace

u32 exiRead(u32 offset)
{
    // Each channel takes 0x14 bytes: offset 0x34 is channel 2, register 3, its control register.
    const u32 channel = offset / 0x14, reg = (offset % 0x14) / 4;
    if (channel > 2)
        return 0;
    const u32 value = s_exi[channel][reg];
    if (reg != kCsr)
        return value;
    const bool present = channel < 2 && cardPresent(int(channel));
    return (value & ~kPresent) | (present ? kPresent : 0);
}

void exiWrite(u32 offset, u32 value)
{
    const u32 channel = offset / 0x14, reg = (offset % 0x14) / 4;
    if (channel > 2)
        return;
    u32* regs = s_exi[channel];
    switch (reg) {
    case kCsr: writeCsr(int(channel), value); break;
    case kDmaAddr:
    // Both registers keep only multiples of 32 bytes.
    case kDmaLen: regs[reg] = value & 0x03FFFFE0u; break;
    case kControl:
        regs[kControl] = value;
        if (value & 1) {
            transfer(int(channel));
            // The transfer has already ended, so the guest never reads back a set start bit. The
            // done flag is raised even if no device answered.
            regs[kControl] &= ~1u;
            regs[kCsr] |= kDoneIrq;
        }
        break;
    default: regs[reg] = value; break;
    }
    updateCause();
}

void sramInit()
{
    std::memset(s_sram, 0, sizeof s_sram);
    s_sram[1] = 0x2C;  // checksum 0x002C and its inverse 0xFFD0 over these contents
    s_sram[2] = 0xFF;
    s_sram[3] = 0xD0;
    s_sram[0x13] = 0x2C;
    s_sram[0x3A] = 0xFF;  // flash-id checksums of slots A and B
    s_sram[0x3B] = 0xFF;
}

u8* exiSram() { return s_sram; }

void exiSaveState(state::Writer& w)
{
    w.put(s_exi, sizeof s_exi);
    w.put(s_sram, sizeof s_sram);
    w.value(s_ipl);
}

void exiLoadState(state::Reader& r)
{
    r.get(s_exi, sizeof s_exi);
    r.get(s_sram, sizeof s_sram);
    r.value(s_ipl);
}

// Only sets the flag; the interrupt reaches the CPU if the guest has enabled it with kExiMask.
void exiCardInterrupt(int channel)
{
    s_exi[channel][kCsr] |= kExiIrq;
    updateCause();
}

}  // namespace rt
