// One recorded frame: what the frame core hands from the recording side to
// the render worker. The recorder fills it between frame begin and end; the
// worker's fields (encoder, callbacks) are written only on the worker.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <functional>
#include <vector>

#include "lumen/gpu/efb.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gx/byte_reader.h"
#include "lumen/types.h"

namespace lumen::gfx::detail {

// FIXME: the frame's passes, commands, operations and tasks join this record
// with the draw path; until then a frame records no passes.
struct FramePacket {
    efb::State efb;
    std::vector<present::Request> presents;
    ByteBuffer vertices;
    ByteBuffer uniforms;
    ByteBuffer indices;
    ByteBuffer storage;
    ByteBuffer textureData;
    wgpu::CommandEncoder encoder;
    std::vector<std::function<void()>> callbacks;
    u64 frameId = 0;
    u32 frameIndex = 0;
    u64 stagingIndex = 0;
    u32 drawCount = 0;
    u32 mergedDrawCount = 0;
    u32 vertexBytes = 0;
    u32 uniformBytes = 0;
    u32 indexBytes = 0;
    u32 storageBytes = 0;
    u32 textureUploadBytes = 0;
};

}  // namespace lumen::gfx::detail
