// The radio screen's background: the game reads the last shown picture back
// from its XFB and converts it into an RGB565 texture. The picture exists
// only on the GPU here, so it is read back into guest memory in the
// console's YUYV layout, and a half-resolution colour copy replaces the
// game's texture so that the background stays sharp.
#pragma once

#include <vector>

#include "lumen/texture/replacement/replacement_registry.h"
#include "runtime/types.h"

namespace rt::gfx {

struct RadioPicture {
    std::vector<u8> pixels;  // RGBA8 (or BGRA8, as the source), row-major
    u32 width = 0;
    u32 height = 0;
    lumen::texture::ReplacementRegistration registration;
};

extern RadioPicture s_radioPicture;

// Fills the guest XFB at address (width x height pixels, YUYV) from the
// renderer's picture.
void readXfbToRam(u32 address, u32 width, u32 height);
// Keeps the half-resolution copy of a picture.
void captureRadioPicture(const u8* pixels, u32 rowPitch, u32 width, u32 height, bool bgra);
// The game wrote its RGB565 snapshot texture of width x height at address.
void radioSnapshotWritten(u32 address, u32 width, u32 height, bool fresh);

// One pair of pixels in the console's XFB byte order: Y0, U, Y1, V.
struct Yuyv {
    u8 y0, u, y1, v;
};
Yuyv yuyvPair(u32 r0, u32 g0, u32 b0, u32 r1, u32 g1, u32 b1);

namespace bridge {

// The game's snapshot texture, which the command path draws as screen-space 2D.
struct RadioSnapshot {
    u32 address = 0;  // 0 = none
    u32 image0 = 0;
    u32 id = 0;
    u32 revision = 0;
};
const RadioSnapshot& radioSnapshot();

// Drops the picture and its replacement (after a load, before a readback).
void dropRadioPicture();
void radioResetForTest();

}  // namespace bridge
}  // namespace rt::gfx
