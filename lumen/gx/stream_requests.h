// Host requests written into the GX stream rather than set at once: they
// take effect where they stand among the commands around them.
#pragma once

#include "lumen/gx/gx_enums.h"

extern "C" {
// Draws go to an offscreen frame buffer of this size until it is restored.
void GXCreateFrameBuffer(int width, int height);
void GXRestoreFrameBuffer();
// Clears the whole EFB, or one rectangle of it, in the enabled channels.
void GXClear(bool color, bool alpha, bool depth, GXColor value, u32 depthValue);
void GXClearSubrect(bool color, bool alpha, bool depth, GXColor value, u32 depthValue, u32 x, u32 y, u32 width,
                    u32 height);
}
