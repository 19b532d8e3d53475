// Frame-buffer copies of the host GX API, and the arithmetic of the display
// copy's vertical scale. The copies themselves are done by the decoder's EFB
// front end; the source rectangles and copy destinations reach it as
// extension commands.
#include "lumen/gx/api/gx_api.h"

#include <algorithm>
#include <bit>

#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/command_stream.h"

using namespace lumen::gx;

namespace {

constexpr u32 kMaxXfbLines = 1024;

void write_rect(u16 subcommand, u16 left, u16 top, u16 width, u16 height)
{
    fifo::write_extension(subcommand);
    for (u16 value : {left, top, width, height})
        fifo::write_u32(value);
}

}  // namespace

void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height)
{
    write_rect(GX_LUMEN_SET_DISP_COPY_SRC, left, top, width, height);
}

void GXSetTexCopySrc(u16 left, u16 top, u16 width, u16 height)
{
    write_rect(GX_LUMEN_SET_TEX_COPY_SRC, left, top, width, height);
}

void GXSetTexCopyDst(u16 width, u16 height, GXTexFmt format, bool mipmap)
{
    fifo::write_extension(GX_LUMEN_SET_TEX_COPY_DST);
    fifo::write_u32(width);
    fifo::write_u32(height);
    fifo::write_u32(format);
    fifo::write_u8(mipmap);
}

void GXSetCopyClear(GXColor color, u32 depth)
{
    write_bp(bp_word(0x4F, u32(color.a) << 8 | color.r));
    write_bp(bp_word(0x50, u32(color.g) << 8 | color.b));
    write_bp(bp_word(0x51, depth & 0xFFFFFF));
}

// The display copy goes to the host's frame buffer: its guest destination is not needed.
void GXCopyDisp(void*, bool clear)
{
    write_bp(bp_word(0x52, 0x4000 | u32(clear) << 11));
    fifo::publish();
}

void GXCopyTex(void* destination, bool clear)
{
    fifo::write_extension(GX_LUMEN_SET_TEX_COPY_ADDR);
    fifo::write_u64(reinterpret_cast<uintptr_t>(destination));
    u32& control = __gx->texCopyCtrl;
    control = set_field(control, 11, 1, clear);
    control = set_field(control, 14, 1, 0);
    write_bp(control);
    fifo::publish();
}

void GXSetDispCopyDst(u16, u16) {}
void GXSetDispCopyFrame2Field(GXCopyMode) {}
void GXSetCopyClamp(GXFBClamp) {}
void GXSetCopyFilter(bool, const u8[12][2], bool, const u8[7]) {}
void GXSetDispCopyGamma(GXGamma) {}

u32 GXSetDispCopyYScale(f32)
{
    return 0;
}

// The copy steps through the EFB in 1/256 lines per output line.
u32 GXGetNumXfbLines(u16 efbHeight, f32 yScale)
{
    const u32 step = static_cast<u32>(256.0f / yScale) & 0x1FF;
    // A step that wraps to 0 is an unbounded number of lines.
    if (step == 0)
        return kMaxXfbLines;
    u32 lines = (u32(efbHeight) * 256 - 256) / step + 1;
    if (step >= 129 && step <= 255) {
        const u32 oddPart = step >> std::countr_zero(step);
        if (efbHeight % oddPart == 0)
            ++lines;
    }
    return std::min(lines, kMaxXfbLines);
}

f32 GXGetYScaleFactor(u16 efbHeight, u16 xfbHeight)
{
    u32 numerator = xfbHeight;
    f32 scale = static_cast<f32>(numerator) / efbHeight;
    u32 lines = GXGetNumXfbLines(efbHeight, scale);
    while (lines > xfbHeight) {
        --numerator;
        scale = static_cast<f32>(numerator) / efbHeight;
        lines = GXGetNumXfbLines(efbHeight, scale);
    }
    if (lines == xfbHeight)
        return scale;
    f32 below = scale;
    while (lines < xfbHeight) {
        below = scale;
        ++numerator;
        scale = static_cast<f32>(numerator) / efbHeight;
        lines = GXGetNumXfbLines(efbHeight, scale);
    }
    return below;
}
