/*
 * Supplies the pieces a conversion draw is put together from: the WGSL vertex text, bind group
 * layout entries, the layout and pipeline built on them, a sampler and an opened render pass. The
 * caller joins the vertex text with its own fragment stage `fs_main` in one module, because the
 * pipeline takes both stages from the same module. The entries go into a bind group layout, which
 * becomes group 0 of the pipeline. Layouts, pipelines and samplers are created on
 * `webgpu::g_device`, which must exist by then; the entry helpers only fill in structs.
 */
#include "lumen/texture/conv_pipeline.h"

#include <fmt/format.h>

#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"

namespace lumen::gfx::conv {

std::string full_screen_vertex(std::string_view uvExpression)
{
    // Doubled braces come out of fmt as single WGSL braces, and the lone pair takes
    // `uvExpression`, which may use the local `uv`. The triangle reaches clip x = 3 and y = -3,
    // twice the target's extent, and its coordinates reach 2. At the right edge, x = 1, u has
    // therefore come halfway to 2, which is 1.
    return fmt::format(R"(struct VertexOutput {{
    @builtin(position) pos: vec4f,
    @location(0) uv: vec2f,
}};

var<private> positions: array<vec2f, 3> = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
var<private> coords: array<vec2f, 3> = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));

@vertex
fn vs_main(@builtin(vertex_index) vidx: u32) -> VertexOutput {{
    var out: VertexOutput;
    out.pos = vec4f(positions[vidx], 0.0, 1.0);
    let uv = coords[vidx];
    out.uv = {};
    return out;
}}
)",
                       uvExpression);
}

wgpu::BindGroupLayout bind_group_layout(std::string_view label, std::span<const wgpu::BindGroupLayoutEntry> entries)
{
    wgpu::BindGroupLayoutDescriptor desc{};
    desc.label = label;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return webgpu::g_device.CreateBindGroupLayout(&desc);
}

wgpu::RenderPipeline full_screen_pipeline(std::string_view label, const wgpu::BindGroupLayout& layout,
                                          const wgpu::ShaderModule& module, wgpu::TextureFormat colorFormat,
                                          wgpu::TextureFormat depthFormat)
{
    wgpu::PipelineLayoutDescriptor layoutDesc{};
    // The shader must declare its bindings in group 0, since the pipeline has no other group.
    layoutDesc.bindGroupLayoutCount = 1;
    layoutDesc.bindGroupLayouts = &layout;
    const wgpu::PipelineLayout pipelineLayout = webgpu::g_device.CreatePipelineLayout(&layoutDesc);

    wgpu::ColorTargetState target{};
    target.format = colorFormat;
    target.writeMask = wgpu::ColorWriteMask::All;
    wgpu::FragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    // With no colour target the fragment stage still runs, so `fs_main` can write depth; `targets`
    // is then ignored because the count is 0.
    fragment.targetCount = colorFormat == wgpu::TextureFormat::Undefined ? 0 : 1;
    fragment.targets = &target;
    wgpu::DepthStencilState depth{};
    depth.format = depthFormat;
    depth.depthWriteEnabled = wgpu::OptionalBool::True;
    // Depth is written only where the test passes, so Always lets each fragment replace what the
    // target held.
    depth.depthCompare = wgpu::CompareFunction::Always;

    wgpu::RenderPipelineDescriptor desc{};
    desc.label = label;
    desc.layout = pipelineLayout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.multisample.count = 1;
    desc.multisample.mask = 0xFFFFFFFF;
    // A null state gives a pipeline without depth, as the passes from `begin_pass` require. The
    // descriptor points at locals of this function, which have to live until the create call below
    // returns.
    desc.depthStencil = depthFormat == wgpu::TextureFormat::Undefined ? nullptr : &depth;
    desc.fragment = &fragment;
    return webgpu::g_device.CreateRenderPipeline(&desc);
}

wgpu::Sampler sampler(std::string_view label, wgpu::FilterMode filter)
{
    wgpu::SamplerDescriptor desc{};
    desc.label = label;
    // The mip filter and the address modes stay at the WebGPU defaults, so `filter` has no say in
    // choosing between levels.
    desc.magFilter = filter;
    desc.minFilter = filter;
    desc.lodMinClamp = 0;
    desc.lodMaxClamp = 32;
    desc.maxAnisotropy = 1;
    return webgpu::g_device.CreateSampler(&desc);
}

wgpu::BindGroupLayoutEntry texture_entry(u32 binding, wgpu::TextureSampleType type, bool multisampled)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = wgpu::ShaderStage::Fragment;
    // A layout entry may describe just one kind of resource. Setting only the texture part leaves
    // the buffer and sampler parts marked as unused.
    entry.texture.sampleType = type;
    entry.texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entry.texture.multisampled = multisampled;
    return entry;
}

wgpu::BindGroupLayoutEntry sampler_entry(u32 binding, wgpu::SamplerBindingType type)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = wgpu::ShaderStage::Fragment;
    entry.sampler.type = type;
    return entry;
}

wgpu::BindGroupLayoutEntry uniform_entry(u32 binding, wgpu::ShaderStage visibility)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    // Unlike textures and samplers, which are bound for the fragment stage alone, a uniform may
    // also be needed by the vertex stage, for instance in its `uvExpression`.
    entry.visibility = visibility;
    entry.buffer.type = wgpu::BufferBindingType::Uniform;
    return entry;
}

wgpu::RenderPassEncoder begin_pass(const wgpu::CommandEncoder& encoder, const char* label,
                                   std::string_view timingLabel, const wgpu::TextureView& target, wgpu::LoadOp load)
{
    wgpu::RenderPassColorAttachment attachment{};
    attachment.view = target;
    attachment.loadOp = load;
    attachment.storeOp = wgpu::StoreOp::Store;
    // Takes effect only with LoadOp::Clear; with Load the old contents of the target remain.
    attachment.clearValue = {0, 0, 0, 0};
    wgpu::RenderPassDescriptor desc{};
    desc.label = label;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &attachment;
    desc.timestampWrites = webgpu::gpu_prof::pass_writes(timingLabel);
    return encoder.BeginRenderPass(&desc);
}

wgpu::RenderPassEncoder begin_depth_pass(const wgpu::CommandEncoder& encoder, const char* label,
                                         std::string_view timingLabel, const wgpu::TextureView& depth)
{
    wgpu::RenderPassDepthStencilAttachment attachment{};
    attachment.view = depth;
    attachment.depthLoadOp = wgpu::LoadOp::Clear;
    attachment.depthStoreOp = wgpu::StoreOp::Store;
    attachment.depthClearValue = 1.0f;
    wgpu::RenderPassDescriptor desc{};
    desc.label = label;
    // With no colour attachment, this pass fits pipelines made with an Undefined colour format and
    // a depth format.
    desc.depthStencilAttachment = &attachment;
    desc.timestampWrites = webgpu::gpu_prof::pass_writes(timingLabel);
    return encoder.BeginRenderPass(&desc);
}

}  // namespace lumen::gfx::conv
