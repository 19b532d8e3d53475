/*
 * Adds work other than draws to the frame being recorded and keeps it in order with the render
 * passes around it. Copies, encoder tasks and resamples store their data in one of the packet's
 * deques, then append_op adds the operation that refers to it. Work that must fall between draws
 * first enqueues the current pass, then either leaves it closed or resumes it. Both kinds of
 * present go through record_present, which works out the viewport and may add a resample into a
 * pooled texture. reset_frame_pools has to run between two uses of a frame slot, or its pool keeps
 * growing.
 */
#include "lumen/gpu/frame_inputs.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/recorder_state.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"

namespace lumen::gfx {
namespace {

using detail::FrameOpType;
using detail::FramePacket;
using detail::RenderPass;

constexpr Module Log{"lumen::gfx"};
constexpr u64 kTextureDataLimit = 0x1800000;  // the frame's 24 MiB upload region

// Resample targets kept per frame slot, handed out in order within a frame
// so the other slot's frame in flight keeps its own.
struct PresentPool {
    std::vector<webgpu::TextureWithSampler> entries;
    // Index of the entry to hand out next. It never exceeds entries.size(), which the equality
    // test in record_present relies on to grow the pool.
    u64 next = 0;
};

PresentPool g_presentPools[kFrameSlotCount];

detail::FrameRecorder& rec()
{
    return detail::recorder();
}

u32 pitch_of(u32 bytesPerRow)
{
    // Rounds up to the 256-byte row alignment WebGPU requires for buffer-to-texture copies: 100
    // gives 256, 256 stays 256 and 257 gives 512.
    return (bytesPerRow + 255) & ~255u;
}

// The data must already sit at `index` in its container and its bytes must already be pushed,
// because the op records the buffers' fill levels at the moment it is captured.
void append_op(FramePacket& packet, FrameOpType type, u32 index)
{
    packet.ops.push_back(detail::capture_frame_op(packet, type, index));
    detail::enqueue_op(packet, u32(packet.ops.size() - 1));
}

// Builds the request for one present. Without resampling the source is handed through as it is and
// the scales affect just the viewport; with it, the source is drawn into a pooled texture of the
// viewport's size, and that texture becomes the request's source.
present::Request record_present(present::TargetSnapshot target, webgpu::TextureWithSampler source, bool resample,
                                f32 scaleY, f32 scaleX, f32 colorCorrection)
{
    const auto scaled = [](f32 scale, u32 size) {
        // Computed in f64 and rounded to nearest, with 1 as the floor so that no zero size reaches
        // the viewport calculation: a scale of 1.5 on 448 lines gives 672.
        const long v = std::lround(f64(scale) * f64(size));
        return v <= 0 ? 1u : u32(v);
    };
    const u32 h = scaled(scaleY, source.size.height);
    const u32 w = scaled(scaleX, source.size.width);
    present::Request request;
    request.viewport = webgpu::calculate_present_viewport(target.size.pixel_width, target.size.pixel_height, w, h);
    if (!resample) {
        request.target = std::move(target);
        request.source = std::move(source);
        return request;
    }
    const auto rounded = [](f32 v) {
        const long r = std::lroundf(v);
        return r <= 0 ? 1u : u32(r);
    };
    const u32 rw = rounded(request.viewport.width);
    const u32 rh = rounded(request.viewport.height);
    PresentPool& pool = g_presentPools[rec().slot % kFrameSlotCount];
    if (pool.next == pool.entries.size())
        pool.entries.emplace_back();
    // The reference is taken after the pool has grown, since emplace_back may move the entries.
    webgpu::TextureWithSampler& entry = pool.entries[pool.next++];
    // A pooled texture is reused while its size and format still match, and rebuilt in place
    // otherwise, for example after the target was resized.
    if (!entry.view || entry.size.width != rw || entry.size.height != rh || entry.format != color_format())
        entry = webgpu::create_render_texture(rw, rh, false);
    // present_to passes a source without a sampler, so the pooled texture's own sampler stands in.
    if (!source.sampler)
        source.sampler = entry.sampler;
    webgpu::ResampleUniform uniform = webgpu::resample_uniform(rw, rh);
    uniform.color_correction = colorCorrection;
    // The uniform goes in before append_op, so that it lies below the fill level the resample op
    // records.
    const Range range = push_uniform(reinterpret_cast<const u8*>(&uniform), sizeof uniform);
    FramePacket& packet = *rec().packet;
    packet.resampleTasks.push_back({std::move(source), entry, range});
    append_op(packet, FrameOpType::Resample, u32(packet.resampleTasks.size() - 1));
    request.target = std::move(target);
    request.source = entry;
    return request;
}

}  // namespace

void queue_texture_upload(TextureUpload upload)
{
    // A sealed pass takes no more uploads. Without a current pass the upload is accepted.
    if (const RenderPass* pass = detail::current_pass(); pass && pass->sealed)
        Log.fatal("Attempted to append texture upload to sealed render pass {}", rec().currentPass);
    rec().packet->textureUploads.push_back(std::move(upload));
}

// Takes tightly packed rows and stores them at the padded pitch, either in the frame's region or
// in a buffer of their own. The upload keeps the unpadded bytesPerRow, so the reader has to derive
// the pitch again.
void queue_texture_upload_data(const u8* data, u32 bytesPerRow, u32 rows, wgpu::TexelCopyTextureInfo destination,
                               wgpu::Extent3D size)
{
    const u32 pitch = pitch_of(bytesPerRow);
    const u64 total = u64(pitch) * rows;
    TextureUpload upload;
    upload.bytesPerRow = bytesPerRow;
    upload.rowsPerImage = rows;
    upload.destination = destination;
    upload.size = size;
    // The sum is 64-bit, and data that ends exactly at the limit still fits. Four rows of 100
    // bytes count as 4 * 256 = 1024, not 400.
    if (total + rec().packet->textureData.size() > kTextureDataLimit) {
        wgpu::BufferDescriptor desc{};
        desc.label = "Overflow Texture Upload Buffer";
        desc.usage = wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc;
        desc.size = total;
        desc.mappedAtCreation = true;
        upload.buffer = webgpu::g_device.CreateBuffer(&desc);
        auto* mapped = static_cast<u8*>(upload.buffer.GetMappedRange(0, total));
        for (u32 i = 0; i < rows && mapped; ++i)
            std::memcpy(mapped + u64(i) * pitch, data + u64(i) * bytesPerRow, bytesPerRow);
        // The buffer has to be unmapped before the queue may copy from it.
        upload.buffer.Unmap();
        upload.offset = 0;
    } else {
        upload.offset = push_texture_data(data, bytesPerRow, rows).offset;
    }
    queue_texture_upload(std::move(upload));
}

// Makes no check against kTextureDataLimit; queue_texture_upload_data does that before it calls
// here. The buffer grows by a multiple of 256 on each call, which keeps the next offset aligned.
Range push_texture_data(const u8* data, u32 bytesPerRow, u32 rows)
{
    ByteBuffer& buffer = rec().packet->textureData;
    const u32 pitch = pitch_of(bytesPerRow);
    const u64 offset = buffer.size();
    const u64 total = u64(pitch) * rows;
    // The padding after each row is never read; only the rows are written.
    buffer.append_zeros(total);
    for (u32 i = 0; i < rows; ++i)
        std::memcpy(buffer.data() + offset + u64(i) * pitch, data + u64(i) * bytesPerRow, bytesPerRow);
    return {u32(offset), u32(total)};
}

void queue_texture_copy(wgpu::TexelCopyTextureInfo source, wgpu::TexelCopyTextureInfo destination,
                        wgpu::Extent3D size)
{
    FramePacket& packet = *rec().packet;
    // The open pass is enqueued ahead of the copy, so the copy sees what its draws produced. It is
    // not resumed afterwards, unlike in push_encoder_task.
    if (detail::current_pass()) {
        detail::enqueue_pass(packet, rec().currentPass);
        rec().currentPass = detail::kNoPass;
    }
    packet.textureCopies.push_back({source, destination, size});
    append_op(packet, FrameOpType::TextureCopy, u32(packet.textureCopies.size() - 1));
}

void queue_palette_conv(tex_palette_conv::ConvRequest request)
{
    RenderPass* pass = detail::current_pass();
    if (!pass) {
        // Conversions are queued while a draw is recorded; without a pass it has nowhere to run.
        Log.warn("queue_palette_conv: called outside an active render pass");
        return;
    }
    if (pass->sealed)
        Log.fatal("Attempted to append palette conversion to sealed render pass {}", rec().currentPass);
    // The request is stored on the pass and not as a frame op, so it gets its place in the frame
    // from the pass itself.
    pass->paletteConversions.push_back(std::move(request));
}

bool push_encoder_task(u64 typeId, const void* payload, size_t size)
{
    if (typeId == 0) {
        Log.warn("push_encoder_task: invalid encoder task type");
        return false;
    }
    if (size > detail::kInlinePayloadSize) {
        Log.warn("push_encoder_task: payload size {} exceeds inline payload size {}", size,
                 detail::kInlinePayloadSize);
        return false;
    }
    // A null payload is fine with size 0; the task's payload then stays zeroed.
    if (!payload && size != 0) {
        Log.warn("push_encoder_task: non-zero payload size with null payload");
        return false;
    }
    if (!detail::find_runtime_encoder_task_type(typeId)) {
        Log.warn("push_encoder_task: unregistered encoder task type {:#x}", typeId);
        return false;
    }
    // The arguments are checked before the drain, so a bad call leaves the FIFO alone. The pass is
    // looked up after it, because the drained commands may change which pass is current.
    gx::fifo::drain();
    RenderPass* pass = detail::current_pass();
    if (!rec().packet || !pass) {
        Log.warn("push_encoder_task: called outside an active render pass");
        return false;
    }
    if (rec().offscreenActive) {
        Log.warn("push_encoder_task: unsupported while an offscreen pass is active");
        return false;
    }
    FramePacket& packet = *rec().packet;
    // The first half need not run when nothing reads it and it neither draws nor clears. A pass
    // that merely clears depth counts as content and is kept.
    if (!pass->has_consumer() && !pass->has_content())
        pass->skip = true;
    detail::enqueue_pass(packet, rec().currentPass);
    detail::EncoderTask& task = packet.encoderTasks.emplace_back();
    task.typeId = typeId;
    if (size != 0)
        std::memcpy(task.payload, payload, size);
    task.size = size;
    append_op(packet, FrameOpType::EncoderTask, u32(packet.encoderTasks.size() - 1));
    // Later draws go into the second half, which must load what the first half left instead of
    // clearing it.
    detail::resume_pass_loading(*pass);
    return true;
}

bool present_to(u64 targetId)
{
    gx::fifo::drain();
    FramePacket* packet = rec().packet;
    RenderPass* pass = detail::current_pass();
    if (!packet || !pass) {
        Log.warn("present_to: called outside an active render pass");
        return false;
    }
    if (targetId == xfb_target() || targetId == packet->efb.present.id) {
        Log.warn("present_to: the primary XFB is presented at frame end");
        return false;
    }
    // One request per target and frame: the scan covers the presents recorded so far.
    for (const present::Request& request : packet->presents) {
        if (request.target.id == targetId) {
            Log.warn("present_to: target has already been presented this frame");
            return false;
        }
    }
    // Checked before the pass is touched, so a refused target does not split it.
    present::TargetSnapshot snapshot = present::snapshot(targetId, false);
    if (!snapshot.target) {
        Log.warn("present_to: invalid or retired target");
        return false;
    }
    // Marks the target as read from outside and cancels an earlier skip. Both must be set before
    // the pass is enqueued, or its output could be left out.
    pass->externalConsumer = true;
    pass->skip = false;
    // Reads colorTexture, which is the single-sample resolve texture when the pass is
    // multisampled.
    webgpu::TextureWithSampler source;
    source.texture = pass->colorTexture;
    source.view = pass->colorView;
    source.size = pass->colorAttachments[0].size;
    source.format = wgpu::TextureFormat(pass->colorAttachments[0].format);
    // The pass goes first, so that the resample op added by record_present reads its finished
    // colour.
    detail::enqueue_pass(*packet, rec().currentPass);
    packet->presents.push_back(record_present(std::move(snapshot), std::move(source), true, 1, 1, 0));
    detail::resume_pass_loading(*pass);
    return true;
}

void detail::record_xfb_present(imgui::DrawData drawData, wgpu::BindGroup bindGroup, bool overlay)
{
    FramePacket* packet = rec().packet;
    if (!packet || !packet->efb.present.target)
        return;
    // A bind group without overlay replaces the resample; with overlay, or with no bind group, the
    // XFB image is resampled.
    const bool resample = !bindGroup || overlay;
    const gx::GXState& state = gx::g_gxState;
    f32 scaleY = 1;
    if (state.letterboxFill && has_xfb() && state.xfbLines != 0) {
        const u32 height = gx::logical_fb_size().height;
        // Stretches when the framebuffer is taller than the XFB and never shrinks: 480 lines over
        // 448 give about 1.07.
        if (height > state.xfbLines)
            scaleY = f32(height) / f32(state.xfbLines);
    }
    const f32 scaleX = has_xfb() ? state.xfbScaleX : 1;
    present::Request request =
        record_present(packet->efb.present, xfb_present_source(), resample, scaleY, scaleX, state.colorCorrection);
    request.imgui = true;
    request.imguiDrawData = std::move(drawData);
    if (bindGroup)
        request.bindGroup = std::move(bindGroup);
    request.overlay = overlay;
    packet->presents.push_back(std::move(request));
}

void detail::reset_frame_pools(u64 slot)
{
    // Rewinds the pool but keeps its textures for reuse. The slot's previous frame must be done
    // with them, because the next present gets entry 0 again.
    g_presentPools[slot % kFrameSlotCount].next = 0;
    reset_snapshot_pool(slot);
}

void detail::release_present_pools()
{
    // Assigning an empty pool also returns `next` to 0, in step with the emptied entries.
    for (PresentPool& pool : g_presentPools)
        pool = {};
}

webgpu::TextureWithSampler testing::recorded_present_source(u64 targetId)
{
    const FramePacket* packet = rec().packet;
    if (!packet)
        return {};
    // For a resampled present this is the pooled texture, not the pass's colour target.
    for (const present::Request& request : packet->presents) {
        if (request.target.id == targetId)
            return request.source;
    }
    return {};
}

}  // namespace lumen::gfx
