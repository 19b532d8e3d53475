// A Dawn device on the CPU Vulkan driver with what GX shaders need (64 bytes
// of immediates, dual-source blending), the GX bind-group and pipeline
// layouts, and the waits for compile messages and validation errors.
#pragma once

#include <functional>
#include <string>

#include "lumen/shader/shader.h"
#include "tests/support/gpu.h"

namespace lumen::test {

// The CPU adapter's device, with dual-source blending; `error` says why there
// is none (a machine without the CPU Vulkan driver fails the tests).
CpuGpu makeShaderGpu();

// Makes `gpu` the renderer's device for as long as it lives.
class RendererDevice {
public:
    explicit RendererDevice(const CpuGpu& gpu);
    ~RendererDevice();
    RendererDevice(const RendererDevice&) = delete;
    RendererDevice& operator=(const RendererDevice&) = delete;
};

// A single-sample RGBA8 colour target, plus a normal target at
// `normalLocation` unless it is kNoNormalLocation.
gfx::RenderTargetLayout makeLayout(uint32_t normalLocation);

// The error messages of the module's compilation, one a line; empty when it
// compiled.
std::string compileErrors(const CpuGpu& gpu, const wgpu::ShaderModule& module);

// The validation error `action` raised on the device, or empty.
std::string validationError(const CpuGpu& gpu, const std::function<void()>& action);

// The layout GX pipelines are made with: group 0 the vertex and array storage
// buffers, group 1 the uniform block of at least `uniformSize` bytes, group 2
// the eight texture maps and their samplers; 64 bytes of immediates.
struct GxLayout {
    wgpu::BindGroupLayout storage;
    wgpu::BindGroupLayout uniform;
    wgpu::BindGroupLayout textures;
    wgpu::PipelineLayout pipeline;
};
GxLayout makeGxLayout(const wgpu::Device& device, uint64_t uniformSize);

// A pipeline of the module for RGBA8 colour (plus a normal target at
// `normalLocation`) and, when `depth`, a Depth32Float attachment.
wgpu::RenderPipeline makeGxPipeline(const wgpu::Device& device, const wgpu::PipelineLayout& layout,
                                    const wgpu::ShaderModule& module, gx::DstAlphaMode mode, uint32_t normalLocation,
                                    bool depth);

}  // namespace lumen::test
