// Texture tests on the CPU Vulkan adapter: the texture layer's backend set to
// a real device (with or without BC textures and component swizzles), a
// guest-memory arena that texture objects point into, and a clean GX state
// and texture unit per test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lumen/gx/gx_state.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/replacement_lookups.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_ref.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/gpu.h"

namespace lumen::test {

// A second device on the CPU adapter (an adapter makes one device) with the
// optional features the texture objects use; a WebGPU error on it fails the
// running test.
inline wgpu::Device featured_device(const CpuGpu& gpu)
{
    wgpu::RequestAdapterOptions options;
    options.backendType = wgpu::BackendType::Vulkan;
    wgpu::Adapter adapter;
    const wgpu::Future adapterRequest = gpu.instance.RequestAdapter(
        &options, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::RequestAdapterStatus status, wgpu::Adapter made, wgpu::StringView) {
            if (status == wgpu::RequestAdapterStatus::Success)
                adapter = std::move(made);
        });
    if (!waitFor(gpu.instance, adapterRequest) || !adapter)
        return {};

    const wgpu::FeatureName kFeatures[] = {wgpu::FeatureName::TextureCompressionBC,
                                           wgpu::FeatureName::TextureComponentSwizzle};
    wgpu::DeviceDescriptor desc;
    desc.requiredFeatureCount = 2;
    desc.requiredFeatures = kFeatures;
    desc.SetUncapturedErrorCallback([](const wgpu::Device&, wgpu::ErrorType type, wgpu::StringView why) {
        ADD_FAILURE() << "WebGPU error " << uint32_t(type) << ": " << std::string_view(why.data, why.length);
    });
    wgpu::Device device;
    const wgpu::Future request = adapter.RequestDevice(
        &desc, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::RequestDeviceStatus status, wgpu::Device made, wgpu::StringView why) {
            if (status == wgpu::RequestDeviceStatus::Success)
                device = std::move(made);
            else
                ADD_FAILURE() << "no device with BC textures and swizzles: " << std::string_view(why.data, why.length);
        });
    if (!waitFor(gpu.instance, request))
        return {};
    return device;
}

struct TestGpu {
    CpuGpu gpu = makeCpuGpu();
    wgpu::Device featured = gpu ? featured_device(gpu) : wgpu::Device();
};

inline TestGpu& test_gpu()
{
    static TestGpu s_gpu;
    return s_gpu;
}

class TextureTest : public testing::Test {
protected:
    static constexpr u64 kArenaSize = 1 << 20;

    void SetUp() override
    {
        ASSERT_TRUE(test_gpu().gpu) << test_gpu().gpu.error;
        use_device(false);
        gx::texture::set_guest_memory(m_arena);
        gx::g_gxState = gx::GXState();
    }
    void TearDown() override
    {
        gx::texture::shutdown();
        gx::g_gxState = gx::GXState();
        gx::texture::set_replacement_lookups(gx::texture::no_replacements());
        gx::texture::set_guest_memory({});
        gfx::set_texture_backend({});
    }

    // The plain device (RGBA8 fallbacks) or the one with BC and swizzles.
    void use_device(bool featured)
    {
        gfx::TextureBackend backend;
        backend.device = featured ? test_gpu().featured : test_gpu().gpu.device;
        backend.componentSwizzles = featured;
        backend.bcTextures = featured;
        backend.maxAnisotropy = 16;
        gfx::set_texture_backend(backend);
    }
    const wgpu::Device& device() const { return gfx::texture_backend().device; }

    // Guest bytes at an offset into the arena.
    u8* guest(u64 offset) { return m_arena.data() + offset; }
    void put(u64 offset, const std::vector<u8>& bytes) { std::memcpy(guest(offset), bytes.data(), bytes.size()); }

    std::vector<u8> m_arena = std::vector<u8>(kArenaSize);
    LogCapture log;
};

}  // namespace lumen::test
