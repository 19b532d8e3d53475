// WebGPU surfaces for the places pictures go: the layer's own SDL window (X11
// or Wayland, found through SDL's window properties) or a native window the
// embedding program describes.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <memory>

#include "lumen/lumen.h"

namespace lumen::webgpu {

namespace utils {
// The surface source of an SDL window; empty unless SDL runs on "x11" or "wayland".
std::shared_ptr<wgpu::ChainedStruct> SetupWindowAndGetSurfaceDescriptor(SDL_Window* window);
}  // namespace utils

// Empty on failure: no instance, no window, or a video driver without a source.
wgpu::Surface create_window_surface(const wgpu::Instance& instance, SDL_Window* window, const char* label);
// Empty on failure: no instance, a missing handle, or a type without a source
// (only 0 the SDL window, 4 Wayland and 5 X11 have one).
wgpu::Surface create_surface(const wgpu::Instance& instance, const LumenSurfaceDesc& desc, const char* label);

}  // namespace lumen::webgpu
