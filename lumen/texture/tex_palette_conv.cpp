/*
 * Expands palette-index textures to RGBA8 by drawing a full-screen triangle that looks each index
 * up in a palette texture. The variants differ only in how the index is stored and read back.
 * initialize() makes one pipeline per variant, and run() picks one by request.variant, binds
 * source and palette and records a single pass.
 */
#include "lumen/texture/tex_palette_conv.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "lumen/gpu/gpu.h"
#include "lumen/log.h"
#include "lumen/texture/conv_pipeline.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gfx::tex_palette_conv {
namespace {

constexpr Module Log{"lumen::gfx"};
constexpr u8 kVariantCount = 3;

// The layout is kept beside the pipeline because run() makes a new bind group for each request,
// and it has to match.
struct PipelineInfo {
    wgpu::RenderPipeline pipeline;
    wgpu::BindGroupLayout layout;
};

// The index is truncated, as the console truncates, and held inside the
// palette: the device runs without robustness checks, and an index texture
// may hold values past a short palette.
constexpr std::string_view kFragmentTemplate = R"(
@group(0) @binding(0) var samp: sampler;
@group(0) @binding(1) var src: texture_2d<{}>;
@group(0) @binding(2) var tlut: texture_2d<f32>;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {{
    let texel = vec2i(floor(in.uv * vec2f(textureDimensions(src))));
    let r = textureLoad(src, texel, 0).r;
    let index = {};
    let last = i32(textureDimensions(tlut).x) - 1;
    return textureLoad(tlut, vec2i(clamp(index, 0, last), 0), 0);
}}
)";

// `sampleType` and `index` are pasted into the shader. `layoutType` must agree with `sampleType`:
// i32 needs Sint, f32 a float type.
struct Variant {
    const char* label;
    const char* sampleType;
    const char* index;
    wgpu::TextureSampleType layoutType;
};

// request.variant indexes this array, so the order is part of the interface. Byte 128 reads as
// 0.502: FromFloat8 gives index 128, FromFloat4 gives 7.53, truncated to 7. Direct reads the
// integer as it is.
constexpr Variant kVariants[kVariantCount] = {
    {"TexPaletteConv Direct", "i32", "r", wgpu::TextureSampleType::Sint},
    {"TexPaletteConv FromFloat8", "f32", "i32(r * 255.0)", wgpu::TextureSampleType::UnfilterableFloat},
    {"TexPaletteConv FromFloat4", "f32", "i32(r * 15.0)", wgpu::TextureSampleType::UnfilterableFloat},
};

std::array<PipelineInfo, kVariantCount> s_pipelines;
// The shader only loads texels and does not sample, but the layout has a sampler at binding 0, so
// each bind group must supply one.
wgpu::Sampler s_sampler;

PipelineInfo create_pipeline(const Variant& variant)
{
    const std::string code =
        conv::full_screen_vertex("uv") + fmt::format(kFragmentTemplate, variant.sampleType, variant.index);
    const wgpu::BindGroupLayoutEntry entries[] = {
        conv::sampler_entry(0, wgpu::SamplerBindingType::NonFiltering),
        conv::texture_entry(1, variant.layoutType),
        conv::texture_entry(2, wgpu::TextureSampleType::Float),
    };
    PipelineInfo info;
    info.layout = conv::bind_group_layout(fmt::format("{} Bind Group Layout", variant.label), entries);
    const wgpu::ShaderModule module = webgpu::create_shader_module(variant.label, code);
    info.pipeline =
        conv::full_screen_pipeline(variant.label, info.layout, module, wgpu::TextureFormat::RGBA8Unorm);
    return info;
}

}  // namespace

void initialize()
{
    for (u8 i = 0; i < kVariantCount; ++i)
        s_pipelines[i] = create_pipeline(kVariants[i]);
    s_sampler = conv::sampler("TexPaletteConv Sampler", wgpu::FilterMode::Nearest);
}

// run() does not test for a null pipeline, so it must not be called between this and the next
// initialize().
void shutdown()
{
    s_pipelines = {};
    s_sampler = nullptr;
}

void run(const wgpu::CommandEncoder& encoder, const ConvRequest& request)
{
    // Checked before the variant is used as an array index.
    if (request.variant >= kVariantCount)
        Log.fatal("invalid palette conv variant {}", request.variant);
    // The device runs without validation: a request missing a texture is dropped.
    if (!request.source || !request.palette || !request.target)
        return;
    const PipelineInfo& info = s_pipelines[request.variant];
    wgpu::BindGroupEntry entries[3]{};
    entries[0].binding = 0;
    entries[0].sampler = s_sampler;
    entries[1].binding = 1;
    // The source is read through `view` while the target is drawn through `attachmentView`. WebGPU
    // forbids using one texture both ways in a pass, so the target must be neither the source nor
    // the palette.
    entries[1].textureView = request.source->view;
    entries[2].binding = 2;
    entries[2].textureView = request.palette->view;
    wgpu::BindGroupDescriptor desc{};
    desc.layout = info.layout;
    desc.entryCount = 3;
    desc.entries = entries;
    const wgpu::BindGroup group = webgpu::g_device.CreateBindGroup(&desc);

    // The triangle covers the whole target, so its old contents need not be loaded.
    const wgpu::RenderPassEncoder pass = conv::begin_pass(encoder, "TexPaletteConv Pass", "Palette convert",
                                                         request.target->attachmentView, wgpu::LoadOp::Clear);
    pass.SetPipeline(info.pipeline);
    pass.SetBindGroup(0, group);
    pass.Draw(3);
    pass.End();
}

}  // namespace lumen::gfx::tex_palette_conv
