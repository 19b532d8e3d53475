// Present targets: the surfaces pictures are shown on (the layer's SDL
// window or a native window of the embedding program). The registry chooses
// each target's format, alpha mode and present mode and tracks its size and
// vsync; one target is the XFB target, where the console's picture goes. On
// the render worker a target is configured when needed and shows one picture
// per request: the XFB picture letterboxed, an optional overlay, and ImGui.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumen/gpu/targets.h"
#include "lumen/lumen.h"
#include "lumen/types.h"

namespace lumen::imgui {
// The ImGui layer's frozen copy of one frame's draw lists.
struct FrameDrawData;
using DrawData = std::shared_ptr<const FrameDrawData>;
}  // namespace lumen::imgui

namespace lumen::gfx {

struct PresentTargetDesc {
    const char* name = nullptr;  // null: "Present target"
    wgpu::Surface surface;       // the target owns it once created
    u32 width = 0;               // pixels
    u32 height = 0;
    f32 scale = 1;  // pixels per point
    u64 usage = static_cast<u64>(wgpu::TextureUsage::RenderAttachment);
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;  // preferred
    wgpu::CompositeAlphaMode alphaMode = wgpu::CompositeAlphaMode::Auto;
    bool vsync = true;
};

enum PresentStatus : u8 {
    kPresentBound = 0,
    kPresentPresented = 1,
    kPresentSkipped = 2,
    kPresentLost = 3,
    kPresentError = 4,
};

// 0 on failure (the desc keeps its surface).
u64 create_present_target(PresentTargetDesc&& desc);
void destroy_present_target(u64 id);
// kPresentLost for an id that is not registered.
u8 present_target_status(u64 id);
void resize_present_target(u64 id, u32 pixelWidth, u32 pixelHeight, f32 scale);
bool set_xfb_target(u64 id);
u64 xfb_target();

namespace present {

struct TargetState {
    std::mutex surfaceMutex;  // surface, configuration, present
    std::mutex stateMutex;    // size, vsync, revision, flags
    wgpu::Surface surface;
    std::atomic<u64> surfaceHandle{0};  // identity of the surface; refuses registering it twice
    std::string name;
    std::vector<wgpu::TextureFormat> formats;
    std::vector<wgpu::PresentMode> presentModes;
    LumenWindowSize size{};
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    wgpu::CompositeAlphaMode alphaMode = wgpu::CompositeAlphaMode::Auto;
    u64 usage = static_cast<u64>(wgpu::TextureUsage::RenderAttachment);
    wgpu::SurfaceConfiguration configuration{};
    u64 pendingWork = 0;  // future id of the last present's queue work; 0 none
    std::atomic<u64> generation{1};
    std::atomic<bool> destroyed{false};  // written under the registry's lock
    u64 revision = 1;
    u64 configuredRevision = 0;  // 0: not configured
    bool needsConfigure = true;
    bool vsync = true;
    bool isSdl = false;
    std::atomic<u8> status{kPresentBound};
};

// What a frame records against.
struct TargetSnapshot {
    std::shared_ptr<TargetState> target;
    u64 id = 0;
    u64 generation = 0;
    u64 revision = 0;
    LumenWindowSize size{};
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    wgpu::PresentMode presentMode = wgpu::PresentMode::Fifo;
    wgpu::CompositeAlphaMode alphaMode = wgpu::CompositeAlphaMode::Auto;
    u64 usage = static_cast<u64>(wgpu::TextureUsage::RenderAttachment);
    bool isSdl = false;
};

struct Request {
    TargetSnapshot target;
    webgpu::TextureWithSampler source;
    webgpu::Viewport viewport;  // where the picture goes, in surface pixels
    std::optional<wgpu::BindGroup> bindGroup;
    bool overlay = false;
    bool imgui = false;
    imgui::DrawData imguiDrawData;
};

// Records draw data into a pass; installed by the ImGui layer.
using ImGuiRenderer = void (*)(const wgpu::RenderPassEncoder& pass, const imgui::DrawData& drawData);
void set_imgui_renderer(ImGuiRenderer renderer);

bool is_sdl_xfb();
// efbFormat: report the EFB format instead of the target's own.
TargetSnapshot snapshot(u64 id, bool efbFormat);
// Render worker only.
void submit(const Request& request);
void shutdown();
void release_sdl_surfaces(const char* reason);
void set_vsync(bool vsync);
void resize_sdl_target(u64 id, u32 width, u32 height, u32 pixelWidth, u32 pixelHeight, f32 scale);
bool bind_xfb_surface(wgpu::Surface&& surface, const LumenSurfaceDesc& desc);
bool replace_xfb_surface(const LumenSurfaceDesc& desc);
// Re-binds a lost SDL XFB target; true when nothing needed doing.
bool ensure_sdl_target();

}  // namespace present

}  // namespace lumen::gfx
