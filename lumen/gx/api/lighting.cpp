// Light objects and colour channels of the host GX API. Light objects are the
// caller's records; only loading one and the channel calls write commands.
#include <bit>
#include <cmath>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"

using namespace lumen::gx;

namespace {

// Fills in the caller's light records and turns them, with the channel settings, into XF writes.
// The GXInit calls for lights only compute and store values, so a change has no effect on drawing
// until GXLoadLightObjImm sends the record. Channel calls write at once; the channel count also
// goes into genMode, which waits for the next flush. Calls that touch genMode or the shadowed
// colours need GXInit first.
constexpr f32 kPi = 3.1415927f;
// A specular light sits this far away, so its rays arrive parallel.
constexpr f32 kSpecularDistance = 1048576.0f;

void set3(f32 (&out)[3], f32 a, f32 b, f32 c)
{
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

// The ambient and material colours of channels 0, 2 and 4 are register 0, of 1, 3 and 5 register 1.
u32 color_register(GXChannelID channel)
{
    return channel & 1;
}

}  // namespace

// A light's strength is (a0 + a1*x + a2*x^2) / (k0 + k1*d + k2*d^2), where x is the cosine of the
// angle off its axis and d the distance.
void GXInitLightAttn(GXLightObj* light, f32 a0, f32 a1, f32 a2, f32 k0, f32 k1, f32 k2)
{
    set3(light->angleAttn, a0, a1, a2);
    set3(light->distAttn, k0, k1, k2);
}

void GXInitLightAttnA(GXLightObj* light, f32 a0, f32 a1, f32 a2)
{
    set3(light->angleAttn, a0, a1, a2);
}

void GXInitLightAttnK(GXLightObj* light, f32 k0, f32 k1, f32 k2)
{
    set3(light->distAttn, k0, k1, k2);
}

void GXInitLightPos(GXLightObj* light, f32 x, f32 y, f32 z)
{
    set3(light->position, x, y, z);
}

// The hardware wants the direction towards the light.
void GXInitLightDir(GXLightObj* light, f32 x, f32 y, f32 z)
{
    set3(light->direction, -x, -y, -z);
}

void GXInitLightColor(GXLightObj* light, GXColor color)
{
    light->color = color;
}

void GXInitLightSpot(GXLightObj* light, f32 cutoff, GXSpotFn function)
{
    // An unusable cutoff gives the coefficients 1, 0, 0, which is no falloff with angle.
    if (cutoff <= 0 || cutoff > 90)
        function = GX_SP_OFF;
    const f32 c = std::cos(cutoff * kPi / 180.0f);
    const f32 d = (1 - c) * (1 - c);
    f32 a0 = 1, a1 = 0, a2 = 0;
    switch (function) {
    // A steep line through zero at the cutoff: 60 degrees gives c = 0.5, hence -500 and 1000.
    case GX_SP_FLAT:
        a0 = -1000 * c;
        a1 = 1000;
        break;
    // Rises evenly in the cosine from 0 at the cutoff to 1 on the axis: c = 0.5 gives -1 + 2x.
    case GX_SP_COS:
        a0 = -c / (1 - c);
        a1 = 1 / (1 - c);
        break;
    // The curve x(x - c) / (1 - c), also 0 at the cutoff and 1 on the axis but bent towards the
    // axis.
    case GX_SP_COS2:
        a0 = 0;
        a1 = -c / (1 - c);
        a2 = 1 / (1 - c);
        break;
    case GX_SP_SHARP:
        a0 = c * (c - 2);
        a1 = 2 / d;
        a2 = -1 / d;
        break;
    case GX_SP_RING1:
        a0 = 4 * c / d;
        a1 = 4 * (c + 1) / d;
        a2 = -4 / d;
        break;
    // Equals 1 - 2(x - c)^2 / d, which peaks at 1 on the cutoff angle and falls to -1 on the axis.
    case GX_SP_RING2:
        a0 = 1 - 2 * c * c / d;
        a1 = 4 * c / d;
        a2 = -2 / d;
        break;
    default: break;
    }
    set3(light->angleAttn, a0, a1, a2);
}

// The light keeps refBrightness of its intensity at refDistance.
void GXInitLightDistAttn(GXLightObj* light, f32 refDistance, f32 refBrightness, GXDistAttnFn function)
{
    if (refBrightness < 0 || refDistance < 0 || refBrightness >= 1)
        function = GX_DA_OFF;
    const f32 r = refDistance;
    const f32 b = refBrightness;
    f32 k1 = 0, k2 = 0;
    // Each form makes the divisor 1/b at distance r. For r = 100 and b = 0.5, gentle gives k1 =
    // 0.01, steep k2 = 0.0001, and medium half of each; all reach 2 at distance 100.
    switch (function) {
    case GX_DA_GENTLE: k1 = (1 - b) / (b * r); break;
    case GX_DA_MEDIUM:
        k1 = 0.5f * (1 - b) / (b * r);
        k2 = 0.5f * (1 - b) / (b * r * r);
        break;
    case GX_DA_STEEP: k2 = (1 - b) / (b * r * r); break;
    default: break;
    }
    set3(light->distAttn, 1, k1, k2);
}

// The half-angle between the light and a viewer looking down -z.
void GXInitSpecularDir(GXLightObj* light, f32 x, f32 y, f32 z)
{
    set3(light->position, -kSpecularDistance * x, -kSpecularDistance * y, -kSpecularDistance * z);
    // The sum of the vector to the light, (-x, -y, -z), and the one to the viewer, (0, 0, 1). A
    // light along (0, 0, -1) gives (0, 0, 2), normalised to (0, 0, 1).
    f32 h[3] = {-x, -y, 1 - z};
    const f32 length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // A light along (0, 0, 1) cancels the viewer vector; the zero direction is stored without a
    // division.
    if (length != 0) {
        for (f32& v : h)
            v /= length;
    }
    set3(light->direction, h[0], h[1], h[2]);
}

// Takes the half-angle as given: it is neither normalised nor negated.
void GXInitSpecularDirHA(GXLightObj* light, f32 x, f32 y, f32 z, f32 hx, f32 hy, f32 hz)
{
    set3(light->position, -kSpecularDistance * x, -kSpecularDistance * y, -kSpecularDistance * z);
    set3(light->direction, hx, hy, hz);
}

void GXLoadLightObjImm(const GXLightObj* light, GXLightID lightMask)
{
    // Turns the mask bit into an index: 0x04 has width 3, so index 2 and address 0x620. At least
    // one bit must be set; with several, the highest counts.
    const u32 index = static_cast<u32>(std::bit_width(static_cast<u32>(lightMask))) - 1;
    write_xf_header(static_cast<u16>(0x600 + 16 * index), 16);
    // Three zero words, the colour and twelve floats make up the 16 words the header announces. A
    // different number would make the reader take data for commands.
    for (int i = 0; i < 3; ++i)
        fifo::write_u32(0);
    fifo::write_u32(color_word(light->color));
    for (const f32(*vector)[3] : {&light->angleAttn, &light->distAttn, &light->position, &light->direction}) {
        for (f32 value : *vector)
            fifo::write_f32(value);
    }
}

void GXSetNumChans(u8 count)
{
    __gx->genMode = set_field(__gx->genMode, 4, 3, count);
    write_xf(0x1009, count);
    __gx->dirtyState |= kDirtyGenMode;
}

void GXSetChanCtrl(GXChannelID channel, bool enable, GXColorSrc ambientSource, GXColorSrc materialSource,
                   u32 lightMask, GXDiffuseFn diffuseFunction, GXAttnFn attenuationFunction)
{
    u32 word = materialSource & 1;
    word = set_field(word, 1, 1, enable);
    // The light mask is split, lights 0-3 in bits 2-5 and lights 4-7 in bits 11-14: 0x81 sets bits
    // 2 and 14.
    word = set_field(word, 2, 4, lightMask);
    word = set_field(word, 6, 1, ambientSource);
    word = set_field(word, 7, 2, attenuationFunction != GX_AF_SPEC ? diffuseFunction : GX_DF_NONE);
    // Bit 9 turns attenuation on and bit 10 picks spot over specular, so GX_AF_NONE clears the
    // first and GX_AF_SPEC the second.
    word = set_field(word, 9, 1, attenuationFunction != GX_AF_NONE);
    word = set_field(word, 10, 1, attenuationFunction != GX_AF_SPEC);
    word = set_field(word, 11, 4, lightMask >> 4);
    // A colour-and-alpha channel sets both halves.
    if (channel == GX_COLOR0A0 || channel == GX_COLOR1A1) {
        const u16 colorRegister = static_cast<u16>(0x100E + color_register(channel));
        write_xf(colorRegister, word);
        write_xf(static_cast<u16>(colorRegister + 2), word);
        return;
    }
    // Single channels number the registers directly: two colours, then two alphas, which is why
    // the pair above lies 2 apart.
    write_xf(static_cast<u16>(0x100E + channel), word);
}

void GXSetChanAmbColor(GXChannelID channel, GXColor color)
{
    const u32 reg = color_register(channel);
    __gx->ambColor[reg] = color_word(color);
    write_xf(static_cast<u16>(0x100A + reg), __gx->ambColor[reg]);
}

void GXSetChanMatColor(GXChannelID channel, GXColor color)
{
    const u32 reg = color_register(channel);
    __gx->matColor[reg] = color_word(color);
    write_xf(static_cast<u16>(0x100C + reg), __gx->matColor[reg]);
}
