// What happens to a decoded GX draw: its vertex bytes go to the frame's
// vertex buffer as the stream holds them, every primitive becomes a 16-bit
// indexed triangle list (lines and points one instanced quad per segment or
// point), and a draw with nothing changed since the previous one is appended
// to it. The CPU reads only positions (for the wide-screen placement and the
// Z-freeze reference) and the binormal and tangent of the last vertex.
#pragma once

#include "lumen/gx/byte_reader.h"
#include "lumen/gx/gx_enums.h"
#include "lumen/gx/sink.h"

namespace lumen::gx::fifo {

// Appends little-endian u16 indices of `vtxCount` vertices numbered from
// `baseVertex`; returns how many. Lines, line strips and points get the one
// quad every instance draws.
u32 prepare_idx_buffer(ByteBuffer& buffer, GXPrimitive primitive, u16 baseVertex, u16 vtxCount);

// The decoder's draw seam: the draw is merged into the previous one or
// recorded, or dropped when the frame's buffers have no room.
void submit_draw(const DrawCall& draw);

}  // namespace lumen::gx::fifo
