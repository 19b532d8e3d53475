// Viewports and scissors: kept as the game set them (logical, in frame-buffer
// pixels) and as applied to the render target, which may have any size and
// aspect.
#pragma once

#include "lumen/gfx/types.h"
#include "lumen/lumen.h"

namespace lumen::gx {

// Taken over at the next frame start (update); callable from any thread.
void set_viewport_policy(LumenViewportPolicy policy);
void update();

Extent logical_fb_size();
bool is_radar_camera_rect(float x, float y, float w, float h);
webgpu::Viewport map_logical_viewport(const webgpu::Viewport& viewport);
gfx::ClipRect map_logical_scissor(const gfx::ClipRect& scissor);

void set_logical_viewport(const webgpu::Viewport& viewport);
void set_render_viewport(const webgpu::Viewport& viewport);
void set_logical_scissor(const gfx::ClipRect& scissor);
void set_render_scissor(const gfx::ClipRect& scissor);

}  // namespace lumen::gx

extern "C" {
void GXSetViewportRender(float left, float top, float width, float height, float near, float far);
void GXSetScissorRender(int x, int y, int width, int height);
void GXSetProjectionFull(const float* matrix);
void GX2SetPolygonOffset(float a, float b, float c, float d, float e);
void LumenGetRenderSize(int* width, int* height);
}
