/*
 * Packs GPU textures into tiled bytes with one compute program. encode opens a single pass and
 * dispatches once per source; each shader invocation works out the tile, pixel and channel behind
 * its four bytes, loads them from the source and writes one word, starting at the source's
 * outWord. Each source's parameters must be in the shared uniform buffer at its uniformOffset by
 * the time the commands run.
 */
#include "lumen/gpu/copy_pack.h"

#include "lumen/gpu/compute_program.h"
#include "lumen/gpu/frame.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gfx::readback::copy_pack {
namespace {

// Each invocation writes one output word: four bytes of the console's
// tiled texture, byte k in bits 8k to 8k + 7, 16-bit texels big-endian.
constexpr std::string_view kShader = R"(
struct Params {
    family: u32,
    encoding: u32,
    tileWidth: u32,
    tileHeight: u32,
    tileBytes: u32,
    tilesX: u32,
    width: u32,
    height: u32,
    srcWidth: u32,
    srcHeight: u32,
    wordCount: u32,
    outWord: u32,
    quantizeRgba6: u32,
    _pad0: u32,
    _pad1: u32,
    _pad2: u32,
};

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var<uniform> params: Params;
@group(0) @binding(2) var<storage, read_write> outWords: array<u32>;

fn quantize6(v: vec4u) -> vec4u {
    return (v & vec4u(0xFCu)) | (v >> vec4u(6u));
}

// The copy's pixel (x, y) as 8-bit channels; outside the copy it reads 0.
fn load_pixel(x: u32, y: u32) -> vec4u {
    if (x >= params.width || y >= params.height) {
        return vec4u(0u);
    }
    let sx = min(((2u * x + 1u) * params.srcWidth) / (2u * params.width), params.srcWidth - 1u);
    let sy = min(((2u * y + 1u) * params.srcHeight) / (2u * params.height), params.srcHeight - 1u);
    let c = textureLoad(src, vec2i(i32(sx), i32(sy)), 0);
    let v = vec4u(clamp(c, vec4f(0.0), vec4f(1.0)) * 255.0 + 0.5);
    if (params.quantizeRgba6 != 0u) {
        return quantize6(v);
    }
    return v;
}

fn nibble(v: u32) -> u32 {
    return (v * 15u + 127u) / 255u;
}

fn encode_byte(offset: u32) -> u32 {
    let tile = offset / params.tileBytes;
    let within = offset % params.tileBytes;
    let baseX = (tile % params.tilesX) * params.tileWidth;
    let baseY = (tile / params.tilesX) * params.tileHeight;
    var x = 0u;
    var y = 0u;
    var component = 0u;
    if (params.family == 0u) {
        x = baseX + (within % 4u) * 2u;
        y = baseY + within / 4u;
    } else if (params.family == 1u) {
        x = baseX + within % 8u;
        y = baseY + within / 8u;
    } else if (params.family == 2u) {
        let t = within / 2u;
        x = baseX + t % 4u;
        y = baseY + t / 4u;
        component = within % 2u;
    } else {
        let t = (within % 32u) / 2u;
        x = baseX + t % 4u;
        y = baseY + t / 4u;
        component = (within / 32u) * 2u + within % 2u;
    }
    let p = load_pixel(x, y);
    switch (params.encoding) {
        case 0u: {
            return p.r;
        }
        case 1u: {
            let next = load_pixel(x + 1u, y);
            return (nibble(p.r) << 4u) | nibble(next.r);
        }
        case 2u: {
            return (nibble(p.a) << 4u) | nibble(p.r);
        }
        case 3u: {
            return select(p.r, p.a, component == 0u);
        }
        case 4u: {
            let v = ((p.r >> 3u) << 11u) | ((p.g >> 2u) << 5u) | (p.b >> 3u);
            return select(v & 0xFFu, v >> 8u, component == 0u);
        }
        case 5u: {
            var v = ((p.a >> 5u) << 12u) | ((p.r >> 4u) << 8u) | ((p.g >> 4u) << 4u) | (p.b >> 4u);
            if (p.a >= 224u) {
                v = 0x8000u | ((p.r >> 3u) << 10u) | ((p.g >> 3u) << 5u) | (p.b >> 3u);
            }
            return select(v & 0xFFu, v >> 8u, component == 0u);
        }
        default: {
            switch (component) {
                case 0u: { return p.a; }
                case 1u: { return p.r; }
                case 2u: { return p.g; }
                default: { return p.b; }
            }
        }
    }
}

@compute @workgroup_size(64)
fn cs_main(@builtin(global_invocation_id) id: vec3u, @builtin(num_workgroups) groups: vec3u) {
    let word = id.y * groups.x * 64u + id.x;
    if (word >= params.wordCount) {
        return;
    }
    var packed = 0u;
    for (var k = 0u; k < 4u; k++) {
        packed |= (encode_byte(4u * word + k) & 0xFFu) << (8u * k);
    }
    outWords[params.outWord + word] = packed;
}
)";

// Filled by initialize and emptied by shutdown; encode is valid only between the two.
compute::Program s_program;

}  // namespace

void initialize()
{
    // Bindings 0, 1 and 2 must agree with the declarations in kShader: source texture, Params,
    // output words.
    wgpu::BindGroupLayoutEntry entries[3] = {compute::layout_entry(0), compute::layout_entry(1),
                                             compute::layout_entry(2)};
    // The shader reads with textureLoad and no sampler, so the texture's format need not be
    // filterable.
    entries[0].texture.sampleType = wgpu::TextureSampleType::UnfilterableFloat;
    entries[0].texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entries[1].buffer.type = wgpu::BufferBindingType::Uniform;
    entries[2].buffer.type = wgpu::BufferBindingType::Storage;
    // How encode_byte finds a channel, for family 3 with 64-byte tiles: byte 33 has t = (33 % 32)
    // / 2 = 0, the tile's first pixel, and component = 1 * 2 + 1 = 3, blue in the default
    // encoding. Alpha and red pairs thus fill the first 32 bytes, green and blue the last 32.
    // load_pixel samples at pixel centres: halving 1280 to 640, x = 5 reads column 11 * 1280 /
    // 1280 = 11. Tile pixels beyond the copy's edge read as 0.
    s_program = compute::create("Readback Copy Pack", kShader, entries);
}

void shutdown()
{
    s_program = {};
}

void encode(const wgpu::CommandEncoder& encoder, const Job& job, const wgpu::Buffer& output)
{
    const detail::Resources& res = detail::resources();
    const wgpu::ComputePassEncoder pass =
        compute::begin_pass(encoder, s_program, "Readback Copy Pack", "Readback pack");
    for (const CopySource& source : job.sources) {
        // The words meant for a skipped source are not written and keep whatever the output held.
        if (!source.texture)
            continue;
        wgpu::BindGroupEntry entries[3]{};
        entries[0].binding = 0;
        entries[0].textureView = source.texture->view;
        entries[1].binding = 1;
        entries[1].buffer = res.uniformBuffer;
        entries[1].offset = source.uniformOffset;
        // Must match Params in the shader field by field: sixteen 32-bit values, padding included.
        entries[1].size = sizeof(PackParams);
        entries[2].binding = 2;
        entries[2].buffer = output;
        // The whole output is bound for each source and outWord picks the place inside it. A
        // source can then start at any word, free of the alignment a storage binding offset would
        // need.
        entries[2].offset = 0;
        entries[2].size = job.outputSize;
        pass.SetBindGroup(0, compute::bind_group(s_program, "Readback Copy Pack Bind Group", entries));
        // cs_main rebuilds the linear word index from this grid. For 5,000,000 words there are
        // 78125 groups, sent as 65535 x 2; a row covers 65535 * 64 = 4194240 words, so id.y = 1
        // begins at word 4194240, and invocations at or past wordCount return without writing.
        const compute::Dispatch size = compute::dispatch_size(source.wordCount);
        pass.DispatchWorkgroups(size.x, size.y, 1);
    }
    // The encoder takes no other commands until the pass has ended.
    pass.End();
}

}  // namespace lumen::gfx::readback::copy_pack
