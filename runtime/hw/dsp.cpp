// DSP mailboxes, DSP control and ARAM DMA.
#include "runtime/hw/dsp.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/watch.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/musyx.h"

namespace rt {
namespace {

// Control and status bits.
constexpr u16 kReset = 0x0001;
constexpr u16 kHalt = 0x0004;
constexpr u16 kAramInterrupt = 0x0020;
constexpr u16 kAramMask = 0x0040;
constexpr u16 kDspInterrupt = 0x0080;
constexpr u16 kDspMask = 0x0100;
constexpr u16 kAramBusy = 0x0200;
// The CPU clears these flags by writing 1 to them; see controlWrite.
constexpr u16 kInterrupts = kDspAiInterrupt | kAramInterrupt | kDspInterrupt;
// The interrupt flags and the busy bit keep their value across a write.
constexpr u16 kKept = kInterrupts | kAramBusy;
// Leaves out the reset bit, which acts once in controlWrite and is not stored.
constexpr u16 kWritable = u16(~(kKept | kReset));

constexpr u32 kReadyMail = 0x8071FEED;
constexpr u32 kBootedMail = 0xDCD10000;

// One entry for each even offset from 0x00 to 0x3E. dspRead answers the mailboxes from the
// variables below instead.
u16 s_dsp[32];
u32 s_mailToDsp = 0;
u8 s_mailToDspFull = 0;
u32 s_mailOut = 0;
u8 s_mailOutValid = 0;
// Mails waiting behind s_mailOut, the one the CPU sees. dspPostMail queues only while that place
// is taken.
std::deque<u32> s_mailsFromDsp;
DspState s_dspState = DspState::Halted;
// Entry 15 holds the word that named the parameter until its value arrives.
u32 s_bootParams[16];
// -1 when a naming word is expected, otherwise the next mail is a value.
s32 s_bootParamIdx = -1;
u8 s_aram[kAramSize];
u64 s_aramDoneTb = 0;

bool dspLog()
{
    static const bool s_on = envFlag("QX_DSP_LOG");
    return s_on;
}

bool aramLog()
{
    static const bool s_on = envFlag("QX_ARAM_LOG");
    return s_on;
}

// Plain storage without side effects: offset 0x0A is entry 5, and the mask keeps the index inside
// the array.
u16& reg(u32 offset) { return s_dsp[(offset >> 1) & 31]; }
u16& control() { return reg(0x0A); }

void updateCause()
{
    const u16 c = control();
    // A flag whose mask bit is off stays pending and raises the line once the mask is set, so this
    // has to run after each change to either.
    const bool on = ((c & kDspAiInterrupt) && (c & kDspAiMask)) || ((c & kAramInterrupt) && (c & kAramMask)) ||
                    ((c & kDspInterrupt) && (c & kDspMask));
    piSetIrq(kPiDsp, on);
}

void aramComplete()
{
    // Zero means no transfer is pending, which keeps a later poll in dspRead from completing it
    // again.
    s_aramDoneTb = 0;
    control() = u16((control() & ~kAramBusy) | kAramInterrupt);
    updateCause();
}

// The boot ROM takes the sound program's load parameters as pairs of mails:
// a word naming the parameter, then its value.
void bootHandshake(u32 mail)
{
    if (s_bootParamIdx >= 0) {
        // Reset before the switch, so the value of an unknown parameter is used up too and the
        // pairs stay in step.
        s_bootParamIdx = -1;
        switch (s_bootParams[15]) {
        case 0x80F3A001: s_bootParams[0] = mail; break;
        case 0x80F3A002: s_bootParams[2] = mail; break;
        case 0x80F3B002: s_bootParams[3] = mail; break;
        case 0x80F3C002: s_bootParams[1] = mail; break;
        // The start address ends the handshake, whichever parameters came before it; from then on
        // mails go to the sound program.
        case 0x80F3D001:
            s_bootParams[4] = mail;
            s_dspState = DspState::Running;
            logf("dsp", "ucode boot: iram mmem=%08X len=%X dsp=%04X, start %04X", s_bootParams[0], s_bootParams[2],
                 s_bootParams[1], mail);
            dspPostMail(kBootedMail, true);
            break;
        default: break;
        }
        return;
    }
    if ((mail >> 16) != 0x80F3)
        return;
    const u32 low = mail & 0xFFFF;
    s_bootParams[15] = mail;
    // Only the sign is tested here, and the result cannot be negative. For 0xA001 it is 1 + 8 = 9.
    s_bootParamIdx = s32((low & 0xF) + ((low >> 10) & 0xC));
}

void mailFromCpu(u32 mail)
{
    switch (s_dspState) {
    case DspState::BootRom: bootHandshake(mail); break;
    case DspState::Running: {
        u32 reply = 0;
        // Two sound programs are emulated, and the active one decides whether the mail gets a
        // reply.
        const bool answer = axDspActive() ? axDspMail(mail, reply) : musyxDspMail(mail, reply);
        if (answer)
            dspPostMail(reply, true);
        break;
    }
    case DspState::Halted: break;
    }
}

void controlWrite(u16 value)
{
    const u16 old = control();
    // With old = 0x0060 (ARAM flag and mask), writing 0x0060 gives 0x0040: the flag is cleared and
    // the mask stays. Writing 0x0040 leaves the flag pending.
    control() = u16(((old & kKept) | (value & kWritable)) & ~(value & kInterrupts));
    if (value & kDspAiInterrupt)
        aiTraceEvent('A', 0);
    if (value & kDspInterrupt)
        aiTraceEvent('D', 0);
    // Drops the mails and a half-sent boot parameter, but leaves an ARAM transfer in progress
    // alone.
    if (value & kReset) {
        s_dspState = DspState::Halted;
        s_mailsFromDsp.clear();
        s_mailOutValid = 0;
        s_mailToDspFull = 0;
        s_bootParamIdx = -1;
    }
    // Comes after the reset block, so a single write that resets and releases halt also starts the
    // boot ROM. A running program that is halted and released keeps its state. The ready mail
    // raises no interrupt, so the guest has to poll for it.
    if ((old & kHalt) && !(control() & kHalt) && s_dspState == DspState::Halted) {
        s_dspState = DspState::BootRom;
        dspPostMail(kReadyMail, false);
    }
    if ((value & 0x0002) && dspLog())
        logf("dsp", "CPU interrupts DSP");
    updateCause();
}

void aramDma()
{
    // The mask keeps addresses below 64 MiB and aligned to 32 bytes.
    const u32 mainAddr = (u32(reg(0x20)) << 16 | reg(0x22)) & 0x03FFFFE0;
    const u32 aramAddr = (u32(reg(0x24)) << 16 | reg(0x26)) & 0x03FFFFE0;
    // The mask also drops the direction bit: registers 0x8001 and 0x0020 mean 0x10020 bytes from
    // ARAM to main memory.
    const u32 length = ((u32(reg(0x28)) << 16) & 0x03FFFFFF) | (reg(0x2A) & 0xFFE0);
    const bool toMain = reg(0x28) & 0x8000;
    u8* mainMem = physPtr(mainAddr, length);
    if (!mainMem)
        fatal("ARAM DMA with bad main memory address %08X len %X", mainAddr, length);
    // Splits the copy where the ARAM address wraps: 0x100 bytes starting 0x40 before the end go as
    // 0x40, then 0xC0 from address 0. The mask relies on kAramSize being a power of two.
    for (u32 done = 0; done < length;) {
        const u32 at = (aramAddr + done) & (kAramSize - 1);
        const u32 run = std::min(length - done, kAramSize - at);
        if (toMain)
            std::memcpy(mainMem + done, s_aram + at, run);
        else
            std::memcpy(s_aram + at, mainMem + done, run);
        done += run;
    }
    if (toMain)
        watchHost(mainAddr, length, "ARAM DMA");
    if (aramLog())
        logf("aram", "%s mram %08X aram %08X len %X", toMain ? "A->M" : "M->A", mainAddr, aramAddr, length);
    // The bytes have already moved; only the completion the guest sees is delayed.
    control() |= kAramBusy;
    // The DMA moves 2^31 bytes a second, plus a fixed start-up.
    s_aramDoneTb = tbNow() + ((u64(length) * kTicksPerSecond) >> 31) + 50;
    // Slot 4 is also the one dspRead cancels when a poll gets there first.
    schedule(4, s_aramDoneTb);
}

}  // namespace

u16 dspRead(u32 offset)
{
    switch (offset & 0x3E) {
    case 0x00: return u16(s_mailToDspFull << 15 | ((s_mailToDsp >> 16) & 0x7FFF));
    case 0x02: return u16(s_mailToDsp);
    // The valid flag takes the place of the mail's top bit: 0x8071FEED reads as 0x8071 while it
    // waits and as 0x0071 once taken.
    case 0x04: return u16(s_mailOutValid << 15 | ((s_mailOut >> 16) & 0x7FFF));
    case 0x06: {
        // Reading the low half takes the mail and moves the next one up, so the high half has to
        // be read first. The value is saved before that happens.
        const u16 low = u16(s_mailOut);
        if (s_mailOutValid) {
            s_mailOutValid = 0;
            if (!s_mailsFromDsp.empty()) {
                s_mailOut = s_mailsFromDsp.front();
                s_mailsFromDsp.pop_front();
                s_mailOutValid = 1;
            }
        }
        return low;
    }
    case 0x0A:
        // A guest polling the busy bit sees the completion on time even when
        // the timer thread is late.
        if (s_aramDoneTb && tbNow() >= s_aramDoneTb) {
            // Cancelled first, so the timer does not raise a second interrupt for the same
            // transfer.
            unschedule(4);
            aramComplete();
        }
        return control();
    case 0x16: return u16(reg(0x16) | 1);
    case 0x3A: return aiDmaBlocksLeft();
    default: return reg(offset);
    }
}

void dspWrite(u32 offset, u16 value)
{
    offset &= 0x3E;
    if (offset == 0x0A) {
        controlWrite(value);
        return;
    }
    // Stored before the switch, because aramDma reads its parameters back from these registers.
    reg(offset) = value;
    switch (offset) {
    case 0x00: s_mailToDsp = (s_mailToDsp & 0xFFFF) | u32(value) << 16; break;
    // Writing the low half sends the mail, so the high half must already be in place.
    case 0x02: {
        s_mailToDsp = (s_mailToDsp & 0xFFFF0000) | value;
        s_mailToDspFull = 0;  // the emulated DSP takes every mail at once
        if (dspLog())
            logf("dsp", "CPU->DSP mail %08X (state %d)", s_mailToDsp, int(s_dspState));
        mailFromCpu(s_mailToDsp);
        break;
    }
    // The low half of the length starts the transfer; addresses, direction and high half must be
    // set before it.
    case 0x2A: aramDma(); break;
    case 0x36: aiDmaControlWritten(value); break;
    default: break;
    }
}

void onAram() { aramComplete(); }

void dspPostMail(u32 mail, bool raise)
{
    if (s_mailOutValid) {
        s_mailsFromDsp.push_back(mail);
    } else {
        s_mailOut = mail;
        s_mailOutValid = 1;
    }
    // Raised when the mail is posted, even if it only joins the queue; moving up to the mailbox
    // later raises nothing more.
    if (raise) {
        control() |= kDspInterrupt;
        updateCause();
    }
}

DspState dspState() { return s_dspState; }
u8* aramBase() { return s_aram; }
u64 aramDoneTb() { return s_aramDoneTb; }

void dspSaveState(state::Writer& w)
{
    // dspLoadState reads these fields in exactly this order, with the count ahead of the queued
    // mails.
    w.put(s_dsp, sizeof s_dsp);
    w.value(s_mailToDsp);
    w.value(s_mailToDspFull);
    w.value(u64(s_mailsFromDsp.size()));
    for (const u32 mail : s_mailsFromDsp)
        w.value(mail);
    w.value(s_mailOut);
    w.value(s_mailOutValid);
    w.value(u32(s_dspState));
    w.put(s_bootParams, sizeof s_bootParams);
    w.value(s_bootParamIdx);
}

void dspLoadState(state::Reader& r)
{
    r.get(s_dsp, sizeof s_dsp);
    r.value(s_mailToDsp);
    r.value(s_mailToDspFull);
    u64 count = 0;
    if (!r.value(count)) {
        s_mailsFromDsp.clear();
    } else if (count > r.remaining() / sizeof(u32)) {
        r.ok = false;  // the queue stays as it is
    } else {
        s_mailsFromDsp.clear();
        for (u64 i = 0; i < count; ++i) {
            u32 mail = 0;
            r.value(mail);
            s_mailsFromDsp.push_back(mail);
        }
    }
    r.value(s_mailOut);
    r.value(s_mailOutValid);
    u32 dspState = 0;
    r.value(dspState);
    s_dspState = DspState(dspState);
    r.get(s_bootParams, sizeof s_bootParams);
    r.value(s_bootParamIdx);
}

// Kept apart from dspSaveState because its place in the chunk comes later, after the audio DMA.
void aramSaveDmaDue(state::Writer& w) { w.value(s_aramDoneTb); }

void aramLoadDmaDue(state::Reader& r)
{
    r.value(s_aramDoneTb);
    s_aramDoneTb = r.shiftTick(s_aramDoneTb);
}

void aramSaveState(state::Writer& w)
{
    // The size goes first, so that the loader can refuse a mismatch before touching ARAM.
    w.value(u64(kAramSize));
    w.put(s_aram, sizeof s_aram);
}

// A size other than this build's ARAM keeps ARAM as it is; missing bytes
// leave it zero, like every field not read.
void aramLoadState(state::Reader& r)
{
    u64 size = 0;
    if (r.value(size) && size != kAramSize) {
        r.ok = false;
        return;
    }
    r.get(s_aram, sizeof s_aram);
}
// Unlike dspRead this takes no mail and completes no transfer.
u16 dspRegister(u32 offset) { return reg(offset); }

std::string dspStats() { return axDspActive() ? axDspStats() : musyxDspStats(); }

void dspRaiseAiInterrupt()
{
    control() |= kDspAiInterrupt;
    updateCause();
}

}  // namespace rt
