// Shader configurations the shader tests build on, and the GX state that
// draw submission keeps in step with a configuration.
#pragma once

#include <initializer_list>

#include "lumen/gx/gx_enums.h"
#include "lumen/gx/gx_state.h"
#include "lumen/shader/shader_config.h"

namespace lumen::test {

inline gx::AttrConfig direct_attr(u8 count, u8 compType, u8 offset, u8 frac = 0)
{
    gx::AttrConfig a;
    a.type = GX_DIRECT;
    a.count = count;
    a.compType = compType;
    a.offset = offset;
    a.frac = frac;
    a.littleEndian = 0;
    return a;
}

inline gx::AttrConfig indexed_attr(u8 type, u8 count, u8 compType, u8 offset, u8 stride, u8 littleEndian = 0)
{
    gx::AttrConfig a = direct_attr(count, compType, offset);
    a.type = type;
    a.arrayStride = stride;
    a.littleEndian = littleEndian;
    return a;
}

inline gx::TevStage tev_stage(std::initializer_list<u32> color, std::initializer_list<u32> alpha)
{
    gx::TevStage s;
    std::copy(color.begin(), color.end(), s.colorArgs);
    std::copy(alpha.begin(), alpha.end(), s.alphaArgs);
    return s;
}

// Position as three big-endian floats, then colour 0 as RGBA8: 16 bytes a
// vertex. One stage passes the rasterised colour 0 through.
inline gx::ShaderConfig basic_config()
{
    gx::ShaderConfig c;
    c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, 0);
    c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGBA8, 12);
    c.vertexStride = 16;
    c.tevStages[0] = tev_stage({15, 15, 15, 10}, {7, 7, 7, 5});
    c.tevStages[0].channel = GX_COLOR0A0;
    c.numTevStages = 1;
    c.colorChannels[0].matSrc = 1;
    c.colorChannels[2].matSrc = 1;
    return c;
}

// The uniform builder reads the channel records from the GX state, which
// draw submission copies into the configuration.
inline void sync_channels(const gx::ShaderConfig& config)
{
    for (u32 c = 0; c < 4; ++c) {
        const gx::ColorChannelConfig& from = config.colorChannels[c];
        gx::ColorChannel& to = gx::g_gxState.colorChannels[c];
        to.matSrc = from.matSrc;
        to.ambSrc = from.ambSrc;
        to.diffFn = from.diffFn;
        to.attnFn = from.attnFn;
        to.lightingEnabled = from.lightingEnabled;
    }
}

}  // namespace lumen::test
