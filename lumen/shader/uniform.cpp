/*
 * Packs the current draw's register state into one contiguous byte block for upload.
 * build_uniform_block walks g_gxState in a fixed order, and the ShaderInfo flags decide which
 * optional groups are appended, while detail helpers convert the raw registers. No offsets are
 * recorded: a member's place follows from what was written before it, so a changed condition or
 * order here shifts everything after it and must be matched in the shader's declaration.
 */
#include "lumen/shader/uniform.h"

#include <cstring>
#include <vector>

#include "lumen/shader/uniform_values.h"

namespace lumen::gx {
namespace {

// Appends raw bytes to a vector it does not own. Constructing a writer empties that vector, so a
// second one on the same buffer discards the first one's output. No alignment padding is inserted:
// scalars must be put in groups that fill 16 bytes, or the vec4s after them land off their
// boundary.
class BlockWriter {
public:
    explicit BlockWriter(std::vector<u8>& bytes) : m_bytes(bytes) { m_bytes.clear(); }

    template <typename T>
    void put(const T& value)
    {
        const size_t at = m_bytes.size();
        m_bytes.resize(at + sizeof value);
        // The destination is taken after the resize, since growing may move the storage; the saved
        // offset stays valid either way.
        std::memcpy(m_bytes.data() + at, &value, sizeof value);
    }
    void put_vec4(const f32 (&v)[4]) { put(v); }
    void put_vec4(f32 x, f32 y, f32 z, f32 w)
    {
        const f32 v[4] = {x, y, z, w};
        put(v);
    }

private:
    std::vector<u8>& m_bytes;
};

// Grows to the largest block once; a steady stream of draws allocates nothing.
std::vector<u8>& block_buffer()
{
    static std::vector<u8> s_bytes = [] {
        std::vector<u8> bytes;
        bytes.reserve(MaxUniformSize);
        return bytes;
    }();
    return s_bytes;
}

}  // namespace

std::span<const u8> build_uniform_block(const ShaderInfo& info)
{
    const GXState& state = g_gxState;
    std::vector<u8>& bytes = block_buffer();
    BlockWriter out(bytes);

    // Four floats fill the first 16 bytes, so the next member starts aligned.
    out.put(state.renderViewport.width);
    out.put(state.renderViewport.height);
    out.put(state.logicalViewport.width);
    out.put(state.logicalViewport.height);
    if (info.primitiveKind != PrimitiveTriangles)
        out.put(detail::line_values(state, info.primitiveKind));
    f32 proj[4][4];
    detail::projection_rows(state, proj);
    out.put(proj);
    f32 depth[4];
    detail::depth_range(state, depth);
    out.put_vec4(depth);
    if (info.usesZFreeze)
        out.put_vec4(state.depthPlane);
    if (info.usesNbtCache) {
        out.put_vec4(state.nbtBinormal);
        out.put_vec4(state.nbtTangent);
    }
    // Written whatever the flags say: 21 matrices of 48 bytes, 1008 in total, then ten normal
    // matrices for another 480.
    for (u32 slot = 0; slot < 21; ++slot)
        out.put(detail::postex_matrix(state, slot));
    for (u32 slot = 0; slot < 10; ++slot)
        out.put(detail::normal_matrix(state, slot));
    for (u32 reg = 0; reg < 4; ++reg) {
        if (info.loadsTevReg.test(reg))
            out.put_vec4(state.colorRegs[reg]);
    }
    if (info.usesLights) {
        for (const Light& light : state.lights)
            out.put(detail::uniform_light(light));
        for (const ChannelColor& channel : state.channelColors)
            out.put(static_cast<u32>(channel.lightMask & 0xFF));
    }
    for (u32 n = 0; n < 2; ++n) {
        if (!info.sampledColorChannels.test(n))
            continue;
        // The channel records agree with the configuration's: draw submission
        // copies them from this state.
        for (u32 c : {n, n + 2}) {
            // For n = 1 this visits records 1 and 3. An ambient colour needs lighting on and
            // source 0; a material colour needs only source 0.
            const ColorChannel& channel = state.colorChannels[c];
            if (channel.lightingEnabled && channel.ambSrc == 0)
                out.put_vec4(state.channelColors[c].ambColor);
            if (channel.matSrc == 0)
                out.put_vec4(state.channelColors[c].matColor);
        }
    }
    for (u32 k = 0; k < 4; ++k) {
        if (info.sampledKColors.test(k))
            out.put_vec4(state.kColors[k]);
    }
    if (info.usesPTTexMtx.any()) {
        for (u32 index = 0; index < 20; ++index)
            out.put(detail::post_matrix(state, index));
    }
    if (info.usesFog)
        out.put(detail::uniform_fog(state));
    for (u32 i = 0; i < 8; ++i) {
        f32 scale[4];
        detail::texcoord_scale(state, i, scale);
        out.put_vec4(scale);
    }
    if (info.usesIndMtx.any()) {
        for (const IndMatrix& matrix : state.indMtx) {
            f32 columns[2][4];
            detail::ind_matrix(matrix, columns);
            out.put(columns);
        }
    }
    for (u32 k = 0; k < 8; ++k) {
        if (!info.sampledTextures.test(k))
            continue;
        f32 sizeBias[4];
        texture_size_bias(state.boundTextures[k], sizeBias);
        out.put_vec4(sizeBias);
    }
    return bytes;
}

}  // namespace lumen::gx
