/*
 * Builds and draws clears of selected EFB channels. create_pipeline generates a fragment stage for
 * the attachments a clear touches and sets the write masks to match, so channels and target layout
 * are fixed in the pipeline. render supplies what varies from clear to clear: the colour as blend
 * constant, the depth through the viewport and the area through the scissor. One pipeline
 * therefore serves clears of any colour, depth or rectangle.
 */
#include "lumen/gpu/clear_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "lumen/gpu/encode.h"
#include "lumen/gpu/gpu.h"

namespace lumen::gfx::clear {
namespace {

constexpr std::string_view kVertexStage = R"(struct VertexOutput {
    @builtin(position) pos: vec4f,
};

// One triangle over the whole target.
var<private> positions: array<vec2f, 3> = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));

@vertex
fn vs_main(@builtin(vertex_index) vidx: u32) -> VertexOutput {
    var out: VertexOutput;
    let p = positions[vidx];
    out.pos = vec4f(p.x, p.y, 0.0, 1.0);
    return out;
}
)";

// Asked by both the shader generator and the target setup, so that the fragment outputs and the
// write masks agree on which attachments are normals to clear.
bool writes_normal(const PipelineConfig& config, const RenderTargetLayout& layout, u32 entry)
{
    return config.depth && layout.colors[entry].kind == kAttachmentNormal;
}

// Grows the output struct and the assignments side by side. A depth clear without colour or alpha,
// on a layout whose attachment 1 holds normals, yields the single output normal1 at location 1.
std::string fragment_stage(const PipelineConfig& config, const RenderTargetLayout& layout)
{
    std::string members;
    std::string body;
    if (config.color || config.alpha) {
        members += "\n    @location(0) color: vec4f,";
        // Ones, so that Constant x source in the blend gives the clear colour unscaled.
        body += "\n    out.color = vec4f(1.0);";
    }
    for (u32 i = 0; i < layout.colorCount && i < kMaxColorAttachments; ++i) {
        if (!writes_normal(config, layout, i))
            continue;
        members += fmt::format("\n    @location({0}) normal{0}: vec4f,", i);
        body += fmt::format("\n    out.normal{} = vec4f(0.0);", i);
    }
    // WGSL does not allow a struct without members, so a clear that writes depth alone gets an
    // entry point that returns nothing.
    if (members.empty())
        return "\n@fragment\nfn fs_main() {\n}\n";
    return fmt::format("\nstruct FragmentOutput {{{}\n}};\n\n@fragment\nfn fs_main() -> FragmentOutput {{\n"
                       "    var out: FragmentOutput;{}\n    return out;\n}}\n",
                       members, body);
}

}  // namespace

wgpu::RenderPipeline create_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout)
{
    const wgpu::Device& device = webgpu::g_device;
    const std::string source = std::string(kVertexStage) + fragment_stage(config, layout);
    const wgpu::ShaderModule module = webgpu::create_shader_module("EFB Clear Module", source);

    // Value-initialised: the header gives the bind-group layout count no
    // default, and a worker's stack garbage there sends Dawn reading a null
    // layout array.
    wgpu::PipelineLayoutDescriptor layoutDesc{};
    layoutDesc.label = "EFB Clear Pipeline Layout";
    const wgpu::PipelineLayout pipelineLayout = device.CreatePipelineLayout(&layoutDesc);

    // The blend constant is the clear colour: Constant x source + Zero x destination.
    wgpu::BlendState blend;
    blend.color = {wgpu::BlendOperation::Add, wgpu::BlendFactor::Constant, wgpu::BlendFactor::Zero};
    blend.alpha = blend.color;
    // The blend computes all four channels; this mask decides which are stored. With color set and
    // alpha not, the target keeps its old alpha.
    wgpu::ColorWriteMask mask0 = wgpu::ColorWriteMask::None;
    if (config.color)
        mask0 |= wgpu::ColorWriteMask::Red | wgpu::ColorWriteMask::Green | wgpu::ColorWriteMask::Blue;
    if (config.alpha)
        mask0 |= wgpu::ColorWriteMask::Alpha;

    wgpu::ColorTargetState targets[kMaxColorAttachments];
    // Bounds the loop to the fixed array, as fragment_stage bounds its own.
    const u32 targetCount = std::min(layout.colorCount, kMaxColorAttachments);
    for (u32 i = 0; i < targetCount; ++i) {
        targets[i].format = static_cast<wgpu::TextureFormat>(layout.colors[i].format);
        if (i == 0) {
            // Only the first target blends. The normal targets store the shader's zeros directly,
            // so the clear colour does not reach them.
            targets[i].blend = &blend;
            targets[i].writeMask = mask0;
        } else {
            // Attachments the clear does not concern stay in the target list, since the pipeline
            // must match the pass, but mask None keeps their contents and lets the shader omit an
            // output for them.
            targets[i].writeMask =
                writes_normal(config, layout, i) ? wgpu::ColorWriteMask::All : wgpu::ColorWriteMask::None;
        }
    }
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = targetCount;
    fragment.targets = targets;

    wgpu::DepthStencilState depth;
    depth.format = static_cast<wgpu::TextureFormat>(layout.depthFormat);
    depth.depthWriteEnabled = config.depth;
    // A clear must replace the stored depth whether it is nearer or farther; when depth is not
    // asked for, the disabled write leaves it alone.
    depth.depthCompare = wgpu::CompareFunction::Always;

    const std::string label = fmt::format("EFB Clear Pipeline (color {}, alpha {}, depth {})", config.color,
                                          config.alpha, config.depth);
    wgpu::RenderPipelineDescriptor desc;
    desc.label = label.c_str();
    desc.layout = pipelineLayout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.primitive.cullMode = wgpu::CullMode::None;
    desc.multisample.count = layout.sampleCount;
    desc.multisample.mask = 0xFFFFFFFF;
    desc.fragment = &fragment;
    // Format 0 stands for a layout without a depth attachment, which needs a null state here.
    desc.depthStencil = layout.depthFormat != 0 ? &depth : nullptr;
    return device.CreateRenderPipeline(&desc);
}

void render(const DrawData& data, const wgpu::RenderPassEncoder& pass, const wgpu::Extent3D& target)
{
    if (!bind_pipeline(data.pipeline, pass))
        return;
    const wgpu::Color color{data.color[0], data.color[1], data.color[2], data.color[3]};
    pass.SetBlendConstant(&color);
    // The triangle's z of 0 lands on the viewport's minimum depth.
    pass.SetViewport(0, 0, f32(target.width), f32(target.height), data.depth, data.depth);
    // WebGPU rejects a scissor that leaves the target, so both edges are clamped. On a 640-wide
    // target, x = -10 with width 50 gives x0 = 0, x1 = 40 and a width of 40. The sums are 64-bit
    // because x + width could overflow s32, and x0 as the lower bound of x1 turns a negative width
    // into an empty rectangle rather than a huge unsigned one.
    const s64 x0 = std::clamp<s64>(data.rect.x, 0, target.width);
    const s64 y0 = std::clamp<s64>(data.rect.y, 0, target.height);
    const s64 x1 = std::clamp<s64>(s64(data.rect.x) + data.rect.width, x0, target.width);
    const s64 y1 = std::clamp<s64>(s64(data.rect.y) + data.rect.height, y0, target.height);
    pass.SetScissorRect(u32(x0), u32(y0), u32(x1 - x0), u32(y1 - y0));
    // No vertex buffer is bound: vs_main picks its three corners by vertex index.
    pass.Draw(3, 1, 0, 0);
}

}  // namespace lumen::gfx::clear
