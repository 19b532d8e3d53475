// The pixel engine and fog of the host GX API. Each pixel-engine call changes
// its fields of the shadowed register and sends the whole register.
#include <bit>
#include <cmath>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"
#include "lumen/log.h"

using namespace lumen::gx;

namespace {

constexpr lumen::Module Log{"lumen::gx"};

// The fog significand's scale: the hardware divides by this, not by 2^23.
constexpr f32 kFogSignificandScale = 8388638.0f;

u32 rgb_word(GXColor color)
{
    return u32(color.r) << 16 | u32(color.g) << 8 | color.b;
}

// The 20 high bits of a float, the precision the fog registers hold.
u32 fog_float(f32 value)
{
    return std::bit_cast<u32>(value) >> 12;
}

}  // namespace

void GXSetBlendMode(GXBlendMode mode, GXBlendFactor source, GXBlendFactor destination, GXLogicOp logicOp)
{
    u32& word = __gx->blendControl;
    word = set_field(word, 0, 1, mode == GX_BM_BLEND || mode == GX_BM_SUBTRACT);
    word = set_field(word, 1, 1, mode == GX_BM_LOGIC);
    word = set_field(word, 11, 1, mode == GX_BM_SUBTRACT);
    word = set_field(word, 5, 3, destination);
    word = set_field(word, 8, 3, source);
    word = set_field(word, 12, 4, logicOp);
    write_bp(word);
}

void GXSetColorUpdate(bool enable)
{
    __gx->blendControl = set_field(__gx->blendControl, 3, 1, enable);
    write_bp(__gx->blendControl);
}

void GXSetAlphaUpdate(bool enable)
{
    __gx->blendControl = set_field(__gx->blendControl, 4, 1, enable);
    write_bp(__gx->blendControl);
}

void GXSetDither(bool enable)
{
    __gx->blendControl = set_field(__gx->blendControl, 2, 1, enable);
    write_bp(__gx->blendControl);
}

void GXSetZMode(bool compare, GXCompare function, bool update)
{
    u32& word = __gx->depthControl;
    word = set_field(word, 0, 1, compare);
    word = set_field(word, 1, 3, function);
    word = set_field(word, 4, 1, update);
    write_bp(word);
}

void GXSetZCompLoc(bool beforeTexture)
{
    __gx->peControl = set_field(__gx->peControl, 6, 1, beforeTexture);
    write_bp(__gx->peControl);
}

// The YUV formats share one pixel-engine code; their kind is in BP 0x42,
// which is sent whatever the first register did.
void GXSetPixelFmt(GXPixelFmt pixelFormat, GXZFmt16 depthFormat)
{
    if (pixelFormat > GX_PF_YUV420)
        Log.fatal("GXSetPixelFmt: unsupported pixel format {}", static_cast<u32>(pixelFormat));
    const u32 code = pixelFormat <= GX_PF_Z24 ? u32(pixelFormat) : pixelFormat == GX_PF_YUV420 ? 5 : 4;
    GXData& gx = *__gx;
    u32 word = set_field(gx.peControl, 0, 3, code);
    word = set_field(word, 3, 3, depthFormat);
    if (word != gx.peControl) {
        gx.peControl = word;
        write_bp(word);
        gx.genMode = set_field(gx.genMode, 9, 1, pixelFormat == GX_PF_RGB565_Z16);
        gx.dirtyState |= kDirtyGenMode;
    }
    if (pixelFormat >= GX_PF_Y8 && pixelFormat <= GX_PF_V8) {
        gx.dstAlphaControl = set_field(gx.dstAlphaControl, 9, 2, pixelFormat & 3);
        write_bp(gx.dstAlphaControl);
    }
}

void GXSetDstAlpha(bool enable, u8 alpha)
{
    u32& word = __gx->dstAlphaControl;
    word = set_field(word, 0, 8, alpha);
    word = set_field(word, 8, 1, enable);
    write_bp(word);
}

void GXSetFieldMask(bool odd, bool even)
{
    write_bp(bp_word(0x44, u32(even) | u32(odd) << 1));
}

void GXSetFieldMode(bool fieldMode, bool halfAspect)
{
    __gx->linePointSize = set_field(__gx->linePointSize, 22, 1, halfAspect);
    write_bp(__gx->linePointSize);
    write_bp(bp_word(0x68, fieldMode));
}

// Kept for a reader of the alpha channel; nothing sends it.
void GXPokeAlphaRead(GXAlphaReadMode mode)
{
    __gx->alphaReadMode = mode;
}

// The hardware evaluates fog from A, B = significand * 2^(exponent - 1) and C;
// the orthographic form needs A and C only.
void GXSetFog(GXFogType type, f32 start, f32 end, f32 near, f32 far, GXColor color)
{
    const bool orthographic = (type & 8) != 0;
    const bool degenerate = far == near || end == start;
    f32 a = 0;
    f32 c = 0;
    u32 significand = 0;
    s32 exponent = 0;
    if (orthographic) {
        if (!degenerate) {
            a = (far - near) / (end - start);
            c = (start - near) / (end - start);
        }
    } else {
        f32 a0 = 0;
        f32 t = 0.5f;
        s32 n = 0;
        if (!degenerate) {
            a0 = near * far / ((end - start) * (far - near));
            c = start / (end - start);
            t = far / (far - near);
            while (t > 1) {
                t /= 2;
                ++n;
            }
            while (t > 0 && t < 0.5f) {
                t *= 2;
                --n;
            }
        }
        exponent = n + 1;
        a = std::ldexp(a0, -exponent);
        significand = static_cast<u32>(t * kFogSignificandScale) & 0xFFFFFF;
    }
    write_bp(bp_word(0xEE, fog_float(a)));
    write_bp(bp_word(0xEF, significand));
    write_bp(bp_word(0xF0, static_cast<u32>(exponent) & 0x1F));
    write_bp(bp_word(0xF1, fog_float(c) | u32(orthographic) << 20 | (type & 7) << 21));
    write_bp(bp_word(0xF2, rgb_word(color)));
}

void GXSetFogColor(GXColor color)
{
    write_bp(bp_word(0xF2, rgb_word(color)));
}

// Range adjustment raises fog towards the screen's sides, from `centre` (a
// screen x) outwards, by the ten factors of the table.
void GXSetFogRangeAdj(bool enable, u16 centre, const GXFogAdjTable* table)
{
    if (enable) {
        for (u32 i = 0; i < 5; ++i) {
            const u32 value = (table->r[2 * i] & 0xFFF) | (table->r[2 * i + 1] & 0xFFF) << 12;
            write_bp(bp_word(0xE9 + i, value));
        }
    }
    write_bp(bp_word(0xE8, ((centre + 342u) & 0x3FF) | (enable ? 0x400 : 0)));
}
