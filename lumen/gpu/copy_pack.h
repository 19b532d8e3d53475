// The compute program behind copy readback: EFB copies kept on the GPU are
// packed into the console's tiled texture layouts, byte for byte what the
// console's copy would have left in memory.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gpu/readback.h"

namespace lumen::gfx::readback::copy_pack {

void initialize();
void shutdown();

// One pass over the job's sources, each into its words of `output`.
void encode(const wgpu::CommandEncoder& encoder, const Job& job, const wgpu::Buffer& output);

}  // namespace lumen::gfx::readback::copy_pack
