/*
 * Copies rendering results back to the CPU without blocking. A caller opens a stream, takes a
 * sequence number and creates a job whose packet will hold the bytes. On the render worker
 * encode_job records a copy into a mappable staging buffer and queues a callback, which starts the
 * mapping. Once mapped, the bytes are moved into the packet, the packet is published to its
 * stream, and the buffer goes back to a pool. The stream table and the pool have separate mutexes,
 * since mapping callbacks touch both.
 */
#include "lumen/gpu/readback.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

#include "lumen/gpu/copy_pack.h"
#include "lumen/gpu/efb_gather.h"
#include "lumen/gpu/frame_packet.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/log.h"

namespace lumen::gfx::readback {
namespace {

constexpr Module Log{"lumen::gfx::readback"};
constexpr u64 kPoolLimit = 16 << 20;

// A table slot reused by successive streams. The generation is half of the id, so an id from an
// earlier use stops matching once the slot is destroyed.
struct Stream {
    u32 generation = 1;
    bool active = false;
    u64 nextSequence = 1;
    std::shared_ptr<Packet> latest;
};

std::mutex s_streamMutex;
std::vector<Stream> s_streams;
std::vector<u32> s_freeStreams;
std::atomic<bool> s_supported = false;  // read from Dawn's callback thread

// The entry of a valid id; the stream mutex must be held.
Stream* find_stream(u64 id)
{
    // The low half holds the slot index plus one, so 0 is never a valid id: 0x0000000200000003
    // means slot 2, generation 2.
    const u32 low = static_cast<u32>(id);
    if (low == 0 || low > s_streams.size())
        return nullptr;
    Stream& stream = s_streams[low - 1];
    if (!stream.active || stream.generation != static_cast<u32>(id >> 32))
        return nullptr;
    // Points into the vector, so it must not be used after the lock is released or the table
    // grows.
    return &stream;
}

// Releases every packet after the lock is given up.
void empty_streams()
{
    std::vector<Stream> released;
    {
        std::lock_guard lock(s_streamMutex);
        released.swap(s_streams);
        // Cleared together with the table, or create_stream would take an index that no longer
        // exists.
        s_freeStreams.clear();
    }
}

using RowConverter = void (*)(u8* dst, const u8* src, u64 pixelCount);

// Needs SSSE3 at run time, so call it through row_converter. Of 23 pixels, the first loop converts
// 16, the second 4 and the tail 3. The tail writes dst before it has finished reading src, so the
// two must not overlap.
[[gnu::target("ssse3")]] void copy_bgra_to_rgba_ssse3(u8* dst, const u8* src, u64 pixelCount)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    u64 i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        for (u64 k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * (i + 4 * k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * (i + 4 * k)), _mm_shuffle_epi8(v, swap));
        }
    }
    for (; i + 4 <= pixelCount; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_shuffle_epi8(v, swap));
    }
    for (; i < pixelCount; ++i) {
        dst[4 * i] = src[4 * i + 2];
        dst[4 * i + 1] = src[4 * i + 1];
        dst[4 * i + 2] = src[4 * i];
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

RowConverter row_converter()
{
    // Detected on the first call only; initialization of a local static is thread-safe, so mapping
    // callbacks may race here.
    static const RowConverter converter =
        __builtin_cpu_supports("ssse3") ? copy_bgra_to_rgba_ssse3 : copy_bgra_to_rgba;
    return converter;
}

}  // namespace

const Output* Packet::find(u64 key) const
{
    // Relies on create_job having sorted the outputs by key. The returned pointer lives only as
    // long as the packet.
    const auto at = std::lower_bound(outputs.begin(), outputs.end(), key,
                                     [](const Output& output, u64 k) { return output.key < k; });
    return at != outputs.end() && at->key == key ? &*at : nullptr;
}

// Covers a job dropped before map_job took its buffer; afterwards the member is null and nothing
// is released twice.
Job::~Job()
{
    if (buffer)
        gpu::release_buffer(std::move(buffer), bufferSize);
}

void initialize()
{
    empty_streams();
    gpu::initialize();
}

void shutdown()
{
    gpu::shutdown();
    // A job that completes after this finds no stream, and publish_job drops its packet.
    empty_streams();
}

bool supported()
{
    return s_supported;
}

void set_supported(bool supported)
{
    s_supported = supported;
}

u64 create_stream()
{
    std::lock_guard lock(s_streamMutex);
    u32 index;
    if (!s_freeStreams.empty()) {
        index = s_freeStreams.back();
        s_freeStreams.pop_back();
    } else {
        index = static_cast<u32>(s_streams.size());
        s_streams.emplace_back();
    }
    Stream& stream = s_streams[index];
    stream.active = true;
    stream.nextSequence = 1;
    stream.latest.reset();
    // The first stream in a fresh table gets 0x0000000100000001. The generation was already
    // advanced by destroy_stream, so it is not touched here.
    return u64(stream.generation) << 32 | (index + 1);
}

void destroy_stream(u64 id)
{
    // Declared before the lock so it is destroyed after it: if this is the last reference, the
    // packet is freed outside the mutex.
    std::shared_ptr<Packet> dropped;
    std::lock_guard lock(s_streamMutex);
    Stream* stream = find_stream(id);
    if (!stream)
        return;
    dropped = std::move(stream->latest);
    stream->active = false;
    // Wraps to 1, keeping generation 0 out of use.
    stream->generation = stream->generation == 0xFFFFFFFF ? 1 : stream->generation + 1;
    s_freeStreams.push_back(static_cast<u32>(id) - 1);
}

bool valid_stream(u64 id)
{
    std::lock_guard lock(s_streamMutex);
    return find_stream(id) != nullptr;
}

u64 next_sequence(u64 id)
{
    std::lock_guard lock(s_streamMutex);
    Stream* stream = find_stream(id);
    // Sequences start at 1, so 0 can only mean an invalid stream.
    return stream ? stream->nextSequence++ : 0;
}

std::shared_ptr<const Packet> latest(u64 id)
{
    std::lock_guard lock(s_streamMutex);
    Stream* stream = find_stream(id);
    // Null until the first packet is published. The shared reference keeps a packet readable after
    // a newer one replaces it.
    return stream ? stream->latest : nullptr;
}

// Sets only what all kinds share; a Color job also needs its texture, size, row pitch and format
// before encode_job. The timestamp is the time of creation, not of completion.
std::shared_ptr<Job> create_job(u64 streamId, u64 sequence, JobKind kind, std::vector<Output> outputs,
                                u32 outputSize)
{
    std::sort(outputs.begin(), outputs.end(), [](const Output& a, const Output& b) { return a.key < b.key; });
    auto packet = std::make_shared<Packet>();
    packet->streamId = streamId;
    packet->sequence = sequence;
    packet->timestamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    packet->outputs = std::move(outputs);
    packet->data.assign(outputSize, 0);
    auto job = std::make_shared<Job>();
    job->packet = std::move(packet);
    job->kind = kind;
    job->outputSize = outputSize;
    return job;
}

void complete_job(Job& job, std::span<const u8> bytes)
{
    if (bytes.size() != job.packet->data.size()) {
        Log.warn("capture failed: {}", "mapped size does not match the output");
        return;
    }
    std::memcpy(job.packet->data.data(), bytes.data(), bytes.size());
    publish_job(job);
}

// The stream keeps its previous packet, so readers continue to see the last good result.
void fail_job(Job&, std::string_view reason)
{
    Log.warn("capture failed: {}", reason);
}

void publish_job(Job& job)
{
    std::shared_ptr<Packet> replaced;
    std::lock_guard lock(s_streamMutex);
    Stream* stream = find_stream(job.packet->streamId);
    if (!stream)
        return;
    // Mappings may finish out of order: if sequence 6 is already published, a late 5 is dropped,
    // and so is a second 6.
    if (stream->latest && stream->latest->sequence >= job.packet->sequence)
        return;
    replaced = std::exchange(stream->latest, job.packet);
}

// Writes tightly packed RGBA rows, dropping the source padding. A row of 100 pixels is 400 bytes,
// but WebGPU texture copies need a pitch that is a multiple of 256, so the source advances by 512.
// dst must have room for width * height * 4 bytes.
void copy_color_rows(u8* dst, const u8* src, u32 width, u32 height, u32 srcBytesPerRow, bool bgra)
{
    if (width == 0 || height == 0)
        return;
    const u64 row = u64(width) * 4;
    if (!bgra) {
        if (row == srcBytesPerRow) {
            std::memcpy(dst, src, row * height);
            return;
        }
        for (u32 y = 0; y < height; ++y)
            std::memcpy(dst + y * row, src + u64(y) * srcBytesPerRow, row);
        return;
    }
    const RowConverter convert = row_converter();
    if (row == srcBytesPerRow) {
        convert(dst, src, u64(width) * height);
        return;
    }
    for (u32 y = 0; y < height; ++y)
        convert(dst + y * row, src + u64(y) * srcBytesPerRow, width);
}

void copy_bgra_to_rgba(u8* dst, const u8* src, u64 pixelCount)
{
    // Red and blue trade places within each 32-bit pixel.
    auto swap = [](u32 p) { return (p & 0xFF00FF00u) | (p & 0x00FF0000u) >> 16 | (p & 0x000000FFu) << 16; };
    u64 i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        u32 lanes[8];
        // Copied through memcpy because src may be unaligned. On a little-endian CPU, bytes 11 22
        // 33 44 load as 0x44332211, become 0x44112233 and are stored as 33 22 11 44.
        std::memcpy(lanes, src + 4 * i, sizeof lanes);
        for (u32& lane : lanes)
            lane = swap(lane);
        std::memcpy(dst + 4 * i, lanes, sizeof lanes);
    }
    for (; i < pixelCount; ++i) {
        u32 pixel;
        std::memcpy(&pixel, src + 4 * i, 4);
        pixel = swap(pixel);
        std::memcpy(dst + 4 * i, &pixel, 4);
    }
}

// Rounds up to a power of two, at least 256: 0 gives 256, 257 gives 512. Few distinct sizes let
// take_buffer find exact matches.
u64 result_buffer_size(u64 bytes)
{
    return bytes <= 256 ? 256 : std::bit_ceil(bytes);
}

}  // namespace lumen::gfx::readback

namespace lumen::gfx::readback::gpu {
namespace {

constexpr Module Log{"lumen::gfx::readback"};

struct PooledBuffer {
    u64 size = 0;
    wgpu::Buffer buffer;
};

std::mutex s_poolMutex;
std::vector<PooledBuffer> s_pool;
// Sum of the sizes in s_pool; both change under s_poolMutex.
u64 s_poolBytes = 0;

// Render worker only.
wgpu::Buffer s_scratch;
u64 s_scratchSize = 0;

wgpu::Buffer take_buffer(u64 size)
{
    {
        std::lock_guard lock(s_poolMutex);
        const auto at =
            std::find_if(s_pool.begin(), s_pool.end(), [&](const PooledBuffer& b) { return b.size == size; });
        if (at != s_pool.end()) {
            wgpu::Buffer buffer = std::move(at->buffer);
            s_pool.erase(at);
            s_poolBytes -= size;
            return buffer;
        }
    }
    wgpu::BufferDescriptor desc{};
    desc.label = "Readback Staging Buffer";
    desc.usage = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst;
    desc.size = size;
    return webgpu::g_device.CreateBuffer(&desc);
}

void grow_scratch(u64 bytes)
{
    // Only grows, and old contents are not carried over, as each job writes its own result before
    // copying it out.
    if (s_scratchSize >= bytes)
        return;
    s_scratchSize = result_buffer_size(bytes);
    wgpu::BufferDescriptor desc{};
    desc.label = "Readback Pack Buffer";
    desc.usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopySrc;
    desc.size = s_scratchSize;
    s_scratch = webgpu::g_device.CreateBuffer(&desc);
}

std::string message_text(wgpu::StringView message)
{
    if (!message.data)
        return {};
    // WGPU_STRLEN marks a null-terminated message without an explicit length.
    return std::string(message.data, message.length == WGPU_STRLEN ? std::strlen(message.data) : message.length);
}

void map_job(const std::shared_ptr<Job>& job)
{
    // Ownership moves to the callback, so the job's destructor cannot pool a buffer that is still
    // being mapped.
    wgpu::Buffer buffer = std::move(job->buffer);
    job->buffer = nullptr;
    const u64 size = job->bufferSize;
    if (!buffer)
        return;
    buffer.MapAsync(
        wgpu::MapMode::Read, 0, size, wgpu::CallbackMode::AllowSpontaneous,
        [job, buffer, size](wgpu::MapAsyncStatus status, wgpu::StringView message) {
            // A buffer whose mapping failed is dropped instead of returning to the pool.
            if (status != wgpu::MapAsyncStatus::Success) {
                fail_job(*job, fmt::format("buffer mapping {}: {}", webgpu::map_status_name(status),
                                           message_text(message)));
                return;
            }
            const auto* bytes = static_cast<const u8*>(buffer.GetConstMappedRange(0, size));
            if (!bytes) {
                fail_job(*job, "mapped range unavailable");
            } else if (job->kind == JobKind::Color) {
                copy_color_rows(job->packet->data.data(), bytes, job->width, job->height, job->bytesPerRow,
                                job->format == static_cast<u32>(wgpu::TextureFormat::BGRA8Unorm));
                publish_job(*job);
            } else {
                // Passes outputSize, not the rounded buffer size: with 300 bytes in a 512-byte
                // buffer, the size check in complete_job would otherwise fail.
                complete_job(*job, {bytes, job->outputSize});
            }
            // Must come before the release, since a mapped buffer cannot be the target of the next
            // job's submitted copy.
            buffer.Unmap();
            release_buffer(buffer, size);
        });
}

}  // namespace

void initialize()
{
    const bool multisampled = webgpu::g_graphicsConfig.sampleCount >= 2;
    if (!webgpu::g_hasCoreFeatures || multisampled) {
        Log.info("{}", webgpu::g_hasCoreFeatures ? "Asynchronous readback is unavailable with MSAA"
                                                 : "Asynchronous readback is unavailable without core WebGPU features");
        set_supported(false);
        return;
    }
    efb_gather::initialize();
    copy_pack::initialize();
    // Set last, so encode_job accepts gather and pack jobs only once both helpers are ready.
    set_supported(true);
}

void shutdown()
{
    if (supported()) {
        // Cleared before the pool is emptied, so later release_buffer calls drop their buffers.
        set_supported(false);
        efb_gather::shutdown();
        copy_pack::shutdown();
    }
    s_scratch = nullptr;
    s_scratchSize = 0;
    std::vector<PooledBuffer> released;
    {
        std::lock_guard lock(s_poolMutex);
        released.swap(s_pool);
        s_poolBytes = 0;
    }
}

void encode_job(const wgpu::CommandEncoder& encoder, detail::FramePacket& packet, const std::shared_ptr<Job>& job)
{
    if (!job)
        return;
    if (job->kind == JobKind::Color) {
        job->bufferSize = result_buffer_size(u64(job->height) * job->bytesPerRow);
        job->buffer = take_buffer(job->bufferSize);
        wgpu::TexelCopyTextureInfo source{};
        source.texture = job->texture;
        wgpu::TexelCopyBufferInfo destination{};
        destination.buffer = job->buffer;
        destination.layout.bytesPerRow = job->bytesPerRow;
        destination.layout.rowsPerImage = job->height;
        const wgpu::Extent3D extent{job->width, job->height, 1};
        encoder.CopyTextureToBuffer(&source, &destination, &extent);
    } else {
        if (!supported()) {
            fail_job(*job, "readback GPU resources are not initialized");
            return;
        }
        // Shaders cannot write a MapRead buffer, so the result goes to a storage buffer first. All
        // jobs can share it because commands run in recorded order: each result is copied out
        // before the next job overwrites it.
        grow_scratch(job->outputSize);
        job->bufferSize = result_buffer_size(job->outputSize);
        job->buffer = take_buffer(job->bufferSize);
        if (job->kind == JobKind::EfbGather)
            efb_gather::encode(encoder, *job, s_scratch);
        else
            copy_pack::encode(encoder, *job, s_scratch);
        webgpu::gpu_prof::Zone zone(encoder, "Readback transfer");
        // WebGPU requires the copy size to be a multiple of 4, so outputSize must be one.
        encoder.CopyBufferToBuffer(s_scratch, 0, job->buffer, 0, job->outputSize);
    }
    // Mapping waits for this callback because a buffer with a pending map cannot be used in a
    // submit; it must run after the encoder's commands are submitted.
    packet.callbacks.emplace_back([job] { map_job(job); });
}

void release_buffer(wgpu::Buffer buffer, u64 size)
{
    if (!supported() || !buffer)
        return;
    std::lock_guard lock(s_poolMutex);
    // With 12 MiB pooled, a 4 MiB buffer still fits exactly, while an 8 MiB one is dropped.
    if (s_poolBytes + size > kPoolLimit)
        return;
    s_pool.push_back({size, std::move(buffer)});
    s_poolBytes += size;
}

PoolStats pool_stats()
{
    std::lock_guard lock(s_poolMutex);
    return {s_poolBytes, s_pool.size()};
}

}  // namespace lumen::gfx::readback::gpu
