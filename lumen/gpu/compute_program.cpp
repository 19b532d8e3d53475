/*
 * Creates and runs compute programs that have a single bind group. The layout made in create is
 * used for both the pipeline and later bind groups, which keeps the two compatible. begin_pass
 * returns an open pass in which the caller still has to set the group, dispatch and call End.
 */
#include "lumen/gpu/compute_program.h"

#include <algorithm>
#include <string>

#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"

namespace lumen::gfx::compute {

wgpu::BindGroupLayoutEntry layout_entry(u32 binding)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = wgpu::ShaderStage::Compute;
    return entry;
}

Program create(std::string_view label, std::string_view wgsl, std::span<const wgpu::BindGroupLayoutEntry> entries)
{
    Program program;
    // Kept in a local because the descriptor holds only a view of the text, which must live until
    // the layout is created.
    const std::string layoutLabel = std::string(label) + " Bind Group Layout";
    wgpu::BindGroupLayoutDescriptor layoutDesc{};
    layoutDesc.label = std::string_view(layoutLabel);
    layoutDesc.entryCount = entries.size();
    layoutDesc.entries = entries.data();
    program.layout = webgpu::g_device.CreateBindGroupLayout(&layoutDesc);

    const wgpu::ShaderModule module = webgpu::create_shader_module(label, wgsl);
    wgpu::PipelineLayoutDescriptor pipelineLayoutDesc{};
    pipelineLayoutDesc.bindGroupLayoutCount = 1;
    pipelineLayoutDesc.bindGroupLayouts = &program.layout;
    wgpu::ComputePipelineDescriptor desc{};
    desc.label = label;
    desc.layout = webgpu::g_device.CreatePipelineLayout(&pipelineLayoutDesc);
    desc.compute.module = module;
    desc.compute.entryPoint = "cs_main";
    program.pipeline = webgpu::g_device.CreateComputePipeline(&desc);
    return program;
}

wgpu::BindGroup bind_group(const Program& program, const char* label, std::span<const wgpu::BindGroupEntry> entries)
{
    wgpu::BindGroupDescriptor desc{};
    desc.label = label;
    desc.layout = program.layout;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return webgpu::g_device.CreateBindGroup(&desc);
}

wgpu::ComputePassEncoder begin_pass(const wgpu::CommandEncoder& encoder, const Program& program, const char* label,
                                    std::string_view profileName)
{
    wgpu::ComputePassDescriptor desc{};
    desc.label = label;
    desc.timestampWrites = webgpu::gpu_prof::pass_writes(profileName);
    const wgpu::ComputePassEncoder pass = encoder.BeginComputePass(&desc);
    pass.SetPipeline(program.pipeline);
    return pass;
}

// Assumes shaders with a workgroup size of 64.
Dispatch dispatch_size(u32 invocations)
{
    // Rounds up: 65 invocations need 2 groups.
    const u32 groups = (invocations + 63) / 64;
    // No invocations still yield one group, so the shader itself must skip surplus invocations.
    if (groups == 0)
        return {1, 1};
    // 65535 is WebGPU's default limit per dimension. The grid is a full rectangle: 65536 groups
    // become 65535 x 2, nearly twice the need, which again relies on the shader's bounds check.
    return {std::min(groups, 65535u), (groups + 65534) / 65535};
}

}  // namespace lumen::gfx::compute
