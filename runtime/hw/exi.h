// The EXI bus: three channels to the memory-card slots and to the chip that
// holds the real-time clock and the battery-backed SRAM.
#pragma once

#include "runtime/types.h"

namespace rt {

// The 64-byte SRAM, for the card attach to write slot A's flash id into.
u8* exiSram();
// The card in slot == channel raised its interrupt.
void exiCardInterrupt(int channel);

}  // namespace rt
