/*
 * Assembles the WGSL text of the uber shader and hands it to the device as a module.
 * build_uber_shader finds the normal attachment for the layout, then has build_uber_shader_source
 * join the library, two copies of the fetch template and the main template, whose %NAME%
 * placeholders are filled by replace_all. The fragment return type, its structure and its return
 * statement come together from fragment_outputs, so they have to agree. uber_pipeline_config
 * reduces a full configuration to the part the generated text and fixed-function state depend on.
 */
#include "lumen/shader/uber_shader.h"

#include <fmt/format.h>

#include "lumen/gpu/gpu.h"
#include "lumen/shader/uber_wgsl.h"
#include "lumen/shader/wgsl_library.h"

namespace lumen::gx {
namespace {

// These flag bits select different shader text, so they must survive in the reduced key; otherwise
// two different modules would share one key.
constexpr u8 kUberFlags = ShaderConfig::kPrimitiveKindMask | ShaderConfig::kZFreeze;

struct FragmentOutputs {
    std::string declaration;  // the FragmentOutput structure, or empty
    std::string type;
    std::string ret;
};

// Adds the depth member just before the last closing brace, which makes it the final member.
// Constructor calls must therefore pass the depth last. The declaration must already hold a
// structure: with no "};" to find, insert would throw.
void add_depth(std::string& declaration)
{
    declaration.insert(declaration.rfind("};"), "    @builtin(frag_depth) depth: f32,\n");
}

FragmentOutputs fragment_outputs(DstAlphaMode mode, u32 normalLocation, bool zFreeze)
{
    FragmentOutputs out;
    // Dual source is tested first and wins over a normal target, because WebGPU allows no colour
    // output beyond location 0 with it. The colour gets alpha 1.0 while the computed alpha travels
    // in the second source, for the blend factors.
    if (mode == DstAlphaMode::DualSource) {
        out.declaration = "\nstruct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n"
                          "    @location(0) @blend_src(1) blend: vec4f,\n};\n";
        out.type = "FragmentOutput";
        out.ret = fmt::format("\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev{});",
                              zFreeze ? ", zfreeze_depth" : "");
    } else if (normalLocation != kNoNormalLocation) {
        out.declaration = fmt::format("\nstruct FragmentOutput {{\n    @location(0) color: vec4f,\n"
                                      "    @location({}) normal: vec4f,\n}};\n",
                                      normalLocation);
        out.type = "FragmentOutput";
        // Without a normal attribute, or with a degenerate one, the normal
        // target gets the flat normal with alpha 0.
        out.ret = "\n    var out: FragmentOutput;"
                  "\n    out.color = prev;"
                  "\n    let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);"
                  "\n    out.normal = vec4f(0.5, 0.5, 0.5, 0.0);"
                  "\n    if ((ubuf.flags.w & 128u) != 0u && nrm_len_sq > 1e-10) {"
                  "\n        out.normal = vec4f(normalize(in.mv_nrm) * 0.5 + 0.5, 1.0);"
                  "\n    }";
        if (zFreeze)
            out.ret += "\n    out.depth = zfreeze_depth;";
        out.ret += "\n    return out;";
    } else if (zFreeze) {
        // A lone colour needs no structure, but returning depth beside it does; add_depth supplies
        // the second member below.
        out.declaration = "\nstruct FragmentOutput {\n    @location(0) color: vec4f,\n};\n";
        out.type = "FragmentOutput";
        out.ret = "\n    return FragmentOutput(prev, zfreeze_depth);";
    } else {
        out.type = "@location(0) vec4f";
        out.ret = "\n    return prev;";
    }
    if (zFreeze)
        add_depth(out.declaration);
    return out;
}

std::string vertex_prelude(u8 primitiveKind)
{
    switch (primitiveKind) {
    case PrimitiveTriangles: return std::string(detail::kUberTrianglesPre);
    case PrimitivePoints: return std::string(detail::kUberPointsPre);
    // Only this prelude goes through fmt, so literal braces in it must be doubled, unlike in the
    // other two.
    default: return fmt::format(fmt::runtime(detail::kUberLinesPre), primitiveKind == PrimitiveLines ? 2 : 1);
    }
}

std::string_view tex_offset(u8 primitiveKind)
{
    switch (primitiveKind) {
    case PrimitiveTriangles: return {};
    case PrimitivePoints: return detail::kUberPointTexOffset;
    default: return detail::kUberLineTexOffset;
    }
}

}  // namespace

PipelineConfig uber_pipeline_config(const PipelineConfig& config)
{
    PipelineConfig uber = config;
    uber.variant = kUberVariant;
    uber.shaderConfig = ShaderConfig{};
    uber.shaderConfig.flags = config.shaderConfig.flags & kUberFlags;
    // 0 and -1 keep their own keys. Alphas of 64 and 200 both become 1, so draws that differ only
    // there share a pipeline.
    if (config.dstAlpha != 0 && config.dstAlpha != -1)
        uber.dstAlpha = 1;
    return uber;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string build_uber_shader_source(const PipelineConfig& config, DstAlphaMode mode, u32 normalLocation)
{
    const ShaderConfig& shader = config.shaderConfig;
    const bool zFreeze = shader.z_freeze();
    const u8 primitiveKind = shader.primitive_kind();
    // The vertex output and the fragment code that reads in.mv_nrm both hang on this one flag, so
    // neither can appear alone.
    const bool normalOutput = normalLocation != kNoNormalLocation && mode != DstAlphaMode::DualSource;
    const FragmentOutputs outputs = fragment_outputs(mode, normalOutput ? normalLocation : kNoNormalLocation, zFreeze);

    std::string text;
    text.reserve(kWgslLibrary.size() + 2 * detail::kUberFetchTemplate.size() + detail::kUberMainTemplate.size() +
                 4096);
    // WGSL requires enable directives ahead of every declaration, so this goes in before the
    // library.
    if (mode == DstAlphaMode::DualSource)
        text += "enable dual_source_blending;\n";
    text += kWgslLibrary;
    for (std::string_view buffer : {"vbuf", "abuf"}) {
        std::string fetch(detail::kUberFetchTemplate);
        replace_all(fetch, "BUF", buffer);
        text += fetch;
    }

    // Each replacement scans the whole text, including what earlier ones inserted, so a
    // placeholder within inserted text is filled only by a later call.
    std::string main(detail::kUberMainTemplate);
    replace_all(main, "%VTX_IN%", primitiveKind == PrimitiveTriangles ? "" : ",\n    @builtin(instance_index) iidx: u32");
    replace_all(main, "%VTX_PRE%", vertex_prelude(primitiveKind));
    replace_all(main, "%TC_OFFSET%", tex_offset(primitiveKind));
    replace_all(main, "%NRM_OUT_DECL%", normalOutput ? "\n    @location(10) mv_nrm: vec3f," : "");
    replace_all(main, "%NRM_OUT%", normalOutput ? "\n    out.mv_nrm = mv_nrm;" : "");
    replace_all(main, "%FRAG_OUTPUT_STRUCT%", outputs.declaration);
    replace_all(main, "%FRAG_OUT_TYPE%", outputs.type);
    replace_all(main, "%FRAG_RETURN%", outputs.ret);
    // Evaluates the plane as x * px + y * py + z at the pixel centre: plane (0.001, 0, 0.2) at px
    // 100.5 gives 0.3005. The return statement and the fog depth use this name, so all follow
    // zFreeze.
    replace_all(main, "%FRAG_PRE%",
                zFreeze ? "\n    let zfreeze_depth = clamp(dot(ubuf.zfreeze_plane.xyz, vec3f(in.pos.xy, 1.0)), 0.0, 1.0);"
                        : "");
    replace_all(main, "%DST_ALPHA%", mode == DstAlphaMode::ForceOne ? "\n    prev.a = 1.0;" : "");
    replace_all(main, "%FOG_DEPTH%", zFreeze ? "(1.0 - zfreeze_depth)" : "(1.0 - in.pos.z)");
    text += main;
    return text;
}

std::string uber_shader_label(const PipelineConfig& config, DstAlphaMode mode, u32 normalLocation)
{
    const ShaderConfig& shader = config.shaderConfig;
    const int location = normalLocation == kNoNormalLocation ? -1 : static_cast<int>(normalLocation);
    return fmt::format("GX Ubershader {} {} {} {}", shader.primitive_kind(), shader.z_freeze() ? 1 : 0,
                       static_cast<u32>(mode), location);
}

wgpu::ShaderModule build_uber_shader(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                     DstAlphaMode mode)
{
    const u32 normalLocation = normal_location(layout);
    const std::string source = build_uber_shader_source(config, mode, normalLocation);
    const std::string label = uber_shader_label(config, mode, normalLocation);
    return webgpu::create_shader_module(label, source);
}

}  // namespace lumen::gx
