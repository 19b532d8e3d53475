// The recording side of a frame: everything drawn, copied or presented
// between frame begin and end goes into the frame's packet as render passes
// with their commands, and the bytes of vertices, indices, uniforms and
// storage go straight into the mapped staging buffer. Each finished pass (and
// each other operation) goes to the render worker at once, so the frame is
// encoded while it is still being recorded. One thread records at a time.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <concepts>
#include <cstring>
#include <string>
#include <type_traits>

#include "lumen/gfx/types.h"
#include "lumen/gpu/clear_pipeline.h"
#include "lumen/gpu/frame_packet.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/types.h"

namespace lumen::gfx {

// Payloads are copied byte for byte into the command.
template <typename T>
concept InlinePayload = std::is_trivially_copyable_v<T> && sizeof(T) <= detail::kInlinePayloadSize;

// How a payload type is replayed: a specialisation names its encode function.
template <typename T>
struct DrawEncoder;

namespace detail {

// Copies the payload out of the command (it may be unaligned for T) and hands
// it to Render. The render function gets the pass it is replayed into.
template <InlinePayload T, void (*Render)(const T&, const wgpu::RenderPassEncoder&, const RenderPass&)>
void encode_draw(const void* payload, const wgpu::RenderPassEncoder& encoder, const RenderPass& pass)
{
    T data;
    std::memcpy(&data, payload, sizeof data);
    Render(data, encoder, pass);
}

void render_clear(const clear::DrawData& data, const wgpu::RenderPassEncoder& encoder, const RenderPass& pass);

void push_draw(DrawEncodeFn encode, const void* payload, size_t size);
// The payload of the current pass's last command when it is a draw made
// with `encode`, else null.
void* last_draw_payload(DrawEncodeFn encode);

}  // namespace detail

template <>
struct DrawEncoder<clear::DrawData> {
    static constexpr detail::DrawEncodeFn encode = detail::encode_draw<clear::DrawData, detail::render_clear>;
};

struct ColorPassDescriptor {
    const char* label = nullptr;
    wgpu::TextureView view;
    wgpu::TextureView resolveTarget;
    u32 format = 0;
    wgpu::TextureView depthView;
    u32 depthFormat = 0;
    wgpu::Extent3D size{0, 1, 1};
    u32 sampleCount = 1;
    u32 loadOp = detail::kLoadOpClear;
    u32 storeOp = detail::kStoreOpStore;
    wgpu::Color clearColor{0, 0, 0, 0};
    bool hasDepth = false;
    u32 depthLoadOp = detail::kLoadOpClear;
    u32 depthStoreOp = detail::kStoreOpStore;
    f32 depthClearValue = 1.0f;
    bool hasStencil = false;
    u32 stencilLoadOp = 0;
    u32 stencilStoreOp = 0;
    u32 stencilClearValue = 0;
};

bool is_offscreen();
// A pass must be current.
bool has_normal_attachment();
// The current pass's target; without one, the window's EFB size.
Extent get_render_target_size();
// Of the current pass, which must exist.
RenderTargetLayout get_render_target_layout();
// The pipeline of a clear in the current pass; blocking as the GX state's
// blocking-draws flag says.
u64 pipeline_ref(const clear::PipelineConfig& config);

// Recorded only when they differ from the last ones of the pass.
void set_viewport(const webgpu::Viewport& viewport);
void set_scissor(const ClipRect& scissor);

template <InlinePayload T>
void push_draw_command(const T& data)
{
    detail::push_draw(DrawEncoder<T>::encode, &data, sizeof data);
}

// The last command of the current pass when it is a draw of that payload
// type; the caller may change it in place to merge a following draw.
template <InlinePayload T>
T* get_last_draw_command()
{
    return static_cast<T*>(detail::last_draw_payload(DrawEncoder<T>::encode));
}

// False (with a warning) for an unregistered type or a payload that does
// not fit; drains the GX FIFO first so earlier GX draws come before it.
bool push_custom_draw(u64 typeId, const void* payload, size_t size);

// The decoder's debug groups and markers are not recorded.
void insert_debug_marker(std::string_view label);
void push_debug_group(std::string_view label);
void pop_debug_group();

// Appends to the frame's buffers; {0, 0} with a warning outside a frame.
Range push_verts(const u8* data, size_t size, size_t alignment);
Range push_indices(const u8* data, size_t size, size_t alignment);
// Aligned to the device's minimum uniform-buffer offset alignment.
Range push_uniform(const u8* data, size_t size);
// Aligned to the device's minimum storage-buffer offset alignment.
Range push_storage(const u8* data, size_t size);
// Whether all four appends of a draw of these sizes will succeed.
bool frame_has_room(size_t vertexBytes, size_t indexBytes, size_t uniformBytes, size_t storageBytes);
// A draw refused for lack of room; counted and reported at frame end.
void note_dropped_draw();

void begin_color_pass(const ColorPassDescriptor& desc);
void end_color_pass();

// Ends the frame's last pass; the platform layer calls it before end_frame.
void finish();

namespace detail {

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

void increment_merged_draw_count();

void push_command(CommandType type, const Command::Data& data);
void set_efb_targets(RenderPass& pass);
void enqueue_pass(FramePacket& packet, u32 passIndex);
FrameOp capture_frame_op(FramePacket& packet, FrameOpType type, u32 index);
void enqueue_op(FramePacket& packet, u32 opIndex);
// A pass on the targets of `previous` that loads them: no clears, depth and
// stencil kept.
RenderPass continuation_of(const RenderPass& previous);
// A pass that continues `previous` after an operation split it: the same
// targets, loaded.
void resume_pass_loading(const RenderPass& previous);

}  // namespace detail

namespace testing {
// Ops are kept in the packet and not handed to the render worker.
void suppress_render_worker(bool suppress);
}

}  // namespace lumen::gfx

extern "C" {
void push_debug_group();
void pop_debug_group();
}
