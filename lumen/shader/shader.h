// The WGSL generator: one shader configuration becomes one WGSL module that
// emulates the console's fixed-function pipeline for exactly that
// configuration. Vertices are pulled from the console's raw vertex data,
// transformed, lit and given texture coordinates; the fragment stage runs the
// texture environment, fog, the alpha test and the destination-alpha output.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string>

#include "lumen/shader/shader_config.h"

namespace lumen::gx {

// How the fragment output carries the console's constant destination alpha.
enum class DstAlphaMode : u8 {
    Plain = 0,       // the TEV result unchanged
    ForceOne = 1,    // alpha 1.0 after the alpha test; the blend constant writes the alpha
    DualSource = 2,  // colour with alpha 1.0 as source 0, the TEV result as source 1
};

constexpr u32 kNoNormalLocation = 0xFFFFFFFF;

// Pure; any thread. `normalLocation` is the colour attachment that receives
// the encoded view-space normal, or kNoNormalLocation.
std::string build_shader_source(const ShaderConfig& config, DstAlphaMode mode, u32 normalLocation);

// "GX Shader {:x}" over the configuration, the normal location and the mode;
// the same on every run for the same inputs.
std::string shader_label(const ShaderConfig& config, u32 normalLocation, DstAlphaMode mode);

// Creates the module whether or not its text compiles: a compile error shows
// in the device's error reporting and fails the pipeline made from it.
// `normalLocation` is the index of the render target's last normal
// attachment, or kNoNormalLocation.
wgpu::ShaderModule build_shader(const wgpu::Device& device, const ShaderConfig& config, u32 normalLocation,
                                DstAlphaMode mode);

}  // namespace lumen::gx
