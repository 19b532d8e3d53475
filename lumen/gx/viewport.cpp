/*
 * Maps the game's viewports and scissors from logical frame-buffer pixels to the render target and
 * passes the result to the sink. The logical setters store the game's rectangle, map it and call
 * the render setters, which store and forward the mapped one; a render rectangle can thus also be
 * set directly, without touching the logical one. The policy arrives through an atomic, and update
 * moves it into the GX state. The GX entry points at the end write extension commands to the FIFO,
 * while LumenGetRenderSize reads the window.
 */
#include "lumen/gx/viewport.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "lumen/vi.h"
#include "lumen/window.h"

namespace lumen::gx {
namespace {

std::atomic<int> sPendingViewportPolicy{-1};

// The radar camera keeps its 4:3 shape at the screen's right edge on wide targets.
constexpr float kRadarAnchored = 512;
constexpr float kRadarCentred = 256;
constexpr float kWideTargetRatio = 1.002f;

struct Scale {
    float x, y;
    Extent target;
};

// False when the policy or a zero size leaves rectangles unmapped.
bool mapping_scale(Scale& scale)
{
    const Extent logical = logical_fb_size();
    const Extent target = sink().render_target_size();
    if (g_gxState.viewportPolicy == LUMEN_VIEWPORT_NATIVE || logical.width == 0 || logical.height == 0 ||
        target.width == 0 || target.height == 0)
        return false;
    scale = {float(target.width) / float(logical.width), float(target.height) / float(logical.height), target};
    return true;
}

}  // namespace

void set_viewport_policy(LumenViewportPolicy policy)
{
    sPendingViewportPolicy.store(policy, std::memory_order_release);
}

void update()
{
    // Taking the value and leaving -1 in one step means a policy stored just after is kept for the
    // next call; if several were stored, the last one wins.
    const int policy = sPendingViewportPolicy.exchange(-1, std::memory_order_acq_rel);
    if (policy < 0)
        return;
    g_gxState.viewportPolicy = policy;
    window::set_frame_buffer_aspect_fit(policy == LUMEN_VIEWPORT_FIT);
}

Extent logical_fb_size()
{
    // Offscreen, logical and target size are equal, so mapping_scale gives 1 on both axes.
    if (sink().is_offscreen())
        return sink().render_target_size();
    return vi::configured_fb_size();
}

bool is_radar_camera_rect(float x, float y, float w, float h)
{
    if (x == 376 && std::fabs(y - 30) <= 0.5f)
        return (w == 120 && h == 104) || (w == 60 && h == 52);
    if (x == 378 && std::fabs(y - 32) <= 0.5f)
        return w == 56 && h == 48;
    return false;
}

webgpu::Viewport map_logical_viewport(const webgpu::Viewport& v)
{
    Scale s;
    if (!mapping_scale(s))
        return v;
    webgpu::Viewport mapped{v.left * s.x, v.top * s.y, v.width * s.x, v.height * s.y, v.near, v.far};
    if (is_radar_camera_rect(v.left, v.top, v.width, v.height) && !sink().is_offscreen() &&
        s.x > kWideTargetRatio * s.y) {
        // Scaled by s.y in both directions about a fixed anchor. A 640 x 480 frame on 1920 x 1080
        // has scales 3 and 2.25: left 376 with anchor 512 becomes 1536 - 306 = 1230, and width 120
        // becomes 270.
        const float anchor = g_gxState.hudAnchoring ? kRadarAnchored : kRadarCentred;
        mapped.left = s.x * anchor + (v.left - anchor) * s.y;
        mapped.width = v.width * s.y;
    }
    return mapped;
}

gfx::ClipRect map_logical_scissor(const gfx::ClipRect& r)
{
    Scale s;
    if (!mapping_scale(s))
        return r;
    float left = float(r.x) * s.x;
    float right = float(r.x + r.width) * s.x;
    const float top = float(r.y) * s.y;
    const float bottom = float(r.y + r.height) * s.y;
    if (is_radar_camera_rect(float(r.x), float(r.y), float(r.width), float(r.height))) {
        // The scissor takes the viewport's own mapping, so the clip edges agree with the radar
        // picture.
        const webgpu::Viewport mapped =
            map_logical_viewport({float(r.x), float(r.y), float(r.width), float(r.height), 0, 1});
        left = mapped.left;
        right = mapped.left + mapped.width;
    }
    const float width = float(s.target.width);
    const float height = float(s.target.height);
    // Rounded outward so that partly covered pixels stay inside, and clamped to the target: 10.4
    // to 20.2 becomes x 10, width 11. The far edges clamp from the near ones, so sizes are not
    // negative.
    const float x0 = std::clamp(std::floor(left), 0.0f, width);
    const float y0 = std::clamp(std::floor(top), 0.0f, height);
    const float x1 = std::clamp(std::ceil(right), x0, width);
    const float y1 = std::clamp(std::ceil(bottom), y0, height);
    return {s32(x0), s32(y0), s32(x1 - x0), s32(y1 - y0)};
}

void set_logical_viewport(const webgpu::Viewport& v)
{
    const webgpu::Viewport& old = g_gxState.logicalViewport;
    if (v.left != old.left || v.width != old.width || v.height != old.height || v.near != old.near ||
        v.far != old.far)
        g_gxState.dirty |= DirtyUniforms;
    g_gxState.logicalViewport = v;
    set_render_viewport(map_logical_viewport(v));
}

void set_render_viewport(const webgpu::Viewport& v)
{
    const webgpu::Viewport& old = g_gxState.renderViewport;
    if (v.left != old.left || v.width != old.width || v.height != old.height)
        g_gxState.dirty |= DirtyUniforms;
    g_gxState.renderViewport = v;
    sink().set_viewport(v);
}

void set_logical_scissor(const gfx::ClipRect& r)
{
    g_gxState.logicalScissor = r;
    g_gxState.scissorChanged = 1;
    // A new logical scissor ends any override that place_render_scissor made for a squeezed draw.
    g_gxState.renderScissorOverridden = 0;
    set_render_scissor(map_logical_scissor(r));
}

void set_render_scissor(const gfx::ClipRect& r)
{
    g_gxState.renderScissor = r;
    sink().set_scissor(r);
}

}  // namespace lumen::gx

using namespace lumen::gx;

void GXSetViewportRender(float left, float top, float width, float height, float near, float far)
{
    fifo::write_extension(GX_LUMEN_SET_RENDER_VIEWPORT);
    for (float value : {left, top, width, height, near, far})
        fifo::write_f32(value);
}

void GXSetScissorRender(int x, int y, int width, int height)
{
    fifo::write_extension(GX_LUMEN_SET_RENDER_SCISSOR);
    // Negative values travel as their two's-complement bits.
    for (int value : {x, y, width, height})
        fifo::write_u32(static_cast<u32>(value));
}

void GXSetProjectionFull(const float* matrix)
{
    fifo::write_extension(GX_LUMEN_SET_PROJECTION_FULL);
    // Reads 16 floats, so the caller must pass a full 4 x 4 matrix.
    for (int i = 0; i < 16; ++i)
        fifo::write_f32(matrix[i]);
}

void GX2SetPolygonOffset(float a, float b, float c, float d, float e)
{
    fifo::write_extension(GX_LUMEN_SET_POLYGON_OFFSET);
    for (float value : {a, b, c, d, e})
        fifo::write_f32(value);
}

void LumenGetRenderSize(int* width, int* height)
{
    const LumenWindowSize size = lumen::window::get_window_size();
    if (width)
        *width = static_cast<int>(size.render_width);
    if (height)
        *height = static_cast<int>(size.render_height);
}
