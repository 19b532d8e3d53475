// The wide-screen helpers of the command path: pictures the renderer cannot
// widen on its own are recognised from their draws and the overlay markers
// and rewritten or repeated: the overlay passes' masks, screen-space 2D,
// the fill shift, tiled menu backgrounds with blended seams, the mirrored
// menu wing and full-screen cards drawn in perspective.
#pragma once

#include <webgpu/webgpu.h>

#include "runtime/types.h"

namespace rt::gfx {

// Menu tiling (tile repeats, seam blend, mirrored wing); off at start, then
// as the setting tile_menus says once the display settings are applied.
void setMenuTiling(bool on);
bool menuTiling();
// The retrace at which the crawl view's shade ring last ended; 0 = never.
u32 shadeRingSeenAt();

namespace bridge {

// What the draw path forwards: the draw as received, a rewritten copy, or nothing.
struct DrawPlan {
    bool drop = false;
    const u8* bytes = nullptr;
    u32 len = 0;
};

// Recognisers, seam check, screen-space 2D and fill shift, before a draw.
DrawPlan widescreenBeforeDraw(const u8* cmd, u32 len);
// Menu tiling, wing and card fill, after the draw was forwarded.
void widescreenAfterDraw(const u8* cmd, u32 len);
// A BP 0x7E marker closed the drop window (drop) or the screen-space-all window.
void overlayWindowClosed(bool drop);
// Runs a seam blend that the tiles of this frame still need.
void seamBlendIfPending();
// Queues the seam blend of a snapshot of the current pass in the open
// frame; the view's reference passes to the draw. False when it could not
// be queued (the reference is then released).
bool pushSeamDraw(WGPUTextureView snapshot, f32 band);
// At every frame end: the tile run is emptied, old tile keys forgotten.
void widescreenFrameEnd();

// Tile repeats on each side and the ratio of the display aspect to 4:3.
struct TileCopies {
    u32 count;
    f32 ratio;
};
TileCopies tileCopies();

void widescreenResetForTest();

}  // namespace bridge
}  // namespace rt::gfx
