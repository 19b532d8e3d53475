// Dear ImGui drawn through its WebGPU back end on the CPU device: the font
// atlas is built with FreeType and uploaded by the back end, and a texture
// view of our own serves as an ImGui texture id.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_wgpu.h>

#include <array>
#include <cstring>

#include "tests/support/gpu.h"

namespace {

using Rgba = std::array<uint8_t, 4>;
constexpr uint32_t kSize = 64;

// The usage is left to the caller because the two textures have opposite roles: the green one is
// written and then sampled, the target is drawn into and then copied out.
wgpu::Texture makeTexture(const CpuGpu& gpu, uint32_t size, wgpu::TextureUsage usage)
{
    wgpu::TextureDescriptor desc;
    desc.size = {size, size, 1};
    desc.format = wgpu::TextureFormat::RGBA8Unorm;
    desc.usage = usage;
    return gpu.device.CreateTexture(&desc);
}

// Uses kSize as the row length, so it fits pixels of the 64x64 target but not those of the 4x4
// texture.
Rgba at(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
{
    Rgba p;
    std::memcpy(p.data(), &pixels[(size_t(y) * kSize + x) * 4], 4);
    return p;
}

TEST(Imgui, DrawsAFrameThroughTheWebGpuBackend)
{
    const CpuGpu gpu = makeCpuGpu();
    ASSERT_TRUE(gpu) << gpu.error;

    // A 4x4 green texture of our own, shown through its view.
    const wgpu::Texture green = makeTexture(gpu, 4, wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst);
    // Left uninitialised, as the loop below fills all 64 bytes: 16 texels of four bytes.
    std::array<uint8_t, 4 * 4 * 4> texels;
    for (size_t i = 0; i < texels.size(); i += 4)
        std::memcpy(&texels[i], Rgba{0, 255, 0, 255}.data(), 4);
    wgpu::TexelCopyTextureInfo destination;
    destination.texture = green;
    wgpu::TexelCopyBufferLayout layout;
    // Four texels of four bytes, without padding. WriteTexture does not ask for the 256-byte row
    // alignment that copies from a buffer need.
    layout.bytesPerRow = 16;
    layout.rowsPerImage = 4;
    const wgpu::Extent3D extent{4, 4, 1};
    gpu.queue.WriteTexture(&destination, texels.data(), texels.size(), &layout, &extent);
    const wgpu::TextureView greenView = green.CreateView();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With null names ImGui neither loads nor saves settings and log files, so window state from
    // an earlier run cannot change this frame.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplWGPU_InitInfo init;
    init.Device = gpu.device.Get();
    init.NumFramesInFlight = 3;
    // Has to match the format makeTexture gives the target, as the back end builds its pipeline
    // for it.
    init.RenderTargetFormat = WGPUTextureFormat_RGBA8Unorm;
    ASSERT_TRUE(ImGui_ImplWGPU_Init(&init));
    EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_RendererHasTextures);

    // No platform back end is running to supply the display size and the time step, so both are
    // set by hand before the frame starts.
    io.DisplaySize = ImVec2(kSize, kSize);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui_ImplWGPU_NewFrame();
    ImGui::NewFrame();
    // Starting the window at y = 40 keeps it clear of the overlay shapes, which end at y = 20, and
    // of the background sample at y = 30.
    ImGui::SetNextWindowPos(ImVec2(0, 40));
    ImGui::Begin("deps", nullptr, ImGuiWindowFlags_NoDecoration);
    // Drawing text makes the frame use glyphs, which gives the font atlas something to rasterise.
    ImGui::TextUnformatted("Ag");
    ImGui::End();
    ImDrawList* overlay = ImGui::GetForegroundDrawList();
    overlay->AddRectFilled(ImVec2(4, 4), ImVec2(20, 20), IM_COL32(255, 0, 0, 255));
    // The id is the raw handle and holds no reference, so greenView has to live until the draw
    // data has been rendered.
    overlay->AddImage(ImTextureID(greenView.Get()), ImVec2(28, 4), ImVec2(44, 20));
    // Closes the frame and prepares what GetDrawData returns further down.
    ImGui::Render();

    const wgpu::Texture target =
        makeTexture(gpu, kSize, wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc);
    wgpu::RenderPassColorAttachment attachment;
    attachment.view = target.CreateView();
    attachment.loadOp = wgpu::LoadOp::Clear;
    attachment.storeOp = wgpu::StoreOp::Store;
    attachment.clearValue = {0, 0, 0, 1};
    wgpu::RenderPassDescriptor passDesc;
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    ImGui_ImplWGPU_RenderDrawData(ImGui::GetDrawData(), pass.Get());
    pass.End();
    const wgpu::CommandBuffer commands = encoder.Finish();
    gpu.queue.Submit(1, &commands);
    const std::vector<uint8_t> pixels = readPixels(gpu, target);
    ASSERT_EQ(pixels.size(), size_t(kSize) * kSize * 4);

    // (12, 12) is the middle of the red rectangle from 4 to 20, and (36, 12) the middle of the
    // image from 28 to 44. (60, 30) lies outside both and shows the clear colour.
    EXPECT_EQ(at(pixels, 12, 12), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(pixels, 36, 12), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(pixels, 60, 30), (Rgba{0, 0, 0, 255}));
    // The atlas was rasterised by FreeType and uploaded while drawing.
    EXPECT_STREQ(io.Fonts->FontLoaderName, "FreeType");
    ASSERT_NE(io.Fonts->TexData, nullptr);
    EXPECT_EQ(io.Fonts->TexData->Status, ImTextureStatus_OK);
    EXPECT_NE(io.Fonts->TexData->GetTexID(), ImTextureID_Invalid);

    // The back end keeps its state in the ImGui context, so it is shut down while the context
    // still exists.
    ImGui_ImplWGPU_Shutdown();
    ImGui::DestroyContext();
}

}  // namespace
