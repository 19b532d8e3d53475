// The pipeline cache: a draw asks for the pipeline of a configuration and a
// render-target layout and at once gets a 64-bit id; the pipeline is
// compiled on worker threads (or, without workers, on the asking thread and
// at frame end within a budget) and the id is resolved when the draw is
// encoded. Every configuration ever asked for is remembered with the frame
// it was first used in, so a change of the scene's layout recompiles the
// whole set in the background, oldest first.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <functional>
#include <variant>
#include <vector>

#include "lumen/gpu/clear_pipeline.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/shader/shader_config.h"
#include "lumen/types.h"

namespace lumen::gfx {

enum class ShaderType : u8 {
    Clear = 0,
    GX = 1,
};

enum class PipelinePriority : u8 {
    Background = 0,
    Normal = 1,
    Blocking = 2,  // compiled before anything else; the asker waits
};

struct CompiledPipeline {
    wgpu::RenderPipeline pipeline;
    wgpu::RenderPipeline alphaPipeline;  // drawn first, when there is one
};

// The alternative's index is its shader type.
using PipelineConfigVariant = std::variant<clear::PipelineConfig, gx::PipelineConfig>;

// Compiles one configuration for one layout, on any thread. Every WebGPU
// error it raises is caught by the cache, which then marks the id failed.
using PipelineBuilder = CompiledPipeline (*)(const PipelineConfigVariant& config, const RenderTargetLayout& layout);

struct KnownPipeline {
    ShaderType type = ShaderType::Clear;
    PipelineConfigVariant config;
    u32 firstFrameUsed = 0;
    PipelineBuilder build = nullptr;
};

struct PendingPipeline {
    u64 hash = 0;  // the pipeline id
    std::function<CompiledPipeline()> create;
};

// XXH3-64 of the configuration's bytes, seeded with its shader type.
u64 pipeline_config_hash(const PipelineConfigVariant& config);
// XXH3-64 of the layout's hash, seeded with the configuration hash.
u64 pipeline_id(u64 configHash, const RenderTargetLayout& layout);

// Remembers the configuration for the current frame, then resolves it at
// normal priority (blocking: at blocking priority).
u64 find_pipeline(const PipelineConfigVariant& config, PipelineBuilder build, const RenderTargetLayout& layout,
                  bool blocking);
u64 find_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout, bool blocking);
u64 resolve_pipeline(const PipelineConfigVariant& config, PipelineBuilder build, const RenderTargetLayout& layout,
                     PipelinePriority priority);
void remember_pipeline_config(const PipelineConfigVariant& config, PipelineBuilder build, u32 frame, bool write);

// Compiled and not failed.
bool pipeline_ready(u64 id);
// When ready, replaces `out` with the compiled pipelines.
bool get_pipeline(u64 id, CompiledPipeline& out);

// Stored GX rows need the draw layer, which owns GX pipelines: its handler
// checks and normalises one and fills in what to remember of it (itself
// and, with the uber shaders on, its uber key); it returns how many, or -1
// for a row that fails its checks. `build` compiles them.
using StoredGxHandler = int (*)(const gx::PipelineConfig& stored, gx::PipelineConfig remember[2]);
void set_stored_gx_handler(StoredGxHandler handler, PipelineBuilder build);

// Opens the pipeline cache database and queues what it remembers.
void initialize_pipeline_cache();
// Joins the workers and forgets everything; waiting askers are released.
void shutdown_pipeline_cache();
void begin_pipeline_frame();
void end_pipeline_frame();
// Queues every known configuration in the background for the scene's
// layout and for its single-target, single-sample variant.
void rebuild_pipeline_cache();

namespace detail {

// None on the WebGPU backend; else half the hardware threads, at least one,
// and eight from 18 threads up.
u32 pipeline_worker_count(wgpu::BackendType backend, u32 hardwareThreads);
void initialize_pipeline_cache(u32 workerCount);
// The worker loop; without workers, run by end_pipeline_frame.
void pipeline_worker();
// The ids waiting to be compiled: the main queue in order, then the background queue.
std::vector<u64> queued_pipeline_ids();

}  // namespace detail

}  // namespace lumen::gfx
