// Bilinear enlargement of the program's RGBA images.
#include "runtime/gfx/rgba_image.h"

#include <algorithm>
#include <cmath>

namespace rt::gfx {

// Each axis is mapped back to the source on its own, giving two neighbouring indices and a weight;
// the four texels they select are blended along x, then the two results along y. Both indices stay
// inside the image, so edge texels repeat rather than being read past the end, and an image with a
// zero side gives an empty result without a lookup.
std::vector<u8> enlargeBilinear(const u8* rgba, u32 width, u32 height, u32 scale)
{
    if (scale <= 1)
        return std::vector<u8>(rgba, rgba + size_t(width) * height * 4);
    const u32 outW = width * scale, outH = height * scale;
    std::vector<u8> out(size_t(outW) * outH * 4);
    const auto axis = [scale](u32 o, u32 size, u32& i0, u32& i1, double& f) {
        // With scale 2 and size 2, outputs 0 to 3 land on 0, 0.25, 0.75 and 1: the outer two are
        // clamped.
        const double s = std::clamp((o + 0.5) / scale - 0.5, 0.0, double(size - 1));
        i0 = u32(s);
        i1 = std::min(i0 + 1, size - 1);
        f = s - i0;
    };
    for (u32 y = 0; y < outH; ++y) {
        u32 y0, y1;
        double fy;
        axis(y, height, y0, y1, fy);
        for (u32 x = 0; x < outW; ++x) {
            u32 x0, x1;
            double fx;
            axis(x, width, x0, x1, fx);
            const u8* a = rgba + (size_t(y0) * width + x0) * 4;
            const u8* b = rgba + (size_t(y0) * width + x1) * 4;
            const u8* c = rgba + (size_t(y1) * width + x0) * 4;
            const u8* d = rgba + (size_t(y1) * width + x1) * 4;
            u8* o = out.data() + (size_t(y) * outW + x) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                const double top = a[ch] + (b[ch] - a[ch]) * fx;
                const double bottom = c[ch] + (d[ch] - c[ch]) * fx;
                o[ch] = u8(std::lround(top + (bottom - top) * fy));
            }
        }
    }
    return out;
}

}  // namespace rt::gfx
