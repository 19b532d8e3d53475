// The compute program behind EFB peeks: each invocation reads one EFB point
// (colour or depth) and writes it as the console's 32-bit peek word.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gpu/readback.h"

namespace lumen::gfx::readback::efb_gather {

void initialize();
void shutdown();

// The job's gather into `output` (at least the job's output size).
void encode(const wgpu::CommandEncoder& encoder, const Job& job, const wgpu::Buffer& output);

}  // namespace lumen::gfx::readback::efb_gather
