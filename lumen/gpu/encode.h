// The render worker's half of a frame: each recorded operation becomes
// WebGPU commands on the frame's encoder, after the bytes recorded since the
// previous operation were copied from staging into the shared buffers.
// Render worker only.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gpu/frame_packet.h"
#include "lumen/types.h"

namespace lumen::gfx {

// Sets the pipeline unless it is the one last set on the current pass.
void bind_pipeline(const wgpu::RenderPipeline& pipeline, const wgpu::RenderPassEncoder& pass);
// False while the id's pipeline is not compiled; the caller skips its draw.
bool bind_pipeline(u64 pipelineId, const wgpu::RenderPassEncoder& pass);

namespace detail {

void encode_op(wgpu::CommandEncoder& encoder, FramePacket& packet, const FrameOp& op);

}  // namespace detail

}  // namespace lumen::gfx
