// Connects the GX decoder to the GPU: draws go to primitive decoding and
// draw submission, viewports, scissors and debug groups to frame recording,
// and the render target the decoder maps to is the current pass's.
#pragma once

#include "lumen/gx/sink.h"

namespace lumen::gx {

// Points the draw and recording seams of `sink` at this layer; the other
// seams are left as they are.
void connect_draw_path(Sink& sink);

}  // namespace lumen::gx
