// What a shader configuration really uses (coordinates, maps, konst colours,
// channels, TEV registers, matrices, indirect stages) and from that the size
// of the draw's uniform block. The generator declares, and the uniform builder
// writes, exactly what this marks, so both follow these rules.
#pragma once

#include <span>
#include <string>

#include "lumen/shader/shader_config.h"

namespace lumen::gx {

constexpr u32 MaxUniformSize = 4096;

namespace detail {
[[noreturn]] void bit_out_of_range(u32 index, u32 size);
}

// A set of up to 64 small indices; an index outside the set's size is a
// broken invariant and stops the program.
template <u32 N>
class BitSet {
public:
    static_assert(N <= 64);

    void set(u32 index)
    {
        if (index >= N)
            detail::bit_out_of_range(index, N);
        m_bits |= u64{1} << index;
    }
    bool test(u32 index) const { return index < N && (m_bits >> index) & 1; }
    bool any() const { return m_bits != 0; }
    bool none() const { return m_bits == 0; }
    u32 count() const { return static_cast<u32>(__builtin_popcountll(m_bits)); }
    u64 bits() const { return m_bits; }
    bool operator==(const BitSet&) const = default;

private:
    u64 m_bits = 0;
};

struct ShaderInfo {
    BitSet<8> sampledTexCoords;
    BitSet<8> sampledTextures;
    BitSet<4> sampledKColors;
    BitSet<2> sampledColorChannels;
    BitSet<4> loadsTevReg;   // read before any stage writes them: 0 prev, 1..3 registers 0..2
    BitSet<4> writesTevReg;
    BitSet<20> usesPTTexMtx;
    BitSet<26> usesVtxAttr;  // fetched by index, or matrix indices
    BitSet<4> usesIndStage;
    BitSet<8> sampledIndTextures;
    BitSet<3> usesIndMtx;
    u32 uniformSize = 0;  // aligned
    bool usesFog = false;
    bool usesLights = false;
    u8 primitiveKind = 0;
    bool usesZFreeze = false;
    bool usesNbtCache = false;  // a constant binormal and tangent must be supplied
};

// Rules the shader info, the generator and the uniform builder share.
inline bool is_emboss(const TexGenConfig& gen)
{
    return gen.type >= 2 && gen.type <= 9;
}
// A channel's ambient colour comes from its register only when it is lit.
inline bool uses_ambient_register(const ColorChannelConfig& channel)
{
    return channel.lightingEnabled && channel.ambSrc == 0;
}
inline bool uses_material_register(const ColorChannelConfig& channel)
{
    return channel.matSrc == 0;
}
// The guest writes post-matrix ids as six bits plus 64, so ids past the
// twenty matrices (other than the identity 125) wrap onto them.
inline u32 post_matrix_index(u32 postMtx)
{
    return (postMtx - 64) / 3 % 20;
}
// Matrix-memory slot of a texture-matrix id; ids past the last matrix read
// the identity slot.
inline u32 tex_matrix_slot(u32 mtx)
{
    return mtx / 3 < 20 ? mtx / 3 : 20;
}

// A stage samples its texture map only when one of its arguments is the
// texture's colour or alpha.
inline bool samples_texture(const TevStage& stage)
{
    if (stage.texMap == kNoTexMap)
        return false;
    for (u32 arg : stage.colorArgs) {
        if (arg == 8 || arg == 9)
            return true;
    }
    for (u32 arg : stage.alphaArgs) {
        if (arg == 4)
            return true;
    }
    return false;
}

// The TEV stages a configuration's shaders run. Without stages in use (the
// register state before its first write, or an old stored row) they run one
// stage that passes the null rasterised colour through, so no stage -1 is
// ever read; that stage reads nothing, so the shader info, which counts the
// stages in use, marks nothing for it.
std::span<const TevStage> tev_stages(const ShaderConfig& config);

// Indirect stages a TEV stage may name: the guest's count bounded by the four
// that exist.
u32 ind_stage_count(const ShaderConfig& config);

ShaderInfo build_shader_info(const ShaderConfig& config);

// Stops on texture-coordinate reads that no generator or vertex attribute
// feeds; warns (at most eight times a process) about TEV stages that name an
// indirect stage beyond the enabled ones. A diagnostic entry point.
void validate_shader_config(const ShaderConfig& config, const ShaderInfo& info, u32 numTexGens);

std::string describe_texturing(const ShaderConfig& config, u32 numTexGens);

}  // namespace lumen::gx
