// Asynchronous readback of rendered pixels. The GPU runs a frame or more
// behind, so a client opens a stream, asks for captures while a frame is
// recorded, and later fetches the newest completed result of the stream.
// Each capture is a job: its GPU work is a frame operation, its result
// buffer is mapped after the frame's submit, and the bytes land in the
// job's packet, which then becomes the stream's latest. Streams, jobs and
// packets may be touched from the recording thread, the render worker and
// Dawn's callback thread.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lumen/gfx/types.h"
#include "lumen/types.h"

namespace lumen::gfx {
struct TextureRef;
namespace detail {
struct FramePacket;
}
}  // namespace lumen::gfx

namespace lumen::gfx::readback {

struct Output {
    u64 key = 0;  // the requester's name for one result
    u32 offset = 0;
    u32 size = 0;
};

struct Packet {
    u64 streamId = 0;
    u64 sequence = 0;
    s64 timestamp = 0;            // steady clock, ns, when the job was made
    std::vector<Output> outputs;  // ascending keys
    std::vector<u8> data;         // zero until the job completes
    u32 width = 0;                // of a colour capture
    u32 height = 0;

    const Output* find(u64 key) const;
};

enum class JobKind : u8 {
    EfbGather = 0,  // single EFB points
    CopyPack = 1,   // EFB copies in the console's tiled layouts
    Color = 2,      // the whole colour target
};

struct CopySource {
    std::shared_ptr<TextureRef> texture;
    u64 uniformOffset = 0;  // of its 64-byte pack parameters
    u32 wordCount = 0;
};

struct Job {
    std::shared_ptr<Packet> packet;
    JobKind kind = JobKind::EfbGather;
    u32 outputSize = 0;
    // Color
    wgpu::Texture texture;
    u32 width = 0;
    u32 height = 0;
    u32 bytesPerRow = 0;
    u32 format = 0;
    // EfbGather
    wgpu::TextureView depthView;
    wgpu::TextureView colorView;
    Range storage;
    Range uniform;
    u32 wordCount = 0;
    // CopyPack
    std::vector<CopySource> sources;
    // The mappable result buffer; returned to the pool with the job.
    wgpu::Buffer buffer;
    u64 bufferSize = 0;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();
};

// A gather record: one run of EFB pixels (console coordinates) read into
// consecutive output words. Sorted by `outWord` in the storage buffer.
struct GatherRecord {
    u32 x = 0;
    u32 y = 0;
    u32 width = 0;
    u32 height = 0;
    u32 outWord = 0;
    u32 color = 0;      // 0 depth, 1 colour
    u32 alphaMode = 0;  // 0 alpha reads 0, 1 reads 255, else the real alpha
    u32 pixelFormat = 0;
};
static_assert(sizeof(GatherRecord) == 32);

// The gather's parameters; the scale fractions map console EFB coordinates
// to render-target pixels.
struct GatherParams {
    u32 jobCount = 0;
    u32 totalWords = 0;
    u32 pad0 = 0;
    u32 pad1 = 0;
    u32 scaleNumX = 1;
    u32 scaleDenX = 1;
    u32 scaleNumY = 1;
    u32 scaleDenY = 1;
    u32 targetWidth = 0;
    u32 targetHeight = 0;
    u32 pad2 = 0;
    u32 pad3 = 0;
};
static_assert(sizeof(GatherParams) == 48);

// The pack's parameters for one copy.
struct PackParams {
    u32 family = 0;    // 0 4-bpp, 1 8-bpp, 2 16-bpp, else 32-bpp
    u32 encoding = 0;  // 0 Red, 1 Nibble, 2 NibblePairAR, 3 PairAR, 4 RGB565, 5 RGB5A3, else RGBA8
    u32 tileWidth = 0;
    u32 tileHeight = 0;
    u32 tileBytes = 0;
    u32 tilesX = 0;
    u32 width = 0;  // the copy, in console pixels
    u32 height = 0;
    u32 srcWidth = 0;  // the copy texture
    u32 srcHeight = 0;
    u32 wordCount = 0;
    u32 outWord = 0;
    u32 quantizeRgba6 = 0;
    u32 pad0 = 0;
    u32 pad1 = 0;
    u32 pad2 = 0;
};
static_assert(sizeof(PackParams) == 64);

void initialize();
void shutdown();

bool supported();
void set_supported(bool supported);

// Ids are generation << 32 | index + 1; a destroyed stream's id stays invalid.
u64 create_stream();
void destroy_stream(u64 id);
bool valid_stream(u64 id);
// 0 for an invalid id.
u64 next_sequence(u64 id);
std::shared_ptr<const Packet> latest(u64 id);

std::shared_ptr<Job> create_job(u64 streamId, u64 sequence, JobKind kind, std::vector<Output> outputs,
                                u32 outputSize);
// Copies the bytes into the packet and publishes it; a size mismatch fails the job.
void complete_job(Job& job, std::span<const u8> bytes);
// Logs "capture failed: {reason}"; the stream keeps its previous result.
void fail_job(Job& job, std::string_view reason);
// The packet becomes the stream's latest unless one of a later sequence is.
void publish_job(Job& job);

// Rows of width x 4 bytes out of rows `srcBytesPerRow` apart; `bgra` swaps
// bytes 0 and 2 of every pixel on the way.
void copy_color_rows(u8* dst, const u8* src, u32 width, u32 height, u32 srcBytesPerRow, bool bgra);
// The portable converter, 8 pixels a step.
void copy_bgra_to_rgba(u8* dst, const u8* src, u64 pixelCount);

// The size of a pooled result buffer for n bytes: 256, or the next power of two.
u64 result_buffer_size(u64 bytes);

}  // namespace lumen::gfx::readback

namespace lumen::gfx::readback::gpu {

// Builds the gather and pack programs when the device can run them.
void initialize();
void shutdown();

// Render worker: the job's GPU work into the frame's encoder, and its
// mapping after the frame is submitted.
void encode_job(const wgpu::CommandEncoder& encoder, detail::FramePacket& packet, const std::shared_ptr<Job>& job);

// Keeps the buffer for reuse while the pool stays within 16 MiB.
void release_buffer(wgpu::Buffer buffer, u64 size);

// Inspection: the pool's total bytes and buffers.
struct PoolStats {
    u64 bytes = 0;
    u64 buffers = 0;
};
PoolStats pool_stats();

}  // namespace lumen::gfx::readback::gpu

extern "C" {

// One EFB point: colour (the word a << 24 | r << 16 | g << 8 | b) or the
// 24-bit depth.
struct LumenReadbackPeekRequest {
    uint64_t key;
    uint32_t kind;  // 0 depth, 1 colour
    uint16_t x;
    uint16_t y;
};
static_assert(sizeof(LumenReadbackPeekRequest) == 16);

// A texture copy made earlier in the frame, by its destination address.
struct LumenReadbackCopySrc {
    uint64_t key;
    uint64_t source;
};
static_assert(sizeof(LumenReadbackCopySrc) == 16);

struct LumenReadbackDest {
    uint64_t key;
    void* data;
    uint32_t size;  // bytes expected
    bool valid;     // set by LumenReadbackGet
};
static_assert(sizeof(LumenReadbackDest) == 24);

uint64_t LumenReadbackCreateStream();
void LumenReadbackDestroyStream(uint64_t id);
bool LumenReadbackCapturePeeks(uint64_t id, const LumenReadbackPeekRequest* requests, uint32_t count);
bool LumenReadbackCaptureCopies(uint64_t id, const LumenReadbackCopySrc* sources, uint32_t count);
bool LumenReadbackCaptureColor(uint64_t id, uint64_t key, uint32_t* width, uint32_t* height);
bool LumenReadbackGet(uint64_t id, LumenReadbackDest* dests, uint32_t count);
}
