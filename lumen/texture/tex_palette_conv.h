// Colour-index textures whose indices an EFB copy produced live only on the
// GPU, so their palette is applied there: a full-screen triangle reads each
// index and writes the palette entry into an RGBA8 target. Requests queue in
// the render pass that needs them and run before it.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/texture/palette_conv_request.h"

namespace lumen::gfx::tex_palette_conv {

// With the renderer's start and stop; initialize replaces earlier pipelines.
void initialize();
void shutdown();

// Render worker. A variant above 2 is fatal.
void run(const wgpu::CommandEncoder& encoder, const ConvRequest& request);

}  // namespace lumen::gfx::tex_palette_conv
