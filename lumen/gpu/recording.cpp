#include "lumen/gpu/recording.h"

#include "lumen/gpu/frame.h"
#include "lumen/gpu/targets.h"

namespace lumen::gfx::detail {
namespace {

struct FrameRecorder {
    FramePacket* packet = nullptr;
    u64 slot = 0;
    u32 drawCount = 0;
    u32 mergedDrawCount = 0;
};

FrameRecorder s_recorder;

}  // namespace

void prepare_recording() {}

void begin_recording(FramePacket& packet, u64 slot)
{
    if (packet.efb.layout.colorCount == 0)
        packet.efb = efb::capture_state();
    s_recorder.packet = &packet;
    s_recorder.slot = slot;
    s_recorder.drawCount = 0;
    s_recorder.mergedDrawCount = 0;
}

EndedRecording end_recording()
{
    FramePacket* packet = s_recorder.packet;
    if (!packet)
        return {};
    packet->drawCount = s_recorder.drawCount;
    packet->mergedDrawCount = s_recorder.mergedDrawCount;
    packet->vertexBytes = static_cast<u32>(packet->vertices.size());
    packet->uniformBytes = static_cast<u32>(packet->uniforms.size());
    packet->indexBytes = static_cast<u32>(packet->indices.size());
    packet->storageBytes = static_cast<u32>(packet->storage.size());
    packet->textureUploadBytes = static_cast<u32>(packet->textureData.size());
    const EndedRecording ended{packet, s_recorder.slot};
    s_recorder.packet = nullptr;
    s_recorder.slot = 0;
    return ended;
}

void shutdown_recording()
{
    s_recorder = FrameRecorder{};
}

FramePacket* recording_packet()
{
    return s_recorder.packet;
}

// FIXME: the resample into the present pool, the XFB pair of display copies
// and the letterbox and XFB scales join with display copies; until then the
// EFB is presented as it is, fitted into the target.
void record_xfb_present(imgui::DrawData drawData, wgpu::BindGroup bindGroup, bool overlay)
{
    FramePacket* packet = s_recorder.packet;
    if (!packet || !packet->efb.present.target)
        return;
    present::Request request;
    request.target = packet->efb.present;
    request.source = sample_count() > 1 ? packet->efb.resolved : packet->efb.color;
    const LumenWindowSize& target = request.target.size;
    request.viewport = webgpu::calculate_present_viewport(target.pixel_width, target.pixel_height,
                                                          request.source.size.width, request.source.size.height);
    if (bindGroup)
        request.bindGroup = std::move(bindGroup);
    request.overlay = overlay;
    request.imgui = true;
    request.imguiDrawData = std::move(drawData);
    packet->presents.push_back(std::move(request));
}

}  // namespace lumen::gfx::detail

namespace lumen::gfx {

// FIXME: offscreen passes and the frame's passes come with the draw path;
// until then the recording has nothing open to close.
void finish() {}

}  // namespace lumen::gfx
