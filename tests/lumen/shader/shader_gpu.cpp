/*
 * Supplies the GPU side of the shader tests: a device, the layouts and pipelines that generated
 * modules are used with, and two functions that turn Dawn's asynchronous answers into plain
 * strings. A RendererDevice publishes the device in a global, so it has to exist before renderer
 * code that reads that global runs. The group layouts feed the pipeline layout, which in turn
 * feeds the pipeline. Both string functions start from a failure text and replace it when a
 * successful answer arrives, so a lost answer cannot pass for an empty, error-free result.
 */
#include "tests/lumen/shader/shader_gpu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lumen/gpu/gpu.h"

namespace lumen::test {
namespace {

// Copies a WebGPU string view. WGPU_STRLEN as the length marks null-terminated data, which has to
// be measured; a null pointer gives an empty string.
std::string text(wgpu::StringView view)
{
    if (!view.data)
        return {};
    return std::string(view.data, view.length == WGPU_STRLEN ? std::strlen(view.data) : view.length);
}

}  // namespace

CpuGpu makeShaderGpu()
{
    // Dual-source blending serves the destination-alpha modes.
    return makeCpuGpu(makeTestInstance(), {}, {wgpu::FeatureName::DualSourceBlending});
}

RendererDevice::RendererDevice(const CpuGpu& gpu)
{
    webgpu::g_device = gpu.device;
}

RendererDevice::~RendererDevice()
{
    // The global is cleared, not put back to an earlier device, so the lifetimes of two of these
    // objects must not overlap.
    webgpu::g_device = nullptr;
}

gfx::RenderTargetLayout makeLayout(uint32_t normalLocation)
{
    gfx::RenderTargetLayout layout;
    // Locations count from 0, so a normal target at location 2 needs three attachments: 0 and 1
    // are marked as colour and 2 as normal.
    layout.colorCount = normalLocation == gx::kNoNormalLocation ? 1 : normalLocation + 1;
    for (uint32_t i = 0; i < layout.colorCount; ++i) {
        layout.colors[i].format = uint32_t(wgpu::TextureFormat::RGBA8Unorm);
        layout.colors[i].kind = i == normalLocation ? gfx::kAttachmentNormal : gfx::kAttachmentColor;
    }
    layout.sampleCount = 1;
    return layout;
}

std::string compileErrors(const CpuGpu& gpu, const wgpu::ShaderModule& module)
{
    // This text survives a callback that reports failure, so a test that expects an empty string
    // fails instead of passing without an answer.
    std::string errors = "no compilation info";
    // With WaitAnyOnly the callback runs inside a wait on the instance, so nothing is filled in
    // before waitFor below. The locals captured by reference are still alive then.
    const wgpu::Future future = module.GetCompilationInfo(
        wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::CompilationInfoRequestStatus status, const wgpu::CompilationInfo* info) {
            if (status != wgpu::CompilationInfoRequestStatus::Success || !info)
                return;
            // From here on the answer is real: an empty string now means that no message was an
            // error. Warnings and notes are dropped in the loop.
            errors.clear();
            for (size_t i = 0; i < info->messageCount; ++i) {
                const wgpu::CompilationMessage& m = info->messages[i];
                if (m.type == wgpu::CompilationMessageType::Error)
                    errors += "line " + std::to_string(m.lineNum) + ": " + text(m.message) + "\n";
            }
        });
    if (!waitFor(gpu.instance, future))
        return "compilation info did not arrive";
    return errors;
}

std::string validationError(const CpuGpu& gpu, const std::function<void()>& action)
{
    // Scopes nest as a stack, so the push, the action and the pop must stay in this order for the
    // scope to cover what the action does.
    gpu.device.PushErrorScope(wgpu::ErrorFilter::Validation);
    action();
    std::string error = "the error scope did not close";
    const wgpu::Future future = gpu.device.PopErrorScope(
        wgpu::CallbackMode::WaitAnyOnly, [&](wgpu::PopErrorScopeStatus status, wgpu::ErrorType type, wgpu::StringView why) {
            if (status != wgpu::PopErrorScopeStatus::Success)
                return;
            error = type == wgpu::ErrorType::NoError ? std::string() : text(why);
        });
    if (!waitFor(gpu.instance, future))
        return "the error scope did not close";
    return error;
}

GxLayout makeGxLayout(const wgpu::Device& device, uint64_t uniformSize)
{
    constexpr auto kBoth = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    GxLayout layout;

    wgpu::BindGroupLayoutEntry storage[2];
    for (uint32_t i = 0; i < 2; ++i) {
        // Group 0 binds the vertices at 0 and the arrays at 1, the order in which the callers must
        // list their entries.
        storage[i].binding = i;
        storage[i].visibility = kBoth;
        storage[i].buffer.type = wgpu::BufferBindingType::ReadOnlyStorage;
    }
    wgpu::BindGroupLayoutDescriptor storageDesc;
    storageDesc.entryCount = 2;
    storageDesc.entries = storage;
    layout.storage = device.CreateBindGroupLayout(&storageDesc);

    wgpu::BindGroupLayoutEntry uniform;
    uniform.binding = 0;
    uniform.visibility = kBoth;
    uniform.buffer.type = wgpu::BufferBindingType::Uniform;
    // Makes WebGPU reject a uniform binding smaller than the block the shader declares.
    uniform.buffer.minBindingSize = uniformSize;
    wgpu::BindGroupLayoutDescriptor uniformDesc;
    uniformDesc.entryCount = 1;
    uniformDesc.entries = &uniform;
    layout.uniform = device.CreateBindGroupLayout(&uniformDesc);

    wgpu::BindGroupLayoutEntry textures[16];
    // Texture map n sits at binding 2n and its sampler at 2n + 1; map 3, for example, takes 6 and
    // 7.
    for (uint32_t i = 0; i < 16; ++i) {
        textures[i].binding = i;
        textures[i].visibility = wgpu::ShaderStage::Fragment;
        if (i % 2 == 0) {
            textures[i].texture.sampleType = wgpu::TextureSampleType::Float;
            textures[i].texture.viewDimension = wgpu::TextureViewDimension::e2D;
        } else {
            textures[i].sampler.type = wgpu::SamplerBindingType::Filtering;
        }
    }
    wgpu::BindGroupLayoutDescriptor texturesDesc;
    texturesDesc.entryCount = 16;
    texturesDesc.entries = textures;
    layout.textures = device.CreateBindGroupLayout(&texturesDesc);

    // The position in this array is the group number in the shader, so the order matters.
    const wgpu::BindGroupLayout groups[] = {layout.storage, layout.uniform, layout.textures};
    wgpu::PipelineLayoutDescriptor pipelineDesc;
    pipelineDesc.bindGroupLayoutCount = 3;
    pipelineDesc.bindGroupLayouts = groups;
    pipelineDesc.immediateSize = 64;
    layout.pipeline = device.CreatePipelineLayout(&pipelineDesc);
    return layout;
}

wgpu::RenderPipeline makeGxPipeline(const wgpu::Device& device, const wgpu::PipelineLayout& layout,
                                    const wgpu::ShaderModule& module, gx::DstAlphaMode mode, uint32_t normalLocation,
                                    bool depth)
{
    wgpu::BlendState dualSource;
    // Colour becomes source × a1 + target × (1 − a1), where a1 is the alpha of the second fragment
    // output. The alpha written is the first output's alpha times the blend constant, and the
    // target's old alpha is dropped.
    dualSource.color = {wgpu::BlendOperation::Add, wgpu::BlendFactor::Src1Alpha, wgpu::BlendFactor::OneMinusSrc1Alpha};
    dualSource.alpha = {wgpu::BlendOperation::Add, wgpu::BlendFactor::Constant, wgpu::BlendFactor::Zero};

    wgpu::ColorTargetState targets[8];
    uint32_t targetCount = 1;
    targets[0].format = wgpu::TextureFormat::RGBA8Unorm;
    // Dual-source blending is limited to a single colour target, so this mode takes precedence and
    // normalLocation is then ignored.
    if (mode == gx::DstAlphaMode::DualSource)
        targets[0].blend = &dualSource;
    else if (normalLocation != gx::kNoNormalLocation) {
        targetCount = normalLocation + 1;
        // Locations between the colour and the normal target become holes with an undefined
        // format. A normal location of 2 gives RGBA8, a hole, RGBA8.
        for (uint32_t i = 1; i < targetCount; ++i)
            targets[i].format = i == normalLocation ? wgpu::TextureFormat::RGBA8Unorm : wgpu::TextureFormat::Undefined;
    }
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = targetCount;
    fragment.targets = targets;

    wgpu::DepthStencilState depthState;
    depthState.format = wgpu::TextureFormat::Depth32Float;
    depthState.depthWriteEnabled = true;
    // Depth is written but rejects no fragment, so what a test draws does not depend on the depth
    // already there.
    depthState.depthCompare = wgpu::CompareFunction::Always;

    wgpu::RenderPipelineDescriptor desc;
    desc.layout = layout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.fragment = &fragment;
    // The descriptor holds pointers to the local states above, which therefore have to live until
    // the pipeline is created.
    desc.depthStencil = depth ? &depthState : nullptr;
    return device.CreateRenderPipeline(&desc);
}

}  // namespace lumen::test
