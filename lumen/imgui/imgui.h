// Dear ImGui for the whole program: the context, the SDL3 platform back end
// and a renderer back end (SDL's 2D renderer with the null graphics backend,
// WebGPU otherwise), the frame with the window's sizes, and the frozen copy
// of a finished frame that the render worker draws while the main thread
// builds the next one. Main thread only, except render.
#pragma once

#include <imgui.h>
#include <webgpu/webgpu_cpp.h>

#include <memory>
#include <vector>

#include "lumen/gpu/present_target.h"
#include "lumen/lumen.h"
#include "lumen/types.h"

union SDL_Event;

namespace lumen::imgui {

// One frame's draw lists, cloned, with every texture reference resolved to
// its id; the texture views they use are held until the copy dies.
struct FrameDrawData {
    ImDrawData draw_data;
    std::vector<ImDrawList*> lists;  // owned
    std::vector<wgpu::TextureView> views;

    FrameDrawData() = default;
    FrameDrawData(const FrameDrawData&) = delete;
    FrameDrawData& operator=(const FrameDrawData&) = delete;
    ~FrameDrawData();
};

void create_context();
bool is_initialized();
void initialize();
void shutdown();

// True while the program hides or captures the cursor: ImGui leaves it alone.
void set_cursor_managed(bool managed);
void process_event(const SDL_Event& event);
void new_frame(const LumenWindowSize& size);
// Ends the frame and copies what it drew.
DrawData freeze();
// Render worker only.
void render(const wgpu::RenderPassEncoder& pass, const DrawData& drawData);
// An RGBA image (4 bytes a pixel, rows packed) as an ImGui texture id, alive
// until shutdown.
ImTextureID add_texture(u32 width, u32 height, const u8* pixels);

}  // namespace lumen::imgui

extern "C" uint64_t lumen_imgui_add_texture(uint32_t width, uint32_t height, const uint8_t* pixels);
