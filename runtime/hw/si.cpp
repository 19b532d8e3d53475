// Serial interface registers, the controller poll and single commands.
#include "runtime/hw/si.h"

#include <algorithm>

#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// Emulates the serial interface as an array of 64 register words fed from pad records. Input code
// fills the records through padState; siPollAll copies the enabled ports into their input words,
// while a control write with the start bit runs one command through transfer, which finishes
// before the write returns. Both paths leave flags in the control and status words, and
// updateCause then turns the control flags into the interrupt line. Save states carry the
// registers but not the pad records.
constexpr u32 kPoll = 12, kControl = 13, kStatus = 14, kIoBuffer = 32;
constexpr u32 kIoWords = 32;

// Control bits.
constexpr u32 kTransferIrq = 1u << 31, kTransferMask = 1u << 30, kCommError = 1u << 29;
constexpr u32 kReadIrq = 1u << 28, kReadMask = 1u << 27, kStart = 1u;

u32 s_si[64];
PadPort s_pad[4];
const bool s_siLog = envFlag("QX_SI_LOG");
int s_pollLogs = 0;
int s_transferLogs = 0;

// Each port has one byte of the status word, from the top down: port 0 yields 0x20000000 and port
// 3 yields 0x00000020.
u32 newInputBit(int port) { return 0x20u << (24 - 8 * port); }
u32 noResponseBit(int port) { return 0x08u << (24 - 8 * port); }

void updateCause()
{
    const u32 c = s_si[kControl];
    piSetIrq(kPiSi, ((c & kTransferIrq) && (c & kTransferMask)) || ((c & kReadIrq) && (c & kReadMask)));
}

// Bytes are numbered big-endian within each word, so byte 5 is bits 23-16 of the second word.
u8 ioByte(u32 i) { return u8(s_si[kIoBuffer + i / 4] >> (24 - 8 * (i % 4))); }

// Builds the controller's reply to a command; false when nothing answers.
bool reply(int port, u8 command, u8 (&out)[32], u32& length)
{
    const PadPort& pad = s_pad[port];
    if (!pad.connected)
        return false;
    switch (command) {
    case 0x00:  // type
    case 0xFF: {  // reset
        const u8 bytes[] = {0x09, 0x00, 0x00};
        length = sizeof bytes;
        std::copy(std::begin(bytes), std::end(bytes), out);
        return true;
    }
    case 0x40: {  // direct status
        const u8 bytes[] = {u8(pad.buttons >> 8), u8(pad.buttons), pad.stickX,   pad.stickY,
                            pad.cStickX,          pad.cStickY,     pad.triggerL, pad.triggerR};
        length = sizeof bytes;
        std::copy(std::begin(bytes), std::end(bytes), out);
        return true;
    }
    case 0x41:    // origin
    case 0x42: {  // recalibrate
        const u8 bytes[] = {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, pad.triggerL, pad.triggerR, 0x00, 0x00};
        length = sizeof bytes;
        std::copy(std::begin(bytes), std::end(bytes), out);
        return true;
    }
    default: logf("si", "unknown SI command %02X on port %d", command, port); return false;
    }
}

void transfer(u32 value)
{
    const int port = int((value >> 1) & 3);
    // The command must be copied out first, because the reply goes into the same buffer.
    const u8 sent[3] = {ioByte(0), ioByte(1), ioByte(2)};
    u8 out[32] = {};
    u32 length = 0;
    const bool answered = reply(port, sent[0], out, length);

    for (u32 i = 0; i < kIoWords; ++i)
        s_si[kIoBuffer + i] = 0;
    for (u32 i = 0; i < 8; ++i)
        s_si[kIoBuffer + i] = u32(out[4 * i]) << 24 | u32(out[4 * i + 1]) << 16 | u32(out[4 * i + 2]) << 8 | out[4 * i + 3];

    // Completion is flagged even when no pad answered; the error bit of an earlier transfer is
    // dropped before this result can set it again.
    u32 c = (s_si[kControl] & ~(kStart | kCommError)) | kTransferIrq;
    if (!answered) {
        c |= kCommError;
        s_si[kStatus] |= noResponseBit(port);
    }
    s_si[kControl] = c;

    if (s_siLog && s_transferLogs < 400) {
        ++s_transferLogs;
        const u32 outLen = (value >> 16) & 0x7F, inLen = (value >> 8) & 0x7F;
        logf("si", "transfer port %d: out %u [%02X %02X %02X] in %u -> %s %02X %02X %02X (COMCSR %08X SR %08X)", port,
             outLen ? outLen : 128, sent[0], sent[1], sent[2], inLen ? inLen : 128, answered ? "ok" : "no response",
             out[0], out[1], out[2], s_si[kControl], s_si[kStatus]);
    }
}

}  // namespace

PadPort& padState(int port) { return s_pad[port & 3]; }

void siResetPorts()
{
    for (int p = 0; p < 4; ++p)
        s_pad[p] = PadPort{u8(p == 0 ? 1 : 0), 0x0080, 0x80, 0x80, 0x80, 0x80, 0, 0};
}

u32 siRead(u32 offset)
{
    // Each port owns three words, one output and two input, so index 4 is port 1's first input
    // word (4 / 3 = 1, 4 % 3 = 1).
    const u32 index = (offset & 0xFF) / 4;
    // Reading a port's input-buffer high word acknowledges its new input.
    if (index < kPoll && index % 3 == 1)
        s_si[kStatus] &= ~newInputBit(int(index / 3));
    return s_si[index];
}

void siWrite(u32 offset, u32 value)
{
    const u32 index = (offset >> 2) & 0x3F;
    switch (index) {
    case kPoll:
        if (s_siLog && value != s_si[kPoll] && s_pollLogs < 100) {
            ++s_pollLogs;
            logf("si", "SIPOLL %08X (was %08X)", value, s_si[kPoll]);
        }
        s_si[kPoll] = value;
        break;
    case kControl: {
        u32 c = s_si[kControl];
        // Both interrupt flags are cleared by writing a one to them; a zero leaves them pending.
        if (value & kTransferIrq)
            c &= ~kTransferIrq;
        if (value & kReadIrq)
            c &= ~kReadIrq;
        // Bits 31, 29 and 28 are status and survive the write, while the rest comes from value.
        // That includes the start bit, which transfer clears again.
        s_si[kControl] = (c & 0xB0000000u) | (value & 0x4FFFFFFFu);
        if (value & kStart)
            transfer(value);
        updateCause();
        break;
    }
    case kStatus:
        // Bit 31 commits the output words, whose low two bits become each port's rumble command.
        if (value & 0x80000000u)
            for (int p = 0; p < 4; ++p)
                host().inputRumble(p, s_si[3 * p] & 3);
        // Ones clear only the low four bits of each byte. The new-input bits sit in the high four
        // and are left for siRead to clear.
        s_si[kStatus] &= ~value | 0xF0F0F0F0u;
        break;
    default: s_si[index] = value; break;
    }
}

void siPollAll()
{
    for (int p = 0; p < 4; ++p) {
        if (!(s_si[kPoll] & (0x80u >> p)))
            continue;
        const PadPort& pad = s_pad[p];
        if (!pad.connected) {
            s_si[kStatus] |= noResponseBit(p);
            continue;
        }
        s_si[3 * p + 1] = u32(pad.buttons) << 16 | u32(pad.stickX) << 8 | pad.stickY;
        s_si[3 * p + 2] = u32(pad.cStickX) << 24 | u32(pad.cStickY) << 16 | u32(pad.triggerL) << 8 | pad.triggerR;
        s_si[kStatus] |= newInputBit(p);
    }
    // Input still unread from an earlier poll counts too, so the flag can rise when no port
    // answered this time.
    if (s_si[kStatus] & 0x20202020u)
        s_si[kControl] |= kReadIrq;
    updateCause();
}

void siVBlankPoll() { siPollAll(); }

void siSaveState(state::Writer& w) { w.put(s_si, sizeof s_si); }
void siLoadState(state::Reader& r) { r.get(s_si, sizeof s_si); }

}  // namespace rt
