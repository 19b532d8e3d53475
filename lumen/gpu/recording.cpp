#include "lumen/gpu/recording.h"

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

}  // namespace lumen::gfx::detail
