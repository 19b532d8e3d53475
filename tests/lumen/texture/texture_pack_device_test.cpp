// A texture pack of real files, made here, replacing the console's textures
// on the CPU Vulkan adapter: BC1 with its mip chain (bound from its
// thumbnail first), BC3 of one level, BC7 with part of its chain, and a PNG
// with a separate mip file. Each texture is bound through the GX texture
// unit as a draw binds it, and every level is drawn into a target and read
// back (the window test shows the same pack on screen).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_lookup.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/texture/pack_gpu_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::test;

constexpr const char* kBlitShader = R"(
@group(0) @binding(0) var source: texture_2d<f32>;

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    var corners = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(corners[i], 0.0, 1.0);
}

@fragment fn fs(@builtin(position) at: vec4f) -> @location(0) vec4f {
    return textureLoad(source, vec2i(at.xy), 0);
}
)";

// Draws one level of a texture into a target of that level's size and reads
// the target back, 4 bytes a pixel.
Bytes draw_level(const CpuGpu& gpu, const gfx::TextureRef& texture, u32 level)
{
    const u32 width = std::max(1u, texture.size.width >> level);
    const u32 height = std::max(1u, texture.size.height >> level);
    wgpu::TextureViewDescriptor viewDesc;
    viewDesc.baseMipLevel = level;
    viewDesc.mipLevelCount = 1;
    const wgpu::TextureView view = texture.texture.CreateView(&viewDesc);

    wgpu::ShaderSourceWGSL wgsl;
    wgsl.code = kBlitShader;
    wgpu::ShaderModuleDescriptor moduleDesc;
    moduleDesc.nextInChain = &wgsl;
    const wgpu::ShaderModule module = gpu.device.CreateShaderModule(&moduleDesc);
    wgpu::ColorTargetState colour;
    colour.format = wgpu::TextureFormat::RGBA8Unorm;
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.targetCount = 1;
    fragment.targets = &colour;
    wgpu::RenderPipelineDescriptor pipelineDesc;
    pipelineDesc.vertex.module = module;
    pipelineDesc.fragment = &fragment;
    const wgpu::RenderPipeline pipeline = gpu.device.CreateRenderPipeline(&pipelineDesc);

    wgpu::BindGroupEntry entry;
    entry.binding = 0;
    entry.textureView = view;
    wgpu::BindGroupDescriptor groupDesc;
    groupDesc.layout = pipeline.GetBindGroupLayout(0);
    groupDesc.entryCount = 1;
    groupDesc.entries = &entry;
    const wgpu::BindGroup group = gpu.device.CreateBindGroup(&groupDesc);

    wgpu::TextureDescriptor targetDesc;
    targetDesc.size = {width, height, 1};
    targetDesc.format = wgpu::TextureFormat::RGBA8Unorm;
    targetDesc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc;
    const wgpu::Texture target = gpu.device.CreateTexture(&targetDesc);
    wgpu::RenderPassColorAttachment attachment;
    attachment.view = target.CreateView();
    attachment.loadOp = wgpu::LoadOp::Clear;
    attachment.storeOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDescriptor passDesc;
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    pass.SetPipeline(pipeline);
    pass.SetBindGroup(0, group);
    pass.Draw(3);
    pass.End();
    const wgpu::CommandBuffer commands = encoder.Finish();
    gpu.queue.Submit(1, &commands);
    Bytes pixels = readPixels(gpu, target);
    EXPECT_EQ(pixels.size(), u64(width) * height * 4) << "the read-back failed";
    return pixels;
}

// Every pixel of a read-back is the colour; the first one that is not, otherwise.
std::optional<Rgba> stray_pixel(const Bytes& pixels, Rgba colour)
{
    if (pixels.empty())
        return Rgba{};
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const Rgba p = {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        if (p != colour)
            return p;
    }
    return std::nullopt;
}

constexpr Rgba kRed = {255, 0, 0, 255};
constexpr Rgba kGreen = {0, 255, 0, 255};
constexpr Rgba kBlue = {0, 0, 255, 255};
constexpr Rgba kWhite = {255, 255, 255, 255};
constexpr u16 kRed565 = 0xF800;
constexpr u16 kGreen565 = 0x07E0;
constexpr u16 kBlue565 = 0x001F;
constexpr u16 kWhite565 = 0xFFFF;

class TexturePack : public PackGpuTest {
protected:
    void SetUp() override
    {
        PackGpuTest::SetUp();
        gfx::texture_replacement::connect_lookups();
        m_gpu.instance = test_gpu().gpu.instance;
        m_gpu.device = test_gpu().featured;
        m_gpu.queue = m_gpu.device.GetQueue();
    }

    // A console texture of 8x8 RGB565 texels in guest memory, its bytes
    // made different by `seed`, bound to texture map `map`.
    gx::TexMapState console_texture(u32 map, u8 seed)
    {
        const u64 at = 0x1000 + map * 0x100;
        std::vector<u8> texels(128);
        for (u32 i = 0; i < texels.size(); ++i)
            texels[i] = u8(seed + i);
        put(at, texels);
        const gx::TexMapState o = object(guest(at), 8, 8, GX_TF_RGB565, map + 1);
        gx::g_gxState.texMaps[map] = o;
        return o;
    }

    // The pack file that replaces the object, with `extension`.
    std::filesystem::path pack_file(const gx::TexMapState& o, const char* extension)
    {
        std::string name =
            gfx::texture_replacement::build_texture_replacement_name(gfx::texture_replacement::build_source_key(o));
        return scratch.path() / "pack" / name.replace(name.size() - 4, 4, extension);
    }

    // Binds the maps as a draw does and runs frames (the loader publishing at
    // each frame's end) until every map's binding is a replacement of the
    // wanted width.
    bool draw_until(u8 maps, const u32 (&widths)[4])
    {
        for (int frame = 0; frame < 2000; ++frame) {
            gx::resolve_sampled_textures(maps);
            bool done = true;
            for (u32 map = 0; map < 4; ++map) {
                const auto& bound = gx::g_gxState.boundTextures[map].texture;
                done &= !(maps & (1 << map)) ||
                        (bound && bound->isReplacement && bound->size.width == widths[map]);
            }
            if (done)
                return true;
            gx::texture::end_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    const gfx::TextureRef& bound(u32 map) const { return *gx::g_gxState.boundTextures[map].texture; }

    CpuGpu m_gpu;
};

TEST_F(TexturePack, RealFilesReplaceTheConsoleTextures)
{
    const gx::TexMapState bc1 = console_texture(0, 0x10);
    const gx::TexMapState bc3 = console_texture(1, 0x20);
    const gx::TexMapState bc7 = console_texture(2, 0x30);
    const gx::TexMapState png = console_texture(3, 0x40);

    // BC1, 128x128 with its whole chain: level i in colour i of four.
    const u16 kLevelColours[4] = {kRed565, kGreen565, kBlue565, kWhite565};
    Bytes bc1Data;
    for (u32 level = 0; level < 8; ++level) {
        const Bytes block = bc1_block(kLevelColours[std::min(level, 3u)]);
        const Bytes blocks = repeat(block, blocks_of(128 >> level, 128 >> level));
        bc1Data.insert(bc1Data.end(), blocks.begin(), blocks.end());
    }
    write_bytes(pack_file(bc1, ".dds"), dds_file(dds_fields(128, 128, 8, "DXT1"), bc1Data));
    // BC3, one 16x16 level, blue at half alpha.
    write_bytes(pack_file(bc3, ".DDS"), dds_file(dds_fields(16, 16, 1, "DXT5"), repeat(bc3_block(kBlue565, 0x80), 16)));
    // BC7 (extended header), 32x32 with two of its six levels.
    const Rgba bc7Colours[2] = {{0x21, 0xC1, 0x61, 0xFF}, {0x81, 0x41, 0x11, 0x7F}};
    Bytes bc7Data = repeat(bc7_block(bc7Colours[0]), 64);
    const Bytes bc7Level1 = repeat(bc7_block(bc7Colours[1]), 16);
    bc7Data.insert(bc7Data.end(), bc7Level1.begin(), bc7Level1.end());
    write_bytes(pack_file(bc7, ".dds"), dds_file(dds_fields(32, 32, 2, "DX10", 98), bc7Data));
    // A PNG at twice the console's size and its next level in a file of its own.
    const std::filesystem::path pngPath = pack_file(png, ".png");
    write_bytes(pngPath, png_rgba(16, 16, {12, 34, 56, 78}));
    std::filesystem::path mipPath = pngPath;
    mipPath.replace_filename(pngPath.stem().string() + "_mip1.png");
    write_bytes(mipPath, png_rgba(8, 8, {90, 80, 70, 60}));

    const texture::ReplacementGroup group = texture::load_replacement_directory(scratch.path() / "pack", {});
    ASSERT_EQ(group.size(), 4u);

    // First the BC1 file's thumbnail: its level 1 (64x64, green) as level 0.
    const texture::ReplacementKey bc1Key = gfx::texture_replacement::build_source_key(bc1);
    u64 bc1Id = 0;
    for (const texture::ReplacementRegistration& r : group) {
        if (r.key == bc1Key)
            bc1Id = r.id;
    }
    ASSERT_TRUE(gfx::texture_replacement::testing::wait_for_completions(bc1Id, 1, 5000));
    gx::texture::end_frame();
    gx::resolve_sampled_textures(0x1);
    ASSERT_TRUE(gx::g_gxState.boundTextures[0].texture);
    EXPECT_TRUE(bound(0).isReplacement);
    EXPECT_EQ(bound(0).size.width, 64u);
    EXPECT_EQ(bound(0).mipCount, 7u);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(0), 0), kGreen), std::nullopt);

    const u32 widths[4] = {128, 16, 32, 16};
    ASSERT_TRUE(draw_until(0xF, widths));

    const gfx::TextureRef& first = bound(0);
    EXPECT_EQ(first.format, wgpu::TextureFormat::BC1RGBAUnorm);
    EXPECT_EQ(first.mipCount, 8u);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, first, 0), kRed), std::nullopt);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, first, 1), kGreen), std::nullopt);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, first, 2), kBlue), std::nullopt);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, first, 7), kWhite), std::nullopt);

    EXPECT_EQ(bound(1).format, wgpu::TextureFormat::BC3RGBAUnorm);
    EXPECT_EQ(bound(1).mipCount, 1u);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(1), 0), (Rgba{0, 0, 255, 0x80})), std::nullopt);

    EXPECT_EQ(bound(2).format, wgpu::TextureFormat::BC7RGBAUnorm);
    EXPECT_EQ(bound(2).mipCount, 2u);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(2), 0), bc7Colours[0]), std::nullopt);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(2), 1), bc7Colours[1]), std::nullopt);

    EXPECT_EQ(bound(3).format, wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(bound(3).mipCount, 2u);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(3), 0), (Rgba{12, 34, 56, 78})), std::nullopt);
    EXPECT_EQ(stray_pixel(draw_level(m_gpu, bound(3), 1), (Rgba{90, 80, 70, 60})), std::nullopt);
}

}  // namespace
