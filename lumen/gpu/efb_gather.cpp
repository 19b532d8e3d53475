/*
 * Reads rectangles of EFB pixels in a compute pass and packs each pixel into one 32-bit word of an
 * output buffer. initialize builds the program and must run before encode, which binds one job's
 * views and buffer ranges and dispatches enough workgroups for its words. The five binding numbers
 * have to agree between the shader, the layout in initialize and the entries in encode.
 */
#include "lumen/gpu/efb_gather.h"

#include "lumen/gpu/compute_program.h"
#include "lumen/gpu/frame.h"

namespace lumen::gfx::readback::efb_gather {
namespace {

// The binary search needs jobs sorted by outWord, the first at 0. With outWord 0, 4 and 10, word 7
// ends at the second job with local 3; at width 2 that is one pixel right and one down. to_target
// then scales the pixel centre: pixel 10 at 2/1 reads target pixel 21. Depth is stored reversed,
// hence 1 - d, and the min is needed because 16777215.5 rounds up to 16777216 in f32. The quantize
// functions refill the dropped low bits from the top ones: quantize5 turns 0x87 into 0x84.
constexpr std::string_view kShader = R"(
struct Job {
    x: u32,
    y: u32,
    width: u32,
    height: u32,
    outWord: u32,
    color: u32,
    alphaMode: u32,
    pixelFormat: u32,
};

struct Params {
    jobCount: u32,
    totalWords: u32,
    _pad0: u32,
    _pad1: u32,
    scaleNumX: u32,
    scaleDenX: u32,
    scaleNumY: u32,
    scaleDenY: u32,
    targetWidth: u32,
    targetHeight: u32,
    _pad2: u32,
    _pad3: u32,
};

@group(0) @binding(0) var depthTex: texture_depth_2d;
@group(0) @binding(1) var colorTex: texture_2d<f32>;
@group(0) @binding(2) var<storage, read> jobs: array<Job>;
@group(0) @binding(3) var<uniform> params: Params;
@group(0) @binding(4) var<storage, read_write> outWords: array<u32>;

// The render-target pixel under the centre of console pixel v.
fn to_target(v: u32, num: u32, den: u32, size: u32) -> u32 {
    return min(((2u * v + 1u) * num) / (2u * den), size - 1u);
}

fn quantize6(v: u32) -> u32 {
    return (v & 0xFCu) | (v >> 6u);
}

fn quantize5(v: u32) -> u32 {
    return (v & 0xF8u) | (v >> 5u);
}

@compute @workgroup_size(64)
fn cs_main(@builtin(global_invocation_id) id: vec3u, @builtin(num_workgroups) groups: vec3u) {
    let word = id.y * groups.x * 64u + id.x;
    if (word >= params.totalWords) {
        return;
    }
    var lo = 0u;
    var hi = params.jobCount;
    while (hi - lo > 1u) {
        let mid = (lo + hi) / 2u;
        if (jobs[mid].outWord <= word) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    let job = jobs[lo];
    let local = word - job.outWord;
    let px = job.x + local % job.width;
    let py = job.y + local / job.width;
    let texel = vec2i(i32(to_target(px, params.scaleNumX, params.scaleDenX, params.targetWidth)),
                      i32(to_target(py, params.scaleNumY, params.scaleDenY, params.targetHeight)));
    if (job.color == 0u) {
        let d = textureLoad(depthTex, texel, 0);
        outWords[word] = min(u32(clamp(1.0 - d, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu);
        return;
    }
    let v = vec4u(clamp(textureLoad(colorTex, texel, 0), vec4f(0.0), vec4f(1.0)) * 255.0 + 0.5);
    var r = v.r;
    var g = v.g;
    var b = v.b;
    var a = 255u;
    if (job.pixelFormat == 1u) {
        r = quantize6(r);
        g = quantize6(g);
        b = quantize6(b);
        a = quantize6(v.a);
    } else if (job.pixelFormat == 2u) {
        r = quantize5(r);
        g = quantize6(g);
        b = quantize5(b);
    }
    if (job.alphaMode == 0u) {
        a = 0u;
    } else if (job.alphaMode == 1u) {
        a = 255u;
    }
    outWords[word] = (a << 24u) | (r << 16u) | (g << 8u) | b;
}
)";

compute::Program s_program;

}  // namespace

void initialize()
{
    wgpu::BindGroupLayoutEntry entries[5] = {compute::layout_entry(0), compute::layout_entry(1),
                                             compute::layout_entry(2), compute::layout_entry(3),
                                             compute::layout_entry(4)};
    // The sample types follow from the shader: texture_depth_2d needs Depth, and the colour is
    // read with textureLoad, so it need not be filterable.
    entries[0].texture.sampleType = wgpu::TextureSampleType::Depth;
    entries[0].texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entries[1].texture.sampleType = wgpu::TextureSampleType::UnfilterableFloat;
    entries[1].texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entries[2].buffer.type = wgpu::BufferBindingType::ReadOnlyStorage;
    entries[3].buffer.type = wgpu::BufferBindingType::Uniform;
    entries[4].buffer.type = wgpu::BufferBindingType::Storage;
    s_program = compute::create("Readback EFB Gather", kShader, entries);
}

void shutdown()
{
    s_program = {};
}

void encode(const wgpu::CommandEncoder& encoder, const Job& job, const wgpu::Buffer& output)
{
    const detail::Resources& res = detail::resources();
    wgpu::BindGroupEntry entries[5]{};
    for (u32 i = 0; i < 5; ++i)
        entries[i].binding = i;
    entries[0].textureView = job.depthView;
    entries[1].textureView = job.colorView;
    entries[2].buffer = res.storageBuffer;
    entries[2].offset = job.storage.offset;
    entries[2].size = job.storage.size;
    entries[3].buffer = res.uniformBuffer;
    entries[3].offset = job.uniform.offset;
    // This range has to cover the shader's Params, which takes 48 bytes with its padding words.
    entries[3].size = sizeof(GatherParams);
    entries[4].buffer = output;
    entries[4].offset = 0;
    entries[4].size = job.outputSize;
    const wgpu::BindGroup group = compute::bind_group(s_program, "Readback EFB Gather Bind Group", entries);

    const wgpu::ComputePassEncoder pass =
        compute::begin_pass(encoder, s_program, "Readback EFB Gather", "Readback gather");
    pass.SetBindGroup(0, group);
    // WebGPU limits the workgroups per dimension, so the words may be spread over rows in y. The
    // shader joins them again: with 4 groups in x a row holds 256 words, and id (5, 1) is word
    // 261. Invocations past totalWords return without writing.
    const compute::Dispatch size = compute::dispatch_size(job.wordCount);
    pass.DispatchWorkgroups(size.x, size.y, 1);
    pass.End();
}

}  // namespace lumen::gfx::readback::efb_gather
