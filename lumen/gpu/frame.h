// The frame core: the GPU objects every frame shares (four device buffers
// that all draws index into and their bind groups), the five CPU-writable
// staging buffers through which a frame's data reaches the GPU, and the two
// frame slots, one being recorded while the render worker encodes the other.
// It begins and ends frames, keeps the statistics and the frame rate, and
// holds the registries through which other layers plug their own GPU work
// into a frame.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "lumen/gpu/render_target_layout.h"
#include "lumen/types.h"

extern "C" {

// Renderer counters; the per-frame ones describe the last finished frame.
struct LumenFrameStats {
    uint32_t queuedPipelines;
    uint32_t createdPipelines;
    uint32_t drawCount;
    uint32_t mergedDrawCount;
    uint32_t vertexBytes;
    uint32_t uniformBytes;
    uint32_t indexBytes;
    uint32_t storageBytes;
    uint32_t textureUploadBytes;
    uint32_t skippedDraws;
    uint32_t uberDraws;
};

// Always the same pointer, valid while the renderer lives.
const LumenFrameStats* lumen_get_stats();
float lumen_get_fps();
}

namespace lumen::gfx {

// Sizes of the shared buffers, which are also the first four regions of a
// staging buffer, so an offset in a region is the offset in its buffer.
constexpr u64 kVertexBufferSize = 10 << 20;
constexpr u64 kUniformBufferSize = 48 << 20;
constexpr u64 kIndexBufferSize = 5 << 20;
constexpr u64 kStorageBufferSize = 20 << 20;
constexpr u64 kTextureUploadSize = 24 << 20;
constexpr u64 kStagingVertexOffset = 0;
constexpr u64 kStagingUniformOffset = kStagingVertexOffset + kVertexBufferSize;
constexpr u64 kStagingIndexOffset = kStagingUniformOffset + kUniformBufferSize;
constexpr u64 kStagingStorageOffset = kStagingIndexOffset + kIndexBufferSize;
constexpr u64 kStagingTextureOffset = kStagingStorageOffset + kStorageBufferSize;
constexpr u64 kStagingBufferSize = kStagingTextureOffset + kTextureUploadSize;
static_assert(kStagingBufferSize == 112'197'632);

constexpr u32 kFrameSlotCount = 2;
constexpr u32 kStagingBufferCount = 5;
constexpr u32 kUniformWindow = 4096;  // one draw's uniform block

// What a custom draw or encoder task is given while the frame is encoded.
struct DrawContext {
    wgpu::Device device;
    wgpu::Queue queue;
    wgpu::Buffer vertexBuffer;
    wgpu::Buffer indexBuffer;
    wgpu::Buffer uniformBuffer;
    wgpu::Buffer storageBuffer;
    RenderTargetLayout layout;
};
struct EncoderTaskContext {
    wgpu::Device device;
    wgpu::Queue queue;
    wgpu::Buffer vertexBuffer;
    wgpu::Buffer indexBuffer;
    wgpu::Buffer uniformBuffer;
    wgpu::Buffer storageBuffer;
};
struct EncoderTaskCompletionContext {
    wgpu::Device device;
    wgpu::Queue queue;
};

// Inside the render pass that recorded the custom draw.
using DrawCallback = void (*)(const DrawContext& context, const wgpu::RenderPassEncoder& pass, const void* payload,
                              size_t size, void* userData);
// Between passes, with the frame's command encoder.
using EncoderTaskCallback = void (*)(const EncoderTaskContext& context, wgpu::CommandEncoder& encoder,
                                     const void* payload, size_t size, void* userData);
// After the frame's command buffer was submitted.
using EncoderTaskCompleteCallback = void (*)(const EncoderTaskCompletionContext& context, const void* payload,
                                             size_t size, void* userData);

struct DrawTypeDescriptor {
    const char* name = nullptr;
    DrawCallback draw = nullptr;
    void* userData = nullptr;
};
struct EncoderTaskDescriptor {
    const char* name = nullptr;
    EncoderTaskCallback execute = nullptr;
    void* userData = nullptr;
    EncoderTaskCompleteCallback complete = nullptr;
};

// Finishes the frame's encoder, submits it, then runs the callbacks in order.
using SubmitFunction = std::function<void(wgpu::CommandEncoder&, std::vector<std::function<void()>>)>;

void initialize();
void shutdown();

// False when no staging buffer could be mapped: the frame is skipped.
bool begin_frame();
void end_frame(SubmitFunction submit);
// Frames ended since initialize; 0xFFFFFFFF after shutdown.
u32 current_frame();
// Both wait for the render worker to run what was queued before, not for the GPU.
void synchronize();
void gpu_synchronize();

wgpu::Device device();
wgpu::Queue queue();
wgpu::TextureFormat color_format();
wgpu::TextureFormat depth_format();
u32 sample_count();
RenderTargetLayout scene_render_target_layout();
// The depth attachment holds 1 - the console's depth.
constexpr bool uses_reversed_z() { return true; }

// 0 (and a warning) when the callback is null.
u64 register_draw_type(const DrawTypeDescriptor& desc);
u64 register_encoder_task_type(const EncoderTaskDescriptor& desc);
void unregister_draw_type(u64 id);
void unregister_encoder_task_type(u64 id);

u32 acquire_frame_slot();
struct StagingAcquire {
    u32 index;
    bool ok;
};
StagingAcquire acquire_mapped_staging_buffer();
bool wait_for_staging_buffer(u32 index);
// Lets WebGPU callbacks run, then sleeps for the duration.
void wait_for_gpu_progress(std::chrono::nanoseconds duration);

// After each successful XFB present.
void after_present();
float calculate_fps();

namespace detail {

struct Resources {
    wgpu::Buffer vertexBuffer;
    wgpu::Buffer uniformBuffer;
    wgpu::Buffer indexBuffer;
    wgpu::Buffer storageBuffer;
    wgpu::BindGroupLayout staticBindGroupLayout;
    wgpu::BindGroup staticBindGroup;
    wgpu::BindGroupLayout uniformBindGroupLayout;
    wgpu::BindGroup uniformBindGroup;
    wgpu::Limits limits;
    LumenFrameStats stats{};
};

Resources& resources();
wgpu::Buffer staging_buffer(u32 index);

enum MappingState : u32 {
    kUnmapped = 0,
    kMapRequested = 1,
    kMapped = 2,
};
MappingState staging_mapping_state(u32 index);
u32 free_frame_slots();
u32 free_staging_slots();

struct RuntimeDrawType {
    DrawCallback draw;
    void* userData;
};
struct RuntimeEncoderTaskType {
    EncoderTaskCallback execute;
    void* userData;
    EncoderTaskCompleteCallback complete;
};
std::optional<RuntimeDrawType> find_runtime_draw_type(u64 id);
std::optional<RuntimeEncoderTaskType> find_runtime_encoder_task_type(u64 id);

}  // namespace detail

}  // namespace lumen::gfx
