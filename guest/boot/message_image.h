// An entry of the disc monitor's message image table at kMessageImages,
// 12 bytes, big-endian. Entry = message base + language column.
#pragma once

#include "runtime/types.h"

namespace boot::MessageImage {
constexpr u32 kWidth = 0x0;    // u16
constexpr u32 kHeight = 0x2;   // u16
constexpr u32 kBytes = 0x4;    // u32: size of the image
constexpr u32 kAddress = 0x8;  // u32: set when the monitor thread starts
constexpr u32 kSize = 0xC;

// Message bases.
constexpr u32 kLidOpen = 0;
constexpr u32 kRetry = 6;
constexpr u32 kNoDiscFirst = 12;  // no disc or wrong disc while the disc number is 0
constexpr u32 kNoDiscOther = 18;  // the same with any other disc number
constexpr u32 kCleared = 24;      // shown while the countdown runs out
}  // namespace boot::MessageImage
