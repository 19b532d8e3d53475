// The serial interface: four controller ports answering as standard
// controllers from the records the input layer fills every frame, the
// per-retrace poll, single commands through the I/O buffer, and rumble.
#pragma once

#include "runtime/types.h"

namespace rt {

// One controller port as the serial interface serves it.
struct PadPort {
    u8 connected;
    u16 buttons;  // bit 7 (0x0080) always set
    u8 stickX, stickY;  // 0x80 = centre
    u8 cStickX, cStickY;
    u8 triggerL, triggerR;  // 0 = released
};

// The record of port & 3, for the input layer to fill and the hotkeys to read.
PadPort& padState(int port);

// The poll, offered for a caller outside the retrace.
void siVBlankPoll();

}  // namespace rt
