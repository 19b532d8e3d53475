/*
 * Carries frames from the recording thread to the render worker and recycles what they use.
 * begin_frame takes a frame slot and a mapped staging buffer, points the packet's byte buffers
 * into the mapping and queues creation of the encoder. end_frame closes the recording and queues
 * end_frame_item, which unmaps, submits and presents. That item frees the frame slot itself, while
 * the staging slot comes back from the mapping callback. shutdown drains and stops the worker
 * before it releases what queued items use. Two registries under one mutex turn ids into callbacks
 * for custom draws and encoder tasks.
 */
#include "lumen/gpu/frame.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lumen/gpu/efb.h"
#include "lumen/gpu/frame_packet.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gpu/resource_cache.h"
#include "lumen/gpu/targets.h"
#include "lumen/gpu/uniform_alignment.h"
#include "lumen/gx/gpu_objects.h"
#include "lumen/log.h"
#include "lumen/texture/tex_copy_conv.h"
#include "lumen/texture/tex_palette_conv.h"

namespace lumen::gfx {
namespace {

using namespace std::chrono_literals;
using detail::FramePacket;
using detail::MappingState;

constexpr Module Log{"lumen::gfx"};
constexpr u32 kNoFrame = 0xFFFFFFFF;
constexpr u64 kFpsWindowNs = 1'000'000'000;

detail::Resources s_resources;
wgpu::Buffer s_staging[kStagingBufferCount];
std::atomic<u32> s_mapping[kStagingBufferCount];
FramePacket s_packets[kFrameSlotCount];
render_worker::FrameSlotPool s_frameSlots(kFrameSlotCount);
// With two frame slots and five staging buffers, three buffers can still be waiting for the GPU
// while one frame is recorded and another is encoded.
render_worker::FrameSlotPool s_stagingSlots(kStagingBufferCount);
std::atomic<u32> s_frameIndex{0};
u64 s_nextFrameId = 0;
// Set while an event-processing item is queued on the worker.
std::atomic<bool> s_eventsQueued{false};

std::mutex s_presentTimesMutex;
std::deque<s64> s_presentTimes;

// Hands out ids that go stale on removal. The low 32 bits are the index, the high 32 the
// generation: the first entry gets 1 << 32 | 0 = 4294967296, and after a removal the same index
// comes back as 2 << 32 = 8589934592. There is no lock inside; callers hold s_registryMutex.
template <typename Callbacks>
struct Registry {
    struct Entry {
        std::string name;
        Callbacks callbacks{};
        void* userData = nullptr;
        u32 generation = 1;
    };
    std::vector<Entry> entries;
    std::vector<u32> freeList;

    // A freed index is reused, last freed first, before the vector grows. The primary callback
    // must be set, since find treats an entry without one as absent; the register functions check
    // this beforehand.
    u64 add(const char* name, const Callbacks& callbacks, void* userData)
    {
        u32 index;
        if (!freeList.empty()) {
            index = freeList.back();
            freeList.pop_back();
        } else {
            index = static_cast<u32>(entries.size());
            entries.emplace_back();
        }
        Entry& entry = entries[index];
        entry.name = name ? name : "";
        entry.callbacks = callbacks;
        entry.userData = userData;
        return u64(entry.generation) << 32 | index;
    }

    // The live entry of an id; stale, zero and out-of-range ids find nothing.
    Entry* find(u64 id)
    {
        const u32 index = static_cast<u32>(id);
        const u32 generation = static_cast<u32>(id >> 32);
        if (id == 0 || index >= entries.size())
            return nullptr;
        Entry& entry = entries[index];
        if (entry.generation != generation || !entry.callbacks.primary())
            return nullptr;
        // Points into the vector, so it holds only under the lock and until the next add or clear.
        return &entry;
    }

    void remove(u64 id)
    {
        Entry* entry = find(id);
        if (!entry)
            return;
        entry->name.clear();
        entry->callbacks = {};
        entry->userData = nullptr;
        // Without this step the old id would find whatever type is added next at the same index.
        ++entry->generation;
        freeList.push_back(static_cast<u32>(id));
    }

    void clear()
    {
        entries.clear();
        freeList.clear();
    }
};

struct DrawCallbacks {
    DrawCallback draw = nullptr;
    bool primary() const { return draw != nullptr; }
};
struct TaskCallbacks {
    EncoderTaskCallback execute = nullptr;
    EncoderTaskCompleteCallback complete = nullptr;
    bool primary() const { return execute != nullptr; }
};

std::mutex s_registryMutex;
Registry<DrawCallbacks> s_drawTypes;
Registry<TaskCallbacks> s_taskTypes;

s64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller holds s_presentTimesMutex. The oldest time is at the front, so the loop stops at the
// first one still inside the window; a time exactly 1'000'000'000 ns old is kept.
void drop_old_presents(s64 now)
{
    while (!s_presentTimes.empty() && now - s_presentTimes.front() > s64(kFpsWindowNs))
        s_presentTimes.pop_front();
}

std::string_view text(wgpu::StringView view)
{
    if (!view.data)
        return {};
    return view.length == WGPU_STRLEN ? std::string_view(view.data) : std::string_view(view.data, view.length);
}

void process_events()
{
    if (webgpu::g_instance)
        webgpu::g_instance.ProcessEvents();
}

// Only the thread that moves the state from unmapped to requested asks for
// the mapping, so a buffer is never asked to map twice.
void map_staging_buffer(u32 index, bool releaseSlot)
{
    // With releaseSlot true the callback hands the staging slot back once the request has ended.
    // With false the slot stays where it is: with the caller, or in the pool at startup.
    u32 expected = detail::kUnmapped;
    if (!s_mapping[index].compare_exchange_strong(expected, detail::kMapRequested))
        return;
    // AllowSpontaneous lets the callback run on another thread and outside ProcessEvents, which is
    // why the mapping states are atomic.
    s_staging[index].MapAsync(
        wgpu::MapMode::Write, 0, kStagingBufferSize, wgpu::CallbackMode::AllowSpontaneous,
        [index, releaseSlot](wgpu::MapAsyncStatus status, wgpu::StringView message) {
            if (status == wgpu::MapAsyncStatus::Success) {
                s_mapping[index] = detail::kMapped;
            } else if (status == wgpu::MapAsyncStatus::CallbackCancelled || status == wgpu::MapAsyncStatus::Aborted) {
                Log.warn("Buffer mapping {}: {}", webgpu::map_status_name(status), text(message));
                // Going back to unmapped ends the loop in wait_for_staging_buffer and lets a later
                // call ask for the mapping again.
                s_mapping[index] = detail::kUnmapped;
            } else {
                Log.fatal("Buffer mapping failed: {} {}", webgpu::map_status_name(status), text(message));
            }
            // The state is stored before the slot is released, so whoever takes the slot next
            // already sees the outcome.
            if (releaseSlot)
                s_stagingSlots.release(index);
        });
}

wgpu::Buffer create_buffer(const char* label, u64 size, wgpu::BufferUsage usage)
{
    wgpu::BufferDescriptor desc{};
    desc.label = label;
    desc.size = size;
    desc.usage = usage;
    desc.mappedAtCreation = false;
    return webgpu::g_device.CreateBuffer(&desc);
}

wgpu::BindGroupLayoutEntry storage_entry(u32 binding, wgpu::ShaderStage visibility)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.buffer.type = wgpu::BufferBindingType::ReadOnlyStorage;
    entry.buffer.hasDynamicOffset = false;
    entry.buffer.minBindingSize = 0;
    return entry;
}

void create_bind_groups()
{
    detail::Resources& res = s_resources;
    const wgpu::BindGroupLayoutEntry staticEntries[] = {
        storage_entry(0, wgpu::ShaderStage::Vertex),
        storage_entry(1, wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment),
    };
    wgpu::BindGroupLayoutDescriptor staticLayoutDesc{};
    staticLayoutDesc.label = "Static bind group layout";
    staticLayoutDesc.entryCount = 2;
    staticLayoutDesc.entries = staticEntries;
    res.staticBindGroupLayout = webgpu::g_device.CreateBindGroupLayout(&staticLayoutDesc);

    wgpu::BindGroupEntry staticGroupEntries[2]{};
    staticGroupEntries[0].binding = 0;
    // The vertex buffer is bound here as read-only storage for the vertex stage, which is why
    // initialize gives it Storage usage besides Vertex.
    staticGroupEntries[0].buffer = res.vertexBuffer;
    staticGroupEntries[0].size = wgpu::kWholeSize;
    staticGroupEntries[1].binding = 1;
    staticGroupEntries[1].buffer = res.storageBuffer;
    staticGroupEntries[1].size = wgpu::kWholeSize;
    wgpu::BindGroupDescriptor staticGroupDesc{};
    staticGroupDesc.label = "Static bind group";
    staticGroupDesc.layout = res.staticBindGroupLayout;
    staticGroupDesc.entryCount = 2;
    staticGroupDesc.entries = staticGroupEntries;
    res.staticBindGroup = webgpu::g_device.CreateBindGroup(&staticGroupDesc);

    wgpu::BindGroupLayoutEntry uniformEntry{};
    uniformEntry.binding = 0;
    uniformEntry.visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    uniformEntry.buffer.type = wgpu::BufferBindingType::Uniform;
    uniformEntry.buffer.hasDynamicOffset = true;
    uniformEntry.buffer.minBindingSize = 0;
    wgpu::BindGroupLayoutDescriptor uniformLayoutDesc{};
    uniformLayoutDesc.label = "Uniform bind group layout";
    uniformLayoutDesc.entryCount = 1;
    uniformLayoutDesc.entries = &uniformEntry;
    res.uniformBindGroupLayout = webgpu::g_device.CreateBindGroupLayout(&uniformLayoutDesc);

    wgpu::BindGroupEntry uniformGroupEntry{};
    uniformGroupEntry.binding = 0;
    uniformGroupEntry.buffer = res.uniformBuffer;
    uniformGroupEntry.offset = 0;
    // The window moves with the dynamic offset: an offset of 8192 exposes bytes 8192 to 12287.
    // Offset plus 4096 must stay within the uniform buffer. With kWholeSize here, no offset but 0
    // would fit.
    uniformGroupEntry.size = kUniformWindow;
    wgpu::BindGroupDescriptor uniformGroupDesc{};
    uniformGroupDesc.label = "Uniform bind group";
    uniformGroupDesc.layout = res.uniformBindGroupLayout;
    uniformGroupDesc.entryCount = 1;
    uniformGroupDesc.entries = &uniformGroupEntry;
    res.uniformBindGroup = webgpu::g_device.CreateBindGroup(&uniformGroupDesc);
}

// The five byte buffers of a packet view the regions of its mapped staging buffer.
void view_staging(ByteBuffer& buffer, u8* mapped, u64 offset, u64 size)
{
    // The old view is destroyed and a new one built in place. The regions lie end to end: indices
    // follow 10 MiB of vertices and 48 MiB of uniforms, so they start at 58 MiB, byte 60817408.
    std::destroy_at(&buffer);
    std::construct_at(&buffer, mapped + offset, size);
}

void reset_packet(FramePacket& packet)
{
    std::destroy_at(&packet);
    std::construct_at(&packet);
}

// The frame's last work, on the render worker.
void end_frame_item(u32 slot, u32 staging, SubmitFunction& submit)
{
    FramePacket& packet = s_packets[slot];
    // Every copy out of the staging buffer was encoded before this item.
    s_staging[staging].Unmap();
    // WebGPU refuses a submit that uses a mapped buffer, hence the unmapping before it. The state
    // has to follow, or map_staging_buffer at the end would return without a request and the
    // staging slot would stay taken.
    s_mapping[staging] = detail::kUnmapped;

    wgpu::CommandEncoder encoder = std::move(packet.encoder);
    std::vector<std::function<void()>> callbacks = std::move(packet.callbacks);
    LumenFrameStats& stats = s_resources.stats;
    stats.drawCount = packet.drawCount;
    stats.mergedDrawCount = packet.mergedDrawCount;
    stats.vertexBytes = packet.vertexBytes;
    stats.uniformBytes = packet.uniformBytes;
    stats.indexBytes = packet.indexBytes;
    stats.storageBytes = packet.storageBytes;
    stats.textureUploadBytes = packet.textureUploadBytes;
    if (submit)
        submit(encoder, std::move(callbacks));
    for (const present::Request& request : packet.presents)
        present::submit(request);
    webgpu::gpu_prof::frame_end();
    webgpu::gpu_prof::after_submit();

    // The reset comes before the release, because the recording thread may take the slot the
    // moment it is free.
    reset_packet(packet);
    s_frameSlots.release(slot);
    detail::expire_cached_bind_groups();
    // The staging slot comes free only once the GPU is done reading the buffer.
    map_staging_buffer(staging, true);
    process_events();
}

}  // namespace

void initialize()
{
    s_frameIndex = 0;
    {
        std::lock_guard lock(s_presentTimesMutex);
        s_presentTimes.clear();
    }
    render_worker::initialize();
    readback::initialize();
    tex_copy_conv::initialize();
    tex_palette_conv::initialize();
    detail::Resources& res = s_resources;
    res.limits = wgpu::Limits{};
    webgpu::g_device.GetLimits(&res.limits);
    set_uniform_alignment(res.limits.minUniformBufferOffsetAlignment);
    res.uniformBuffer = create_buffer("Shared Uniform Buffer", kUniformBufferSize,
                                      wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst);
    res.vertexBuffer =
        create_buffer("Shared Vertex Buffer", kVertexBufferSize,
                      wgpu::BufferUsage::Vertex | wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst);
    res.indexBuffer = create_buffer("Shared Index Buffer", kIndexBufferSize,
                                    wgpu::BufferUsage::Index | wgpu::BufferUsage::CopyDst);
    res.storageBuffer = create_buffer("Shared Storage Buffer", kStorageBufferSize,
                                      wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst);
    for (u32 i = 0; i < kStagingBufferCount; ++i) {
        const std::string label = fmt::format("Staging Buffer {}", i);
        s_staging[i] = create_buffer(label.c_str(), kStagingBufferSize,
                                     wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc);
    }
    for (u32 i = 0; i < kStagingBufferCount; ++i) {
        // map_staging_buffer acts only on a buffer marked unmapped, so the state is set first. No
        // slot was acquired here, so the callback must not release one. A first frame that comes
        // too early waits for the mapping in wait_for_staging_buffer.
        s_mapping[i] = detail::kUnmapped;
        map_staging_buffer(i, false);
    }
    create_bind_groups();
    gx::initialize();
    initialize_pipeline_cache();
}

void shutdown()
{
    // Queued items use the packets, buffers and encoders released below, so the worker runs them
    // to the end and then stops before anything is torn down.
    render_worker::synchronize();
    render_worker::shutdown();
    {
        std::lock_guard lock(s_presentTimesMutex);
        s_presentTimes.clear();
    }
    shutdown_pipeline_cache();
    // FIXME: the texture replacements stop here once they exist.
    readback::shutdown();
    tex_copy_conv::shutdown();
    tex_palette_conv::shutdown();
    gx::shutdown();
    detail::shutdown_resource_cache();
    {
        std::lock_guard lock(s_registryMutex);
        s_drawTypes.clear();
        s_taskTypes.clear();
    }
    detail::Resources& res = s_resources;
    res.vertexBuffer = nullptr;
    res.uniformBuffer = nullptr;
    res.indexBuffer = nullptr;
    res.storageBuffer = nullptr;
    for (wgpu::Buffer& buffer : s_staging)
        buffer = nullptr;
    for (FramePacket& packet : s_packets)
        reset_packet(packet);
    detail::shutdown_recording();
    present::shutdown();
    efb::shutdown();
    res.staticBindGroup = nullptr;
    res.staticBindGroupLayout = nullptr;
    res.uniformBindGroup = nullptr;
    res.uniformBindGroupLayout = nullptr;
    s_frameIndex = kNoFrame;
    s_frameSlots.reset();
    s_stagingSlots.reset();
    for (std::atomic<u32>& state : s_mapping)
        state = detail::kUnmapped;
}

bool begin_frame()
{
    const u32 slot = acquire_frame_slot();
    const StagingAcquire staging = acquire_mapped_staging_buffer();
    if (!staging.ok) {
        // Without this release each skipped frame would cost a slot, and after two of them
        // acquire_frame_slot would wait forever.
        s_frameSlots.release(slot);
        return false;
    }
    FramePacket& packet = s_packets[slot];
    reset_packet(packet);
    packet.frameId = s_nextFrameId++;
    packet.frameIndex = current_frame();
    packet.stagingIndex = staging.index;

    detail::prepare_recording();
    packet.efb = efb::prepare_frame(true);
    auto* mapped = static_cast<u8*>(s_staging[staging.index].GetMappedRange(0, kStagingBufferSize));
    view_staging(packet.vertices, mapped, kStagingVertexOffset, kVertexBufferSize);
    view_staging(packet.uniforms, mapped, kStagingUniformOffset, kUniformBufferSize);
    view_staging(packet.indices, mapped, kStagingIndexOffset, kIndexBufferSize);
    view_staging(packet.storage, mapped, kStagingStorageOffset, kStorageBufferSize);
    view_staging(packet.textureData, mapped, kStagingTextureOffset, kTextureUploadSize);

    detail::begin_recording(packet, slot);
    begin_pipeline_frame();
    // Runs later on the worker, so it captures the slot by value and finds the packet through it.
    // The encoder may not exist yet when begin_frame returns.
    render_worker::enqueue_begin_frame(packet.frameId, [slot] {
        wgpu::CommandEncoderDescriptor desc{};
        desc.label = "Redraw encoder";
        s_packets[slot].encoder = webgpu::g_device.CreateCommandEncoder(&desc);
        webgpu::gpu_prof::frame_begin(s_packets[slot].encoder);
    });
    return true;
}

void end_frame(SubmitFunction submit)
{
    const detail::EndedRecording ended = detail::end_recording();
    // After begin_frame returned false there is no recording to end, so the caller must leave out
    // end_frame as well.
    if (!ended.packet)
        Log.fatal("end_frame called outside a frame");
    end_pipeline_frame();
    s_frameIndex.fetch_add(1);
    // Both numbers are copied out now, since the worker resets the packet at the end of its item
    // and the slot may then hold another frame.
    const u32 slot = static_cast<u32>(ended.slot);
    const u32 staging = static_cast<u32>(ended.packet->stagingIndex);
    render_worker::enqueue_end_frame(ended.packet->frameId, [slot, staging, submit = std::move(submit)]() mutable {
        end_frame_item(slot, staging, submit);
    });
}

u32 current_frame()
{
    return s_frameIndex.load();
}

void synchronize()
{
    render_worker::synchronize();
}

void gpu_synchronize()
{
    render_worker::synchronize();
}

wgpu::Device device()
{
    return webgpu::g_device;
}

wgpu::Queue queue()
{
    return webgpu::g_queue;
}

wgpu::TextureFormat color_format()
{
    return webgpu::g_efbFormat;
}

wgpu::TextureFormat depth_format()
{
    return webgpu::g_graphicsConfig.depthFormat;
}

u32 sample_count()
{
    return webgpu::g_graphicsConfig.sampleCount;
}

RenderTargetLayout scene_render_target_layout()
{
    RenderTargetLayout layout;
    layout.colorCount = 1;
    layout.colors[0] = {kAttachmentColor, static_cast<u32>(webgpu::g_frameBuffer.format),
                        webgpu::g_frameBuffer.size.width, webgpu::g_frameBuffer.size.height};
    if (webgpu::g_graphicsConfig.normalBufferEnabled) {
        layout.colorCount = 2;
        layout.colors[1] = {kAttachmentNormal, static_cast<u32>(webgpu::g_normalBuffer.format),
                            webgpu::g_normalBuffer.size.width, webgpu::g_normalBuffer.size.height};
    }
    layout.depthFormat = static_cast<u32>(webgpu::g_graphicsConfig.depthFormat);
    layout.sampleCount = webgpu::g_graphicsConfig.sampleCount;
    detail::finalize_render_target_layout(layout);
    return layout;
}

u64 register_draw_type(const DrawTypeDescriptor& desc)
{
    if (!desc.draw) {
        Log.warn("register_draw_type: draw callback is null");
        return 0;
    }
    std::lock_guard lock(s_registryMutex);
    return s_drawTypes.add(desc.name, DrawCallbacks{desc.draw}, desc.userData);
}

u64 register_encoder_task_type(const EncoderTaskDescriptor& desc)
{
    if (!desc.execute) {
        Log.warn("register_encoder_task_type: callback is null");
        return 0;
    }
    std::lock_guard lock(s_registryMutex);
    return s_taskTypes.add(desc.name, TaskCallbacks{desc.execute, desc.complete}, desc.userData);
}

void unregister_draw_type(u64 id)
{
    std::lock_guard lock(s_registryMutex);
    s_drawTypes.remove(id);
}

void unregister_encoder_task_type(u64 id)
{
    std::lock_guard lock(s_registryMutex);
    s_taskTypes.remove(id);
}

// Polls until a slot is free. Calling it on the worker while both slots are taken would block the
// very item that frees one, since end_frame_item runs there.
u32 acquire_frame_slot()
{
    while (true) {
        const render_worker::FrameSlotPool::Acquired slot = s_frameSlots.try_acquire();
        if (slot.ok)
            return slot.index;
        wait_for_gpu_progress(100us);
    }
}

// A slot given back by end_frame_item's callback has its mapping settled already, so the wait
// after the loop matters mainly at startup and after a cancelled mapping. On failure the slot goes
// back, and a later call can try again.
StagingAcquire acquire_mapped_staging_buffer()
{
    u32 index = 0;
    while (true) {
        const render_worker::FrameSlotPool::Acquired slot = s_stagingSlots.try_acquire();
        if (slot.ok) {
            index = slot.index;
            break;
        }
        wait_for_gpu_progress(100us);
    }
    if (wait_for_staging_buffer(index))
        return {index, true};
    s_stagingSlots.release(index);
    return {index, false};
}

bool wait_for_staging_buffer(u32 index)
{
    // Does nothing when the buffer is mapped or already requested. Passing false keeps the slot
    // with the caller; with true the callback would release a slot still in use.
    map_staging_buffer(index, false);
    while (s_mapping[index] == detail::kMapRequested)
        wait_for_gpu_progress(1ms);
    return s_mapping[index] == detail::kMapped;
}

void wait_for_gpu_progress(std::chrono::nanoseconds duration)
{
    // A busy worker gets no extra item, since its end-of-frame work processes events anyway. When
    // the worker is idle, another thread queues the processing for it, while the worker itself
    // does it directly, as an item queued from there could not start during the wait.
    if (render_worker::is_idle()) {
        if (render_worker::is_worker_thread()) {
            process_events();
        } else {
            bool expected = false;
            // However often the polling loops come round, only one event item is queued at a time.
            // The flag clears after the events ran, and then the next caller may queue again.
            if (s_eventsQueued.compare_exchange_strong(expected, true)) {
                render_worker::enqueue_work([] {
                    process_events();
                    s_eventsQueued = false;
                });
            }
        }
    }
    // sleep_for resumes with the remaining time when a signal interrupts it.
    if (duration > duration.zero())
        std::this_thread::sleep_for(duration);
}

void after_present()
{
    const s64 now = now_ns();
    std::lock_guard lock(s_presentTimesMutex);
    s_presentTimes.push_back(now);
    drop_old_presents(now);
}

// Counts intervals, not presents: 61 presents spread over exactly one second give 60 / 1.0 = 60.
// Old times are dropped here too, so the rate falls to 0 when presents stop.
float calculate_fps()
{
    std::lock_guard lock(s_presentTimesMutex);
    drop_old_presents(now_ns());
    if (s_presentTimes.size() < 2)
        return 0;
    // The times are subtracted as integers first, because f32 would lose the low digits of a large
    // nanosecond count.
    const f32 span = f32(s_presentTimes.back() - s_presentTimes.front()) / 1e9f;
    // Presents that share one timestamp would otherwise divide by zero.
    if (!(span > 0))
        return 0;
    return f32(s_presentTimes.size() - 1) / span;
}

detail::Resources& detail::resources()
{
    return s_resources;
}

wgpu::Buffer detail::staging_buffer(u32 index)
{
    return index < kStagingBufferCount ? s_staging[index] : nullptr;
}

detail::MappingState detail::staging_mapping_state(u32 index)
{
    return static_cast<MappingState>(s_mapping[index].load());
}

u32 detail::free_frame_slots()
{
    return s_frameSlots.free_count();
}

u32 detail::free_staging_slots()
{
    return s_stagingSlots.free_count();
}

// Returns a copy made under the lock, so the callback can run after the lock is gone. A callback
// that registers or unregisters types would otherwise deadlock on s_registryMutex.
std::optional<detail::RuntimeDrawType> detail::find_runtime_draw_type(u64 id)
{
    std::lock_guard lock(s_registryMutex);
    const auto* entry = s_drawTypes.find(id);
    if (!entry)
        return std::nullopt;
    return RuntimeDrawType{entry->callbacks.draw, entry->userData};
}

// The complete callback is null when the type was registered without one, so test it before
// calling.
std::optional<detail::RuntimeEncoderTaskType> detail::find_runtime_encoder_task_type(u64 id)
{
    std::lock_guard lock(s_registryMutex);
    const auto* entry = s_taskTypes.find(id);
    if (!entry)
        return std::nullopt;
    return RuntimeEncoderTaskType{entry->callbacks.execute, entry->userData, entry->callbacks.complete};
}

}  // namespace lumen::gfx

const LumenFrameStats* lumen_get_stats()
{
    return &lumen::gfx::detail::resources().stats;
}

float lumen_get_fps()
{
    return lumen::gfx::calculate_fps();
}
