// The renderer brought up for a test or benchmark on Dawn's Vulkan backend
// on the CPU adapter (lavapipe), headless or on a native window.
#pragma once

#include <string>

#include "lumen/gpu/frame.h"
#include "lumen/lumen.h"

namespace lumen::test {

// Empty when the device and the frame core are up on the CPU Vulkan adapter;
// otherwise why not (a device on any other backend or adapter counts as a
// failure, so nothing passes on Dawn's Null backend).
std::string bring_up_renderer(const LumenSurfaceDesc& surface);
void shut_down_renderer();

// Finishes the frame's encoder, submits it and runs the frame's callbacks.
gfx::SubmitFunction submit_frame();

}  // namespace lumen::test
