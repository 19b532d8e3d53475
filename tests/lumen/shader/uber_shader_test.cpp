// The uber pipeline key and the assembly of the uber shader's text.
#include "lumen/shader/uber_shader.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <regex>

#include "tests/lumen/shader/configs.h"

namespace {

using namespace lumen::gx;
using lumen::test::basic_config;

// Builds a specialised key around the given shader config. The fixed-function fields get
// recognisable values, mostly non-zero, so a test can tell a field that was carried over from one
// that was cleared. The variant starts as kSpecialisedVariant, so finding kUberVariant later
// proves that uber_pipeline_config changed it.
PipelineConfig pipeline_config(const ShaderConfig& shader)
{
    PipelineConfig config;
    // Keys are compared with memcmp and hashed as raw bytes, so padding must hold a known value
    // too. This also wipes any default member values: a field not assigned below is zero.
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    config.version = kShaderConfigVersion;
    config.variant = kSpecialisedVariant;
    config.shaderConfig = shader;
    config.depthFunc = 3;
    config.cullMode = 2;
    config.blendMode = 1;
    config.blendSrcFactor = 4;
    config.blendDstFactor = 5;
    // -1 is one of the two values that uber_pipeline_config passes through unchanged; the
    // destination alpha test covers the others.
    config.dstAlpha = -1;
    config.polygonOffsetUnits = 2.5f;
    config.depthCompare = 1;
    config.colorUpdate = 1;
    return config;
}

// Hashes the whole object representation, padding included, so two keys hash alike only reliably
// when every byte matches.
u64 hash(const PipelineConfig& config)
{
    return XXH3_64bits_withSeed(&config, sizeof config, 1);
}

TEST(UberPipelineConfig, DrawsThatDifferOnlyInShadingShareOneKey)
{
    ShaderConfig plain = basic_config();
    ShaderConfig busy = basic_config();
    busy.numTevStages = 3;
    // Index 2 is the last stage in use once numTevStages is 3, so the change lies within the
    // active stages.
    busy.tevStages[2].colorOp.op = 8;
    busy.texGens[1].src = 5;
    busy.fogType = 4;
    busy.set_fog_range_adjust(true);
    busy.vertexStride = 40;

    const PipelineConfig a = uber_pipeline_config(pipeline_config(plain));
    const PipelineConfig b = uber_pipeline_config(pipeline_config(busy));
    // The byte comparison is stricter than the hash: it would also catch a difference left in
    // padding or in an unused stage.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(hash(a), hash(b));
    EXPECT_EQ(a.variant, kUberVariant);
    EXPECT_FALSE(b.shaderConfig.fog_range_adjust());

    // The fixed-function state stays in the key.
    const ShaderConfig kDefault{};
    // Apart from what the flags keep, nothing of the shader config may survive, so the result must
    // match a default one byte for byte.
    EXPECT_EQ(std::memcmp(&a.shaderConfig, &kDefault, sizeof kDefault), 0);
    EXPECT_EQ(a.blendSrcFactor, 4u);
    EXPECT_EQ(a.polygonOffsetUnits, 2.5f);
    PipelineConfig culled = pipeline_config(plain);
    // The helper sets 2, so this key differs from a in cull mode alone and must hash differently.
    culled.cullMode = 1;
    EXPECT_NE(hash(uber_pipeline_config(culled)), hash(a));
}

// Comparing the entire flags word means any extra surviving bit fails the test, including the fog
// range bit set here.
TEST(UberPipelineConfig, KeepsPrimitiveKindAndZFreezeOnly)
{
    ShaderConfig shader = basic_config();
    shader.set_primitive_kind(PrimitiveLineStrip);
    shader.set_z_freeze(true);
    shader.set_fog_range_adjust(true);
    const PipelineConfig uber = uber_pipeline_config(pipeline_config(shader));
    EXPECT_EQ(uber.shaderConfig.flags, PrimitiveLineStrip | ShaderConfig::kZFreeze);
}

// 0 and -1 keep their meaning, while the other constants collapse to 1. For example 0x80 and 255
// both give 1, so draws differing only in that constant end up with the same key.
TEST(UberPipelineConfig, AnyConstantDestinationAlphaBecomesOne)
{
    struct Case {
        s32 dstAlpha, expected;
    };
    const Case kCases[] = {{0, 0}, {-1, -1}, {0x80, 1}, {1, 1}, {255, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dstAlpha);
        PipelineConfig config = pipeline_config(basic_config());
        config.dstAlpha = c.dstAlpha;
        EXPECT_EQ(uber_pipeline_config(config).dstAlpha, c.expected);
    }
}

// The search has to resume after the inserted text. With X replaced by XX in "aXa", rescanning the
// replacement would find X again without end. An empty search string leaves the text as it was.
TEST(ReplaceAll, ReplacesLeftToRightAndNeverSearchesAReplacement)
{
    struct Case {
        const char* name;
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case kCases[] = {
        {"every occurrence", "BUF + BUF", "BUF", "vbuf", "vbuf + vbuf"},
        {"a replacement holding the text", "aXa", "X", "XX", "aXXa"},
        {"overlaps taken from the left", "aaaa", "aa", "b", "bb"},
        {"no occurrence", "prev", "BUF", "abuf", "prev"},
        {"to nothing", "%NRM_OUT%;", "%NRM_OUT%", "", ";"},
        {"nothing to find", "abc", "", "x", "abc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        replace_all(text, c.from, c.to);
        EXPECT_EQ(text, c.expected);
    }
}

// Appends one color attachment per kind, so the position in the list becomes the attachment index.
// The list must fit in layout.colors, as nothing here checks its length.
lumen::gfx::RenderTargetLayout layout_with_kinds(std::initializer_list<u8> kinds)
{
    lumen::gfx::RenderTargetLayout layout;
    for (u8 kind : kinds)
        layout.colors[layout.colorCount++].kind = kind;
    return layout;
}

TEST(UberShaderText, OutputsFollowTheModeTheNormalTargetAndZFreeze)
{
    struct Case {
        const char* name;
        DstAlphaMode mode;
        u32 normalLocation;
        bool zFreeze;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Each row lists text that must appear and text that must not. Some strings include line
    // breaks to pin position as well: "depth: f32,\n};" requires the depth output to be the last
    // struct member. The dual source row passes normal location 1 and still expects no normal
    // output.
    const Case kCases[] = {
        {"plain", DstAlphaMode::Plain, kNoNormalLocation, false, {"-> @location(0) vec4f {", "return prev;"},
         {"FragmentOutput", "out.mv_nrm", "enable dual_source_blending", "frag_depth", "prev.a = 1.0;"}},
        {"alpha forced to one", DstAlphaMode::ForceOne, kNoNormalLocation, false, {"\n    prev.a = 1.0;"}, {}},
        {"a normal target", DstAlphaMode::Plain, 2, false,
         {"@location(2) normal: vec4f", "@location(10) mv_nrm: vec3f", "out.mv_nrm = mv_nrm;", "return out;"},
         {"frag_depth"}},
        {"dual source wins over the normal target", DstAlphaMode::DualSource, 1, false,
         {"enable dual_source_blending;\n", "@blend_src(1) blend: vec4f"}, {"normal: vec4f", "out.mv_nrm"}},
        {"z-freeze alone", DstAlphaMode::Plain, kNoNormalLocation, true,
         {"    @builtin(frag_depth) depth: f32,\n};", "return FragmentOutput(prev, zfreeze_depth);",
          "let fog_depth = (1.0 - zfreeze_depth);"},
         {"(1.0 - in.pos.z)"}},
        {"z-freeze with dual source", DstAlphaMode::DualSource, kNoNormalLocation, true,
         {"return FragmentOutput(vec4f(prev.rgb, 1.0), prev, zfreeze_depth);"}, {}},
        {"z-freeze with a normal target", DstAlphaMode::Plain, 1, true,
         {"out.depth = zfreeze_depth;\n    return out;"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ShaderConfig shader = basic_config();
        shader.set_z_freeze(c.zFreeze);
        const std::string text =
            build_uber_shader_source(uber_pipeline_config(pipeline_config(shader)), c.mode, c.normalLocation);
        // Catches template markers such as %NRM_OUT% that the assembly failed to substitute.
        EXPECT_FALSE(std::regex_search(text, std::regex("%[A-Z_]+%"))) << "a placeholder is left";
        EXPECT_EQ(text.find("BUF"), std::string::npos);
        // WGSL requires enable directives ahead of all declarations, so the text must begin with
        // it. Comparing two booleans also checks that the other modes do not start with it.
        EXPECT_EQ(text.starts_with("enable dual_source_blending;"), c.mode == DstAlphaMode::DualSource);
        for (const char* part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << part;
        for (const char* part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << part;
    }
}

// Lines and points are drawn as instances, so the source vertex comes from the instance index.
// Instance 3 starts at vertex 6 in a line list, where each line owns two vertices, but at vertex 3
// in a strip, where neighbours share one. Triangles read the vertex index directly.
TEST(UberShaderText, LinesAdvanceByTheirPrimitive)
{
    struct Case {
        u8 kind;
        const char* prelude;
    };
    const Case kCases[] = {
        {PrimitiveLines, "let vidx_a = iidx * 2u;"},
        {PrimitiveLineStrip, "let vidx_a = iidx * 1u;"},
        {PrimitivePoints, "let in_vidx = iidx;"},
        {PrimitiveTriangles, "let in_vidx = vidx;"},
    };
    for (const Case& c : kCases) {
        // Without the cast a u8 would be streamed as a character instead of a number.
        SCOPED_TRACE(int(c.kind));
        ShaderConfig shader = basic_config();
        shader.set_primitive_kind(c.kind);
        const std::string text =
            build_uber_shader_source(uber_pipeline_config(pipeline_config(shader)), DstAlphaMode::Plain,
                                     kNoNormalLocation);
        EXPECT_NE(text.find(c.prelude), std::string::npos);
        // Equality with the condition tests both directions: the instance index must be present
        // for lines and points, and absent for triangles.
        EXPECT_EQ(text.find("@builtin(instance_index) iidx: u32") != std::string::npos, c.kind != PrimitiveTriangles);
        EXPECT_EQ(text.find("ubuf.line.z") != std::string::npos, c.kind != PrimitiveTriangles);
    }
}

// Both labels come from the same key, so their first two numbers agree. The third follows the
// alpha mode and the fourth the normal location, with kNoNormalLocation printed as -1.
TEST(UberShaderText, LabelNamesTheKeyAndTheLastNormalTarget)
{
    using lumen::gfx::kAttachmentColor;
    using lumen::gfx::kAttachmentNormal;
    ShaderConfig shader = basic_config();
    shader.set_primitive_kind(PrimitivePoints);
    shader.set_z_freeze(true);
    const PipelineConfig uber = uber_pipeline_config(pipeline_config(shader));
    const lumen::gfx::RenderTargetLayout twoNormals =
        layout_with_kinds({kAttachmentColor, kAttachmentNormal, kAttachmentNormal});
    // Attachments 1 and 2 are both normals, and the later one wins.
    EXPECT_EQ(normal_location(twoNormals), 2u);
    EXPECT_EQ(uber_shader_label(uber, DstAlphaMode::ForceOne, normal_location(twoNormals)),
              "GX Ubershader 3 1 1 2");
    EXPECT_EQ(uber_shader_label(uber, DstAlphaMode::DualSource, kNoNormalLocation), "GX Ubershader 3 1 2 -1");
}

}  // namespace
