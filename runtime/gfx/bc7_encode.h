// BC7 blocks in mode 6 (one subset, 7-bit RGBA endpoints with a P-bit each,
// 4-bit indices), enough to draw flat icons into a pack's compressed texture
// without a general encoder.
#pragma once

#include "runtime/types.h"

namespace rt::gfx::bc7 {

// BC7's 4-bit interpolation weights.
inline constexpr u8 kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// White texels of the given alpha values (texel order, row by row).
void whiteAlpha(const u8 alpha[16], u8 out[16]);
// 16 RGBA texels, endpoints at the two texels farthest apart.
void encodeBlock(const u8 rgba[64], u8 out[16]);

}  // namespace rt::gfx::bc7
