// The frame recorder's own state, shared by the files that record into a
// frame (draws, copies, offscreen passes, uploads and presents). Private to
// lumen/gpu; one thread records at a time.
#pragma once

#include <optional>

#include "lumen/gfx/types.h"
#include "lumen/gpu/frame_packet.h"
#include "lumen/gpu/targets.h"

namespace lumen::gfx::detail {

constexpr u32 kNoPass = 0xFFFFFFFF;

struct FrameRecorder {
    FramePacket* packet = nullptr;
    u64 slot = 0;
    u32 currentPass = kNoPass;
    u32 drawCount = 0;
    u32 mergedDrawCount = 0;
    bool offscreenActive = false;
    std::optional<RenderPass> suspendedEfbPass;
    webgpu::Viewport savedViewport;
    ClipRect savedScissor;
    webgpu::TextureWithSampler offscreenColor;
    webgpu::TextureWithSampler offscreenDepth;
    webgpu::Viewport viewport;
    ClipRect scissor;
    bool suppressRenderWorker = false;
    bool normalBufferRequested = false;
};

FrameRecorder& recorder();
// Null without a packet or a current pass.
RenderPass* current_pass();
// Records the recorder's viewport and scissor into the current pass.
void record_viewport_and_scissor();

// Frame begin, frame end and shutdown of the pools and caches that outlive
// frames: snapshots, presents, the XFB pair, the offscreen targets.
void reset_frame_pools(u64 slot);
void age_offscreen_cache();
void release_offscreen_targets();
void release_frame_pools();
void reset_snapshot_pool(u64 slot);
void release_present_pools();

}  // namespace lumen::gfx::detail
