// Hardware registers that the host library routines program, by guest
// address, as the console's devices define them. Private to this folder.
#pragma once

#include "runtime/types.h"

namespace boot::regs {

// Command processor (16-bit).
constexpr u32 kCpStatus = 0xCC000000;  // bits 0-4: overflow, underflow, read idle, command idle, breakpoint

// Video interface (16-bit).
constexpr u32 kViDtvStatus = 0xCC00206E;  // bit 0: component cable attached

// Processor interface (32-bit).
constexpr u32 kPiCause = 0xCC003000;
constexpr u32 kPiResetSwitchReleased = 0x00010000;

// DSP control and ARAM DMA (16-bit).
constexpr u32 kDspControl = 0xCC00500A;
constexpr u32 kDspAiInterrupt = 0x0008;    // written as 1, each of these flags clears
constexpr u32 kDspAramInterrupt = 0x0020;
constexpr u32 kDspInterrupt = 0x0080;
constexpr u32 kDspAramBusy = 0x0200;
constexpr u32 kAramMainHigh = 0xCC005020;
constexpr u32 kAramMainLow = 0xCC005022;
constexpr u32 kAramAddrHigh = 0xCC005024;
constexpr u32 kAramAddrLow = 0xCC005026;
constexpr u32 kAramCountHigh = 0xCC005028;  // bit 15: ARAM to main memory
constexpr u32 kAramCountLow = 0xCC00502A;   // writing it starts the transfer

// Serial interface (32-bit).
constexpr u32 kSiInputHigh = 0xCC006404;  // per channel, 12 bytes apart
constexpr u32 kSiInputLow = 0xCC006408;
constexpr u32 kSiChannelStride = 0xC;
constexpr u32 kSiPoll = 0xCC006430;       // bits 7-4 enable the polling of channels 0-3
constexpr u32 kSiStatus = 0xCC006438;     // one byte per channel, channel 0 in bits 24-31
constexpr u32 kSiNoResponse = 0x08;       // in a channel's status byte
constexpr u32 kSiErrorBits = 0x0F;        // written as 1, they clear

// EXI channel 0 (32-bit): the clock and SRAM are its device 1.
constexpr u32 kExi0Control = 0xCC006800;
constexpr u32 kExi0Transfer = 0xCC00680C;
constexpr u32 kExi0Data = 0xCC006810;
constexpr u32 kExiKeepMasks = 0x405;       // the three interrupt masks of the control register
constexpr u32 kExiSelectDevice1 = 0x100;
constexpr u32 kExiClock8MHz = 0x30;
constexpr u32 kExiRead4 = 0x31;            // immediate, 4 bytes, read, start
constexpr u32 kExiWrite4 = 0x35;           // immediate, 4 bytes, write, start
constexpr u32 kSramReadAddress = 0x20000100;
constexpr u32 kSramWriteAddress = 0xA0000100;
constexpr u32 kSramSize = 64;

}  // namespace boot::regs
