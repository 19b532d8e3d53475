/*
 * Ends the recorder's current render pass when its target has to be copied or read, and carries on
 * in a new pass on the same target. The copy functions store the copy's parameters in the old
 * pass, queue it, and hand over to resume_pass_after_copy, which turns the clears into load
 * operations or a clear draw. Readbacks can split the pass in a similar way, with an operation of
 * their own queued behind it. The XFB textures and addresses are statics that live until
 * release_frame_pools drops them.
 */
#include "lumen/gpu/efb_copies.h"

#include <algorithm>
#include <cstring>

#include "lumen/gpu/clear_pipeline.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/recorder_state.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/log.h"
#include "lumen/texture/tex_copy_conv.h"

namespace lumen::gfx {
namespace {

using detail::FramePacket;
using detail::RenderPass;

constexpr u32 kSplitPassCommands = 2048;
constexpr u32 kPixelFormatWithAlpha = 1;  // RGBA6 with Z24

// The XFB pair: the one the last display copy wrote, and the other one.
webgpu::TextureWithSampler g_xfb;
webgpu::TextureWithSampler g_otherXfb;
u32 g_xfbAddress = 0;
u32 g_otherXfbAddress = 0;
ClipRect g_lastXfbRect;
s32 g_lastXfbLine = 0;

detail::FrameRecorder& rec()
{
    return detail::recorder();
}

struct Clip {
    s32 x0, y0, x1, y1;
    bool whole;
};

// The rectangle held inside the W x H target.
Clip clip_to(const ClipRect& r, const wgpu::Extent3D& size)
{
    const s32 w = s32(size.width);
    const s32 h = s32(size.height);
    Clip c;
    c.x0 = std::clamp(r.x, 0, w);
    c.y0 = std::clamp(r.y, 0, h);
    // The far edges come from the unclipped rectangle, so a part cut off at the left or top does
    // not shift them: x -10 with width 100 gives 0 to 90. Taking at least x0 makes a negative
    // width, or a rectangle past the right edge, come out empty.
    const s32 right = std::max(r.x + r.width, c.x0);
    const s32 bottom = std::max(r.y + r.height, c.y0);
    c.x1 = std::min(right, w);
    c.y1 = std::min(bottom, h);
    c.whole = c.x0 == 0 && c.y0 == 0 && right >= w && bottom >= h;
    return c;
}

}  // namespace

void resolve_pass_into(std::shared_ptr<TextureRef> target, ClipRect rect, bool clearColor, bool clearAlpha,
                       bool clearDepth, Vec4f color, f32 depth, u32 format, u32 pixelFormat, ClipRect dstRect)
{
    RenderPass& pass = *detail::current_pass();
    pass.copyTarget = std::move(target);
    pass.copySrcRect = rect;
    pass.copyDstRect = dstRect;
    pass.copyFormat = format;
    pass.copyPixelFormat = pixelFormat;

    // The source rectangle goes to the converter as fractions of the target: {320, 0, 320, 224} in
    // 640x448 gives offset 0.5, 0 and scale 0.5, 0.5.
    const f32 w = f32(pass.colorAttachments[0].size.width);
    const f32 h = f32(pass.colorAttachments[0].size.height);
    tex_copy_conv::CopyUniform uniform;
    uniform.offset[0] = f32(rect.x) / w;
    uniform.offset[1] = f32(rect.y) / h;
    uniform.scale[0] = f32(rect.width) / w;
    uniform.scale[1] = f32(rect.height) / h;
    uniform.opaqueAlpha = pixelFormat != kPixelFormatWithAlpha ? 1 : 0;
    pass.copyUniform = push_uniform(reinterpret_cast<const u8*>(&uniform), sizeof uniform);

    detail::enqueue_pass(*rec().packet, rec().currentPass);
    resume_pass_after_copy(pass, rect, clearColor, clearAlpha, clearDepth, color, depth);
}

void resume_pass_after_copy(const RenderPass& previous, ClipRect rect, bool clearColor, bool clearAlpha,
                            bool clearDepth, Vec4f color, f32 depth)
{
    // `previous` may be an element of packet.passes, so what is needed from it is taken before the
    // push_back below can move the elements.
    const Clip c = clip_to(rect, previous.colorAttachments[0].size);
    RenderPass pass = detail::continuation_of(previous);
    pass.depthClearValue = depth;
    pass.clearDepth = clearDepth && c.whole;

    // A load operation clears all four channels, so it serves only when colour and alpha are both
    // wanted over the whole target. Otherwise the draw below takes over with its separate flags.
    const bool wholeColorClear = clearColor && clearAlpha && c.whole;
    for (u32 i = 0; i < pass.colorCount && i < kMaxColorAttachments; ++i) {
        RenderPass::ColorAttachment& a = pass.colorAttachments[i];
        // The normals are cleared with a whole-target depth clear.
        a.clear = a.kind == kAttachmentNormal && clearDepth && c.whole;
    }
    if (wholeColorClear) {
        pass.colorAttachments[0].clear = true;
        std::memcpy(pass.colorAttachments[0].clearColor, color.data(), sizeof(f32) * 4);
    }
    pass.commands.reserve(kSplitPassCommands);
    FramePacket& packet = *rec().packet;
    packet.passes.push_back(std::move(pass));
    rec().currentPass = u32(packet.passes.size() - 1);

    // Gets only the clears that the load operations did not take, and records nothing when none
    // are left. The new pass must be current by now, or the clear would not follow the copy.
    push_clear_draw({c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0}, clearColor && !wholeColorClear,
                    clearAlpha && !wholeColorClear, clearDepth && !c.whole, color, depth);
    // A new WebGPU pass starts with the full target as viewport and scissor, so the recorded ones
    // are set again even when there was no clear draw.
    detail::record_viewport_and_scissor();
}

void copy_disp(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth,
               s32 dstLine, u32 xfbLines)
{
    RenderPass& pass = *detail::current_pass();
    const RenderPass::ColorAttachment& target = pass.colorAttachments[0];
    Clip c = clip_to(rect, target.size);
    s32 line = 0;
    // With 480 lines and dstLine 240, a 448-row copy is cut to 240 rows. A dstLine at or past the
    // end leaves none: the copy is skipped, but the pass is still split and the clears still
    // happen.
    if (xfbLines != 0) {
        line = std::clamp(dstLine, 0, s32(xfbLines));
        // The copy never runs past the XFB's last line.
        c.y1 = std::min(c.y1, c.y0 + s32(xfbLines) - line);
    }
    if (c.x1 > c.x0 && c.y1 > c.y0) {
        const u32 width = u32(c.x1 - c.x0);
        const u32 height = u32(c.y1 - c.y0);
        const u32 lines = xfbLines != 0 ? xfbLines : height;
        const ClipRect copied{c.x0, c.y0, s32(width), s32(height)};

        const gx::GXState& state = gx::g_gxState;
        // Taken before the address switch below, which may move or drop g_xfb; the handle keeps
        // the texture alive.
        wgpu::Texture previous;
        if (state.xfbRepeat && g_xfb.texture && copied == g_lastXfbRect)
            previous = g_xfb.texture;
        const s32 previousLine = g_lastXfbLine;

        const u32 address = state.xfbBase;
        // The pair holds the two addresses written last. Going back to the other address only
        // swaps them; a third address replaces the older one, because that is what g_xfb holds
        // after the swap.
        if (address != g_xfbAddress) {
            std::swap(g_xfb, g_otherXfb);
            std::swap(g_xfbAddress, g_otherXfbAddress);
            if (address != g_xfbAddress) {
                g_xfb = {};
                g_xfbAddress = address;
            }
        }
        // A texture-to-texture copy needs matching formats, so the XFB takes the render target's
        // format and is made anew when that or the size changes. It needs CopySrc because a repeat
        // reads from it.
        const wgpu::TextureFormat format = wgpu::TextureFormat(target.format);
        if (!g_xfb.texture || g_xfb.size.width != width || g_xfb.size.height != lines || g_xfb.format != format) {
            wgpu::TextureDescriptor desc{};
            desc.label = "XFB";
            desc.usage =
                wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding;
            desc.dimension = wgpu::TextureDimension::e2D;
            desc.size = {width, lines, 1};
            desc.format = format;
            desc.mipLevelCount = 1;
            desc.sampleCount = 1;
            g_xfb = {};
            g_xfb.texture = webgpu::g_device.CreateTexture(&desc);
            g_xfb.view = g_xfb.texture.CreateView();
            g_xfb.size = desc.size;
            g_xfb.format = format;
        }
        // A repeat into the XFB that already holds it needs nothing.
        if (!(previous && g_xfb.texture.Get() == previous.Get())) {
            pass.xfbTarget = g_xfb.texture;
            pass.xfbSource = previous;
            // The earlier copy put its picture at x 0 and previousLine, so a repeat reads from
            // there and not from the EFB position.
            pass.xfbSrcRect = previous ? ClipRect{0, previousLine, s32(width), s32(height)} : copied;
            pass.xfbDstLine = u32(line);
        }
        g_lastXfbRect = copied;
        g_lastXfbLine = line;
    }
    detail::enqueue_pass(*rec().packet, rec().currentPass);
    // The clears use the full rect, not the one shortened to the XFB's lines.
    resume_pass_after_copy(pass, rect, clearColor, clearAlpha, clearDepth, color, depth);
}

bool push_clear_draw(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth)
{
    if (!(clearColor || clearAlpha || clearDepth) || rect.width <= 0 || rect.height <= 0)
        return false;
    clear::DrawData data;
    data.pipeline = pipeline_ref(clear::PipelineConfig{clear::kConfigVersion, clearColor, clearAlpha, clearDepth, 0});
    for (u32 i = 0; i < 4; ++i)
        data.color[i] = color[i];
    data.depth = depth;
    data.rect = rect;
    push_draw_command(data);
    return true;
}

bool clear_rect(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth)
{
    if (!push_clear_draw(rect, clearColor, clearAlpha, clearDepth, color, depth))
        return false;
    // The clear draw sets its own viewport and scissor.
    detail::record_viewport_and_scissor();
    return true;
}

bool push_readback_op(std::shared_ptr<readback::Job> job, bool bindTargets)
{
    FramePacket* packet = rec().packet;
    RenderPass* pass = detail::current_pass();
    if (!packet || !pass || !job)
        return false;
    if (bindTargets) {
        if (rec().offscreenActive)
            return false;
        // The views are taken and the pass is queued before the readback operation, so encoding
        // meets the drawing first. A pass without content stays open and is not split.
        job->depthView = pass->depthSampleView;
        job->colorView = pass->colorView;
        // The readback sees everything drawn so far.
        if (pass->has_content()) {
            // encode_pass leaves out the drawing of a pass marked skip, and the readback would
            // then miss it.
            pass->skip = false;
            detail::enqueue_pass(*packet, rec().currentPass);
            detail::resume_pass_loading(*pass);
        }
    }
    packet->readbackTasks.push_back({std::move(job)});
    packet->ops.push_back(detail::capture_frame_op(*packet, detail::FrameOpType::Readback,
                                                   u32(packet->readbackTasks.size() - 1)));
    detail::enqueue_op(*packet, u32(packet->ops.size() - 1));
    return true;
}

ReadbackCapture readback_capture()
{
    const RenderPass* pass = detail::current_pass();
    if (!rec().packet || !pass)
        return {};
    return {true, rec().offscreenActive, pass->colorAttachments[0].size.width,
            pass->colorAttachments[0].size.height};
}

bool readback::capture_color(u64 stream, u64 key, u32* outWidth, u32* outHeight)
{
    // Draining can record more draws or change the current pass, so packet and pass are fetched
    // afterwards.
    gx::fifo::drain();
    FramePacket* packet = rec().packet;
    RenderPass* pass = detail::current_pass();
    if (!packet || !pass || !valid_stream(stream) || !pass->colorTexture)
        return false;
    const RenderPass::ColorAttachment& a = pass->colorAttachments[0];
    const u32 width = a.size.width;
    const u32 height = a.size.height;
    const auto format = wgpu::TextureFormat(a.format);
    if (width == 0 || height == 0)
        return false;
    if (format != wgpu::TextureFormat::BGRA8Unorm && format != wgpu::TextureFormat::RGBA8Unorm)
        return false;
    const u64 bytes = u64(width) * height * 4;
    if (bytes > 0xFFFFFFFF)
        return false;
    std::shared_ptr<Job> job =
        create_job(stream, next_sequence(stream), JobKind::Color, {{key, 0, u32(bytes)}}, u32(bytes));
    if (!job)
        return false;
    job->texture = pass->colorTexture;
    job->width = width;
    job->height = height;
    // WebGPU wants the rows of a texture-to-buffer copy aligned to 256 bytes: 600 pixels are 2400
    // bytes and become 2560. The size given to create_job counts unpadded rows.
    job->bytesPerRow = (width * 4 + 255) & ~255u;
    job->format = a.format;
    job->packet->width = width;
    job->packet->height = height;
    if (outWidth)
        *outWidth = width;
    if (outHeight)
        *outHeight = height;
    pass->externalConsumer = true;
    pass->skip = false;
    detail::enqueue_pass(*packet, rec().currentPass);
    detail::resume_pass_loading(*pass);
    // Passes false because the pass has been split just above and the job already has its texture.
    // This also lets a capture run inside an offscreen pass.
    return push_readback_op(std::move(job), false);
}

webgpu::TextureWithSampler detail::xfb_present_source()
{
    // The view is empty until the first display copy and again after release_frame_pools.
    if (g_xfb.view)
        return g_xfb;
    const efb::State& efb = rec().packet->efb;
    return efb.layout.sampleCount >= 2 ? efb.resolved : efb.color;
}

webgpu::TextureWithSampler detail::xfb_at(u32 address)
{
    if (address == g_xfbAddress)
        return g_xfb;
    if (address == g_otherXfbAddress)
        return g_otherXfb;
    return {};
}

bool detail::has_xfb()
{
    return g_xfb.view != nullptr;
}

void detail::release_frame_pools()
{
    g_xfb = {};
    g_otherXfb = {};
    g_xfbAddress = 0;
    g_otherXfbAddress = 0;
    g_lastXfbRect = {};
    g_lastXfbLine = 0;
    release_present_pools();
}

}  // namespace lumen::gfx
