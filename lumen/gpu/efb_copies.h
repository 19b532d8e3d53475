// EFB copies, display copies, clears and readbacks in the frame recorder.
// Every copy ends the current pass (the render worker performs it when the
// pass ends) and continues the same target in a new pass; the copy's clears
// become load operations when they cover the whole target and one clear draw
// otherwise. Display copies write the pair of XFB textures that presents
// and the bridge's XFB read-back use. Recording thread only; a current pass
// is assumed unless a function says otherwise.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <array>
#include <memory>

#include "lumen/gfx/types.h"
#include "lumen/gpu/targets.h"
#include "lumen/types.h"

namespace lumen::gfx {

struct TextureRef;

namespace detail {
struct RenderPass;
}
namespace readback {
struct Job;
}

using Vec4f = std::array<f32, 4>;

// The current pass ends with a copy of `rect` (render-target pixels) into
// `target`, converted to the GX texture `format`; `dstRect` is the part of
// the target written (empty: all of it). `depth` is as stored: reversed.
void resolve_pass_into(std::shared_ptr<TextureRef> target, ClipRect rect, bool clearColor, bool clearAlpha,
                       bool clearDepth, Vec4f color, f32 depth, u32 format, u32 pixelFormat, ClipRect dstRect);

// The continuation of a pass split by a copy, with the copy's clears.
void resume_pass_after_copy(const detail::RenderPass& previous, ClipRect rect, bool clearColor, bool clearAlpha,
                            bool clearDepth, Vec4f color, f32 depth);

// The current pass ends with a display copy of `rect` into the XFB of the
// GX state's XFB address, at line `dstLine` of an XFB of `xfbLines` lines
// (0: as many as the copy has rows).
void copy_disp(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth,
               s32 dstLine, u32 xfbLines);

// A clear draw of the rectangle; whether one was recorded.
bool clear_rect(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth);
bool push_clear_draw(ClipRect rect, bool clearColor, bool clearAlpha, bool clearDepth, Vec4f color, f32 depth);

// The job's readback after what was drawn so far. `bindTargets`: it reads
// the current pass's colour and depth (refused inside an offscreen pass).
bool push_readback_op(std::shared_ptr<readback::Job> job, bool bindTargets);

struct ReadbackCapture {
    bool valid = false;
    bool offscreen = false;
    u32 width = 0;
    u32 height = 0;
};
// The current pass's target size; all zero outside a pass.
ReadbackCapture readback_capture();

namespace readback {
// Queues a readback of the current pass's colour target (RGBA8 or BGRA8)
// into the stream under `key`; writes the size through the non-null
// pointers. Any thread that may record; drains the GX FIFO first.
bool capture_color(u64 stream, u64 key, u32* outWidth, u32* outHeight);
}  // namespace readback

namespace detail {
// The last display copy's XFB; else the EFB (its resolve when multisampled).
webgpu::TextureWithSampler xfb_present_source();
// The XFB texture of a guest XFB address, or an empty one.
webgpu::TextureWithSampler xfb_at(u32 address);
// The XFB pair has a picture.
bool has_xfb();
}  // namespace detail

}  // namespace lumen::gfx
