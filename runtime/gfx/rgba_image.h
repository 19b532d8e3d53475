// RGBA8 images as the program's replacement textures hold them: row by row,
// four bytes a texel.
#pragma once

#include <vector>

#include "runtime/types.h"

namespace rt::gfx {

// `scale` times larger by bilinear interpolation: output texel (x, y) samples
// the source at ((x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5), clamped
// to the image, each channel rounded. Scale 1 copies.
std::vector<u8> enlargeBilinear(const u8* rgba, u32 width, u32 height, u32 scale);

}  // namespace rt::gfx
