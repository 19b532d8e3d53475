// The WGSL generator: one shader configuration becomes one WGSL module that
// emulates the console's fixed-function pipeline for exactly that
// configuration. Vertices are pulled from the console's raw vertex data,
// transformed, lit and given texture coordinates; the fragment stage runs the
// texture environment, fog, the alpha test and the destination-alpha output.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <string>

#include "lumen/gpu/render_target_layout.h"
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

// The colour attachment that receives the normal: the layout's last one of
// the normal kind, or kNoNormalLocation.
u32 normal_location(const gfx::RenderTargetLayout& layout);

// Creates the module on the renderer's device for a pass of that layout,
// whether or not its text compiles: a compile error shows in the device's
// error reporting and fails the pipeline made from it.
wgpu::ShaderModule build_shader(const ShaderConfig& config, const gfx::RenderTargetLayout& layout, DstAlphaMode mode);

}  // namespace lumen::gx
