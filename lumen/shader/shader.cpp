/*
 * Builds the WGSL module for one GX pipeline configuration and render target layout. The layout is
 * reduced to the colour attachment that takes normals; that number, the configuration and the
 * destination alpha mode determine both the source text and the hashed label. The vertex and
 * fragment stages are emitted into a ShaderText first, then joined with the library, structs,
 * bindings and entry points. Declarations follow the flags of one ShaderInfo, which must agree
 * with what the stage code refers to and with the uniform data written at draw time.
 */
#include "lumen/shader/shader.h"

#include <xxhash.h>

#include "lumen/gpu/gpu.h"
#include "lumen/gx/gx_enums.h"

#include "lumen/shader/shader_text.h"
#include "lumen/shader/wgsl_library.h"

namespace lumen::gx {
namespace {

using detail::ShaderText;

// A vec3f aligns to 16 bytes in WGSL, so the members sit at 0, 16, 32, 48 and 64 and one light
// takes 80 bytes. Data written for it has to leave the four-byte gaps.
constexpr std::string_view kLightStruct = R"(
struct Light {
    pos: vec3f,
    dir: vec3f,
    color: vec4f,
    cos_att: vec3f,
    dist_att: vec3f,
};
)";

// The four scalars fill bytes 16 to 31, which puts range_k at 32 and makes the struct 80 bytes.
constexpr std::string_view kFogStruct = R"(
struct Fog {
    color: vec4f,
    a: f32,
    b: f32,
    c: f32,
    range_center: f32,
    range_k: array<vec4f, 3>,
};
)";

// Four u32 and three vec4u make 64 bytes; _pad names the slot that alignment would leave before
// array_start0 anyway.
constexpr std::string_view kImmediate = R"(
struct Immediate {
    vtx_start: u32,
    current_pnmtx: u32,
    fog_range_base: u32,
    _pad: u32,
    array_start0: vec4u,
    array_start1: vec4u,
    array_start2: vec4u,
};
var<immediate> imm: Immediate;
)";

void member(std::string& out, std::string_view declaration)
{
    out += "\n    ";
    out += declaration;
    out += ',';
}

// The members in the order the uniform builder writes them; each is present
// only under the rule the shader info applies.
std::string uniform_struct(const ShaderConfig& config, const ShaderInfo& info)
{
    std::string out = "\nstruct Uniform {";
    member(out, "render_viewport_size: vec2f");
    member(out, "logical_viewport_size: vec2f");
    // The optional scalars come in fours, here and after the lights, so each group fills 16 bytes
    // and the vectors and matrices behind it need no hidden padding. For triangles proj starts at
    // byte 16, otherwise at 32. A single added scalar would break this.
    if (info.primitiveKind != PrimitiveTriangles) {
        member(out, "line_width: f32");
        member(out, "line_aspect_y: f32");
        member(out, "line_tex_offset: f32");
        member(out, "line_texcoord_mask: u32");
    }
    member(out, "proj: mat4x4f");
    member(out, "depth_range: vec4f");
    if (info.usesZFreeze)
        member(out, "zfreeze_plane: vec4f");
    if (info.usesNbtCache)
        member(out, "nbt_cache: array<vec4f, 2>");
    member(out, "postex_mtx: array<mat3x4f, 21>");
    member(out, "nrm_mtx: array<mat3x4f, 10>");
    if (info.loadsTevReg.test(0))
        member(out, "tevprev: vec4f");
    for (u32 k = 0; k < 3; ++k) {
        // Bit 0 stands for tevprev, so the numbered registers are shifted by one: bit 3 declares
        // tevreg2.
        if (info.loadsTevReg.test(k + 1))
            member(out, fmt::format("tevreg{}: vec4f", k));
    }
    if (info.usesLights) {
        member(out, "lights: array<Light, 8>");
        member(out, "lightState0: u32");
        member(out, "lightState1: u32");
        member(out, "lightState0a: u32");
        member(out, "lightState1a: u32");
    }
    for (u32 n = 0; n < 2; ++n) {
        if (!info.sampledColorChannels.test(n))
            continue;
        if (uses_ambient_register(config.colorChannels[n]))
            member(out, fmt::format("cc{}_amb: vec4f", n));
        if (uses_material_register(config.colorChannels[n]))
            member(out, fmt::format("cc{}_mat: vec4f", n));
        // Entries n and n + 2 of colorChannels belong together under the one sampled bit n: for n
        // = 1, entry 3 decides cc1a_amb and cc1a_mat.
        if (uses_ambient_register(config.colorChannels[n + 2]))
            member(out, fmt::format("cc{}a_amb: vec4f", n));
        if (uses_material_register(config.colorChannels[n + 2]))
            member(out, fmt::format("cc{}a_mat: vec4f", n));
    }
    for (u32 k = 0; k < 4; ++k) {
        if (info.sampledKColors.test(k))
            member(out, fmt::format("kcolor{}: vec4f", k));
    }
    if (info.usesPTTexMtx.any())
        member(out, fmt::format("postmtx: array<mat3x4f, {}>", 20));
    if (info.usesFog)
        member(out, "fog: Fog");
    member(out, "texcoord_scale: array<vec4f, 8>");
    if (info.usesIndMtx.any())
        member(out, "ind_mtx: array<mat2x4f, 3>");
    for (u32 k = 0; k < 8; ++k) {
        if (info.sampledTextures.test(k))
            member(out, fmt::format("tex{}_size_bias: vec4f", k));
    }
    out += "\n};\n";
    return out;
}

std::string bindings(const ShaderInfo& info)
{
    std::string out = R"(
@group(0) @binding(0) var<storage, read> vbuf: array<u32>;
@group(0) @binding(1) var<storage, read> abuf: array<u32>;
@group(1) @binding(0) var<uniform> ubuf: Uniform;
)";
    for (u32 k = 0; k < 8; ++k) {
        if (!info.sampledTextures.test(k))
            continue;
        // Slots are fixed by texture index, not packed: texture 3 takes bindings 6 and 7 even when
        // it is the only one sampled.
        fmt::format_to(std::back_inserter(out), "@group(2) @binding({}) var tex{}: texture_2d<f32>;\n", 2 * k, k);
        fmt::format_to(std::back_inserter(out), "@group(2) @binding({}) var tex{}_samp: sampler;\n", 2 * k + 1, k);
    }
    return out;
}

// Locations are packed in declaration order, unlike the texture bindings. With no normal, channel
// 0 and coordinates 2 and 5 get locations 0, 1 and 2. Both stages share this struct, so the
// numbers agree by themselves; the member names keep the original index.
std::string vertex_output(const ShaderText& text)
{
    std::string out = "\nstruct VertexOutput {\n    @builtin(position) pos: vec4f,";
    u32 location = 0;
    if (text.passesNormal)
        fmt::format_to(std::back_inserter(out), "\n    @location({}) mv_nrm: vec3f,", location++);
    for (u32 n = 0; n < 2; ++n) {
        if (text.info.sampledColorChannels.test(n))
            fmt::format_to(std::back_inserter(out), "\n    @location({}) cc{}: vec4f,", location++, n);
    }
    for (u32 i = 0; i < 8; ++i) {
        if (!text.info.sampledTexCoords.test(i))
            continue;
        // Type 0 carries three components and the suffix _uvw, other types two and _uv, so stage
        // code has to pick the name by the same test.
        if (text.config.texGens[i].type == 0)
            fmt::format_to(std::back_inserter(out), "\n    @location({}) tex{}_uvw: vec3f,", location++, i);
        else
            fmt::format_to(std::back_inserter(out), "\n    @location({}) tex{}_uv: vec2f,", location++, i);
    }
    out += "\n};\n";
    return out;
}

}  // namespace

std::string build_shader_source(const ShaderConfig& config, DstAlphaMode mode, u32 normalLocation)
{
    const ShaderInfo info = build_shader_info(config);
    // The normal travels whenever the fragment stage writes it, lit or not.
    const bool passesNormal = normalLocation != kNoNormalLocation && config.attrs[GX_VA_NRM].type != GX_NONE;
    ShaderText text{config, info, mode, normalLocation, passesNormal, {}, {}, {}, {}};
    // Both stages must be emitted before the text is joined, since the bodies, the output struct
    // and its type name start out empty.
    detail::emit_vertex_stage(text);
    detail::emit_fragment_stage(text);

    std::string out;
    out.reserve(kWgslLibrary.size() + 12 * 1024);
    // WGSL accepts enable directives only ahead of all declarations, so this has to precede the
    // library.
    if (mode == DstAlphaMode::DualSource)
        out += "enable dual_source_blending;\n";
    out += kWgslLibrary;
    if (info.usesLights)
        out += kLightStruct;
    if (info.usesFog)
        out += kFogStruct;
    out += kImmediate;
    out += uniform_struct(config, info);
    out += bindings(info);
    out += vertex_output(text);

    out += "\n@vertex\nfn vs_main(@builtin(vertex_index) vidx: u32";
    // The instance index is declared under the same condition as the line members of the uniform
    // struct.
    if (info.primitiveKind != PrimitiveTriangles)
        out += ", @builtin(instance_index) iidx: u32";
    out += ") -> VertexOutput {\n    var out: VertexOutput;";
    out += text.vertex;
    out += "\n    return out;\n}\n";

    out += text.outputStruct;
    out += "\n@fragment\nfn fs_main(in: VertexOutput) -> ";
    out += text.outputType;
    out += " {";
    out += text.fragment;
    out += "\n}\n";
    return out;
}

// Each hash seeds the next: configuration, then location, then mode. The configuration is hashed
// as raw bytes, so any padding in it counts too. The location is split into bytes, lowest first,
// to give the same input on any byte order.
std::string shader_label(const ShaderConfig& config, u32 normalLocation, DstAlphaMode mode)
{
    const u8 location[4] = {static_cast<u8>(normalLocation), static_cast<u8>(normalLocation >> 8),
                            static_cast<u8>(normalLocation >> 16), static_cast<u8>(normalLocation >> 24)};
    const u8 modeByte = static_cast<u8>(mode);
    const u64 configHash = XXH3_64bits_withSeed(&config, sizeof config, 0);
    const u64 hash = XXH3_64bits_withSeed(&modeByte, 1, XXH3_64bits_withSeed(location, 4, configHash));
    return fmt::format("GX Shader {:x}", hash);
}

// Gives kNoNormalLocation when no attachment is of the normal kind, and the highest index when
// several are.
u32 normal_location(const gfx::RenderTargetLayout& layout)
{
    u32 location = kNoNormalLocation;
    for (u32 i = 0; i < layout.colorCount && i < gfx::kMaxColorAttachments; ++i) {
        if (layout.colors[i].kind == gfx::kAttachmentNormal)
            location = i;
    }
    return location;
}

wgpu::ShaderModule build_shader(const ShaderConfig& config, const gfx::RenderTargetLayout& layout, DstAlphaMode mode)
{
    const u32 normalLocation = normal_location(layout);
    const std::string source = build_shader_source(config, mode, normalLocation);
    const std::string label = shader_label(config, normalLocation, mode);
    return webgpu::create_shader_module(label, source);
}

}  // namespace lumen::gx
