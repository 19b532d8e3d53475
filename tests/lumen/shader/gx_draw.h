// One GX draw through a shader module on the CPU device: the vertex and
// array bytes, the uniform block and the immediates as draw submission
// supplies them, eight repeating 2x2 texture maps of distinct texels, and the pixels
// of the colour target (and of the normal target, when there is one).
#pragma once

#include <span>
#include <vector>

#include "tests/lumen/shader/shader_gpu.h"

namespace lumen::test {

struct GxDraw {
    gx::DstAlphaMode mode = gx::DstAlphaMode::Plain;
    uint32_t normalLocation = gx::kNoNormalLocation;
    bool depth = false;  // a Depth32Float attachment, for shaders that write the depth
    std::span<const uint8_t> uniform;
    std::span<const uint8_t> vertices;
    std::span<const uint8_t> arrays;
    uint32_t immediates[16] = {};
    std::span<const uint16_t> indices;
    uint32_t instances = 1;
};

struct GxPixels {
    std::vector<uint8_t> color;   // RGBA8, rows packed
    std::vector<uint8_t> normal;  // empty without a normal target
};

constexpr uint32_t kDrawSize = 8;

// Texel t (0..3, row-major) of map m.
std::array<uint8_t, 4> mapTexel(uint32_t m, uint32_t t);

// A pipeline of the module for the draw's targets; draws that share one
// share the device's compiled shaders.
struct GxPipeline {
    GxLayout layout;
    wgpu::RenderPipeline pipeline;
};
GxPipeline makeDrawPipeline(const CpuGpu& gpu, const wgpu::ShaderModule& module, const GxDraw& draw);

// The target is cleared to (1, 2, 3, 4) / 255 first.
GxPixels drawGx(const CpuGpu& gpu, const GxPipeline& pipeline, const GxDraw& draw);

}  // namespace lumen::test
