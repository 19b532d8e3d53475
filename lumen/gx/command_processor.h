// The decoder of the GX command stream: executes commands into the register
// state and hands draws and host requests on through the sink.
#pragma once

#include <optional>

#include "lumen/gx/gx_enums.h"

namespace lumen::gx::fifo {

struct ProcessResult {
    u32 consumed = 0;
    bool drawDone = false;  // decoding stopped after a draw-done register write
};

// Decodes until the range is used up or a draw-done write was executed.
// Malformed input is logged and skipped: a bad command that can be stepped
// over is, and a stream that cannot be followed any further (an unknown
// opcode, a command cut off by the end of the range) drops the rest of the range.
ProcessResult process(const u8* data, u32 length);

// Bytes of one vertex of `format` for the current descriptor and formats;
// none when the descriptor asks for an attribute format the console does not have.
std::optional<u32> calc_vtx_size(GXVtxFmt format);

// Forgets what the draw path keeps between draws of one frame.
void clear_draw_cache();

}  // namespace lumen::gx::fifo
