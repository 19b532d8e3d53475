// Wide-screen placement. The console drew its picture and its HUD for a 4:3
// frame; on a wider render target every decoded draw gets a placement (an
// affine map of its NDC, folded into the projection by the uniform builder)
// that draws 3D scenes as wide as the game's projection allows and keeps 2D
// draws at their 4:3 shape: centred, moved to the screen edge their HUD
// element belongs to, or stretched when they cover the whole frame. Runs on
// the thread that decodes the GX stream.
#pragma once

#include "lumen/gx/sink.h"

namespace lumen::gx::fifo {

enum class Placed : u8 {
    Draw,
    Drop,  // the game's letterbox bars, left out on request
};

// Decides the draw's placement (the GX state's `placement`, and the render
// scissor of a squeezed draw). `previousFormat` is the vertex format of the
// previous recorded draw: an unchanged 3D run keeps its placement.
Placed place_draw(const DrawCall& draw, u32 previousFormat);

// The render target's aspect over the logical frame's aspect; exactly 1
// when the two are within 0.2 % or a size is unknown.
f32 widescreen_factor();

namespace detail {
// Forgets everything learnt across draws and frames, as at start-up (the
// 2D log reads its variable again).
void reset_placement();
}  // namespace detail

}  // namespace lumen::gx::fifo
