// The host GX API's render modes and their overscan adjustment.
#include "lumen/gx/api/gx_api.h"

namespace {

constexpr u8 kFlickerFilter[7] = {8, 8, 10, 12, 10, 8, 8};
constexpr u8 kNoFilter[7] = {0, 0, 21, 22, 21, 0, 0};
constexpr u16 kViXOrigin = 40;

constexpr GXRenderModeObj render_mode(u32 tvMode, u16 fbWidth, u16 efbHeight, u16 xfbHeight, const u8 (&filter)[7])
{
    GXRenderModeObj mode{tvMode, fbWidth, efbHeight, xfbHeight, kViXOrigin, 0, 640, 480, 1, 0, 0, {}, {}};
    for (auto& point : mode.samplePattern) {
        point[0] = 6;
        point[1] = 6;
    }
    for (int i = 0; i < 7; ++i)
        mode.verticalFilter[i] = filter[i];
    return mode;
}

}  // namespace

GXRenderModeObj GXNtsc480IntDf = render_mode(0, 640, 480, 480, kFlickerFilter);
GXRenderModeObj GXNtsc480Int = render_mode(0, 640, 480, 480, kNoFilter);
GXRenderModeObj GXPal528IntDf = render_mode(4, 704, 528, 480, kFlickerFilter);
GXRenderModeObj GXMpal480IntDf = render_mode(4, 640, 480, 480, kFlickerFilter);

// Shrinks the picture by `horizontal` pixels on the left and right and
// `vertical` lines at the top and bottom.
void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, u16 horizontal, u16 vertical)
{
    if (out != in)
        *out = *in;
    const u32 xfbHeight = out->xfbHeight;
    out->fbWidth = static_cast<u16>(out->fbWidth - 2 * horizontal);
    out->efbHeight = static_cast<u16>(out->efbHeight - u32(out->efbHeight) * 2 * vertical / xfbHeight);
    // Progressive modes and double-field frame buffers hold every line of the frame.
    const bool everyLine = (out->tvMode & 2) != 0 || out->xfbMode != 0;
    out->xfbHeight = static_cast<u16>(xfbHeight - (everyLine ? 2 * vertical : vertical));
    out->viXOrigin = static_cast<u16>(out->viXOrigin + horizontal);
    out->viYOrigin = static_cast<u16>(out->viYOrigin + vertical);
    out->viWidth = static_cast<u16>(out->viWidth - 2 * horizontal);
    out->viHeight = static_cast<u16>(out->viHeight - 2 * vertical);
}
