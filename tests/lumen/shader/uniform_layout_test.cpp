// The uniform builder writes every member where the generated WGSL declares
// it: a compute shader on Dawn's CPU Vulkan device, given the generator's own
// structure declarations, reads the first value of each member (and of the
// last element of each array) out of a block built from a GX state whose
// every source value is distinct.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <vector>

#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uniform.h"
#include "tests/lumen/shader/configs.h"
#include "tests/lumen/shader/shader_gpu.h"

namespace {

using namespace lumen::gx;
using lumen::test::direct_attr;
using lumen::test::tev_stage;

// A member of a WGSL structure, with name and type kept as the text between the indent, the colon
// and the closing comma.
struct Member {
    std::string name;
    std::string type;
};

// Cuts a declaration out of the generated source, from its struct keyword through the first
// closing brace that starts a line. A name that isn't declared gives an empty string; for Uniform
// that leaves no probes, and the test stops at its size check.
std::string struct_text(const std::string& source, const std::string& name)
{
    const size_t at = source.find("struct " + name + " {");
    if (at == std::string::npos)
        return {};
    return source.substr(at, source.find("\n};", at) + 3 - at) + "\n";
}

std::vector<Member> members(const std::string& structText)
{
    std::vector<Member> out;
    size_t at = 0;
    // Relies on the generator's formatting: one member to a line, indented by four spaces. The
    // search resumes from the member's name, so the next hit is the line break that ends this
    // member.
    while ((at = structText.find("\n    ", at)) != std::string::npos) {
        // Skips the line break and the four spaces.
        at += 5;
        const size_t colon = structText.find(": ", at);
        // The comma must be matched together with the line break, since array types have a comma
        // of their own: "lights: array<Light, 8>," has to give the type "array<Light, 8>".
        const size_t end = structText.find(",\n", colon);
        out.push_back({structText.substr(at, colon - at), structText.substr(colon + 2, end - colon - 2)});
    }
    return out;
}

// One value the compute shader reads. The label is also the key under which fill_state lists the
// expected value, so both sides must spell it alike.
struct Probe {
    std::string label;
    std::string expression;  // a u32
};

// The first value of an element of each type, as the access after it.
std::string first_value(const std::string& type)
{
    // A structure has no .x of its own, so a light is read through its position.
    if (type == "Light")
        return ".pos.x";
    // The first component of a matrix's first column.
    if (type.starts_with("mat"))
        return "[0].x";
    return ".x";
}

// Turns the member list into reads, choosing the access by the type's text. A type that isn't
// handled separately is taken for a vector or a matrix; a new scalar or structure type needs its
// own branch, or the shader won't compile.
std::vector<Probe> probes(const std::vector<Member>& list)
{
    std::vector<Probe> out;
    for (const Member& m : list) {
        const std::string at = "ubuf." + m.name;
        if (m.type == "u32") {
            out.push_back({m.name, at});
        } else if (m.type == "f32") {
            // Floats are passed on as their bit patterns, so that one u32 array can carry each
            // kind of value and the comparison is exact.
            out.push_back({m.name, fmt::format("bitcast<u32>({})", at)});
        } else if (m.type == "Fog") {
            // Fog is checked inside as well: the colour, a scalar after it, the centre and the
            // last vector of range factors. An error in the padding between them would move at
            // least one of these.
            for (const char* field : {".color.x", ".b", ".range_center", ".range_k[2].x"})
                out.push_back({m.name + field, fmt::format("bitcast<u32>({}{})", at, field)});
        } else if (m.type.starts_with("array<")) {
            // For "array<Light, 8>" the comma is at 11, so the element is the five characters from
            // 6, "Light", and the count is read from "8>", where stoul stops at the bracket.
            const size_t comma = m.type.find(", ");
            const std::string element = m.type.substr(6, comma - 6);
            const u32 count = std::stoul(m.type.substr(comma + 2));
            // The first element checks where the array starts, the last one checks its stride and
            // length.
            for (u32 i : {0u, count - 1})
                out.push_back({fmt::format("{}[{}]", m.name, i),
                               fmt::format("bitcast<u32>({}[{}]{})", at, i, first_value(element))});
            if (element == "Light") {
                // One light is probed field by field; its position already has a probe from the
                // loop above.
                for (const char* field : {".dir.x", ".color.x", ".cos_att.x", ".dist_att.x"})
                    out.push_back({m.name + "[0]" + field, fmt::format("bitcast<u32>({}[0]{})", at, field)});
            }
        } else {
            out.push_back({m.name, fmt::format("bitcast<u32>({}{})", at, first_value(m.type))});
        }
    }
    return out;
}

u32 bits(f32 value)
{
    // Copying the bytes is the well-defined way to see a float's representation.
    u32 out;
    std::memcpy(&out, &value, 4);
    return out;
}

// Every member: lines and z-freeze, the constant binormal, all four
// registers loaded, lights, both channels lit from their registers, the four
// konst colours, post matrices, fog, indirect matrices and all eight maps.
ShaderConfig every_member()
{
    ShaderConfig c;
    // Members such as line_width and zfreeze_plane exist only in shaders that need them, so the
    // config has to ask for each feature. A new optional member needs a setting here and a value
    // in fill_state.
    c.set_primitive_kind(PrimitiveLines);
    c.set_z_freeze(true);
    c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, 0);
    c.vertexStride = 12;
    c.fogType = 2;
    c.numTevStages = 9;
    // The inputs are the colours and alphas of the four registers, read before any stage has
    // written them, so their starting values must come from the block.
    c.tevStages[0] = tev_stage({0, 2, 4, 6}, {0, 1, 2, 3});
    // Stages 1 to 8 use maps and coordinates 0 to 7. The konst selectors run through 13, 14, 15,
    // 12 for colour and 18, 19, 16, 17 for alpha, reaching the four konst colours, and odd and
    // even stages take different channels.
    for (u32 i = 1; i < 9; ++i) {
        TevStage& s = c.tevStages[i];
        s = tev_stage({8, 10, 14, 0}, {4, 5, 6, 0});
        s.texMap = i - 1;
        s.texCoord = i - 1;
        s.kcSel = 12 + i % 4;
        s.kaSel = 16 + (i + 1) % 4;
        s.channel = i % 2 ? GX_COLOR0A0 : GX_COLOR1A1;
        // Source 0 is the position, the one attribute this vertex has.
        c.texGens[i - 1].src = 0;
    }
    c.tevStages[1].indMtx = 1;
    c.numIndStages = 1;
    c.texGens[0].postMtx = 70;
    // Source 2 is the binormal. The vertex carries none, so the shader takes the constant one and
    // the block gains nbt_cache.
    c.texGens[1].src = 2;
    for (ColorChannelConfig& channel : c.colorChannels)
        channel = {0, 0, 2, 2, 1};
    return c;
}

// Distinct values wherever the members read, and the value each probe must see.
std::map<std::string, u32> fill_state()
{
    GXState& s = g_gxState;
    // Starts from a fresh state, so members not set below keep their defaults; the fog centre
    // expected as -1 depends on that.
    s = GXState();
    s.renderViewport.width = 1001;
    s.logicalViewport.width = 1002;
    // The block stores 1 - far first, hence 0.25.
    s.logicalViewport.far = 0.75f;
    // Widths are in sixths of a pixel: 60 gives 10.
    s.lineWidth = 60;
    s.lineHalfAspect = true;
    // Offset field 2 stands for 1/8.
    s.lineTexOffset = 2;
    // Each coordinate has one bit in the mask, so the flag of coordinate 5 gives 1 << 5.
    s.texCoordScale[5].lineOffset = 1;
    s.projection[0][0] = 1003;
    s.depthPlane[0] = 1004;
    s.nbtBinormal[0] = 1005;
    s.nbtTangent[0] = 1006;
    s.pnMatrices[0].pos[0][0] = 1007;
    s.pnMatrices[0].nrm[0][0] = 1008;
    s.pnMatrices[9].nrm[0][0] = 1009;
    for (u32 r = 0; r < 4; ++r)
        s.colorRegs[r][0] = 1010.0f + r;
    s.lights[0].pos[0] = 1014;
    s.lights[0].dir[0] = 2;  // normalised to 1
    s.lights[0].color[0] = 1050;
    s.lights[0].cosAtten[0] = 1051;
    s.lights[0].distAtten[0] = 1052;
    s.lights[7].pos[0] = 1015;
    const u64 kMasks[] = {0x11, 0x22, 0x33, 0x44};
    for (u32 c = 0; c < 4; ++c) {
        s.channelColors[c].lightMask = kMasks[c];
        // Ambient and material colours interleave: channel 0 has 1016 and 1017, channel 3 has 1022
        // and 1023. Indices 2 and 3 are the alpha channels, 0a and 1a.
        s.channelColors[c].ambColor[0] = 1016.0f + 2 * c;
        s.channelColors[c].matColor[0] = 1017.0f + 2 * c;
    }
    for (u32 k = 0; k < 4; ++k)
        s.kColors[k][0] = 1024.0f + k;
    s.postMatrices[0][0][0] = 1028;
    s.postMatrices[19][0][0] = 1029;
    s.fogColor[0] = 1030;
    s.fogB = 1053;
    s.fogRangeK[9] = 1000;  // range_k[2].x holds k9 / 64
    // The register holds the size less one, so 1030 is expected as 1031 and 1031 as 1032.
    s.texCoordScale[0].scaleS = 1030;
    s.texCoordScale[7].scaleS = 1031;
    s.indMtx[0].columns[0][0] = 1033;
    s.indMtx[2].columns[0][0] = 1034;
    for (u32 k = 0; k < 8; ++k)
        s.boundTextures[k].key.width = 1040 + k;

    std::map<std::string, u32> expected = {
        {"render_viewport_size", bits(1001)},
        {"logical_viewport_size", bits(1002)},
        {"line_width", bits(10)},
        {"line_aspect_y", bits(0.5f)},
        {"line_tex_offset", bits(0.125f)},
        {"line_texcoord_mask", 1u << 5},
        {"proj", bits(1003)},
        {"depth_range", bits(0.25f)},
        {"zfreeze_plane", bits(1004)},
        {"nbt_cache[0]", bits(1005)},
        {"nbt_cache[1]", bits(1006)},
        {"postex_mtx[0]", bits(1007)},
        {"postex_mtx[20]", bits(1)},
        {"nrm_mtx[0]", bits(1008)},
        {"nrm_mtx[9]", bits(1009)},
        {"tevprev", bits(1010)},
        {"tevreg0", bits(1011)},
        {"tevreg1", bits(1012)},
        {"tevreg2", bits(1013)},
        {"lights[0]", bits(1014)},
        {"lights[7]", bits(1015)},
        {"lights[0].dir.x", bits(1)},
        {"lights[0].color.x", bits(1050)},
        {"lights[0].cos_att.x", bits(1051)},
        {"lights[0].dist_att.x", bits(1052)},
        {"lightState0", 0x11},
        {"lightState1", 0x22},
        {"lightState0a", 0x33},
        {"lightState1a", 0x44},
        {"cc0_amb", bits(1016)},
        {"cc0_mat", bits(1017)},
        {"cc1_amb", bits(1018)},
        {"cc1_mat", bits(1019)},
        {"cc0a_amb", bits(1020)},
        {"cc0a_mat", bits(1021)},
        {"cc1a_amb", bits(1022)},
        {"cc1a_mat", bits(1023)},
        {"postmtx[0]", bits(1028)},
        {"postmtx[19]", bits(1029)},
        {"fog.color.x", bits(1030)},
        {"fog.b", bits(1053)},
        {"fog.range_center", bits(-1)},
        {"fog.range_k[2].x", bits(15.625f)},
        {"texcoord_scale[0]", bits(1031)},
        {"texcoord_scale[7]", bits(1032)},
        {"ind_mtx[0]", bits(1033)},
        {"ind_mtx[2]", bits(1034)},
    };
    // Adds kcolor0 to kcolor3 with 1024 to 1027, matching the state loop above.
    for (u32 k = 0; k < 4; ++k)
        expected[fmt::format("kcolor{}", k)] = bits(1024.0f + k);
    for (u32 k = 0; k < 8; ++k)
        expected[fmt::format("tex{}_size_bias", k)] = bits(1040.0f + k);
    return expected;
}

TEST(UniformLayout, EveryMemberIsWrittenWhereTheShaderDeclaresIt)
{
    const CpuGpu gpu = lumen::test::makeShaderGpu();
    ASSERT_TRUE(gpu) << gpu.error;

    const ShaderConfig config = every_member();
    const std::map<std::string, u32> expected = fill_state();
    // Has to come after fill_state, which replaces the whole GX state and would discard anything
    // set in it earlier.
    lumen::test::sync_channels(config);
    const ShaderInfo info = build_shader_info(config);
    const std::span<const u8> block = build_uniform_block(info);

    const std::string source = build_shader_source(config, DstAlphaMode::Plain, kNoNormalLocation);
    const std::string uniform = struct_text(source, "Uniform");
    const std::vector<Probe> list = probes(members(uniform));
    // A member added to the WGSL without an expected value, or one that this config no longer
    // produces, is caught here. Together with the lookup of each label below, it keeps the two
    // lists in step.
    ASSERT_EQ(list.size(), expected.size());

    // Light and Fog are included because Uniform refers to them by name. The text is the
    // generator's own, so the WGSL compiler computes the offsets and the test does not restate
    // them.
    std::string shader = struct_text(source, "Light") + struct_text(source, "Fog") + uniform +
                         "@group(0) @binding(0) var<uniform> ubuf: Uniform;\n"
                         "@group(0) @binding(1) var<storage, read_write> result: array<u32>;\n"
                         "@compute @workgroup_size(1) fn main() {\n";
    // Slot i of the result belongs to probe i; the comparison at the end relies on the same order.
    for (u32 i = 0; i < list.size(); ++i)
        shader += fmt::format("    result[{}] = {};\n", i, list[i].expression);
    shader += "}\n";

    wgpu::ShaderSourceWGSL wgsl;
    wgsl.code = shader.c_str();
    wgpu::ShaderModuleDescriptor moduleDesc;
    moduleDesc.nextInChain = &wgsl;
    const wgpu::ShaderModule module = gpu.device.CreateShaderModule(&moduleDesc);
    ASSERT_EQ(lumen::test::compileErrors(gpu, module), "") << shader;
    wgpu::ComputePipelineDescriptor pipelineDesc;
    // With one compute entry point in the module its name can be left out. No layout is given
    // either, so the bind group takes the one the pipeline derives from the shader.
    pipelineDesc.compute.module = module;
    const wgpu::ComputePipeline pipeline = gpu.device.CreateComputePipeline(&pipelineDesc);

    wgpu::BufferDescriptor uniformDesc{.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst,
                                       .size = block.size()};
    const wgpu::Buffer ubuf = gpu.device.CreateBuffer(&uniformDesc);
    gpu.queue.WriteBuffer(ubuf, 0, block.data(), block.size());
    const u64 resultSize = 4 * list.size();
    wgpu::BufferDescriptor resultDesc{.usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopySrc,
                                      .size = resultSize};
    const wgpu::Buffer result = gpu.device.CreateBuffer(&resultDesc);
    // WebGPU lets a buffer with MapRead have no other usage than CopyDst, so the storage buffer
    // can't be mapped and its contents are copied here first.
    wgpu::BufferDescriptor readDesc{.usage = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst,
                                    .size = resultSize};
    const wgpu::Buffer readback = gpu.device.CreateBuffer(&readDesc);

    const wgpu::BindGroupEntry entries[] = {{.binding = 0, .buffer = ubuf}, {.binding = 1, .buffer = result}};
    const wgpu::BindGroupDescriptor groupDesc{.layout = pipeline.GetBindGroupLayout(0), .entryCount = 2,
                                              .entries = entries};
    const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    const wgpu::ComputePassEncoder pass = encoder.BeginComputePass();
    pass.SetPipeline(pipeline);
    pass.SetBindGroup(0, gpu.device.CreateBindGroup(&groupDesc));
    pass.DispatchWorkgroups(1);
    pass.End();
    encoder.CopyBufferToBuffer(result, 0, readback, 0, resultSize);
    const wgpu::CommandBuffer commands = encoder.Finish();
    gpu.queue.Submit(1, &commands);

    bool mapped = false;
    // In WaitAnyOnly mode the callback runs inside the wait below, while the captured local is
    // still alive.
    const wgpu::Future mapping = readback.MapAsync(
        wgpu::MapMode::Read, 0, resultSize, wgpu::CallbackMode::WaitAnyOnly,
        [&](wgpu::MapAsyncStatus status, wgpu::StringView) { mapped = status == wgpu::MapAsyncStatus::Success; });
    ASSERT_TRUE(waitFor(gpu.instance, mapping) && mapped);
    std::vector<u32> values(list.size());
    // The mapped pointer is valid only until Unmap, so the values are copied out before it.
    std::memcpy(values.data(), readback.GetConstMappedRange(0, resultSize), resultSize);
    readback.Unmap();

    for (u32 i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].label);
        const auto want = expected.find(list[i].label);
        // Stops at a label without an expected value, since the next line would dereference the
        // end iterator.
        ASSERT_NE(want, expected.end());
        EXPECT_EQ(values[i], want->second);
    }
}

}  // namespace
