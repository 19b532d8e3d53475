// Bring-up on Dawn's Vulkan backend, where the only adapter is the CPU driver.
#include <gtest/gtest.h>

#include "lumen/config.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/targets.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/gpu.h"

namespace {

namespace webgpu = lumen::webgpu;

// Starts and stops the WebGPU device and checks the renderer's globals and log lines around each
// step. The first test has the CPU adapter refused, then allowed, then shuts down; the second has
// a surface turned away because of its size. This helper counts the captured messages that contain
// a text, which shows whether the second start repeated work of the first.
size_t lines_with(const lumen::test::LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const lumen::test::LogLine& line : log.lines())
        n += line.message.find(text) != std::string::npos;
    return n;
}

TEST(DeviceBringUp, TakesTheCpuAdapterOnlyWhenAllowed)
{
    lumen::test::LogCapture log(LUMEN_LOG_INFO);
    makeTestInstance();  // shows the Vulkan loader only the CPU driver
    const LumenSurfaceDesc headless{LUMEN_SURFACE_HEADLESS, 800, 600, 1.0f, nullptr, 0};
    lumen::g_config.surface = headless;
    lumen::g_config.msaa_samples = 1;
    lumen::g_config.max_anisotropy = 16;
    // The EFB learns its 800 x 600 size here, before there is a device; the frame buffer checks
    // below depend on it.
    lumen::gfx::efb::initialize(headless);

    // Same call as the later one except for the flag that allows CPU adapters.
    EXPECT_FALSE(webgpu::initialize(LUMEN_BACKEND_VULKAN, false));
    EXPECT_TRUE(log.contains("Ignoring CPU adapter: "));
    EXPECT_EQ(webgpu::g_adapter, nullptr);

    ASSERT_TRUE(webgpu::initialize(LUMEN_BACKEND_VULKAN, true));
    EXPECT_EQ(webgpu::g_backendType, wgpu::BackendType::Vulkan);
    EXPECT_EQ(webgpu::g_adapterInfo.adapterType, wgpu::AdapterType::CPU);
    EXPECT_TRUE(webgpu::g_initialized);
    // One line after two initialize() calls: the refused start leaves its instance for the next to
    // use.
    EXPECT_EQ(lines_with(log, "Creating WebGPU instance"), 1u);
    // Still one, from the first call; the allowed start must not log a refusal.
    EXPECT_EQ(lines_with(log, "Ignoring CPU adapter: "), 1u);
    // Recording, the render worker and pipeline compiles use the device at once.
    EXPECT_TRUE(webgpu::g_device.HasFeature(wgpu::FeatureName::ImplicitDeviceSynchronization));

    // No surface: no present target, the EFB format stays RGBA8 and the EFB
    // has the display size.
    EXPECT_EQ(lumen::gfx::xfb_target(), 0u);
    EXPECT_EQ(webgpu::g_efbFormat, wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(webgpu::g_graphicsConfig.depthFormat, wgpu::TextureFormat::Depth32Float);
    EXPECT_EQ(webgpu::g_frameBuffer.size.width, 800u);
    EXPECT_EQ(webgpu::g_frameBuffer.size.height, 600u);
    EXPECT_EQ(webgpu::g_depthBuffer.format, wgpu::TextureFormat::Depth32Float);
    EXPECT_NE(webgpu::g_ResamplePipeline, nullptr);
    EXPECT_EQ(webgpu::g_CopyPipelines.count(wgpu::TextureFormat::RGBA8Unorm), 1u);

    webgpu::shutdown();
    // Shutdown has to drop the handles as well as the flag, so nothing keeps the device or its
    // textures alive.
    EXPECT_FALSE(webgpu::g_initialized);
    EXPECT_EQ(webgpu::g_device, nullptr);
    EXPECT_EQ(webgpu::g_frameBuffer.texture, nullptr);
}

TEST(DeviceBringUp, AnExternalSurfaceNeedsASize)
{
    lumen::test::LogCapture log;
    // One zero is enough: the width is 0 while the height is a usable 480.
    lumen::g_config.surface = LumenSurfaceDesc{LUMEN_SURFACE_X11, 0, 480, 1.0f, nullptr, 0};
    EXPECT_FALSE(webgpu::initialize(LUMEN_BACKEND_VULKAN, true));
    EXPECT_TRUE(log.contains("External surfaces require nonzero drawable dimensions"));
    EXPECT_EQ(webgpu::g_instance, nullptr);
}

}  // namespace
