// Dawn on the CPU Vulkan driver: the adapter, the numbering the renderer
// relies on, a triangle drawn into a texture and a shader fed by immediates.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/gpu.h"

// The renderer stores and logs these as numbers.
static_assert(uint32_t(wgpu::TextureFormat::RGBA8Unorm) == 22);
// These are compile-time checks: if a Dawn update renumbers one of these enumerators, the build
// stops here and no test has to run to notice it.
static_assert(uint32_t(wgpu::TextureFormat::BGRA8Unorm) == 27);
static_assert(uint32_t(wgpu::TextureFormat::RGB10A2Unorm) == 30);
static_assert(uint32_t(wgpu::TextureFormat::Depth32Float) == 48);
static_assert(uint32_t(wgpu::BackendType::Null) == 1);
static_assert(uint32_t(wgpu::BackendType::Vulkan) == 6);
static_assert(uint32_t(wgpu::BackendType::OpenGLES) == 8);
static_assert(uint32_t(wgpu::PresentMode::Fifo) == 1);
static_assert(uint32_t(wgpu::PresentMode::FifoRelaxed) == 2);
static_assert(uint32_t(wgpu::PresentMode::Immediate) == 3);
static_assert(uint32_t(wgpu::PresentMode::Mailbox) == 4);

namespace {

using Rgba = std::array<uint8_t, 4>;
// Side of the square target in pixels. at() also uses it as the row length, so pixels passed to
// at() must come from a target of this size with no padding between rows.
constexpr uint32_t kSize = 32;

// One triangle over the lower-left half of the target (below the diagonal
// from top-left to bottom-right), coloured by 16 bytes of immediates.
constexpr char kShader[] = R"(
var<immediate> colour: vec4f;

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    var corners = array(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0));
    return vec4f(corners[i], 0.0, 1.0);
}

@fragment fn fs() -> @location(0) vec4f {
    return colour;
}
)";

// gtest builds a new fixture object for each test, so each test gets a device of its own through
// the gpu member, which is created before SetUp runs.
class DawnTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use gpu.device
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(gpu) << gpu.error; }

    // RenderAttachment lets the pass draw into the texture, and CopySrc lets its contents be
    // copied out afterwards. Dropping either one makes the matching step a validation error.
    wgpu::Texture target() const
    {
        wgpu::TextureDescriptor desc;
        desc.size = {kSize, kSize, 1};
        desc.format = wgpu::TextureFormat::RGBA8Unorm;
        desc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc;
        return gpu.device.CreateTexture(&desc);
    }

    // Clears the target to opaque black and draws the triangle in `colour`.
    std::vector<uint8_t> drawTriangle(const std::array<float, 4>& colour) const
    {
        wgpu::ShaderSourceWGSL wgsl;
        wgsl.code = kShader;
        wgpu::ShaderModuleDescriptor moduleDesc;
        // The descriptor only points at wgsl, so wgsl has to stay alive until CreateShaderModule
        // has returned.
        moduleDesc.nextInChain = &wgsl;
        const wgpu::ShaderModule module = gpu.device.CreateShaderModule(&moduleDesc);

        wgpu::PipelineLayoutDescriptor layoutDesc{};
        // Four floats make 16 bytes, the size of the vec4f the shader declares as its immediate.
        // The three sizes have to move together: this one, the shader variable and the
        // SetImmediates call.
        layoutDesc.immediateSize = sizeof colour;
        wgpu::ColorTargetState colourTarget;
        // Must equal the format chosen in target(), since a pipeline can only be used in a pass
        // whose attachments have the formats it was built for.
        colourTarget.format = wgpu::TextureFormat::RGBA8Unorm;
        wgpu::FragmentState fragment;
        fragment.module = module;
        fragment.targetCount = 1;
        fragment.targets = &colourTarget;
        wgpu::RenderPipelineDescriptor pipelineDesc;
        pipelineDesc.layout = gpu.device.CreatePipelineLayout(&layoutDesc);
        // No entry point is named for either stage. That works because the module holds exactly
        // one vertex and one fragment function.
        pipelineDesc.vertex.module = module;
        pipelineDesc.fragment = &fragment;
        const wgpu::RenderPipeline pipeline = gpu.device.CreateRenderPipeline(&pipelineDesc);

        const wgpu::Texture texture = target();
        wgpu::RenderPassColorAttachment attachment;
        attachment.view = texture.CreateView();
        attachment.loadOp = wgpu::LoadOp::Clear;
        attachment.storeOp = wgpu::StoreOp::Store;
        attachment.clearValue = {0, 0, 0, 1};
        wgpu::RenderPassDescriptor passDesc;
        passDesc.colorAttachmentCount = 1;
        passDesc.colorAttachments = &attachment;
        const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
        const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
        pass.SetPipeline(pipeline);
        // Immediates are state of the pass, so they are set before the draw that reads them.
        pass.SetImmediates(0, colour.data(), sizeof colour);
        // There is no vertex buffer: vertex indices 0 to 2 pick the corners from the array in the
        // shader.
        pass.Draw(3);
        pass.End();
        const wgpu::CommandBuffer commands = encoder.Finish();
        gpu.queue.Submit(1, &commands);
        return readPixels(gpu, texture);
    }

    // Rows run from the top down, four bytes to a pixel: (2, 29) starts at byte (29 * 32 + 2) * 4
    // = 3720. There is no bounds check, so callers first make sure that the pixels were read back.
    static Rgba at(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        Rgba p;
        std::memcpy(p.data(), &pixels[(size_t(y) * kSize + x) * 4], 4);
        return p;
    }

    CpuGpu gpu = makeCpuGpu();
};

TEST_F(DawnTest, TheAdapterIsTheCpuVulkanDriverWithImmediates)
{
    wgpu::AdapterInfo info;
    gpu.adapter.GetInfo(&info);
    EXPECT_EQ(info.backendType, wgpu::BackendType::Vulkan);
    EXPECT_EQ(info.adapterType, wgpu::AdapterType::CPU);
    wgpu::Limits limits;
    ASSERT_EQ(gpu.device.GetLimits(&limits), wgpu::Status::Success);
    EXPECT_EQ(limits.maxImmediateSize, 64u);
    EXPECT_TRUE(gpu.instance.HasWGSLLanguageFeature(wgpu::WGSLLanguageFeatureName::ImmediateAddressSpace));
}

TEST_F(DawnTest, DrawsATriangleInTheColourOfItsImmediates)
{
    const std::vector<uint8_t> red = drawTriangle({1.0f, 0.0f, 0.0f, 1.0f});
    // 32 * 32 * 4 = 4096 bytes. A shorter result has to end the test here, because at() would
    // index past it.
    ASSERT_EQ(red.size(), size_t(kSize) * kSize * 4);
    struct Case {
        uint32_t x, y;
        Rgba expected;
    };
    // With y counted downwards a pixel lies inside when x < y, as (8, 16) does, and outside when x
    // > y. No sample sits on the diagonal, so the result does not hang on how edge pixels are
    // covered.
    const Case cases[] = {
        {2, kSize - 3, {255, 0, 0, 255}},  // inside, by the bottom-left corner
        {kSize / 4, kSize / 2, {255, 0, 0, 255}},
        {kSize - 3, 2, {0, 0, 0, 255}},  // outside, by the top-right corner
        {kSize - 3, kSize / 2, {0, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(red, c.x, c.y), c.expected) << "at " << c.x << "," << c.y;

    // Other immediates, other colour: unorm conversion rounds to nearest.
    const std::vector<uint8_t> mixed = drawTriangle({0.25f, 0.5f, 0.75f, 1.0f});
    ASSERT_FALSE(mixed.empty());
    // 0.25 * 255 = 63.75 gives 64, 0.5 * 255 = 127.5 gives 128 and 0.75 * 255 = 191.25 gives 191.
    // Truncation would give 63 and 127 for the first two.
    EXPECT_EQ(at(mixed, 2, kSize - 3), (Rgba{64, 128, 191, 255}));
}

}  // namespace
