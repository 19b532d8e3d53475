// The size of the EFB the renderer draws into: the console's frame-buffer
// size scaled by an internal-resolution factor, widened to the window's
// aspect, fitted to the console's aspect, forced to a display aspect, or the
// window's own pixels. A size asked for mid-frame ("pending") takes effect at
// the next frame begin, when it becomes the "applied" size together with the
// resized EFB textures.
#pragma once

#include "lumen/gpu/present_target.h"
#include "lumen/gpu/render_target_layout.h"
#include "lumen/gpu/targets.h"
#include "lumen/lumen.h"

namespace lumen::gfx::efb {

// What one frame renders with.
struct State {
    LumenWindowSize size{};
    webgpu::TextureWithSampler color;
    webgpu::TextureWithSampler resolved;
    webgpu::TextureWithSampler depth;
    webgpu::TextureWithSampler normal;
    RenderTargetLayout layout;
    present::TargetSnapshot present;
};

void initialize(const LumenSurfaceDesc& desc);
void shutdown();

// The presentation area when there is no XFB present target.
void set_display_size(u32 pixelWidth, u32 pixelHeight, f32 scale);
// Each returns whether the setting changed.
bool set_scale(f32 scale);
bool set_display_aspect(f32 aspect);
bool set_aspect_fit(bool fit);

// The window record with its render size filled in.
LumenWindowSize calculate_size(LumenWindowSize window, u32 fbWidth, u32 fbHeight, f32 scale, bool aspectFit,
                               f32 displayAspect);
LumenWindowSize resolve_size(LumenWindowSize window);
LumenWindowSize pending_size();
LumenWindowSize applied_size();

State capture_state();
// Resizes the EFB to the pending size and captures the state; apply makes it
// the frame's applied state.
State prepare_frame(bool apply);
State applied_state();

}  // namespace lumen::gfx::efb
