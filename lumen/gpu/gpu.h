// The renderer's WebGPU device: instance, adapter, device and queue, and the
// process-wide facts every other part of the renderer reads (backend, optional
// features, EFB colour format, sample count, vsync). Written only while the
// device comes up (and vsync by its setter); read everywhere without locks.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <atomic>
#include <span>
#include <string_view>

#include "lumen/lumen.h"
#include "lumen/types.h"

namespace lumen::webgpu {

struct GraphicsConfig {
    wgpu::TextureFormat depthFormat = wgpu::TextureFormat::Undefined;
    u32 sampleCount = 0;
    u16 textureAnisotropy = 0;
    bool normalBufferEnabled = false;
};

extern wgpu::Instance g_instance;
extern wgpu::Adapter g_adapter;
extern wgpu::AdapterInfo g_adapterInfo;
extern wgpu::Device g_device;
extern wgpu::Queue g_queue;
extern wgpu::BackendType g_backendType;
extern wgpu::TextureFormat g_efbFormat;
extern GraphicsConfig g_graphicsConfig;
extern bool g_hasCoreFeatures;
extern bool g_bcTexturesSupported;
extern bool g_astcTexturesSupported;
extern bool g_dualSourceBlendingSupported;
extern bool g_textureComponentSwizzleSupported;
extern bool g_vsyncEnabled;
// Set once the renderer is ready; from then on device errors end the program.
extern std::atomic<bool> g_initialized;

// Brings the device up on one backend; false (with the reason logged) when
// the renderer cannot draw with it. The instance survives a failed attempt.
bool initialize(LumenBackend backend, bool allowCpuAdapter);
void shutdown();

bool vsync_enabled();

// A WGSL module on the device.
wgpu::ShaderModule create_shader_module(std::string_view label, std::string_view code);

wgpu::PresentMode select_present_mode(std::span<const wgpu::PresentMode> modes, bool vsync);
wgpu::PresentMode select_present_mode(const wgpu::SurfaceCapabilities& caps, bool vsync);
wgpu::PresentMode select_present_mode(const wgpu::SurfaceCapabilities& caps);

// Names of the WebGPU values that messages print.
std::string_view backend_name(wgpu::BackendType type);
std::string_view adapter_type_name(wgpu::AdapterType type);
std::string_view feature_name(wgpu::FeatureName feature);
std::string_view wait_status_name(wgpu::WaitStatus status);
std::string_view map_status_name(wgpu::MapAsyncStatus status);

namespace detail {

// The limits the device is requested with; `compat` is chained to `limits`
// by the caller.
struct RequiredLimits {
    wgpu::Limits limits;
    wgpu::CompatibilityModeLimits compat;
};
RequiredLimits required_limits(const wgpu::Limits& adapter);

wgpu::BackendType requested_backend(LumenBackend backend);

}  // namespace detail

}  // namespace lumen::webgpu

extern "C" void lumen_enable_vsync(bool enabled);
