/*
 * Brings up the WebGPU device through Dawn, publishes it in globals for the rest of the renderer
 * and tears it down again. initialize goes from instance to surface, adapter, limits and features,
 * device and queue, then settles the framebuffer format and builds the first pipelines; a failing
 * step makes it return false. The adapter and device requests are asynchronous, but the code
 * blocks on them with a timeout. g_initialized is set last and cleared first, and it decides
 * whether a WebGPU error is a warning or fatal. The small name functions serve the log messages.
 */
#include "lumen/gpu/gpu.h"

#include <dawn/native/DawnNative.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lumen/config.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu_cache.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/surface.h"
#include "lumen/gpu/targets.h"
#include "lumen/log.h"
#include "lumen/window.h"

namespace lumen::webgpu {

// Kept when initialize fails, so a further attempt, perhaps with another backend, reuses it;
// adapter, device and queue are cleared at each attempt.
wgpu::Instance g_instance;
wgpu::Adapter g_adapter;
wgpu::AdapterInfo g_adapterInfo;
wgpu::Device g_device;
wgpu::Queue g_queue;
// The backend the adapter reports, which select_present_mode reads, and not the one that was asked
// for.
wgpu::BackendType g_backendType = wgpu::BackendType::Undefined;
// The surface's format when there is a surface, RGBA8Unorm when headless.
wgpu::TextureFormat g_efbFormat = wgpu::TextureFormat::RGBA8Unorm;
GraphicsConfig g_graphicsConfig;
bool g_hasCoreFeatures = false;
bool g_bcTexturesSupported = false;
bool g_astcTexturesSupported = false;
bool g_dualSourceBlendingSupported = false;
bool g_textureComponentSwizzleSupported = false;
bool g_vsyncEnabled = true;
// Atomic because the error and device-lost callbacks read it and may run on other threads.
std::atomic<bool> g_initialized{false};

namespace {

constexpr Module Log{"lumen::gpu"};
// Five seconds, for the adapter request and again for the device request.
constexpr u64 kRequestTimeoutNs = 5'000'000'000;

// Dawn finds toggles by name, so the compiler catches no misspelling here. With skip_validation
// on, callers must pass valid descriptors themselves, as Dawn does not check them as usual.
constexpr const char* kDeviceToggles[] = {
    "skip_validation",
    "disable_robustness",
    "use_user_defined_labels_in_backend",
    "disable_symbol_renaming",
    "enable_immediate_error_handling",
    "gl_allow_context_on_multi_threads",
};
// Passed as disabled toggles, which turns them off even where Dawn would enable them by default.
constexpr const char* kDisabledDeviceToggles[] = {
    "timestamp_quantization",
    "use_spirv_reconvergence_mode",
};

// Copies the view, since the strings given to WebGPU callbacks need not outlive the call. Null
// data gives an empty string, and a length of WGPU_STRLEN means the text is null-terminated and
// has to be measured.
std::string text(wgpu::StringView view)
{
    if (!view.data)
        return {};
    return std::string(view.data, view.length == WGPU_STRLEN ? std::strlen(view.data) : view.length);
}

std::string text_or_unknown(wgpu::StringView view)
{
    std::string value = text(view);
    return value.empty() ? "Unknown" : value;
}

// The switch has no default, so a compiler can warn when the enum gains a value; the return after
// it covers numbers outside the enum.
std::string_view feature_level_name(wgpu::FeatureLevel level)
{
    switch (level) {
    case wgpu::FeatureLevel::Undefined: return "Undefined";
    case wgpu::FeatureLevel::Compatibility: return "Compatibility";
    case wgpu::FeatureLevel::Core: return "Core";
    }
    return "Unknown";
}

std::string_view power_preference_name(wgpu::PowerPreference preference)
{
    switch (preference) {
    case wgpu::PowerPreference::Undefined: return "Undefined";
    case wgpu::PowerPreference::LowPower: return "LowPower";
    case wgpu::PowerPreference::HighPerformance: return "HighPerformance";
    }
    return "Unknown";
}

std::string_view request_status_name(wgpu::RequestAdapterStatus status)
{
    switch (status) {
    case wgpu::RequestAdapterStatus::Success: return "Success";
    case wgpu::RequestAdapterStatus::CallbackCancelled: return "CallbackCancelled";
    case wgpu::RequestAdapterStatus::Unavailable: return "Unavailable";
    case wgpu::RequestAdapterStatus::Error: return "Error";
    }
    return "Unknown";
}

void wgpu_log(wgpu::LoggingType type, wgpu::StringView message)
{
    const u32 value = static_cast<u32>(type);
    // WebGPU's logging types start at 1 and the log levels at one less: type 3 becomes level 2.
    // Values outside 1 to 4 are reported at the fatal level.
    const auto level = value >= 1 && value <= 4 ? static_cast<LumenLogLevel>(value - 1) : LUMEN_LOG_FATAL;
    Log.report(level, "WebGPU message: {}", text(message));
}

// During start-up an error is just a warning, because initialize reports failure through its
// return value and the caller may try again. Once running, an error is fatal.
void on_uncaptured_error(const wgpu::Device&, wgpu::ErrorType type, wgpu::StringView message)
{
    if (g_initialized)
        Log.fatal("WebGPU error {}: {}", static_cast<u32>(type), text(message));
    Log.warn("WebGPU error {}: {}", static_cast<u32>(type), text(message));
}

void on_device_lost(const wgpu::Device&, wgpu::DeviceLostReason, wgpu::StringView message)
{
    // Releasing a device can itself be reported as a loss, which is why shutdown clears
    // g_initialized before it drops anything.
    if (g_initialized)
        Log.fatal("Device lost: {}", text(message));
    Log.warn("Device lost: {}", text(message));
}

// Dawn calls this with a null value and size 0 to learn the entry's size, then again with a buffer
// of that size. Both calls pass straight through, so load_from_cache has to answer both.
size_t load_from_dawn(const void* key, size_t keySize, void* value, size_t valueSize, void*)
{
    return load_from_cache(key, keySize, value, valueSize);
}

void store_from_dawn(const void* key, size_t keySize, const void* value, size_t valueSize, void*)
{
    store_to_cache(key, keySize, value, valueSize);
}

bool create_instance()
{
    Log.info("Creating WebGPU instance");
    // WaitAny accepts a nonzero timeout only with TimedWaitAny, and both request functions below
    // wait with one.
    static const wgpu::InstanceFeatureName kFeatures[] = {wgpu::InstanceFeatureName::TimedWaitAny};
    // Lets Dawn expose features it still treats as experimental.
    static const char* const kToggles[] = {"allow_unsafe_apis"};
    wgpu::DawnTogglesDescriptor toggles;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = kToggles;
    dawn::native::DawnInstanceDescriptor dawnDesc;
    dawnDesc.backendValidationLevel = dawn::native::BackendValidationLevel::Disabled;
    dawnDesc.SetLoggingCallback(wgpu_log);
    // The chain runs from desc to dawnDesc to toggles. These are locals, which is enough because
    // the descriptors are read during CreateInstance.
    dawnDesc.nextInChain = &toggles;
    wgpu::InstanceDescriptor desc{};
    desc.nextInChain = &dawnDesc;
    desc.requiredFeatureCount = 1;
    desc.requiredFeatures = kFeatures;
    g_instance = wgpu::CreateInstance(&desc);
    if (!g_instance) {
        Log.error("Failed to create WebGPU instance");
        return false;
    }
    return true;
}

// Requests the adapter; logs and returns false when there is none.
bool request_adapter(wgpu::BackendType backend, const wgpu::Surface& surface)
{
    wgpu::RequestAdapterOptions options{};
    // Compatibility is the lower feature level, so more adapters qualify. One that can do more
    // offers CoreFeaturesAndLimits, which select_features then asks for.
    options.featureLevel = wgpu::FeatureLevel::Compatibility;
    options.powerPreference = wgpu::PowerPreference::HighPerformance;
    options.forceFallbackAdapter = false;
    options.backendType = backend;
    // Null when headless, in which case no surface restricts the choice of adapter.
    options.compatibleSurface = surface;
    Log.info("Requesting adapter\n  Feature level: {}\n  Power preference: {}\n  Backend: {}\n  Compatible surface: {}",
             feature_level_name(options.featureLevel), power_preference_name(options.powerPreference),
             backend_name(backend), surface != nullptr);

    // Separates a request that failed from one whose callback did not run, so the messages below
    // print a status only when there is one.
    bool ran = false;
    wgpu::RequestAdapterStatus status = wgpu::RequestAdapterStatus::Error;
    std::string message;
    const wgpu::Future request = g_instance.RequestAdapter(
        &options, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::RequestAdapterStatus result, wgpu::Adapter adapter, wgpu::StringView why) {
            ran = true;
            status = result;
            message = text(why);
            if (result == wgpu::RequestAdapterStatus::Success) {
                g_adapter = std::move(adapter);
                return;
            }
            Log.warn("Adapter request failed: {}: {}", request_status_name(result), message);
            g_adapter = nullptr;
        });
    const wgpu::WaitStatus wait = g_instance.WaitAny(request, kRequestTimeoutNs);
    if (wait != wgpu::WaitStatus::Success) {
        if (ran)
            Log.error("Failed to create adapter: wait status {}, request status {}, message: {}",
                      wait_status_name(wait), request_status_name(status), message);
        else
            Log.error("Failed to create adapter: wait status {}, request callback did not complete",
                      wait_status_name(wait));
        return false;
    }
    // A successful wait says that the request finished, not that it found an adapter.
    if (!g_adapter) {
        if (ran)
            Log.error("Failed to create adapter: request status {}, message: {}", request_status_name(status),
                      message);
        else
            Log.error("Failed to create adapter: request callback did not complete");
        return false;
    }
    return true;
}

// The optional features the renderer uses, in the adapter's order. Device
// synchronisation is among them because the device is used from several
// threads at once (recording, the render worker, pipeline compiles), which
// Dawn allows only with it.
std::vector<wgpu::FeatureName> select_features()
{
    // Reset first, so that flags from an earlier attempt with another adapter do not linger.
    g_hasCoreFeatures = false;
    g_bcTexturesSupported = false;
    g_astcTexturesSupported = false;
    g_dualSourceBlendingSupported = false;
    g_textureComponentSwizzleSupported = false;
    wgpu::SupportedFeatures supported;
    g_adapter.GetFeatures(&supported);
    std::vector<wgpu::FeatureName> kept;
    std::string names;
    for (size_t i = 0; i < supported.featureCount; ++i) {
        const wgpu::FeatureName feature = supported.features[i];
        bool* flag = nullptr;
        switch (feature) {
        // The flag tells the rest of the renderer that the feature is available; the push below is
        // what requests it from the device. A new feature needs a case here and one in
        // feature_name, or the log shows it as Unknown.
        case wgpu::FeatureName::CoreFeaturesAndLimits: flag = &g_hasCoreFeatures; break;
        case wgpu::FeatureName::TextureCompressionBC: flag = &g_bcTexturesSupported; break;
        case wgpu::FeatureName::TextureCompressionASTC: flag = &g_astcTexturesSupported; break;
        case wgpu::FeatureName::DualSourceBlending: flag = &g_dualSourceBlendingSupported; break;
        case wgpu::FeatureName::TextureComponentSwizzle: flag = &g_textureComponentSwizzleSupported; break;
        // Requested, but no flag records it.
        case wgpu::FeatureName::ImplicitDeviceSynchronization: break;
        // Skips the rest of the loop body, so an unlisted feature is neither requested nor logged.
        default: continue;
        }
        if (flag)
            *flag = true;
        kept.push_back(feature);
        names += "\n  ";
        names += feature_name(feature);
    }
    Log.info("Enabling features: {}", names);
    return kept;
}

// Creates g_device with the given features and limits. The limits are taken by mutable reference
// because their chain pointer is filled in here.
bool request_device(const std::vector<wgpu::FeatureName>& features, detail::RequiredLimits& limits)
{
    // Points at a member of the same object, so it has to be set on the final object: a copy of
    // the struct would still point into the old one.
    limits.limits.nextInChain = &limits.compat;

    wgpu::DawnTogglesDescriptor toggles;
    toggles.enabledToggleCount = std::size(kDeviceToggles);
    toggles.enabledToggles = kDeviceToggles;
    toggles.disabledToggleCount = std::size(kDisabledDeviceToggles);
    toggles.disabledToggles = kDisabledDeviceToggles;
    wgpu::DawnCacheDeviceDescriptor cache;
    cache.isolationKey = {"", 0};
    cache.loadDataFunction = load_from_dawn;
    cache.storeDataFunction = store_from_dawn;
    // The chain runs from desc to cache to toggles; each extra struct has to hang on the one
    // before it or Dawn does not see it.
    cache.nextInChain = &toggles;

    wgpu::DeviceDescriptor desc{};
    desc.nextInChain = &cache;
    desc.requiredFeatureCount = features.size();
    desc.requiredFeatures = features.data();
    desc.requiredLimits = &limits.limits;
    // Spontaneous mode allows a loss to be reported at any moment and from any thread, not just
    // while something waits.
    desc.SetDeviceLostCallback(wgpu::CallbackMode::AllowSpontaneous, on_device_lost);
    desc.SetUncapturedErrorCallback(on_uncaptured_error);

    const wgpu::Future request = g_adapter.RequestDevice(
        &desc, wgpu::CallbackMode::WaitAnyOnly,
        [](wgpu::RequestDeviceStatus status, wgpu::Device device, wgpu::StringView why) {
            if (status == wgpu::RequestDeviceStatus::Success) {
                g_device = std::move(device);
                return;
            }
            Log.warn("Device request failed: {}", text(why));
        });
    const wgpu::WaitStatus wait = g_instance.WaitAny(request, kRequestTimeoutNs);
    if (wait != wgpu::WaitStatus::Success) {
        Log.error("Failed to create device: {}", wait_status_name(wait));
        return false;
    }
    // The request ended without a device; the callback has already logged why.
    if (!g_device)
        return false;
    // The device has a logging callback of its own, apart from the one set on the instance.
    g_device.SetLoggingCallback(wgpu_log);
    return true;
}

}  // namespace

std::string_view backend_name(wgpu::BackendType type)
{
    switch (type) {
    case wgpu::BackendType::Undefined: return "Undefined";
    case wgpu::BackendType::Null: return "Null";
    case wgpu::BackendType::WebGPU: return "WebGPU";
    case wgpu::BackendType::D3D11: return "D3D11";
    case wgpu::BackendType::D3D12: return "D3D12";
    case wgpu::BackendType::Metal: return "Metal";
    case wgpu::BackendType::Vulkan: return "Vulkan";
    case wgpu::BackendType::OpenGL: return "OpenGL";
    case wgpu::BackendType::OpenGLES: return "OpenGLES";
    }
    return "Unknown";
}

std::string_view adapter_type_name(wgpu::AdapterType type)
{
    switch (type) {
    case wgpu::AdapterType::DiscreteGPU: return "DiscreteGPU";
    case wgpu::AdapterType::IntegratedGPU: return "IntegratedGPU";
    case wgpu::AdapterType::CPU: return "CPU";
    case wgpu::AdapterType::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view feature_name(wgpu::FeatureName feature)
{
    switch (feature) {
    case wgpu::FeatureName::CoreFeaturesAndLimits: return "CoreFeaturesAndLimits";
    case wgpu::FeatureName::TextureCompressionBC: return "TextureCompressionBC";
    case wgpu::FeatureName::TextureCompressionASTC: return "TextureCompressionASTC";
    case wgpu::FeatureName::DualSourceBlending: return "DualSourceBlending";
    case wgpu::FeatureName::TextureComponentSwizzle: return "TextureComponentSwizzle";
    case wgpu::FeatureName::ImplicitDeviceSynchronization: return "ImplicitDeviceSynchronization";
    // Covers the many WebGPU features the renderer does not use, so here the compiler does not
    // point out a forgotten name.
    default: return "Unknown";
    }
}

std::string_view wait_status_name(wgpu::WaitStatus status)
{
    switch (status) {
    case wgpu::WaitStatus::Success: return "Success";
    case wgpu::WaitStatus::TimedOut: return "TimedOut";
    case wgpu::WaitStatus::Error: return "Error";
    }
    return "Unknown";
}

std::string_view map_status_name(wgpu::MapAsyncStatus status)
{
    switch (status) {
    case wgpu::MapAsyncStatus::Success: return "Success";
    case wgpu::MapAsyncStatus::CallbackCancelled: return "CallbackCancelled";
    case wgpu::MapAsyncStatus::Error: return "Error";
    case wgpu::MapAsyncStatus::Aborted: return "Aborted";
    }
    return "Unknown";
}

// Builds the limits the device is asked for. Texture sizes follow the adapter, while the storage
// buffer counts and the immediate size are fixed needs, so the device request fails on an adapter
// that offers less.
detail::RequiredLimits detail::required_limits(const wgpu::Limits& adapter)
{
    // An adapter value of 0 stays undefined.
    const auto own = [](u32 value) { return value ? value : wgpu::kLimitU32Undefined; };
    RequiredLimits required;
    required.limits.maxTextureDimension1D = own(adapter.maxTextureDimension1D);
    required.limits.maxTextureDimension2D = own(adapter.maxTextureDimension2D);
    required.limits.maxTextureDimension3D = own(adapter.maxTextureDimension3D);
    required.limits.maxTextureArrayLayers = own(adapter.maxTextureArrayLayers);
    required.limits.maxStorageBuffersPerShaderStage = 2;
    // For alignments a larger number is the weaker demand, so the maximum is valid for the adapter
    // and at least what is wanted here: an adapter value of 256 stays 256, and 16 becomes 64.
    required.limits.minUniformBufferOffsetAlignment = std::max(adapter.minUniformBufferOffsetAlignment, 64u);
    required.limits.minStorageBufferOffsetAlignment = std::max(adapter.minStorageBufferOffsetAlignment, 16u);
    required.limits.maxImmediateSize = 64;
    // The compatibility level counts storage buffers per stage as well, so the vertex and fragment
    // stages each get the same 2.
    required.compat.maxStorageBuffersInVertexStage = 2;
    required.compat.maxStorageBuffersInFragmentStage = 2;
    return required;
}

wgpu::BackendType detail::requested_backend(LumenBackend backend)
{
    switch (backend) {
    case LUMEN_BACKEND_D3D11: return wgpu::BackendType::D3D11;
    case LUMEN_BACKEND_D3D12: return wgpu::BackendType::D3D12;
    case LUMEN_BACKEND_METAL: return wgpu::BackendType::Metal;
    case LUMEN_BACKEND_VULKAN: return wgpu::BackendType::Vulkan;
    case LUMEN_BACKEND_OPENGL: return wgpu::BackendType::OpenGL;
    case LUMEN_BACKEND_OPENGLES: return wgpu::BackendType::OpenGLES;
    case LUMEN_BACKEND_WEBGPU: return wgpu::BackendType::WebGPU;
    // Null stands for no particular backend; initialize tests for it to tell an explicit choice
    // from an open one.
    default: return wgpu::BackendType::Null;
    }
}

// Returns false at the first step that fails and leaves g_initialized untouched. It can then be
// called again, since the adapter, device and queue are cleared on the way in.
bool initialize(LumenBackend backend, bool allowCpuAdapter)
{
    const LumenSurfaceDesc& desc = g_config.surface;
    // SDL windows and headless runs are exempt from the size check; other surface types must bring
    // their dimensions in the descriptor.
    const bool external = desc.type != LUMEN_SURFACE_SDL_WINDOW && desc.type != LUMEN_SURFACE_HEADLESS;
    if (external && (desc.width == 0 || desc.height == 0)) {
        Log.error("External surfaces require nonzero drawable dimensions");
        return false;
    }
    if (!g_instance && !create_instance())
        return false;

    const wgpu::BackendType requested = detail::requested_backend(backend);
    const bool explicitBackend = requested != wgpu::BackendType::Null;
    Log.info("Attempting to initialize {}", backend_name(requested));

    g_adapter = nullptr;
    g_device = nullptr;
    g_queue = nullptr;

    wgpu::Surface surface;
    {
        // The lock is taken for SDL windows alone and held just while the surface is created.
        window::SurfaceLock lock(desc.type == LUMEN_SURFACE_SDL_WINDOW);
        // The surface comes before the adapter because the adapter is chosen to be compatible with
        // it.
        surface = create_surface(g_instance, desc, "Startup surface");
    }
    if (!surface && desc.type != LUMEN_SURFACE_HEADLESS)
        return false;

    if (!request_adapter(requested, surface))
        return false;

    g_adapterInfo = wgpu::AdapterInfo{};
    g_adapter.GetInfo(&g_adapterInfo);
    // A software adapter is refused when the caller named a backend and did not allow it, so the
    // caller can move on to another. With no backend named, it is accepted.
    if (g_adapterInfo.adapterType == wgpu::AdapterType::CPU && explicitBackend && !allowCpuAdapter) {
        Log.warn("Ignoring CPU adapter: {}", text_or_unknown(g_adapterInfo.device));
        g_adapterInfo = wgpu::AdapterInfo{};
        g_adapter = nullptr;
        return false;
    }
    g_backendType = g_adapterInfo.backendType;
    Log.info("Graphics adapter information\n  API: {}\n  Device: {} ({})\n  Driver: {}", backend_name(g_backendType),
             text_or_unknown(g_adapterInfo.device), adapter_type_name(g_adapterInfo.adapterType),
             text_or_unknown(g_adapterInfo.description));

    wgpu::Limits adapterLimits{};
    g_adapter.GetLimits(&adapterLimits);
    detail::RequiredLimits limits = detail::required_limits(adapterLimits);
    const wgpu::Limits& l = limits.limits;
    Log.info("Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n  maxTextureDimension3D: {}\n"
             "  maxTextureArrayLayers: {}\n  maxStorageBuffersPerShaderStage: {}\n"
             "  minUniformBufferOffsetAlignment: {}\n  minStorageBufferOffsetAlignment: {}\n  maxImmediateSize: {}",
             l.maxTextureDimension1D, l.maxTextureDimension2D, l.maxTextureDimension3D, l.maxTextureArrayLayers,
             l.maxStorageBuffersPerShaderStage, l.minUniformBufferOffsetAlignment, l.minStorageBufferOffsetAlignment,
             l.maxImmediateSize);

    // Also sets the global feature flags, before a device exists.
    const std::vector<wgpu::FeatureName> features = select_features();
    if (!request_device(features, limits))
        return false;

    g_queue = g_device.GetQueue();
    g_efbFormat = wgpu::TextureFormat::RGBA8Unorm;
    const GraphicsConfig graphics{wgpu::TextureFormat::Depth32Float, g_config.msaa_samples, g_config.max_anisotropy,
                                  false};

    if (surface) {
        wgpu::SurfaceCapabilities caps;
        // Without a format or a present mode the surface cannot be configured for this adapter.
        if (surface.GetCapabilities(g_adapter, &caps) != wgpu::Status::Success || caps.formatCount == 0 ||
            caps.presentModeCount == 0)
            return false;
        const auto* end = caps.formats + caps.formatCount;
        // Takes the first match in the surface's own order: from RGBA16Float, BGRA8Unorm,
        // RGBA8Unorm it picks BGRA8Unorm. The sRGB variants do not match.
        const auto* format = std::find_if(caps.formats, end, [](wgpu::TextureFormat f) {
            return f == wgpu::TextureFormat::BGRA8Unorm || f == wgpu::TextureFormat::RGBA8Unorm;
        });
        if (format == end)
            return false;
        g_efbFormat = *format;
    }
    // Both globals are stored before the surface is bound, so that code reached from there sees
    // this run's settings.
    g_vsyncEnabled = g_config.vsync;
    g_graphicsConfig = graphics;
    if (surface && !gfx::present::bind_xfb_surface(std::move(surface), desc))
        return false;

    // The pipeline is built for g_efbFormat, so this has to wait until the surface has settled the
    // format.
    copy_pipeline(g_efbFormat, false);
    create_resample_pipeline();
    gpu_prof::initialize();
    gfx::efb::prepare_frame(false);
    // Up to this point WebGPU errors were warnings; from here on they are fatal.
    g_initialized = true;
    return true;
}

// Releases in dependency order: pipelines, layouts and textures, then queue, device, adapter and
// instance.
void shutdown()
{
    g_initialized = false;
    // Outstanding GPU work has to finish before the objects it uses are dropped below.
    gfx::gpu_synchronize();
    gpu_prof::shutdown();
    g_CopyBindGroupLayout = nullptr;
    gfx::present::shutdown();
    gfx::efb::shutdown();
    g_CopyPipelines.clear();
    g_ResampleBindGroupLayout = nullptr;
    g_ResamplePipeline = nullptr;
    g_frameBuffer = {};
    g_frameBufferResolved = {};
    g_depthBuffer = {};
    g_normalBuffer = {};
    g_graphicsConfig.normalBufferEnabled = false;
    g_queue = nullptr;
    g_device = nullptr;
    g_adapter = nullptr;
    g_instance = nullptr;
    // Comes after the device is released, because Dawn may call store_from_dawn for as long as the
    // device lives.
    cache_shutdown();
}

bool vsync_enabled()
{
    return g_vsyncEnabled;
}

// Picks the first suitable mode on offer. With vsync, FifoRelaxed is preferred, which shows a late
// frame at once instead of waiting for the next refresh. Without it the order is Mailbox,
// Immediate, Fifo, with Mailbox passed over on Metal: if all are offered, Vulkan gets Mailbox and
// Metal gets Immediate.
wgpu::PresentMode select_present_mode(std::span<const wgpu::PresentMode> modes, bool vsync)
{
    const auto offers = [&](wgpu::PresentMode mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
    if (vsync)
        return offers(wgpu::PresentMode::FifoRelaxed) ? wgpu::PresentMode::FifoRelaxed : wgpu::PresentMode::Fifo;
    if (g_backendType != wgpu::BackendType::Metal && offers(wgpu::PresentMode::Mailbox))
        return wgpu::PresentMode::Mailbox;
    if (offers(wgpu::PresentMode::Immediate))
        return wgpu::PresentMode::Immediate;
    // Fifo is the fallback in both branches because WebGPU requires surfaces to support it.
    return wgpu::PresentMode::Fifo;
}

wgpu::PresentMode select_present_mode(const wgpu::SurfaceCapabilities& caps, bool vsync)
{
    // The span views the array owned by `caps`; nothing is copied.
    return select_present_mode(std::span(caps.presentModes, caps.presentModeCount), vsync);
}

wgpu::PresentMode select_present_mode(const wgpu::SurfaceCapabilities& caps)
{
    return select_present_mode(caps, g_vsyncEnabled);
}

// Needs g_device. WebGPU reports a WGSL error through the device's error callback and not through
// the return value, so a module that is not null does not prove that the code compiled.
wgpu::ShaderModule create_shader_module(std::string_view label, std::string_view code)
{
    wgpu::ShaderSourceWGSL wgsl{};
    wgsl.code = code;
    wgpu::ShaderModuleDescriptor desc{};
    desc.nextInChain = &wgsl;
    desc.label = label;
    return g_device.CreateShaderModule(&desc);
}

}  // namespace lumen::webgpu

void lumen_enable_vsync(bool enabled)
{
    // The global is written first, so a present mode chosen during set_vsync already follows the
    // new value. A later initialize overwrites it with g_config.vsync.
    lumen::webgpu::g_vsyncEnabled = enabled;
    lumen::gfx::present::set_vsync(enabled);
}
