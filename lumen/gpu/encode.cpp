/*
 * Turns the operations recorded in a frame packet into WebGPU commands. encode_op takes one
 * operation at a time: it first copies the staging data recorded up to that point, then encodes
 * the pass, copy, task, readback or resample. A pass replays its commands and afterwards performs
 * the copies that were attached to it. The packet's counters remember what has been copied, so
 * operations must be encoded in the order they were recorded. Draw callbacks share
 * s_currentPipeline through bind_pipeline, which leaves out repeated pipeline changes.
 */
#include "lumen/gpu/encode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/readback.h"
#include "lumen/gx/gpu_objects.h"
#include "lumen/texture/tex_copy_conv.h"
#include "lumen/texture/tex_palette_conv.h"
#include "lumen/texture/texture_ref.h"
#include "lumen/log.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx"};

// Forgotten at every pass start and after every custom draw.
wgpu::RenderPipeline s_currentPipeline;

// WebGPU buffer copies need offsets and sizes that are multiples of 4, which is what this and
// round_up4 are for.
u32 round_down4(u32 value)
{
    return value & ~3u;
}

u64 round_up4(u64 value)
{
    return (value + 3) & ~u64{3};
}

u32 round_up256(u32 value)
{
    return (value + 255) & ~255u;
}

void copy_region(wgpu::CommandEncoder& encoder, const wgpu::Buffer& staging, u64 regionOffset,
                 const wgpu::Buffer& shared, u32& copied, u32 mark)
{
    // Copies the bytes between `copied` and `mark`, widened to multiples of 4. With copied 10 and
    // mark 21 it copies 16 bytes from offset 8. The next call starts at 20 again, so a word that
    // was only partly written at this mark is copied once more when complete. A mark that has not
    // moved costs nothing.
    if (mark <= copied)
        return;
    const u32 start = round_down4(copied);
    encoder.CopyBufferToBuffer(staging, regionOffset + start, shared, start, round_up4(mark) - start);
    copied = mark;
}

void staging_copies(wgpu::CommandEncoder& encoder, detail::FramePacket& packet, const detail::FrameOp& op)
{
    const bool buffers = op.vertexMark > packet.copiedVertices || op.uniformMark > packet.copiedUniforms ||
                         op.indexMark > packet.copiedIndices || op.storageMark > packet.copiedStorage;
    // Returns before the zone opens, so an operation without new data leaves no empty zone.
    if (!buffers && op.uploads.size() <= packet.encodedUploads)
        return;
    webgpu::gpu_prof::Zone zone(encoder, "Staging copies");
    const wgpu::Buffer staging = detail::staging_buffer(static_cast<u32>(packet.stagingIndex));
    const detail::Resources& res = detail::resources();
    copy_region(encoder, staging, kStagingVertexOffset, res.vertexBuffer, packet.copiedVertices, op.vertexMark);
    copy_region(encoder, staging, kStagingUniformOffset, res.uniformBuffer, packet.copiedUniforms, op.uniformMark);
    copy_region(encoder, staging, kStagingIndexOffset, res.indexBuffer, packet.copiedIndices, op.indexMark);
    copy_region(encoder, staging, kStagingStorageOffset, res.storageBuffer, packet.copiedStorage, op.storageMark);
    // op.uploads is read as a growing list: the first encodedUploads entries were handled by
    // earlier operations and are passed over.
    for (u64 i = packet.encodedUploads; i < op.uploads.size(); ++i) {
        const TextureUpload& upload = *op.uploads[i];
        wgpu::TexelCopyBufferInfo source;
        // An upload with its own buffer gives an offset into that buffer; otherwise the offset
        // counts from the texture region of the staging buffer.
        source.buffer = upload.buffer ? upload.buffer : staging;
        source.layout.offset = upload.buffer ? upload.offset : kStagingTextureOffset + upload.offset;
        // Rows must already lie 256-aligned in the buffer, as WebGPU requires: a row of 100 bytes
        // takes up 256.
        source.layout.bytesPerRow = round_up256(upload.bytesPerRow);
        source.layout.rowsPerImage = upload.rowsPerImage;
        encoder.CopyBufferToTexture(&source, &upload.destination, &upload.size);
    }
    packet.copiedTextureData = op.textureDataMark;
    packet.encodedUploads = op.uploads.size();
}

wgpu::LoadOp load_op(u32 loadOp, bool clear)
{
    // An explicit load operation wins over the clear flag, so `clear` takes effect only while
    // loadOp is kLoadOpUndefined.
    if (loadOp != detail::kLoadOpUndefined)
        return static_cast<wgpu::LoadOp>(loadOp);
    return clear ? wgpu::LoadOp::Clear : wgpu::LoadOp::Load;
}

void bind_pass_groups(const wgpu::RenderPassEncoder& pass)
{
    // Group 1 is not set here, so a draw whose pipeline uses it has to bind it itself.
    pass.SetBindGroup(0, detail::resources().staticBindGroup);
    pass.SetBindGroup(2, gx::g_emptyTextureBindGroup);
}

// WebGPU refuses viewports that are not finite or have a negative size.
bool viewport_acceptable(const webgpu::Viewport& v)
{
    return std::isfinite(v.left) && std::isfinite(v.top) && std::isfinite(v.width) && std::isfinite(v.height) &&
           v.width >= 0 && v.height >= 0;
}

void set_viewport(const wgpu::RenderPassEncoder& pass, const webgpu::Viewport& v)
{
    // The GX near and far reach the shaders through their uniforms.
    pass.SetViewport(v.left, v.top, v.width, v.height, 0.0f, 1.0f);
}

ClipRect clamp_scissor(const ClipRect& r, const wgpu::Extent3D& size)
{
    // WebGPU refuses a scissor that reaches outside the target. The origin is limited first so
    // that the subtractions below cannot wrap: x 600 with width 100 on a 640-wide target becomes
    // width 40.
    const u32 x = std::min(static_cast<u32>(r.x), size.width);
    const u32 y = std::min(static_cast<u32>(r.y), size.height);
    const u32 width = std::min(size.width - x, static_cast<u32>(r.width));
    const u32 height = std::min(size.height - y, static_cast<u32>(r.height));
    return {s32(x), s32(y), s32(width), s32(height)};
}

void set_scissor(const wgpu::RenderPassEncoder& pass, const ClipRect& r)
{
    pass.SetScissorRect(u32(r.x), u32(r.y), u32(r.width), u32(r.height));
}

RenderTargetLayout pass_layout(const detail::RenderPass& rp)
{
    RenderTargetLayout layout;
    layout.colorCount = rp.colorCount;
    for (u32 i = 0; i < rp.colorCount && i < kMaxColorAttachments; ++i) {
        const detail::RenderPass::ColorAttachment& a = rp.colorAttachments[i];
        layout.colors[i] = {a.kind, a.format, a.size.width, a.size.height};
    }
    // Depth format 0 stands for a pass with neither depth nor stencil. The layout is finalized
    // last, once its fields are filled in.
    layout.depthFormat = rp.hasDepth || rp.hasStencil ? rp.depthFormat : 0;
    layout.sampleCount = rp.sampleCount;
    detail::finalize_render_target_layout(layout);
    return layout;
}

void custom_draw(const wgpu::RenderPassEncoder& pass, const detail::RenderPass& rp, const detail::Command& command)
{
    // The command starts with the type id in bytes 0 to 7 and the payload size in bytes 8 to 15;
    // the payload follows at kInlinePayloadOffset. The type is looked up at encoding time, and a
    // command whose type is not found draws nothing.
    u64 typeId = 0;
    u64 size = 0;
    std::memcpy(&typeId, command.data.bytes, 8);
    std::memcpy(&size, command.data.bytes + 8, 8);
    const std::optional<detail::RuntimeDrawType> type = detail::find_runtime_draw_type(typeId);
    if (!type)
        return;
    const detail::Resources& res = detail::resources();
    const DrawContext context{webgpu::g_device,   webgpu::g_queue,    res.vertexBuffer, res.indexBuffer,
                              res.uniformBuffer, res.storageBuffer, pass_layout(rp)};
    type->draw(context, pass, command.data.bytes + detail::kInlinePayloadOffset, size, type->userData);
}

// What replay last set on the pass, kept so that it can be put back after a custom draw. Both stay
// empty until the first such command, and then there is nothing to restore.
struct PassState {
    std::optional<webgpu::Viewport> viewport;
    std::optional<ClipRect> scissor;  // clamped
};

void replay(const wgpu::RenderPassEncoder& pass, const detail::RenderPass& rp)
{
    PassState last;
    const wgpu::Extent3D target = rp.colorAttachments[0].size;
    for (const detail::Command& command : rp.commands) {
        switch (command.type) {
        case detail::CommandType::SetViewport: {
            webgpu::Viewport v;
            std::memcpy(&v, command.data.bytes, sizeof v);
            // A refused viewport leaves the earlier one in force, both on the pass and in `last`.
            if (!viewport_acceptable(v))
                break;
            set_viewport(pass, v);
            last.viewport = v;
            break;
        }
        case detail::CommandType::SetScissor: {
            ClipRect r;
            std::memcpy(&r, command.data.bytes, sizeof r);
            const ClipRect clamped = clamp_scissor(r, target);
            set_scissor(pass, clamped);
            last.scissor = clamped;
            break;
        }
        case detail::CommandType::Draw: {
            // A draw carries its own encode function at the front of the command, with the payload
            // at the same offset as for a custom draw. A null function draws nothing.
            detail::DrawEncodeFn encode;
            std::memcpy(&encode, command.data.bytes, sizeof encode);
            if (encode)
                encode(command.data.bytes + detail::kInlinePayloadOffset, pass, rp);
            break;
        }
        case detail::CommandType::CustomDraw:
            custom_draw(pass, rp, command);
            // The callback may have changed any pass state.
            s_currentPipeline = nullptr;
            bind_pass_groups(pass);
            if (last.viewport)
                set_viewport(pass, *last.viewport);
            if (last.scissor)
                set_scissor(pass, *last.scissor);
            break;
        default: break;
        }
    }
}

void copy_whole(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, const wgpu::Texture& to,
                const wgpu::Extent3D& size, std::string_view zoneName)
{
    webgpu::gpu_prof::Zone zone(encoder, zoneName);
    wgpu::TexelCopyTextureInfo source;
    source.texture = from;
    wgpu::TexelCopyTextureInfo destination;
    destination.texture = to;
    // Both textures must have the same format and be at least `size` large, as the copy starts at
    // their origins and neither scales nor converts.
    const wgpu::Extent3D extent{size.width, size.height, 1};
    encoder.CopyTextureToTexture(&source, &destination, &extent);
}

// The EFB copy that ends the pass, converted to the copy's format on the way.
void efb_copy(wgpu::CommandEncoder& encoder, const detail::RenderPass& rp)
{
    const TextureRef& target = *rp.copyTarget;
    tex_copy_conv::ConvRequest request;
    request.format = rp.copyFormat;
    request.pixelFormat = rp.copyPixelFormat;
    request.source = rp.colorView;
    // Depth formats read the pass's depth in place of its colour. Multisampled depth is first
    // resolved into a single-sampled view, and failing that is fatal.
    if (tex_copy_conv::is_depth_format(rp.copyFormat)) {
        request.source = rp.depthSampleView;
        if (rp.sampleCount > 1) {
            const wgpu::Extent3D size = rp.colorAttachments[0].size;
            request.source = tex_copy_conv::resolve_depth_ms(encoder, rp.depthSampleView, size.width, size.height);
            if (!request.source)
                Log.fatal("Depth tex copies from multisampled EFB targets are not supported");
        }
    }
    request.uniforms = rp.copyUniform;
    request.destination = rp.copyTarget;
    request.rect = rp.copyDstRect;
    // An empty destination rectangle means the whole target. Scaling is judged against the part
    // written: 640x448 into 320x224 is scaled and asks for linear filtering.
    const bool partial = rp.copyDstRect.width >= 1 && rp.copyDstRect.height >= 1;
    const u32 dstWidth = partial ? u32(rp.copyDstRect.width) : target.size.width;
    const u32 dstHeight = partial ? u32(rp.copyDstRect.height) : target.size.height;
    const bool scaled = u32(rp.copySrcRect.width) != dstWidth || u32(rp.copySrcRect.height) != dstHeight;
    request.linear = scaled ? 1 : 0;
    if (tex_copy_conv::needs_conversion(rp.copyFormat)) {
        tex_copy_conv::run(encoder, request);
        return;
    }
    // A plain texture copy can neither scale nor change the format, and the one below reads the
    // colour texture, so these cases and depth go through a blit.
    const bool sameFormat = target.format == static_cast<wgpu::TextureFormat>(rp.colorAttachments[0].format);
    if (scaled || !sameFormat || tex_copy_conv::is_depth_format(rp.copyFormat)) {
        tex_copy_conv::blit(encoder, request);
        return;
    }
    // Same size and format: a plain copy of the rectangle, held inside both textures.
    const wgpu::Extent3D source = rp.colorAttachments[0].size;
    // The origins are limited to the texture sizes first, so the subtractions below cannot wrap. A
    // source x of 600 in a 640-wide target leaves at most 40 columns to copy.
    const u32 x = std::min<u32>(std::max(rp.copySrcRect.x, 0), source.width);
    const u32 y = std::min<u32>(std::max(rp.copySrcRect.y, 0), source.height);
    const u32 dx = partial ? std::min<u32>(std::max(rp.copyDstRect.x, 0), target.size.width) : 0;
    const u32 dy = partial ? std::min<u32>(std::max(rp.copyDstRect.y, 0), target.size.height) : 0;
    const u32 width = std::min({dstWidth, source.width - x, target.size.width - dx});
    const u32 height = std::min({dstHeight, source.height - y, target.size.height - dy});
    if (width == 0 || height == 0)
        return;
    webgpu::gpu_prof::Zone zone(encoder, "EFB copy");
    wgpu::TexelCopyTextureInfo from;
    from.texture = rp.colorTexture;
    from.origin = {x, y, 0};
    wgpu::TexelCopyTextureInfo to;
    to.texture = target.texture;
    to.origin = {dx, dy, 0};
    const wgpu::Extent3D extent{width, height, 1};
    encoder.CopyTextureToTexture(&from, &to, &extent);
}

void encode_pass(wgpu::CommandEncoder& encoder, const detail::RenderPass& rp, u32 index)
{
    if (!rp.sealed)
        return;
    // Palette conversions come before the skip test, so they run even for a pass whose drawing is
    // left out. They also have to precede BeginRenderPass, since the encoder cannot record other
    // work while a pass is open.
    for (const tex_palette_conv::ConvRequest& request : rp.paletteConversions)
        tex_palette_conv::run(encoder, request);
    if (rp.skip)
        return;

    wgpu::RenderPassColorAttachment colors[8];
    const u32 colorCount = std::min<u32>(rp.colorCount, 8);
    for (u32 i = 0; i < colorCount; ++i) {
        const detail::RenderPass::ColorAttachment& a = rp.colorAttachments[i];
        colors[i].view = a.view;
        colors[i].resolveTarget = a.resolveTarget;
        colors[i].loadOp = load_op(a.loadOp, a.clear);
        colors[i].storeOp = static_cast<wgpu::StoreOp>(a.storeOp);
        colors[i].clearValue = {a.clearColor[0], a.clearColor[1], a.clearColor[2], a.clearColor[3]};
    }
    wgpu::RenderPassDepthStencilAttachment depth;
    if (rp.depthView) {
        depth.view = rp.depthView;
        // WebGPU wants the load and store operations left undefined for an aspect the attachment
        // does not have.
        depth.depthLoadOp = rp.hasDepth ? load_op(rp.depthLoadOp, rp.clearDepth) : wgpu::LoadOp::Undefined;
        depth.depthStoreOp = rp.hasDepth ? static_cast<wgpu::StoreOp>(rp.depthStoreOp) : wgpu::StoreOp::Undefined;
        depth.depthClearValue = rp.depthClearValue;
        depth.stencilLoadOp = rp.hasStencil ? static_cast<wgpu::LoadOp>(rp.stencilLoadOp) : wgpu::LoadOp::Undefined;
        depth.stencilStoreOp =
            rp.hasStencil ? static_cast<wgpu::StoreOp>(rp.stencilStoreOp) : wgpu::StoreOp::Undefined;
        depth.stencilClearValue = rp.stencilClearValue;
    }
    // Kept in a local string because desc.label only points at its characters until
    // BeginRenderPass.
    const std::string label =
        rp.name.empty() ? fmt::format("Render pass {}", index) : fmt::format("{} {}", rp.name, index);
    wgpu::RenderPassDescriptor desc;
    desc.label = label.c_str();
    desc.colorAttachmentCount = colorCount;
    desc.colorAttachments = colors;
    desc.depthStencilAttachment = rp.depthView ? &depth : nullptr;
    desc.timestampWrites = webgpu::gpu_prof::pass_writes(label);
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&desc);
    // A new pass has no pipeline set. A handle left from an earlier pass would make bind_pipeline
    // skip the SetPipeline that the first draw needs.
    s_currentPipeline = nullptr;
    bind_pass_groups(pass);
    replay(pass, rp);
    pass.End();
    s_currentPipeline = nullptr;

    // The copies need the pass to be ended, and they see its finished picture. The clears that
    // belong to a copy sit in the following pass, so they cannot affect what is copied here.
    const wgpu::Extent3D targetSize = rp.colorAttachments[0].size;
    if (rp.copyTarget)
        efb_copy(encoder, rp);
    if (rp.snapshotDepth)
        tex_copy_conv::snapshot_depth(encoder, rp.depthSampleView, rp.sampleCount, rp.snapshotDepth);
    if (rp.snapshotColor)
        copy_whole(encoder, rp.colorTexture, rp.snapshotColor, targetSize, "Pass snapshot");
    if (rp.snapshotNormal)
        copy_whole(encoder, rp.normalTexture, rp.snapshotNormal, targetSize, "Normal snapshot");
    if (rp.xfbTarget) {
        webgpu::gpu_prof::Zone zone(encoder, "XFB copy");
        wgpu::TexelCopyTextureInfo source;
        // A set xfbSource means a repeated display copy, which takes the picture from an earlier
        // XFB and not from this pass.
        source.texture = rp.xfbSource ? rp.xfbSource : rp.colorTexture;
        source.origin = {u32(rp.xfbSrcRect.x), u32(rp.xfbSrcRect.y), 0};
        wgpu::TexelCopyTextureInfo destination;
        destination.texture = rp.xfbTarget;
        destination.origin = {0, rp.xfbDstLine, 0};
        const wgpu::Extent3D extent{u32(rp.xfbSrcRect.width), u32(rp.xfbSrcRect.height), 1};
        encoder.CopyTextureToTexture(&source, &destination, &extent);
    }
}

void encoder_task(wgpu::CommandEncoder& encoder, detail::FramePacket& packet, const detail::EncoderTask& task)
{
    const std::optional<detail::RuntimeEncoderTaskType> type = detail::find_runtime_encoder_task_type(task.typeId);
    if (!type)
        return;
    const detail::Resources& res = detail::resources();
    const EncoderTaskContext context{webgpu::g_device, webgpu::g_queue,    res.vertexBuffer,
                                     res.indexBuffer,  res.uniformBuffer, res.storageBuffer};
    type->execute(context, encoder, task.payload, task.size, type->userData);
    if (!type->complete)
        return;
    // The completion callback is stored in the packet and can run after `task` is gone, so it
    // captures copies and not references.
    detail::EncoderTask copy = task;
    packet.callbacks.emplace_back([copy, complete = type->complete, userData = type->userData] {
        const EncoderTaskCompletionContext done{webgpu::g_device, webgpu::g_queue};
        complete(done, copy.payload, copy.size, userData);
    });
}

}  // namespace

void bind_pipeline(const wgpu::RenderPipeline& pipeline, const wgpu::RenderPassEncoder& pass)
{
    // Compares handles, so binding the same pipeline for several draws in a row sets it once. This
    // holds only while nothing else sets a pipeline on the pass, which is why replay resets the
    // handle after a custom draw.
    if (s_currentPipeline.Get() == pipeline.Get())
        return;
    pass.SetPipeline(pipeline);
    s_currentPipeline = pipeline;
}

bool bind_pipeline(u64 pipelineId, const wgpu::RenderPassEncoder& pass)
{
    CompiledPipeline compiled;
    // False means no pipeline was available and nothing was bound, so the caller must not draw
    // with it.
    if (!get_pipeline(pipelineId, compiled))
        return false;
    // A pipeline with a second, alpha part cannot be bound through one call; such a caller has to
    // bind the parts itself with the other overload.
    if (compiled.alphaPipeline)
        Log.fatal("Prepass pipelines require individual binding");
    bind_pipeline(compiled.pipeline, pass);
    return true;
}

void detail::encode_op(wgpu::CommandEncoder& encoder, FramePacket& packet, const FrameOp& op)
{
    // Comes first for any kind of operation, because the data must be in the shared buffers before
    // it is read and cannot be copied inside a render pass. It runs even when the operation's own
    // pointer is null, in which case nothing else is encoded.
    staging_copies(encoder, packet, op);
    switch (op.type) {
    case FrameOpType::Pass:
        if (op.pass)
            encode_pass(encoder, *op.pass, op.index);
        break;
    case FrameOpType::TextureCopy:
        if (op.textureCopy) {
            webgpu::gpu_prof::Zone zone(encoder, "Texture copy");
            encoder.CopyTextureToTexture(&op.textureCopy->source, &op.textureCopy->destination,
                                         &op.textureCopy->size);
        }
        break;
    case FrameOpType::EncoderTask:
        if (op.encoderTask)
            encoder_task(encoder, packet, *op.encoderTask);
        break;
    case FrameOpType::Readback:
        if (op.readbackTask)
            readback::gpu::encode_job(encoder, packet, op.readbackTask->job);
        break;
    case FrameOpType::Resample:
        if (op.resampleTask)
            webgpu::resample(encoder, op.resampleTask->source, op.resampleTask->target,
                             detail::resources().uniformBuffer, op.resampleTask->uniform.offset);
        break;
    }
}

}  // namespace lumen::gfx
