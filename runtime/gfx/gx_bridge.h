// The GX bridge: every GX command the guest writes reaches the renderer
// here, with the register state shadowed, vertex arrays, textures and
// palettes passed as host objects, frame-buffer copies announced, and the
// renderer's frames opened and ended as pictures complete.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::gfx {

// The GX FIFO's sink: one complete command of len bytes, guest byte order.
void onCommand(const u8* cmd, u32 len);
// The GX FIFO's sync hook: waits for the renderer's FIFO thread.
void gpSync();

// Renderer frames ended since start.
u64 frames();
// One line of renderer statistics, empty when the renderer has none.
std::string stats();
// The work of one video retrace.
void vblank();
// Waits until the renderer has processed every command sent so far.
void gpuDrain();
// Lines of the XFB the last display copy went into.
u32 xfbLines();

// Starts the renderer, runs the launcher and installs the sink. disc is the
// chosen disc image, replaced by the launcher's choice; problem says why
// none was found. False when no renderer came up.
bool init(int argc, char** argv, std::string& disc, const std::string& problem);
// A clean exit (code 0) ends the 4x MSAA check.
void msaaCheckCleanExit();
// The VI's horizontal scale of the picture.
void setXfbScaleX(float scale);

// Tests: every shadow, record and counter back to its start, and the
// switches read again.
void bridgeResetForTest();

}  // namespace rt::gfx
