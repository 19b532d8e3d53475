// The CPU Vulkan device for tests.
#include "tests/support/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Five seconds for each single wait, in nanoseconds.
constexpr uint64_t kWaitNs = 5'000'000'000;
constexpr uint32_t kImmediateBytes = 64;
constexpr const char* kIcdDir = "/usr/share/vulkan/icd.d";

std::string text(wgpu::StringView view)
{
    // A length of WGPU_STRLEN means that the text ends at a zero byte; otherwise it need not have
    // one, so the length has to be used.
    return view.data ? std::string(view.data, view.length == WGPU_STRLEN ? std::strlen(view.data) : view.length)
                     : std::string();
}

// Shows the Vulkan loader only Mesa's CPU driver, so that a machine with a
// GPU tests the same device as one without.
bool showOnlyTheCpuDriver()
{
    // With an error code a missing directory gives an empty loop instead of an exception, and the
    // function returns false.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(kIcdDir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("lvp_icd") && name.ends_with(".json")) {
            // Loaders know the setting by either name, the second being the older one, so both are
            // set.
            setenv("VK_DRIVER_FILES", entry.path().c_str(), 1);
            setenv("VK_ICD_FILENAMES", entry.path().c_str(), 1);
            return true;
        }
    }
    return false;
}

}  // namespace

wgpu::Instance makeTestInstance()
{
    // Runs once, and before the instance is made, because the Vulkan loader takes its driver list
    // from the environment. The result is not needed: without the CPU driver, makeCpuGpu() finds
    // no adapter or one of the wrong type and reports that.
    static const bool s_cpuOnly = showOnlyTheCpuDriver();
    (void)s_cpuOnly;
    // WaitAny() accepts a timeout other than 0 only with this feature, and waitFor() depends on
    // it.
    static const wgpu::InstanceFeatureName kFeatures[] = {wgpu::InstanceFeatureName::TimedWaitAny};
    static const char* const kToggles[] = {"allow_unsafe_apis"};
    wgpu::DawnTogglesDescriptor toggles;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = kToggles;
    wgpu::InstanceDescriptor desc;
    desc.nextInChain = &toggles;
    desc.requiredFeatureCount = 1;
    desc.requiredFeatures = kFeatures;
    return wgpu::CreateInstance(&desc);
}

bool waitFor(const wgpu::Instance& instance, const wgpu::Future& future)
{
    // Callbacks registered as WaitAnyOnly run inside this call, on the calling thread. True means
    // only that the future completed; whether the request succeeded is told by the callback, so
    // callers check both.
    return instance.WaitAny(future, kWaitNs) == wgpu::WaitStatus::Success;
}

// Goes from instance to adapter to device to queue and returns at the first step that fails, with
// the reason in error and no device set. The adapter may already be set by then, so the device is
// what shows success.
CpuGpu makeCpuGpu(wgpu::Instance instance, const wgpu::Surface& compatible,
                  const std::vector<wgpu::FeatureName>& features)
{
    CpuGpu gpu;
    gpu.instance = std::move(instance);
    if (!gpu.instance) {
        gpu.error = "no WebGPU instance";
        return gpu;
    }

    wgpu::RequestAdapterOptions options;
    options.backendType = wgpu::BackendType::Vulkan;
    // A null surface puts no condition on the adapter.
    options.compatibleSurface = compatible;
    std::string message;
    const wgpu::Future adapterRequest = gpu.instance.RequestAdapter(
        &options, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::RequestAdapterStatus status, wgpu::Adapter adapter, wgpu::StringView why) {
            if (status == wgpu::RequestAdapterStatus::Success)
                gpu.adapter = std::move(adapter);
            // Kept on failure and success alike, so that the error text below can give the reason.
            message = text(why);
        });
    if (!waitFor(gpu.instance, adapterRequest) || !gpu.adapter) {
        gpu.error = "no CPU Vulkan adapter (scripts/setup installs mesa-vulkan-drivers from backports): " + message;
        return gpu;
    }
    wgpu::AdapterInfo info;
    gpu.adapter.GetInfo(&info);
    // The choice of drivers above is only a request through the environment; this check makes sure
    // that tests do not run on a real GPU.
    if (info.adapterType != wgpu::AdapterType::CPU) {
        gpu.error = "the Vulkan adapter is not the CPU driver: " + text(info.device);
        gpu.adapter = nullptr;
        return gpu;
    }

    // Checked one by one, so that the error names the missing feature instead of a device request
    // that fails as a whole.
    for (wgpu::FeatureName feature : features) {
        if (!gpu.adapter.HasFeature(feature)) {
            gpu.error = "the CPU Vulkan adapter lacks feature " + std::to_string(uint32_t(feature));
            return gpu;
        }
    }
    // Limits that are not set here stay at their undefined values, which ask for the defaults.
    wgpu::Limits limits;
    limits.maxImmediateSize = kImmediateBytes;
    wgpu::DeviceDescriptor desc;
    desc.requiredLimits = &limits;
    desc.requiredFeatureCount = features.size();
    desc.requiredFeatures = features.data();
    // An error that no error scope catches becomes a failure of the test that is running, even if
    // that test never looks for one.
    desc.SetUncapturedErrorCallback([](const wgpu::Device&, wgpu::ErrorType type, wgpu::StringView why) {
        ADD_FAILURE() << "WebGPU error " << uint32_t(type) << ": " << text(why);
    });
    desc.SetDeviceLostCallback(wgpu::CallbackMode::AllowSpontaneous,
                               [](const wgpu::Device&, wgpu::DeviceLostReason reason, wgpu::StringView why) {
                                   // These two reasons belong to the normal end of a device or its
                                   // instance, so only other losses fail the test.
                                   if (reason != wgpu::DeviceLostReason::Destroyed &&
                                       reason != wgpu::DeviceLostReason::CallbackCancelled)
                                       ADD_FAILURE() << "WebGPU device lost: " << text(why);
                               });
    const wgpu::Future deviceRequest = gpu.adapter.RequestDevice(
        &desc, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::RequestDeviceStatus status, wgpu::Device device, wgpu::StringView why) {
            if (status == wgpu::RequestDeviceStatus::Success)
                gpu.device = std::move(device);
            message = text(why);
        });
    // As with the adapter, the wait can succeed although the request was refused, in which case
    // the device is still null.
    if (!waitFor(gpu.instance, deviceRequest) || !gpu.device) {
        gpu.error = "no device on " + text(info.device) + ": " + message;
        return gpu;
    }
    gpu.queue = gpu.device.GetQueue();
    return gpu;
}

std::vector<uint8_t> readPixels(const CpuGpu& gpu, const wgpu::Texture& texture)
{
    const uint32_t width = texture.GetWidth();
    const uint32_t height = texture.GetHeight();
    // Takes four bytes for each pixel, so the texture needs a format of that size, and it must
    // have been created with CopySrc usage for the copy below.
    const uint32_t rowBytes = width * 4;
    // Rounds up to the next multiple: a width of 100 has rows of 400 bytes and a pitch of 512,
    // while a width of 64 has exactly 256 and gets no padding.
    const uint32_t pitch = (rowBytes + 255) / 256 * 256;  // copies need 256-byte rows

    wgpu::BufferDescriptor bufferDesc;
    bufferDesc.size = uint64_t(pitch) * height;
    bufferDesc.usage = wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::MapRead;
    const wgpu::Buffer buffer = gpu.device.CreateBuffer(&bufferDesc);

    wgpu::TexelCopyTextureInfo source;
    source.texture = texture;
    wgpu::TexelCopyBufferInfo target;
    target.buffer = buffer;
    target.layout.bytesPerRow = pitch;
    target.layout.rowsPerImage = height;
    const wgpu::Extent3D extent{width, height, 1};
    const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    encoder.CopyTextureToBuffer(&source, &target, &extent);
    const wgpu::CommandBuffer commands = encoder.Finish();
    gpu.queue.Submit(1, &commands);

    bool mapped = false;
    // The mapping completes only after the submitted copy has finished with the buffer, so no
    // separate wait for the queue is needed.
    const wgpu::Future mapping =
        buffer.MapAsync(wgpu::MapMode::Read, 0, bufferDesc.size, wgpu::CallbackMode::WaitAnyOnly,
                        [&](wgpu::MapAsyncStatus status, wgpu::StringView) {
                            mapped = status == wgpu::MapAsyncStatus::Success;
                        });
    // A failed or timed-out mapping gives an empty vector, which callers can tell from a picture
    // by its size.
    if (!waitFor(gpu.instance, mapping) || !mapped)
        return {};
    std::vector<uint8_t> pixels(size_t(rowBytes) * height);
    const auto* rows = static_cast<const uint8_t*>(buffer.GetConstMappedRange(0, bufferDesc.size));
    // Copies row by row to leave the padding out: at a width of 100, row 2 is read from offset
    // 1024 and written to offset 800.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * rowBytes, rows + size_t(y) * pitch, rowBytes);
    // The mapped pointer is invalid from here on, so the rows have to be copied out first.
    buffer.Unmap();
    return pixels;
}
