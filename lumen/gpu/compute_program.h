// A compute shader with one bind group, as the readback programs use it:
// the layout, the pipeline, the pass that runs it and its workgroup count.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <span>
#include <string_view>

#include "lumen/types.h"

namespace lumen::gfx::compute {

struct Program {
    wgpu::BindGroupLayout layout;
    wgpu::ComputePipeline pipeline;
};

// A bind group entry seen by the compute stage; the caller sets its kind.
wgpu::BindGroupLayoutEntry layout_entry(u32 binding);

// The program of `wgsl` (entry point cs_main) under `label`; its layout is
// labelled "<label> Bind Group Layout".
Program create(std::string_view label, std::string_view wgsl, std::span<const wgpu::BindGroupLayoutEntry> entries);

wgpu::BindGroup bind_group(const Program& program, const char* label, std::span<const wgpu::BindGroupEntry> entries);

// A compute pass with the program's pipeline set, timed as `profileName`.
wgpu::ComputePassEncoder begin_pass(const wgpu::CommandEncoder& encoder, const Program& program, const char* label,
                                    std::string_view profileName);

// Workgroups for n invocations of 64: x at most 65535, the rest in y.
struct Dispatch {
    u32 x = 1;
    u32 y = 1;
};
Dispatch dispatch_size(u32 invocations);

}  // namespace lumen::gfx::compute
