// The disc monitor's block at kDiscMonitorBlock: 48 bytes, big-endian words,
// cleared by DiscMonitorStart.
#pragma once

#include "runtime/types.h"

namespace boot::DiscMonitorBlock {
constexpr u32 kMask = 0x00;         // bit n set: drive state n is not handled
constexpr u32 kScreenUp = 0x04;     // 1 while a disc-error screen is shown
constexpr u32 kResetWanted = 0x08;  // sticky once set
constexpr u32 kTickHook = 0x0C;     // routine called each poll of a screen and each fade frame
constexpr u32 kPauseHook = 0x10;    // routine called with 0 (pause) or 1 (resume)
constexpr u32 kSwitchLatch = 0x14;  // 1 once the reset switch was seen pressed
constexpr u32 kComboLatch = 0x18;   // 1 once START + X + B was held long enough
constexpr u32 kComboCounts = 0x1C;  // four words: polls with the combination held, per channel
constexpr u32 kComboArmed = 0x2C;   // 1 once a poll saw a controller without the combination
constexpr u32 kSize = 0x30;
}  // namespace boot::DiscMonitorBlock
