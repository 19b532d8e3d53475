/*
 * Builds the GPU objects GX drawing shares and keeps them in file-level handles that the accessors
 * return by reference. initialize works in order of dependency: the texture group layout, the
 * empty sampler and texture, the bind group that fills the layout with them, and the pipeline
 * layout, which also takes in the frame core's two layouts. shutdown drops the texture layout and
 * resets the GX state tied to the device; a later initialize overwrites the remaining handles.
 */
#include "lumen/gx/gpu_objects.h"

#include "lumen/gpu/frame.h"
#include "lumen/gpu/resource_cache.h"
#include "lumen/gx/gx_state.h"

namespace lumen::gx {

wgpu::BindGroup g_emptyTextureBindGroup;

namespace {

// One texture and one sampler per map: 8 maps give 16 bindings, and map 3 uses 6 and 7.
constexpr u32 kTextureBindings = kTexMapCount * 2;
constexpr u32 kImmediateBytes = 64;

// Released when the program exits, except the texture layout (shutdown).
wgpu::BindGroupLayout sTextureBindGroupLayout;
wgpu::Sampler sEmptySampler;
wgpu::Texture sEmptyTexture;
wgpu::TextureView sEmptyTextureView;
wgpu::PipelineLayout sPipelineLayout;

}  // namespace

void initialize()
{
    const wgpu::Device device = gfx::device();

    wgpu::BindGroupLayoutEntry layoutEntries[kTextureBindings]{};
    for (u32 binding = 0; binding < kTextureBindings; ++binding) {
        wgpu::BindGroupLayoutEntry& entry = layoutEntries[binding];
        entry.binding = binding;
        entry.visibility = wgpu::ShaderStage::Fragment;
        // A WebGPU layout entry describes one kind of resource, so the other kinds stay at their
        // zeroed defaults. A filtering sampler needs the filterable Float sample type beside it.
        if (binding % 2 == 0) {
            entry.texture.sampleType = wgpu::TextureSampleType::Float;
            entry.texture.viewDimension = wgpu::TextureViewDimension::e2D;
            entry.texture.multisampled = false;
        } else {
            entry.sampler.type = wgpu::SamplerBindingType::Filtering;
        }
    }
    wgpu::BindGroupLayoutDescriptor layoutDesc{};
    layoutDesc.label = "GX Texture Bind Group Layout";
    layoutDesc.entryCount = kTextureBindings;
    layoutDesc.entries = layoutEntries;
    sTextureBindGroupLayout = device.CreateBindGroupLayout(&layoutDesc);

    wgpu::SamplerDescriptor samplerDesc{};
    samplerDesc.label = "Empty sampler";
    samplerDesc.lodMaxClamp = 32;
    samplerDesc.maxAnisotropy = 1;
    sEmptySampler = gfx::sampler_ref(samplerDesc);

    // Nothing is uploaded here, and the usage allows no copy into it. WebGPU zero-initializes
    // textures, so sampling this one gives 0 in all four channels, alpha included.
    wgpu::TextureDescriptor textureDesc{};
    textureDesc.label = "Empty texture";
    textureDesc.usage = wgpu::TextureUsage::TextureBinding;
    textureDesc.dimension = wgpu::TextureDimension::e2D;
    textureDesc.size = {1, 1, 1};
    textureDesc.format = wgpu::TextureFormat::RGBA8Unorm;
    textureDesc.mipLevelCount = 1;
    textureDesc.sampleCount = 1;
    sEmptyTexture = device.CreateTexture(&textureDesc);
    sEmptyTextureView = sEmptyTexture.CreateView();

    // Has to follow the even and odd pattern of the layout above, or WebGPU rejects the group.
    wgpu::BindGroupEntry groupEntries[kTextureBindings]{};
    for (u32 binding = 0; binding < kTextureBindings; ++binding) {
        groupEntries[binding].binding = binding;
        if (binding % 2 == 0)
            groupEntries[binding].textureView = sEmptyTextureView;
        else
            groupEntries[binding].sampler = sEmptySampler;
    }
    wgpu::BindGroupDescriptor groupDesc{};
    groupDesc.label = "GX Empty Texture Bind Group";
    groupDesc.layout = sTextureBindGroupLayout;
    groupDesc.entryCount = kTextureBindings;
    groupDesc.entries = groupEntries;
    g_emptyTextureBindGroup = device.CreateBindGroup(&groupDesc);

    const gfx::detail::Resources& shared = gfx::detail::resources();
    // The place in this array is the group number shaders use: 0 static, 1 uniform, 2 textures.
    // Reordering it breaks every shader written for this layout.
    const wgpu::BindGroupLayout groupLayouts[] = {shared.staticBindGroupLayout, shared.uniformBindGroupLayout,
                                                  sTextureBindGroupLayout};
    wgpu::PipelineLayoutDescriptor pipelineDesc{};
    pipelineDesc.label = "GX Pipeline Layout";
    pipelineDesc.bindGroupLayoutCount = std::size(groupLayouts);
    pipelineDesc.bindGroupLayouts = groupLayouts;
    pipelineDesc.immediateSize = kImmediateBytes;
    sPipelineLayout = device.CreatePipelineLayout(&pipelineDesc);
}

void shutdown()
{
    sTextureBindGroupLayout = nullptr;
    // Also lets go of the texture references held by the bound maps, which belong to the old
    // device.
    reset_texture_state();
    // What draws kept from the last device (pipeline ids, bind groups,
    // uniform ranges) is rebuilt by the first draw on the next one.
    g_gxState.dirty |= DirtyPipeline | DirtyTextures | DirtyUniforms | DirtyArrays;
    // FIXME: the texture caches are released here once they exist.
}

// The handle is null after shutdown until initialize runs again.
const wgpu::BindGroupLayout& texture_bind_group_layout()
{
    return sTextureBindGroupLayout;
}

const wgpu::TextureView& empty_texture_view()
{
    return sEmptyTextureView;
}

const wgpu::Sampler& empty_sampler()
{
    return sEmptySampler;
}

const wgpu::PipelineLayout& pipeline_layout()
{
    return sPipelineLayout;
}

}  // namespace lumen::gx
