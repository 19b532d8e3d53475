/*
 * Draws indexed GX geometry with a given shader module and reads the resulting pixels back. A
 * pipeline is made first from a draw's uniform size, alpha mode, normal location and depth flag;
 * drawing then uploads the bytes, binds them as groups 0 to 2, records one pass, waits for the
 * queue and copies the targets out. The draw passed to the second step must agree with the one the
 * pipeline was made from in those four values, because the attachments are chosen from the draw
 * again.
 */
#include "tests/lumen/shader/gx_draw.h"

#include <algorithm>

namespace lumen::test {
namespace {

// Two minutes, in nanoseconds as WaitAny takes its timeout.
constexpr uint64_t kCompileWaitNs = 120'000'000'000;

// Rounds the size up to a multiple of 16 with zero bytes: 20 bytes become 32, and an empty span
// still gives 16. WebGPU wants queue writes in multiples of four bytes and refuses empty buffer
// bindings, so a draw without arrays can still be bound.
wgpu::Buffer makeBuffer(const CpuGpu& gpu, wgpu::BufferUsage usage, std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    padded.resize(std::max<size_t>(16, (bytes.size() + 15) / 16 * 16));
    wgpu::BufferDescriptor desc;
    desc.size = padded.size();
    desc.usage = usage | wgpu::BufferUsage::CopyDst;
    const wgpu::Buffer buffer = gpu.device.CreateBuffer(&desc);
    // The queue copies the bytes during the call, so the local vector may go away on return.
    gpu.queue.WriteBuffer(buffer, 0, padded.data(), padded.size());
    return buffer;
}

// CopySrc is there for the read-back after the pass; the depth target is made the same way.
wgpu::Texture makeTarget(const CpuGpu& gpu, wgpu::TextureFormat format)
{
    wgpu::TextureDescriptor desc;
    desc.size = {kDrawSize, kDrawSize, 1};
    desc.format = format;
    desc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc;
    return gpu.device.CreateTexture(&desc);
}

wgpu::Texture makeMap(const CpuGpu& gpu, uint32_t m)
{
    wgpu::TextureDescriptor desc;
    desc.size = {2, 2, 1};
    desc.format = wgpu::TextureFormat::RGBA8Unorm;
    desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst;
    const wgpu::Texture texture = gpu.device.CreateTexture(&desc);
    uint8_t texels[16];
    for (uint32_t t = 0; t < 4; ++t) {
        const std::array<uint8_t, 4> texel = mapTexel(m, t);
        std::copy(texel.begin(), texel.end(), texels + 4 * t);
    }
    const wgpu::TexelCopyTextureInfo copy{.texture = texture};
    // Two texels of four bytes make a row. Queue writes, unlike buffer-to-texture copies, need no
    // 256-byte row alignment.
    const wgpu::TexelCopyBufferLayout layout{.bytesPerRow = 8, .rowsPerImage = 2};
    const wgpu::Extent3D extent{2, 2, 1};
    gpu.queue.WriteTexture(&copy, texels, sizeof texels, &layout, &extent);
    return texture;
}

}  // namespace

// The sums wrap modulo 256, also where the unsigned arithmetic passes below zero. Map 1, texel 3
// gives 265, 330, 360 and 157, stored as 9, 74, 104 and 157; map 7, texel 0 has a green of -3,
// stored as 253.
std::array<uint8_t, 4> mapTexel(uint32_t m, uint32_t t)
{
    return {uint8_t(23 + 41 * m + 67 * t), uint8_t(200 - 29 * m + 53 * t), uint8_t(90 + 77 * m * t + 13 * t),
            uint8_t(255 - 31 * t - 5 * m)};
}

GxPipeline makeDrawPipeline(const CpuGpu& gpu, const wgpu::ShaderModule& module, const GxDraw& draw)
{
    GxPipeline made;
    // The layout takes the exact uniform size, not the padded size of the buffer.
    made.layout = makeGxLayout(gpu.device, draw.uniform.size());
    made.pipeline = makeGxPipeline(gpu.device, made.layout.pipeline, module, draw.mode, draw.normalLocation, draw.depth);
    return made;
}

GxPixels drawGx(const CpuGpu& gpu, const GxPipeline& made, const GxDraw& draw)
{
    const GxLayout& layout = made.layout;

    const wgpu::Buffer vbuf = makeBuffer(gpu, wgpu::BufferUsage::Storage, draw.vertices);
    const wgpu::Buffer abuf = makeBuffer(gpu, wgpu::BufferUsage::Storage, draw.arrays);
    const wgpu::Buffer ubuf = makeBuffer(gpu, wgpu::BufferUsage::Uniform, draw.uniform);
    const std::span<const uint8_t> indexBytes(reinterpret_cast<const uint8_t*>(draw.indices.data()),
                                              draw.indices.size_bytes());
    const wgpu::Buffer ibuf = makeBuffer(gpu, wgpu::BufferUsage::Index, indexBytes);

    const wgpu::BindGroupEntry storage[] = {{.binding = 0, .buffer = vbuf}, {.binding = 1, .buffer = abuf}};
    const wgpu::BindGroupDescriptor storageDesc{.layout = layout.storage, .entryCount = 2, .entries = storage};
    // Binds the block at its own size, leaving out the padding, so the size checked against the
    // layout is the one the caller supplied. The storage entries above give no size and cover
    // their whole buffers.
    const wgpu::BindGroupEntry uniform{.binding = 0, .buffer = ubuf, .size = draw.uniform.size()};
    const wgpu::BindGroupDescriptor uniformDesc{.layout = layout.uniform, .entryCount = 1, .entries = &uniform};

    std::vector<wgpu::Texture> maps;
    wgpu::BindGroupEntry textures[16];
    // Repeating, so coordinates far outside 0..1 still pick different texels.
    wgpu::SamplerDescriptor samplerDesc;
    samplerDesc.addressModeU = wgpu::AddressMode::Repeat;
    samplerDesc.addressModeV = wgpu::AddressMode::Repeat;
    const wgpu::Sampler sampler = gpu.device.CreateSampler(&samplerDesc);
    // Map m takes binding 2m for its view and 2m + 1 for the sampler, so map 3 sits at 6 and 7.
    // All eight are bound whether or not the shader samples them, since the layout has sixteen
    // entries.
    for (uint32_t m = 0; m < 8; ++m) {
        maps.push_back(makeMap(gpu, m));
        textures[2 * m].binding = 2 * m;
        textures[2 * m].textureView = maps.back().CreateView();
        textures[2 * m + 1].binding = 2 * m + 1;
        textures[2 * m + 1].sampler = sampler;
    }
    const wgpu::BindGroupDescriptor texturesDesc{.layout = layout.textures, .entryCount = 16, .entries = textures};

    const wgpu::Texture color = makeTarget(gpu, wgpu::TextureFormat::RGBA8Unorm);
    // Dual-source blending allows a single colour attachment, so a normal location is ignored in
    // that mode. The pass and the pipeline must have the same targets or validation fails.
    const bool normal = draw.normalLocation != gx::kNoNormalLocation && draw.mode != gx::DstAlphaMode::DualSource;
    const wgpu::Texture normalTarget = normal ? makeTarget(gpu, wgpu::TextureFormat::RGBA8Unorm) : nullptr;
    const wgpu::Texture depth = draw.depth ? makeTarget(gpu, wgpu::TextureFormat::Depth32Float) : nullptr;

    wgpu::RenderPassColorAttachment attachments[2];
    attachments[0].view = color.CreateView();
    attachments[0].loadOp = wgpu::LoadOp::Clear;
    attachments[0].storeOp = wgpu::StoreOp::Store;
    // Multiples of 1/255 read back as the exact bytes 1, 2, 3, 4, which marks pixels the draw did
    // not touch.
    attachments[0].clearValue = {1 / 255.0, 2 / 255.0, 3 / 255.0, 4 / 255.0};
    if (normal) {
        // The normal target takes over the clear colour and the load and store operations; just
        // the view differs.
        attachments[1] = attachments[0];
        attachments[1].view = normalTarget.CreateView();
    }
    // Declared outside the condition because the pass descriptor keeps its address until the pass
    // begins.
    wgpu::RenderPassDepthStencilAttachment depthAttachment;
    wgpu::RenderPassDescriptor passDesc;
    passDesc.colorAttachmentCount = normal ? 2 : 1;
    passDesc.colorAttachments = attachments;
    if (draw.depth) {
        depthAttachment.view = depth.CreateView();
        depthAttachment.depthLoadOp = wgpu::LoadOp::Clear;
        depthAttachment.depthStoreOp = wgpu::StoreOp::Store;
        depthAttachment.depthClearValue = 0;
        passDesc.depthStencilAttachment = &depthAttachment;
    }

    const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    pass.SetPipeline(made.pipeline);
    pass.SetBindGroup(0, gpu.device.CreateBindGroup(&storageDesc));
    pass.SetBindGroup(1, gpu.device.CreateBindGroup(&uniformDesc));
    pass.SetBindGroup(2, gpu.device.CreateBindGroup(&texturesDesc));
    pass.SetImmediates(0, draw.immediates, sizeof draw.immediates);
    // The range ends at the last real index: three indices use 6 bytes of a 16-byte buffer.
    pass.SetIndexBuffer(ibuf, wgpu::IndexFormat::Uint16, 0, indexBytes.size());
    pass.DrawIndexed(static_cast<uint32_t>(draw.indices.size()), draw.instances);
    pass.End();
    const wgpu::CommandBuffer commands = encoder.Finish();
    gpu.queue.Submit(1, &commands);
    // The CPU driver compiles a shader when it first draws with it, which
    // for the uber shader on a busy machine takes longer than the read-back
    // waits; the work is waited for here.
    const wgpu::Future done = gpu.queue.OnSubmittedWorkDone(wgpu::CallbackMode::WaitAnyOnly,
                                                            [](wgpu::QueueWorkDoneStatus, wgpu::StringView) {});
    // A WaitAnyOnly future completes inside WaitAny, so its empty callback serves just to give
    // something to wait on.
    wgpu::FutureWaitInfo wait{done};
    gpu.instance.WaitAny(1, &wait, kCompileWaitNs);

    GxPixels pixels;
    pixels.color = readPixels(gpu, color);
    if (normal)
        pixels.normal = readPixels(gpu, normalTarget);
    return pixels;
}

}  // namespace lumen::test
