/*
 * Holds the render-size settings and turns them into the EFB's size. The setters only store
 * values; prepare_frame computes the pending size, resizes the textures and, when asked, stores
 * the result as the applied state. applied_size keeps reporting that state while later settings
 * wait for the next applied frame. s_configMutex guards the settings and the applied state, and is
 * not recursive, so functions that take it must not be called with it held.
 */
#include "lumen/gpu/efb.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "lumen/gpu/frame.h"
#include "lumen/vi.h"

namespace lumen::gfx::efb {
namespace {

std::mutex s_configMutex;
LumenWindowSize s_displaySize{};
// 0 means no factor: the size then comes from the window's pixels.
f32 s_scale = 0;
bool s_aspectFit = false;
// 0 forces nothing, a positive value is the aspect to use, and a negative one selects the window's
// own aspect.
f32 s_displayAspect = 0;
// Empty until the first prepare_frame(true).
std::optional<State> s_applied;

bool valid_scale(f32 scale)
{
    return std::isfinite(scale) && scale > 0;
}

// Rounds half away from zero into [1, 2^32 - 1].
u32 clamp_u32(f64 value)
{
    const f64 rounded = std::round(value);
    // Written as a negation so that NaN also ends up as 1; casting it, or a value out of range, to
    // u32 would be undefined.
    if (!(rounded >= 1))
        return 1;
    if (rounded >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<u32>(rounded);
}

struct WindowRecord {
    LumenWindowSize window;
    Extent fb;
    present::TargetSnapshot snapshot;
};

// Taken before the settings lock: the XFB target has its own lock.
WindowRecord window_record()
{
    WindowRecord record;
    record.snapshot = present::snapshot(xfb_target(), true);
    record.fb = vi::configured_fb_size();
    return record;
}

// The caller holds s_configMutex. A present target's size wins; the display size stands in without
// one, with its zero dimensions taken from the console's frame buffer.
LumenWindowSize pending_size_locked(WindowRecord& record)
{
    LumenWindowSize window = record.snapshot.target ? record.snapshot.size : s_displaySize;
    if (!record.snapshot.target) {
        if (window.pixel_width == 0)
            window.pixel_width = record.fb.width;
        if (window.pixel_height == 0)
            window.pixel_height = record.fb.height;
    }
    return calculate_size(window, record.fb.width, record.fb.height, s_scale, s_aspectFit, s_displayAspect);
}

}  // namespace

void initialize(const LumenSurfaceDesc& desc)
{
    // Takes the settings lock itself, so it has to run before the lock below.
    set_display_size(desc.width, desc.height, desc.scale);
    std::lock_guard lock(s_configMutex);
    s_applied.reset();
    s_scale = 0;
    s_aspectFit = false;
}

void shutdown()
{
    std::lock_guard lock(s_configMutex);
    s_applied.reset();
}

void set_display_size(u32 pixelWidth, u32 pixelHeight, f32 scale)
{
    if (!valid_scale(scale))
        scale = 1.0f;
    LumenWindowSize size{};
    // Pixels to window units: 1920 pixels at scale 1.5 are 1280. Zero is kept apart because it
    // means unknown and clamp_u32 would make it 1.
    size.window_width = pixelWidth ? clamp_u32(pixelWidth / f64(scale)) : 0;
    size.window_height = pixelHeight ? clamp_u32(pixelHeight / f64(scale)) : 0;
    size.pixel_width = pixelWidth;
    size.pixel_height = pixelHeight;
    size.display_scale = scale;
    std::lock_guard lock(s_configMutex);
    s_displaySize = size;
}

bool set_scale(f32 scale)
{
    // Folding invalid values to 0 also keeps NaN out of the comparison below, where it would count
    // as a change on every call.
    if (!valid_scale(scale))
        scale = 0;
    std::lock_guard lock(s_configMutex);
    if (scale == s_scale)
        return false;
    s_scale = scale;
    return true;
}

bool set_display_aspect(f32 aspect)
{
    if (!std::isfinite(aspect))
        aspect = 0;
    std::lock_guard lock(s_configMutex);
    if (aspect == s_displayAspect)
        return false;
    s_displayAspect = aspect;
    return true;
}

bool set_aspect_fit(bool fit)
{
    std::lock_guard lock(s_configMutex);
    if (fit == s_aspectFit)
        return false;
    s_aspectFit = fit;
    return true;
}

// Depends on its arguments alone. Without a display aspect, the size is the scaled console size or
// the window's pixels, adjusted by aspectFit; with one, that aspect sets the shape.
LumenWindowSize calculate_size(LumenWindowSize window, u32 fbWidth, u32 fbHeight, f32 scale, bool aspectFit,
                               f32 displayAspect)
{
    // At least 1, because these become divisors in the aspects.
    const u32 cw = std::max(fbWidth, 1u);
    const u32 ch = std::max(fbHeight, 1u);
    if (!valid_scale(window.display_scale))
        window.display_scale = 1.0f;
    const u32 pw = window.pixel_width ? window.pixel_width : cw;
    const u32 ph = window.pixel_height ? window.pixel_height : ch;
    if (window.window_width == 0)
        window.window_width = clamp_u32(pw / f64(window.display_scale));
    if (window.window_height == 0)
        window.window_height = clamp_u32(ph / f64(window.display_scale));
    const f64 windowAspect = f64(pw) / ph;
    const f64 nativeAspect = f64(cw) / ch;

    u32 width = 0;
    u32 height = 0;
    if (displayAspect == 0 || !std::isfinite(displayAspect)) {
        if (valid_scale(scale)) {
            width = clamp_u32(cw * f64(scale));
            height = clamp_u32(ch * f64(scale));
            // Widens one side and shrinks neither: 640x480 at scale 2 is 1280x960, and in a
            // 1920x1080 window the width becomes 960 * 16/9, rounded to 1707.
            if (!aspectFit) {
                if (windowAspect >= nativeAspect)
                    width = clamp_u32(height * windowAspect);
                else
                    height = clamp_u32(width / windowAspect);
            }
        } else {
            width = pw;
            height = ph;
            // Largest console-shaped area inside the window: for 640x480, a 1920x1080 window gives
            // 1440x1080 and a 900x1200 one gives 900x675.
            if (aspectFit) {
                if (windowAspect > nativeAspect)
                    width = clamp_u32(nativeAspect * ph);
                else
                    height = clamp_u32(pw / nativeAspect);
            }
        }
    } else {
        const f64 aspect = displayAspect > 0 ? f64(displayAspect) : windowAspect;
        // The scale fixes the height and the aspect then gives the width, whatever the window's
        // size.
        if (valid_scale(scale)) {
            height = clamp_u32(ch * f64(scale));
            // The window is wider than the wanted aspect, so its height is the limit; otherwise
            // its width is.
            width = clamp_u32(aspect * height);
        } else if (windowAspect > aspect) {
            height = ph;
            width = clamp_u32(aspect * ph);
        } else {
            width = pw;
            height = clamp_u32(pw / aspect);
        }
    }
    window.render_width = width;
    window.render_height = height;
    return window;
}

LumenWindowSize resolve_size(LumenWindowSize window)
{
    const Extent fb = vi::configured_fb_size();
    std::lock_guard lock(s_configMutex);
    return calculate_size(window, fb.width, fb.height, s_scale, s_aspectFit, s_displayAspect);
}

LumenWindowSize pending_size()
{
    WindowRecord record = window_record();
    std::lock_guard lock(s_configMutex);
    return pending_size_locked(record);
}

LumenWindowSize applied_size()
{
    {
        // The inner scope releases the lock before pending_size takes it again.
        std::lock_guard lock(s_configMutex);
        if (s_applied)
            return s_applied->size;
    }
    return pending_size();
}

State capture_state()
{
    State state;
    state.size = applied_size();
    state.color = webgpu::g_frameBuffer;
    state.resolved = webgpu::g_frameBufferResolved;
    state.depth = webgpu::g_depthBuffer;
    state.normal = webgpu::g_normalBuffer;
    state.layout = scene_render_target_layout();
    return state;
}

State prepare_frame(bool apply)
{
    WindowRecord record = window_record();
    LumenWindowSize size;
    {
        std::lock_guard lock(s_configMutex);
        size = pending_size_locked(record);
    }
    webgpu::resize_efb(size.render_width, size.render_height);
    // Captured after the resize so that the state holds the new textures. Its size still comes
    // from applied_size, possibly the previous frame's, and is therefore overwritten next.
    State state = capture_state();
    state.size = size;
    state.present = record.snapshot;
    if (apply) {
        std::lock_guard lock(s_configMutex);
        s_applied = state;
    }
    return state;
}

State applied_state()
{
    std::lock_guard lock(s_configMutex);
    // A copy made under the lock; a default State before any frame was applied.
    return s_applied ? *s_applied : State{};
}

}  // namespace lumen::gfx::efb
