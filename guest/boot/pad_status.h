// The console pad library's controller record (PADStatus), one per channel,
// 12 bytes, big-endian.
#pragma once

#include "runtime/types.h"

namespace boot::PadStatus {
constexpr u32 kButtons = 0x0;   // u16
constexpr u32 kStickX = 0x2;    // s8
constexpr u32 kStickY = 0x3;    // s8
constexpr u32 kCStickX = 0x4;   // s8
constexpr u32 kCStickY = 0x5;   // s8
constexpr u32 kTriggerL = 0x6;  // u8
constexpr u32 kTriggerR = 0x7;  // u8
constexpr u32 kAnalogA = 0x8;   // u8
constexpr u32 kAnalogB = 0x9;   // u8
constexpr u32 kError = 0xA;     // s8: 0 valid, -1 no controller
constexpr u32 kSize = 0xC;
constexpr u32 kChannels = 4;

constexpr u32 kNoController = 0xFF;  // kError as an unsigned byte

// Button bits.
constexpr u32 kLeft = 0x0001;
constexpr u32 kRight = 0x0002;
constexpr u32 kDown = 0x0004;
constexpr u32 kUp = 0x0008;
constexpr u32 kA = 0x0100;
constexpr u32 kB = 0x0200;
constexpr u32 kX = 0x0400;
constexpr u32 kStart = 0x1000;

// Channel masks of PadReset: bit 31 is channel 0.
constexpr u32 channelMask(u32 channel) { return 0x80000000u >> channel; }
}  // namespace boot::PadStatus
