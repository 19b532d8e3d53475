// The alignment of uniform blocks in the frame's uniform buffer. The frame
// core sets it from the device's minimum uniform-buffer offset alignment when
// it starts; until then blocks keep WGSL's 16-byte struct alignment.
#pragma once

#include "lumen/types.h"

namespace lumen::gfx {

// `alignment` must be a power of two.
void set_uniform_alignment(u32 alignment);
u32 uniform_alignment();
u32 align_uniform(u32 size);

}  // namespace lumen::gfx
