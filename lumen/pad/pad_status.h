// The controller record of one pad port as the host fills it: the console's
// fields in host byte order, then the buttons a PC controller has beyond them.
#pragma once

#include "lumen/types.h"

struct PADStatus {
    u16 buttons;
    s8 stickX;
    s8 stickY;
    s8 cStickX;
    s8 cStickY;
    u8 triggerL;
    u8 triggerR;
    u8 analogA;
    u8 analogB;
    s8 error;  // 0, or -1 when nothing drives the port
    // Back, guide, misc 1-6, paddles, stick clicks and touchpad, bits
    // 0x2000-0x8000000.
    u32 extButtons;
};
