// The recording side of a frame: which packet is being recorded, and the
// hand-over of the finished packet to the frame core.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gpu/frame_packet.h"
#include "lumen/types.h"

namespace lumen::gfx {

// Closes the recording of the frame's GX work, before the frame-end present.
void finish();

}  // namespace lumen::gfx

namespace lumen::gfx::detail {

struct EndedRecording {
    FramePacket* packet = nullptr;
    u64 slot = 0;
};

// Before the frame's EFB state is prepared.
void prepare_recording();
void begin_recording(FramePacket& packet, u64 slot);
EndedRecording end_recording();
void shutdown_recording();

// The packet being recorded; null outside a frame.
FramePacket* recording_packet();

// The frame-end present of the frame's picture on the XFB target, with the
// ImGui draw data over it; nothing without an XFB target.
void record_xfb_present(imgui::DrawData drawData, wgpu::BindGroup bindGroup, bool overlay);

}  // namespace lumen::gfx::detail
