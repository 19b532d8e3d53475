// A WebGPU device on the CPU Vulkan adapter (Mesa's lavapipe), for tests that
// check real pixels, and the two waits such tests need: for a request to
// complete and for a texture's contents to reach the host.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <cstdint>
#include <string>
#include <vector>

struct CpuGpu {
    wgpu::Instance instance;
    wgpu::Adapter adapter;
    wgpu::Device device;
    wgpu::Queue queue;
    std::string error;  // why there is no device; empty when there is one

    explicit operator bool() const { return device != nullptr; }
};

// An instance as the renderer makes it: timed waits, unsafe APIs allowed.
wgpu::Instance makeTestInstance();

// A device on the instance's CPU Vulkan adapter, compatible with the given
// surface when one is given, with 64 bytes of immediates and the features
// asked for (no device when the adapter lacks one). A WebGPU error on the
// device fails the running test.
CpuGpu makeCpuGpu(wgpu::Instance instance = makeTestInstance(), const wgpu::Surface& compatible = {},
                  const std::vector<wgpu::FeatureName>& features = {});

// Waits at most five seconds for the future; false when it did not complete.
bool waitFor(const wgpu::Instance& instance, const wgpu::Future& future);

// The RGBA8 (or BGRA8) pixels of mip 0 of a 2D texture made with CopySrc
// usage, 4 bytes a pixel, rows packed; empty when the read-back failed.
std::vector<uint8_t> readPixels(const CpuGpu& gpu, const wgpu::Texture& texture);
