// Device bring-up decisions that need no device.
#include "lumen/gpu/gpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace webgpu = lumen::webgpu;

// required_limits takes the larger of the adapter's alignment and a fixed minimum, 64 for uniform
// and 16 for storage buffers. An adapter offering 32 and 8 is asked for 64 and 16, while 256
// passes through unchanged. Raising is allowed because a smaller alignment is the stronger limit
// in WebGPU: a device may be asked for a coarser one than the adapter offers, never a finer one.
TEST(DeviceLimits, AlignmentsAreRaisedToTheRendererMinimum)
{
    struct Case {
        const char* name;
        u32 uniformAlignment, storageAlignment;
        u32 uniformRequested, storageRequested;
    };
    const Case kCases[] = {
        {"below both minimums", 32, 8, 64, 16},
        {"above both minimums", 256, 256, 256, 256},
        {"at the minimums", 64, 16, 64, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        wgpu::Limits adapter{};
        adapter.minUniformBufferOffsetAlignment = c.uniformAlignment;
        adapter.minStorageBufferOffsetAlignment = c.storageAlignment;
        const webgpu::detail::RequiredLimits required = webgpu::detail::required_limits(adapter);
        EXPECT_EQ(required.limits.minUniformBufferOffsetAlignment, c.uniformRequested);
        EXPECT_EQ(required.limits.minStorageBufferOffsetAlignment, c.storageRequested);
    }
}

TEST(DeviceLimits, TextureLimitsAreTheAdaptersAndTheRestFixed)
{
    wgpu::Limits adapter{};
    adapter.maxTextureDimension1D = 8192;
    adapter.maxTextureDimension2D = 16384;
    adapter.maxTextureDimension3D = 0;  // not reported: stays undefined
    adapter.maxTextureArrayLayers = 2048;
    // Reported but not passed on: the request below still has this limit undefined, which leaves
    // the device on WebGPU's default.
    adapter.maxBindGroups = 8;
    const webgpu::detail::RequiredLimits required = webgpu::detail::required_limits(adapter);
    EXPECT_EQ(required.limits.maxTextureDimension1D, 8192u);
    EXPECT_EQ(required.limits.maxTextureDimension2D, 16384u);
    EXPECT_EQ(required.limits.maxTextureDimension3D, wgpu::kLimitU32Undefined);
    EXPECT_EQ(required.limits.maxTextureArrayLayers, 2048u);
    EXPECT_EQ(required.limits.maxBindGroups, wgpu::kLimitU32Undefined);
    // These values are requested even though the adapter above left them unset, so they do not
    // depend on what it reports.
    EXPECT_EQ(required.limits.maxStorageBuffersPerShaderStage, 2u);
    EXPECT_EQ(required.limits.maxImmediateSize, 64u);
    EXPECT_EQ(required.compat.maxStorageBuffersInVertexStage, 2u);
    EXPECT_EQ(required.compat.maxStorageBuffersInFragmentStage, 2u);
    EXPECT_EQ(required.compat.maxStorageTexturesInVertexStage, wgpu::kLimitU32Undefined);
}

// Automatic choice, the null backend and a number outside the table's named requests all come back
// as Null, so the result alone cannot tell them apart.
TEST(DeviceBackend, OnlyKnownRequestsAreExplicit)
{
    struct Case {
        LumenBackend request;
        wgpu::BackendType backend;
    };
    const Case kCases[] = {
        {LUMEN_BACKEND_AUTO, wgpu::BackendType::Null},      {LUMEN_BACKEND_D3D11, wgpu::BackendType::D3D11},
        {LUMEN_BACKEND_D3D12, wgpu::BackendType::D3D12},    {LUMEN_BACKEND_METAL, wgpu::BackendType::Metal},
        {LUMEN_BACKEND_VULKAN, wgpu::BackendType::Vulkan},  {LUMEN_BACKEND_OPENGL, wgpu::BackendType::OpenGL},
        {LUMEN_BACKEND_OPENGLES, wgpu::BackendType::OpenGLES}, {LUMEN_BACKEND_WEBGPU, wgpu::BackendType::WebGPU},
        {LUMEN_BACKEND_NULL, wgpu::BackendType::Null},      {static_cast<LumenBackend>(42), wgpu::BackendType::Null},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(webgpu::detail::requested_backend(c.request), c.backend);
    }
}

// The backend is read from the global g_backendType, not passed in, so each case sets it before
// the call. No case offers both Mailbox and Immediate, so their order of preference is not pinned
// here.
TEST(PresentMode, VsyncPrefersFifoAndNoVsyncTheLowestLatency)
{
    using wgpu::PresentMode;
    struct Case {
        const char* name;
        std::vector<PresentMode> modes;
        bool vsync;
        wgpu::BackendType backend;
        PresentMode expected;
    };
    // Where Fifo comes first and another mode is expected, the choice follows preference, not list
    // order. An empty list still gives Fifo.
    const Case kCases[] = {
        {"vsync, no relaxed fifo", {PresentMode::Fifo, PresentMode::Mailbox}, true, wgpu::BackendType::Vulkan,
         PresentMode::Fifo},
        {"vsync, relaxed fifo", {PresentMode::Fifo, PresentMode::FifoRelaxed}, true, wgpu::BackendType::Vulkan,
         PresentMode::FifoRelaxed},
        {"no vsync, mailbox", {PresentMode::Fifo, PresentMode::Mailbox}, false, wgpu::BackendType::Vulkan,
         PresentMode::Mailbox},
        {"no vsync, immediate", {PresentMode::Immediate, PresentMode::Fifo}, false, wgpu::BackendType::Vulkan,
         PresentMode::Immediate},
        {"no vsync on Metal skips mailbox", {PresentMode::Fifo, PresentMode::Mailbox}, false,
         wgpu::BackendType::Metal, PresentMode::Fifo},
        {"no vsync, nothing offered", {}, false, wgpu::BackendType::Vulkan, PresentMode::Fifo},
    };
    // The global outlives this test, so it is put back after the loop. The checks inside must stay
    // EXPECT: a failing ASSERT would return early and leave a case's backend set for later tests.
    const wgpu::BackendType saved = webgpu::g_backendType;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        webgpu::g_backendType = c.backend;
        EXPECT_EQ(webgpu::select_present_mode(c.modes, c.vsync), c.expected);
    }
    webgpu::g_backendType = saved;
}

}  // namespace
