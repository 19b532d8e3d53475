// Small records shared by the GX front end and the frame recorder.
#pragma once

#include "lumen/types.h"

namespace lumen::gfx {

// Bytes in one of the frame's buffers.
struct Range {
    u32 offset = 0;
    u32 size = 0;
    bool operator==(const Range&) const = default;
};

// A rectangle in pixels.
struct ClipRect {
    s32 x = 0;
    s32 y = 0;
    s32 width = 0;
    s32 height = 0;
    bool operator==(const ClipRect&) const = default;
};

// A created GPU texture; made and owned by the texture layer.
struct TextureRef;

}  // namespace lumen::gfx

namespace lumen::webgpu {

struct Viewport {
    f32 left = 0;
    f32 top = 0;
    f32 width = 0;
    f32 height = 0;
    f32 near = 0;
    f32 far = 0;
    bool operator==(const Viewport&) const = default;
};

}  // namespace lumen::webgpu
