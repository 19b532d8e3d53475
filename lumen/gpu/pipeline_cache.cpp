/*
 * Compiles render pipelines and hands them out by an id made from the configuration and the render
 * target layout. A request remembers its configuration for the next run, then finds the pipeline
 * ready, compiles it at once or queues it. Workers empty the queues; without workers,
 * end_pipeline_frame does so on its own thread within a per-frame budget. At startup, and whenever
 * the scene layout changes, the remembered configurations are queued in the background. One mutex
 * guards the maps, the queues and the counters beside them. Initialization comes first, begin and
 * end enclose each frame, and shutdown joins the workers before clearing anything.
 */
#include "lumen/gpu/pipeline_cache.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumen/gpu/error_scope.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_cache.h"
#include "lumen/gpu/pipeline_cache_db.h"
#include "lumen/log.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx::pipeline_cache"};
// Without workers, a frame compiles at once while no more than this many
// pipelines were compiled in it.
constexpr u64 kFrameCompileBudget = 4;

// Guards the maps, both queues, the pending set, the frame counter, the layout key and
// g_hasPipelineThread. It is not recursive, so functions that take it must not be called with it
// held.
std::mutex g_pipelineMutex;
absl::flat_hash_map<u64, CompiledPipeline> g_pipelines;
absl::flat_hash_map<u64, KnownPipeline> g_knownPipelines;
std::deque<PendingPipeline> g_pipelineQueue;
std::deque<PendingPipeline> g_backgroundPipelineQueue;
// Ids that are queued or being compiled by pipeline_worker. During such a compile the id is in
// neither queue, and this set is what stops a second request from queueing it again.
absl::flat_hash_set<u64> g_pendingPipelines;
std::condition_variable g_pipelineQueueCv;
// Signalled after a result is stored, for threads in wait_for_pipeline; g_pipelineQueueCv is the
// opposite direction, waking workers for new entries.
std::condition_variable g_pipelineReadyCv;
std::vector<std::thread> g_pipelineThreads;
bool g_hasPipelineThread = false;
std::atomic<bool> g_pipelineThreadEnd{false};
u64 g_pipelinesPerFrame = 0;
// Hash of the scene layout the known pipelines were last queued for; empty until the first
// rebuild.
std::optional<u64> g_pipelineLayoutKey;
std::atomic<bool> g_gpuCachePrunePending{false};
// Both are read without the mutex while stored rows are loaded, so they have to be set before
// initialize_pipeline_cache.
StoredGxHandler g_storedGxHandler = nullptr;
PipelineBuilder g_storedGxBuild = nullptr;

// The statistics are read by other threads.
std::atomic_ref<u32> queued_pipelines()
{
    return std::atomic_ref<u32>(detail::resources().stats.queuedPipelines);
}
std::atomic_ref<u32> created_pipelines()
{
    return std::atomic_ref<u32>(detail::resources().stats.createdPipelines);
}

// 0 for a failed build, 1 for a plain pipeline, 2 when there is an alpha variant as well.
u32 pipeline_count(const CompiledPipeline& compiled)
{
    return (compiled.pipeline ? 1 : 0) + (compiled.alphaPipeline ? 1 : 0);
}

// A pipeline the device refuses would otherwise be an uncaptured error,
// which ends the program; instead the id is kept as failed and its draws
// are skipped.
CompiledPipeline build_caught(PipelineBuilder build, const PipelineConfigVariant& config,
                              const RenderTargetLayout& layout, u64 id)
{
    // The empty result of a failure is stored under its id like any other. Later requests find the
    // id and do not compile it again, while pipeline_ready and get_pipeline keep returning false
    // for it.
    webgpu::ErrorScope scope(webgpu::g_device);
    CompiledPipeline compiled = build(config, layout);
    const std::string error = scope.finish();
    if (error.empty())
        return compiled;
    Log.error("Pipeline {:016x} could not be created; its draws are skipped: {}", id, error);
    return {};
}

std::deque<PendingPipeline>::iterator find_pending_pipeline(std::deque<PendingPipeline>& queue, u64 id)
{
    return std::find_if(queue.begin(), queue.end(), [id](const PendingPipeline& p) { return p.hash == id; });
}

// Returns once a result is stored, even a failed one, or when the cache shuts down. A caller
// therefore still has to check get_pipeline.
void wait_for_pipeline(u64 id)
{
    std::unique_lock lock(g_pipelineMutex);
    g_pipelineReadyCv.wait(lock, [id] { return g_pipelines.contains(id) || g_pipelineThreadEnd.load(); });
}

// A compiled pipeline is never replaced while the cache runs.
void store_compiled(u64 id, CompiledPipeline&& compiled)
{
    g_pipelines.try_emplace(id, std::move(compiled));
}

// Once the queue a warm start filled has drained, the device's blobs that
// no remembered pipeline needed are pruned.
void finish_queued()
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last queued
    // pipeline. The exchange lets a single thread do the prune.
    if (queued_pipelines().fetch_sub(1) == 1 && g_gpuCachePrunePending.exchange(false))
        webgpu::cache_prune();
}

// On the asking thread, holding the lock throughout the compile.
void compile_now(std::unique_lock<std::mutex>& lock, PendingPipeline&& entry, bool wasQueued)
{
    // The build must not call back into functions that take the mutex, because this thread already
    // holds it.
    CompiledPipeline compiled = entry.create();
    const u32 count = pipeline_count(compiled);
    store_compiled(entry.hash, std::move(compiled));
    // A failed build counts as one, since it used up compile time too; otherwise a run of failures
    // would not be limited by the budget.
    g_pipelinesPerFrame += std::max<u32>(count, 1);
    lock.unlock();
    created_pipelines().fetch_add(count);
    if (wasQueued)
        finish_queued();
    g_pipelineReadyCv.notify_all();
}

// The caller holds the lock. The id stays in the pending set, so the caller must either requeue
// the entry or erase the id itself.
std::optional<PendingPipeline> take_pending(std::deque<PendingPipeline>& queue, u64 id)
{
    const auto it = find_pending_pipeline(queue, id);
    if (it == queue.end())
        return std::nullopt;
    PendingPipeline entry = std::move(*it);
    queue.erase(it);
    return entry;
}

u64 find_pipeline_impl(u64 id, std::function<CompiledPipeline()> create, PipelinePriority priority)
{
    std::unique_lock lock(g_pipelineMutex);
    // Failed pipelines are found here too, which is why they are not retried.
    if (g_pipelines.contains(id))
        return id;
    const bool blocking = priority == PipelinePriority::Blocking;
    if (g_pendingPipelines.contains(id)) {
        if (priority == PipelinePriority::Background)
            return id;
        if (blocking && !g_hasPipelineThread) {
            // With no workers nobody else may get to this entry soon, so the blocking caller takes
            // it out of whichever queue holds it and compiles it itself.
            std::optional<PendingPipeline> entry = take_pending(g_pipelineQueue, id);
            if (!entry)
                entry = take_pending(g_backgroundPipelineQueue, id);
            if (entry) {
                g_pendingPipelines.erase(id);
                compile_now(lock, std::move(*entry), true);
                return id;
            }
            // Pending but in neither queue means another thread is compiling it right now. The
            // lock must be released first, as wait_for_pipeline takes it again.
            lock.unlock();
            wait_for_pipeline(id);
            return id;
        }
        // A pipeline queued in the background is now needed by a draw, so it moves to the main
        // queue, to the front if the caller waits. An entry already in the main queue keeps its
        // place.
        if (std::optional<PendingPipeline> entry = take_pending(g_backgroundPipelineQueue, id)) {
            if (blocking)
                g_pipelineQueue.push_front(std::move(*entry));
            else
                g_pipelineQueue.push_back(std::move(*entry));
        }
        lock.unlock();
        g_pipelineQueueCv.notify_one();
        if (blocking)
            wait_for_pipeline(id);
        return id;
    }
    // The counter is tested before the compile, so a frame can go past the budget. Single
    // pipelines compile at counts 0 to 4, five in all; pairs compile at 0, 2 and 4, six pipelines
    // in all. Background requests use this path as well.
    if (!g_hasPipelineThread && (blocking || g_pipelinesPerFrame <= kFrameCompileBudget)) {
        compile_now(lock, PendingPipeline{id, std::move(create)}, false);
        return id;
    }
    PendingPipeline entry{id, std::move(create)};
    if (blocking)
        g_pipelineQueue.push_front(std::move(entry));
    else if (priority == PipelinePriority::Normal)
        g_pipelineQueue.push_back(std::move(entry));
    else
        g_backgroundPipelineQueue.push_back(std::move(entry));
    // The id and the count are entered before the lock is released. Otherwise a worker could
    // finish the entry first, leaving a stale pending id and taking the counter below zero.
    g_pendingPipelines.insert(id);
    queued_pipelines().fetch_add(1);
    lock.unlock();
    g_pipelineQueueCv.notify_one();
    if (blocking)
        wait_for_pipeline(id);
    return id;
}

// Returns the raw bytes of the active configuration, valid as long as config lives. Padding is
// included, so equal configurations need equal padding to get the same hash.
const u8* config_bytes(const PipelineConfigVariant& config, size_t& size)
{
    return std::visit(
        [&size](const auto& c) {
            size = sizeof c;
            return reinterpret_cast<const u8*>(&c);
        },
        config);
}

CompiledPipeline build_clear(const PipelineConfigVariant& config, const RenderTargetLayout& layout)
{
    return CompiledPipeline{clear::create_pipeline(std::get<clear::PipelineConfig>(config), layout), nullptr};
}

// A stored clear configuration is a version word and three flag bytes.
bool clear_config_valid(std::span<const u8> bytes)
{
    // Byte 7 must be zero because the raw bytes are hashed: any other value would give the same
    // configuration a different id. The row must hold at least 8 bytes.
    return bytes[4] <= 1 && bytes[5] <= 1 && bytes[6] <= 1 && bytes[7] == 0;
}

// The configurations the last run remembered, to compile ahead of need.
// GX rows are checked and expanded by the draw layer's handler; without one
// they are left unread.
bool load_remembered_configs()
{
    bool loaded = false;
    const bool clears = load_pipeline_cache_entries(
        ShaderType::Clear, clear::kConfigVersion, [&](std::span<const u8> bytes, u32 frame) {
            if (!clear_config_valid(bytes))
                return;
            clear::PipelineConfig config;
            std::memcpy(&config, bytes.data(), sizeof config);
            // The row came from the database, so it is not written back. Its frame number is kept
            // to order the warm start.
            remember_pipeline_config(PipelineConfigVariant{config}, build_clear, frame, false);
            loaded = true;
        });
    if (!clears || !g_storedGxHandler)
        return loaded;
    static std::atomic<bool> s_warned{false};
    load_pipeline_cache_entries(ShaderType::GX, gx::kShaderConfigVersion, [&](std::span<const u8> bytes, u32 frame) {
        gx::PipelineConfig stored;
        std::memcpy(static_cast<void*>(&stored), bytes.data(), sizeof stored);
        // One stored row can yield up to two configurations. A negative count marks an invalid
        // row: the loop below does not run for it, and the warning appears once per process.
        gx::PipelineConfig remember[2];
        const int count = g_storedGxHandler(stored, remember);
        if (count < 0 && !s_warned.exchange(true))
            Log.warn("pipeline cache: skipping invalid GX pipeline rows");
        for (int i = 0; i < count; ++i)
            remember_pipeline_config(PipelineConfigVariant{remember[i]}, g_storedGxBuild, frame, false);
        loaded |= count > 0;
    });
    return loaded;
}

}  // namespace

u64 pipeline_config_hash(const PipelineConfigVariant& config)
{
    size_t size = 0;
    const u8* bytes = config_bytes(config, size);
    // The variant index is the seed, so configurations of different types with identical bytes
    // still get different hashes.
    return XXH3_64bits_withSeed(bytes, size, config.index());
}

u64 pipeline_id(u64 configHash, const RenderTargetLayout& layout)
{
    // The same configuration gets a separate id for each layout. Only layout.hash is read, so the
    // layout must be finalized after its last change.
    return XXH3_64bits_withSeed(&layout.hash, sizeof layout.hash, configHash);
}

u64 find_pipeline(const PipelineConfigVariant& config, PipelineBuilder build, const RenderTargetLayout& layout,
                  bool blocking)
{
    remember_pipeline_config(config, build, current_frame(), true);
    return resolve_pipeline(config, build, layout, blocking ? PipelinePriority::Blocking : PipelinePriority::Normal);
}

u64 find_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout, bool blocking)
{
    return find_pipeline(PipelineConfigVariant{config}, build_clear, layout, blocking);
}

u64 resolve_pipeline(const PipelineConfigVariant& config, PipelineBuilder build, const RenderTargetLayout& layout,
                     PipelinePriority priority)
{
    const u64 id = pipeline_id(pipeline_config_hash(config), layout);
    // Configuration and layout are captured by value because the build may run later on a worker,
    // after the caller's objects are gone.
    return find_pipeline_impl(
        id, [config, build, layout, id] { return build_caught(build, config, layout, id); }, priority);
}

void remember_pipeline_config(const PipelineConfigVariant& config, PipelineBuilder build, u32 frame, bool write)
{
    const u64 hash = pipeline_config_hash(config);
    bool due = false;
    {
        std::lock_guard lock(g_pipelineMutex);
        const auto [it, inserted] =
            g_knownPipelines.try_emplace(hash, KnownPipeline{ShaderType(config.index()), config, frame, build});
        // A row is due when the configuration is new or was used earlier than known. With 120 on
        // record, a use in frame 45 lowers it and writes a row, while a use in frame 300 changes
        // nothing.
        due = inserted || frame < it->second.firstFrameUsed;
        it->second.firstFrameUsed = std::min(it->second.firstFrameUsed, frame);
    }
    if (!write || !due)
        return;
    PipelineCacheWrite row;
    // The variant's alternatives must stay in the order of ShaderType, because the index is stored
    // as the type.
    row.type = ShaderType(config.index());
    row.hash = hash;
    size_t size = 0;
    const u8* bytes = config_bytes(config, size);
    row.config.assign(bytes, bytes + size);
    // Every configuration type has to begin with its version, since the version is read from the
    // first bytes whatever the type.
    std::memcpy(&row.configVersion, bytes, sizeof row.configVersion);
    row.firstFrameUsed = frame;
    enqueue_pipeline_cache_write(std::move(row));
}

void set_stored_gx_handler(StoredGxHandler handler, PipelineBuilder build)
{
    g_storedGxHandler = handler;
    g_storedGxBuild = build;
}

bool pipeline_ready(u64 id)
{
    std::lock_guard lock(g_pipelineMutex);
    const auto it = g_pipelines.find(id);
    // An entry without a pipeline is a failed build and does not count as ready.
    return it != g_pipelines.end() && it->second.pipeline;
}

bool get_pipeline(u64 id, CompiledPipeline& out)
{
    std::lock_guard lock(g_pipelineMutex);
    const auto it = g_pipelines.find(id);
    if (it == g_pipelines.end() || !it->second.pipeline)
        return false;
    out = it->second;
    return true;
}

void rebuild_pipeline_cache()
{
    // Each configuration is prepared for the scene layout and for a layout with one colour
    // attachment and one sample, as used by offscreen passes.
    const RenderTargetLayout scene = scene_render_target_layout();
    RenderTargetLayout single = scene;
    single.colorCount = 1;
    single.sampleCount = 1;
    // The unused attachments are cleared before the hash is computed, so leftovers of the scene
    // layout cannot change the pipeline ids.
    for (u32 i = 1; i < kMaxColorAttachments; ++i)
        single.colors[i] = {};
    detail::finalize_render_target_layout(single);

    // Worked on as a copy, because resolve_pipeline below takes the mutex itself.
    std::vector<KnownPipeline> known;
    {
        std::lock_guard lock(g_pipelineMutex);
        g_pipelineLayoutKey = scene.hash;
        known.reserve(g_knownPipelines.size());
        for (const auto& [hash, entry] : g_knownPipelines)
            known.push_back(entry);
    }
    // Pipelines needed earliest in a past run are queued first, so they have the best chance of
    // being ready in time.
    std::stable_sort(known.begin(), known.end(), [](const KnownPipeline& a, const KnownPipeline& b) {
        return a.firstFrameUsed < b.firstFrameUsed;
    });
    for (const KnownPipeline& entry : known) {
        resolve_pipeline(entry.config, entry.build, scene, PipelinePriority::Background);
        if (single.hash != scene.hash)
            resolve_pipeline(entry.config, entry.build, single, PipelinePriority::Background);
    }
}

void begin_pipeline_frame()
{
    std::optional<u64> key;
    {
        std::lock_guard lock(g_pipelineMutex);
        if (!g_hasPipelineThread)
            g_pipelinesPerFrame = 0;
        key = g_pipelineLayoutKey;
    }
    // The layout is unchanged, so everything known has already been requested for it.
    if (key && *key == scene_render_target_layout().hash)
        return;
    rebuild_pipeline_cache();
}

void end_pipeline_frame()
{
    bool workers;
    {
        std::lock_guard lock(g_pipelineMutex);
        workers = g_hasPipelineThread;
    }
    // Without workers this call compiles queued entries on the current thread and returns when the
    // queues are empty or the budget is used up.
    if (!workers)
        detail::pipeline_worker();
}

void initialize_pipeline_cache()
{
    detail::initialize_pipeline_cache(
        detail::pipeline_worker_count(webgpu::g_backendType, std::thread::hardware_concurrency()));
}

void shutdown_pipeline_cache()
{
    {
        std::lock_guard lock(g_pipelineMutex);
        // Set under the mutex so that a worker cannot test its wait condition just before the
        // change and then sleep through the notification.
        g_pipelineThreadEnd = true;
    }
    g_pipelineQueueCv.notify_all();
    g_pipelineReadyCv.notify_all();
    // The mutex must not be held here, as the workers need it to leave their loop. Entries still
    // queued are dropped without being compiled.
    for (std::thread& thread : g_pipelineThreads)
        thread.join();
    g_pipelineThreads.clear();
    // Every row still queued is written before the database closes.
    stop_pipeline_cache_writer();
    close_pipeline_cache_db();
    g_gpuCachePrunePending = false;
    std::lock_guard lock(g_pipelineMutex);
    g_hasPipelineThread = false;
    g_pipelinesPerFrame = 0;
    g_pipelines.clear();
    g_knownPipelines.clear();
    g_pipelineQueue.clear();
    g_backgroundPipelineQueue.clear();
    g_pendingPipelines.clear();
    g_pipelineLayoutKey.reset();
    queued_pipelines().store(0);
    created_pipelines().store(0);
}

u32 detail::pipeline_worker_count(wgpu::BackendType backend, u32 hardwareThreads)
{
    // A browser backend runs without worker threads and relies on the per-frame budget.
    if (backend == wgpu::BackendType::WebGPU)
        return 0;
    if (hardwareThreads >= 18)
        return 8;
    // Half the hardware threads, at least one: 16 gives 8, 4 gives 2, and an unknown count of 0
    // gives 1. With the case above, the number stays at 8 or below.
    return std::max<u32>(1, hardwareThreads / 2);
}

void detail::initialize_pipeline_cache(u32 workerCount)
{
    close_pipeline_cache_db();
    g_pipelineThreadEnd = false;
    g_gpuCachePrunePending = false;
    {
        std::lock_guard lock(g_pipelineMutex);
        // Set before the threads start, because pipeline_worker reads it to choose its mode; a
        // worker that saw false would return at once on an empty queue.
        g_hasPipelineThread = workerCount > 0;
    }
    for (u32 i = 0; i < workerCount; ++i)
        g_pipelineThreads.emplace_back(pipeline_worker);
    // A file found damaged on the way is deleted; the second attempt starts
    // on a new one, merged from the seed.
    bool loaded = false;
    pipeline_cache_db_replaced();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (prepare_pipeline_cache_db() && prune_pipeline_cache_db())
            loaded |= load_remembered_configs();
        if (pipeline_cache_db_usable() || !pipeline_cache_db_replaced())
            break;
        close_pipeline_cache_db();
    }
    rebuild_pipeline_cache();
    // Set after the whole warm start is queued, so a queue that runs empty partway through does
    // not prune blobs the remaining pipelines need.
    if (loaded && pipeline_cache_db_usable())
        g_gpuCachePrunePending = true;
    start_pipeline_cache_writer();
}

// Lists ids in the order they will be taken, the main queue before the background one. A pipeline
// being compiled at the moment is not included.
std::vector<u64> detail::queued_pipeline_ids()
{
    std::lock_guard lock(g_pipelineMutex);
    std::vector<u64> ids;
    for (const std::deque<PendingPipeline>* queue : {&g_pipelineQueue, &g_backgroundPipelineQueue}) {
        for (const PendingPipeline& entry : *queue)
            ids.push_back(entry.hash);
    }
    return ids;
}

// Serves as the thread body of the workers and, without workers, as the drain at the end of a
// frame. A worker sleeps on an empty queue, while the drain returns.
void detail::pipeline_worker()
{
    while (true) {
        std::unique_lock lock(g_pipelineMutex);
        const bool workers = g_hasPipelineThread;
        if (workers) {
            g_pipelineQueueCv.wait(lock, [] {
                return !g_pipelineQueue.empty() || !g_backgroundPipelineQueue.empty() || g_pipelineThreadEnd.load();
            });
        } else if (g_pipelinesPerFrame > kFrameCompileBudget ||
                   (g_pipelineQueue.empty() && g_backgroundPipelineQueue.empty())) {
            return;
        }
        if (g_pipelineThreadEnd)
            return;
        // Background entries are taken only while the main queue is empty.
        std::deque<PendingPipeline>& queue = g_pipelineQueue.empty() ? g_backgroundPipelineQueue : g_pipelineQueue;
        PendingPipeline entry = std::move(queue.front());
        queue.pop_front();
        lock.unlock();

        // Compiled without the lock, so lookups and new requests go on meanwhile.
        CompiledPipeline compiled = entry.create();
        const u32 count = pipeline_count(compiled);
        lock.lock();
        // Stored and removed from the pending set under one lock. In between, another thread could
        // otherwise see the id as neither compiled nor pending and queue it again.
        store_compiled(entry.hash, std::move(compiled));
        g_pendingPipelines.erase(entry.hash);
        if (!workers)
            g_pipelinesPerFrame += std::max<u32>(count, 1);
        lock.unlock();
        created_pipelines().fetch_add(count);
        finish_queued();
        // All waiters are woken because each waits for its own id, and a single wakeup could reach
        // the wrong one.
        g_pipelineReadyCv.notify_all();
    }
}

}  // namespace lumen::gfx
