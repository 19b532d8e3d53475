// The EFB textures and the present resample on the CPU Vulkan adapter.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "lumen/config.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/targets.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/support/gpu.h"

namespace {

namespace gfx = lumen::gfx;
namespace webgpu = lumen::webgpu;
using Rgba = std::array<u8, 4>;

// Each test gets its own bring-up at 640 by 480 on a headless surface, so it starts from new EFB
// textures whatever size the test before left behind.
class EfbTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        const std::string why = lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, 640, 480, 1.0f, nullptr, 0});
        ASSERT_TRUE(why.empty()) << why;
        // GoogleTest calls TearDown even after a fatal failure in SetUp; the flag keeps it from
        // shutting down a renderer that never came up.
        m_up = true;
    }
    void TearDown() override
    {
        if (m_up)
            lumen::test::shut_down_renderer();
    }

    // Lets readPixels use the device that owns the textures, since a texture cannot be read
    // through another device.
    static CpuGpu gpu()
    {
        CpuGpu gpu;
        gpu.instance = webgpu::g_instance;
        gpu.adapter = webgpu::g_adapter;
        gpu.device = webgpu::g_device;
        gpu.queue = webgpu::g_queue;
        return gpu;
    }

private:
    bool m_up = false;
};

TEST_F(EfbTargets, ResizeRecreatesTheTexturesOnlyForANewSize)
{
    ASSERT_EQ(webgpu::g_frameBuffer.size.width, 640u);
    // These raw handles hold no reference and serve only for comparison; after a real resize they
    // may point to freed textures.
    const WGPUTexture colour = webgpu::g_frameBuffer.texture.Get();
    const WGPUTexture depth = webgpu::g_depthBuffer.texture.Get();
    webgpu::resize_efb(640, 480);
    EXPECT_EQ(webgpu::g_frameBuffer.texture.Get(), colour);
    EXPECT_EQ(webgpu::g_depthBuffer.texture.Get(), depth);
    // A zero width is ignored as a whole: the height of 240 is not applied either, and the old
    // texture stays.
    webgpu::resize_efb(0, 240);
    EXPECT_EQ(webgpu::g_frameBuffer.texture.Get(), colour);

    webgpu::resize_efb(320, 240);
    for (const webgpu::TextureWithSampler* texture :
         {&webgpu::g_frameBuffer, &webgpu::g_frameBufferResolved, &webgpu::g_depthBuffer}) {
        EXPECT_EQ(texture->size.width, 320u);
        EXPECT_EQ(texture->size.height, 240u);
        EXPECT_EQ(texture->texture.GetWidth(), 320u);
        EXPECT_NE(texture->sampler, nullptr);
    }
    EXPECT_NE(webgpu::g_frameBuffer.texture.Get(), colour);
    EXPECT_NE(webgpu::g_depthBuffer.texture.Get(), depth);
    // A resize does not create the normal buffer; that takes enable_normal_buffer().
    EXPECT_EQ(webgpu::g_normalBuffer.texture, nullptr);
}

TEST_F(EfbTargets, TheNormalBufferNeedsOneSampleAndTheCoreFeatures)
{
    webgpu::g_graphicsConfig.sampleCount = 4;
    EXPECT_FALSE(webgpu::enable_normal_buffer());
    webgpu::g_graphicsConfig.sampleCount = 1;
    // With one sample the answer depends only on the core features, so it must equal the flag in
    // both directions.
    ASSERT_EQ(webgpu::enable_normal_buffer(), webgpu::g_hasCoreFeatures);
    if (!webgpu::g_hasCoreFeatures)
        GTEST_SKIP() << "the adapter runs in compatibility mode only";
    // Asking again once the buffer is on still reports success.
    EXPECT_TRUE(webgpu::enable_normal_buffer());
    EXPECT_EQ(webgpu::g_normalBuffer.format, wgpu::TextureFormat::RGB10A2Unorm);
    EXPECT_EQ(gfx::scene_render_target_layout().colorCount, 2u);
    // Once enabled, the normal buffer has to follow the EFB size, as the attachments of one render
    // pass must match in size.
    webgpu::resize_efb(320, 240);
    EXPECT_EQ(webgpu::g_normalBuffer.texture.GetWidth(), 320u);
}

TEST_F(EfbTargets, CopyPipelinesAreMadeOncePerFormat)
{
    // Bring-up has already filled in some formats, RGBA8Unorm among them, so asking for it adds
    // nothing. Both variants of a format share one map entry, which is why only BGRA8Unorm raises
    // the size, and by one.
    const size_t formats = webgpu::g_CopyPipelines.size();
    const wgpu::RenderPipeline opaque = webgpu::copy_pipeline(wgpu::TextureFormat::RGBA8Unorm, false);
    EXPECT_EQ(webgpu::copy_pipeline(wgpu::TextureFormat::RGBA8Unorm, false).Get(), opaque.Get());
    EXPECT_NE(webgpu::copy_pipeline(wgpu::TextureFormat::RGBA8Unorm, true).Get(), opaque.Get());
    EXPECT_EQ(webgpu::g_CopyPipelines.size(), formats);
    webgpu::copy_pipeline(wgpu::TextureFormat::BGRA8Unorm, true);
    EXPECT_EQ(webgpu::g_CopyPipelines.size(), formats + 1);
}

TEST_F(EfbTargets, ResampleFiltersTheSourceIntoOnePixel)
{
    const Rgba red{255, 0, 0, 255};
    const Rgba blue{0, 0, 255, 255};
    // Takes the row by value and returns the longer copy, so calls nest: 16 red, then 16 blue,
    // makes 32 texels.
    const auto repeat = [](std::vector<Rgba> row, const Rgba& texel, int count) {
        row.insert(row.end(), count, texel);
        return row;
    };
    struct Case {
        const char* name;
        std::vector<Rgba> row;
        LumenSampler sampler;
        f32 correction;
        Rgba expected;
    };
    // Four texels with two at 255 in each colour channel average to 510 / 4 = 127.5, hence 128. In
    // the 32-texel row the area filter stops after 16 texels and so sees only red, while bilinear
    // samples at 16.0, halfway between red texel 15 and blue texel 16, and gives 127.5 for both.
    const Case kCases[] = {
        {"area: the mean of four", {red, {0, 255, 0, 255}, blue, {255, 255, 255, 255}}, LUMEN_SAMPLER_AREA, 0,
         {128, 128, 128, 255}},
        {"area: 16 texels across at most", repeat(repeat({}, red, 16), blue, 16), LUMEN_SAMPLER_AREA, 0, red},
        {"bilinear: the two middle texels", repeat(repeat({}, red, 16), blue, 16), LUMEN_SAMPLER_BILINEAR, 0,
         {128, 0, 128, 255}},
        {"colour correction darkens dark grey", {{64, 64, 64, 255}}, LUMEN_SAMPLER_BILINEAR, 1, {56, 56, 56, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u32 width = static_cast<u32>(c.row.size());
        const webgpu::TextureWithSampler source = webgpu::create_render_texture(width, 1, false);
        wgpu::TexelCopyTextureInfo destination{};
        destination.texture = source.texture;
        wgpu::TexelCopyBufferLayout layout{};
        // Four bytes per texel, with no padding: WriteTexture does not ask for the 256-byte row
        // alignment that buffer-to-texture copies need.
        layout.bytesPerRow = width * 4;
        layout.rowsPerImage = 1;
        const wgpu::Extent3D extent{width, 1, 1};
        webgpu::g_queue.WriteTexture(&destination, c.row.data(), c.row.size() * 4, &layout, &extent);

        // Must come before resample_uniform(), which copies the current mode into the uniform.
        webgpu::set_resampler(c.sampler);
        webgpu::ResampleUniform uniform = webgpu::resample_uniform(1, 1);
        uniform.color_correction = c.correction;
        wgpu::BufferDescriptor bufferDesc{};
        bufferDesc.size = sizeof(uniform);
        bufferDesc.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
        const wgpu::Buffer uniforms = webgpu::g_device.CreateBuffer(&bufferDesc);
        webgpu::g_queue.WriteBuffer(uniforms, 0, &uniform, sizeof(uniform));

        const webgpu::TextureWithSampler target = webgpu::create_render_texture(1, 1, false);
        const wgpu::CommandEncoder encoder = webgpu::g_device.CreateCommandEncoder();
        webgpu::resample(encoder, source, target, uniforms, 0);
        const wgpu::CommandBuffer commands = encoder.Finish();
        webgpu::g_queue.Submit(1, &commands);

        const std::vector<u8> pixel = readPixels(gpu(), target.texture);
        ASSERT_EQ(pixel.size(), 4u);
        // A mean of 127.5 may be stored as 127 or 128, so each channel may be off by one.
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(std::abs(int(pixel[i]) - int(c.expected[i])), 1) << "channel " << i;
    }
    // The mode is global and outlives the renderer of this test, so it goes back to bilinear.
    webgpu::set_resampler(LUMEN_SAMPLER_BILINEAR);
}

}  // namespace
