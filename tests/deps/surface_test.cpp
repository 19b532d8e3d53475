// A WebGPU surface on an SDL3 window: what the CPU driver presents is what
// the X server shows in the window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

TEST(Surface, PresentsToAnSdlWindow)
{
    const VirtualDisplay& display = VirtualDisplay::get();
    ASSERT_TRUE(display.ok()) << display.error();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("surface", kWidth, kHeight, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_ShowWindow(window));
    ASSERT_TRUE(SDL_SyncWindow(window));

    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    void* x11 = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    const auto xid = static_cast<unsigned long>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    ASSERT_TRUE(x11 && xid);

    wgpu::SurfaceSourceXlibWindow source;
    source.display = x11;
    source.window = xid;
    wgpu::SurfaceDescriptor surfaceDesc;
    surfaceDesc.nextInChain = &source;
    // Dawn needs the device to outlive a configured surface: declared first,
    // it is released last.
    CpuGpu gpu;
    const wgpu::Instance instance = makeTestInstance();
    wgpu::Surface surface = instance.CreateSurface(&surfaceDesc);
    ASSERT_NE(surface, nullptr);
    gpu = makeCpuGpu(instance, surface);
    ASSERT_TRUE(gpu) << gpu.error;

    wgpu::SurfaceCapabilities caps;
    ASSERT_EQ(surface.GetCapabilities(gpu.adapter, &caps), wgpu::Status::Success);
    const auto formats = std::span(caps.formats, caps.formatCount);
    const auto format = std::find_if(formats.begin(), formats.end(), [](wgpu::TextureFormat f) {
        return f == wgpu::TextureFormat::BGRA8Unorm || f == wgpu::TextureFormat::RGBA8Unorm;
    });
    ASSERT_NE(format, formats.end()) << "the surface offers neither BGRA8Unorm nor RGBA8Unorm";
    const auto modes = std::span(caps.presentModes, caps.presentModeCount);
    EXPECT_NE(std::find(modes.begin(), modes.end(), wgpu::PresentMode::Fifo), modes.end());

    wgpu::SurfaceConfiguration config;
    config.device = gpu.device;
    config.format = *format;
    config.usage = wgpu::TextureUsage::RenderAttachment;
    config.width = kWidth;
    config.height = kHeight;
    config.presentMode = wgpu::PresentMode::Fifo;
    surface.Configure(&config);

    // Orange, then the X server must show orange. Presenting is asynchronous
    // with respect to the X server, so a few frames may pass before it does.
    unsigned long shown = 0;
    for (int frame = 0; frame < 30 && shown != 0xFF8000; ++frame) {
        wgpu::SurfaceTexture current;
        surface.GetCurrentTexture(&current);
        ASSERT_TRUE(current.status == wgpu::SurfaceGetCurrentTextureStatus::SuccessOptimal ||
                    current.status == wgpu::SurfaceGetCurrentTextureStatus::SuccessSuboptimal);
        wgpu::RenderPassColorAttachment attachment;
        attachment.view = current.texture.CreateView();
        attachment.loadOp = wgpu::LoadOp::Clear;
        attachment.storeOp = wgpu::StoreOp::Store;
        attachment.clearValue = {1.0, 128.0 / 255.0, 0.0, 1.0};
        wgpu::RenderPassDescriptor passDesc;
        passDesc.colorAttachmentCount = 1;
        passDesc.colorAttachments = &attachment;
        const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
        encoder.BeginRenderPass(&passDesc).End();
        const wgpu::CommandBuffer commands = encoder.Finish();
        gpu.queue.Submit(1, &commands);
        ASSERT_EQ(surface.Present(), wgpu::Status::Success);
        shown = readWindowPixel(x11, xid, kWidth / 2, kHeight / 2);
        if (shown != 0xFF8000)
            SDL_Delay(10);
    }
    EXPECT_EQ(shown, 0xFF8000ul);
    EXPECT_EQ(readWindowPixel(x11, xid, 0, kHeight - 1), 0xFF8000ul);

    // The driver's presenting thread talks to the X server on SDL's
    // connection: the surface and the device go before the window and SDL.
    surface.Unconfigure();
    surface = nullptr;
    gpu = CpuGpu{};
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
