/*
 * Brings the global WebGPU device and the frame core up and down, writing the configuration before
 * the device starts and checking the adapter really chosen before the frame core is built on it.
 */
#include "tests/lumen/gpu/renderer.h"

#include "lumen/config.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/gpu.h"
#include "tests/support/gpu.h"

namespace lumen::test {

std::string bring_up_renderer(const LumenSurfaceDesc& surface)
{
    // The test instance shows the Vulkan loader only the CPU driver.
    makeTestInstance();
    g_config.allow_cpu_adapter = true;
    g_config.msaa_samples = 1;
    g_config.max_anisotropy = 16;
    g_config.vsync = false;
    g_config.surface = surface;
    gfx::efb::initialize(surface);
    if (!webgpu::initialize(LUMEN_BACKEND_VULKAN, true))
        return "the renderer did not come up on Vulkan";
    if (webgpu::g_backendType != wgpu::BackendType::Vulkan ||
        webgpu::g_adapterInfo.adapterType != wgpu::AdapterType::CPU) {
        // The frame core is not up yet, so only the device is taken down, and a caller that gets a
        // reason back has nothing to shut down.
        webgpu::shutdown();
        return "the device is not on the CPU Vulkan adapter";
    }
    gfx::initialize();
    return {};
}

void shut_down_renderer()
{
    gfx::shutdown();
    webgpu::shutdown();
}

gfx::SubmitFunction submit_frame()
{
    // The callbacks run right after Submit, which does not wait for the GPU to finish the work.
    return [](wgpu::CommandEncoder& encoder, std::vector<std::function<void()>> callbacks) {
        const wgpu::CommandBuffer commands = encoder.Finish();
        gfx::queue().Submit(1, &commands);
        for (const std::function<void()>& callback : callbacks)
            callback();
    };
}

}  // namespace lumen::test
