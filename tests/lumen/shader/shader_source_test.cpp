// The generated text where its exact form matters: the module's skeleton, the
// fragment outputs, constant folding of the alpha test, input wrapping, the
// konst and indirect expressions, and the faults that stop the program.
#include "lumen/shader/shader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <vector>

#include "lumen/shader/wgsl_library.h"
#include "tests/lumen/shader/configs.h"

namespace {

using namespace lumen::gx;
using lumen::test::basic_config;
using lumen::test::direct_attr;
using lumen::test::tev_stage;

// The defaults give a shader with one colour output and no normal target, so a test names a mode
// or a location only when it is the thing under test.
std::string source(const ShaderConfig& config, DstAlphaMode mode = DstAlphaMode::Plain,
                   u32 normalLocation = kNoNormalLocation)
{
    return build_shader_source(config, mode, normalLocation);
}

// The text from `start` to the end of its block ("};" or "}").
std::string block(const std::string& text, const std::string& start)
{
    // Takes the first match, so `start` has to be specific enough not to match earlier text,
    // including the WGSL library that opens the module. A missing block gives an empty string,
    // which the fragment output cases rely on to say that no struct was declared.
    const size_t at = text.find(start);
    if (at == std::string::npos)
        return {};
    // The block ends at the first brace in column zero. Nested braces are indented and are passed
    // over. The + 2 keeps the newline and the brace, and a semicolon after it is left out.
    return text.substr(at, text.find("\n}", at) + 2 - at);
}

// Names in declaration order, so a comparison with the result also checks the order of the
// members. An attribute such as @location(0) would stay in front of its name, which is why this is
// used on the uniform struct and not on the varyings.
std::vector<std::string> members(const std::string& structText)
{
    std::vector<std::string> names;
    size_t at = structText.find('{');
    // Each member line starts with a newline and four spaces. The closing "\n}" does not match and
    // ends the loop, and text without an opening brace gives an empty list, because a search from
    // npos finds nothing.
    while ((at = structText.find("\n    ", at)) != std::string::npos) {
        // Steps over the newline and the indent, so "\n    proj: mat4x4f" yields "proj". It also
        // moves the next search past this match.
        at += 5;
        names.push_back(structText.substr(at, structText.find(':', at) - at));
    }
    return names;
}

// The smallest input the tests use: 12 bytes of position and one stage. Unlike basic_config, the
// stage reads no rasterised colour, so no colour varying is needed.
ShaderConfig position_and_one_stage()
{
    ShaderConfig c;
    c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, 0);
    c.vertexStride = 12;
    // Colour input 15 and alpha input 7 are the zero inputs. The last colour input avoids 10
    // (rasterised colour), 8 (texture) and 14 (konst), each of which would bring in more
    // declarations.
    c.tevStages[0] = tev_stage({15, 15, 15, 12}, {7, 7, 7, 7});
    c.numTevStages = 1;
    return c;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ShaderSource, APositionAndOneStageDeclareOnlyTheFixedMembers)
{
    const std::string text = source(position_and_one_stage());
    EXPECT_TRUE(text.starts_with(kWgslLibrary));
    // An exact list, so a uniform member that leaks in for an unused feature fails here as much as
    // a missing one does.
    EXPECT_EQ(members(block(text, "struct Uniform {")),
              (std::vector<std::string>{"render_viewport_size", "logical_viewport_size", "proj", "depth_range",
                                        "postex_mtx", "nrm_mtx", "texcoord_scale"}));
    EXPECT_EQ(block(text, "struct VertexOutput {"), "struct VertexOutput {\n    @builtin(position) pos: vec4f,\n}");
    // With no matrix index among the attributes, the vertex shader takes the index from the
    // immediates.
    EXPECT_TRUE(has(text, "\n@vertex\nfn vs_main(@builtin(vertex_index) vidx: u32) -> VertexOutput {\n"
                          "    var out: VertexOutput;\n    let in_pnmtxidx = imm.current_pnmtx;\n"));
    EXPECT_TRUE(has(text, "\n@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {"));
    // Group 2 holds the texture maps and samplers, and this configuration samples none.
    EXPECT_FALSE(has(text, "@group(2)"));
    EXPECT_FALSE(has(text, "struct Light") || has(text, "struct Fog") || has(text, "enable "));
}

// Locations are packed in the order normal, colour, texture coordinates, whatever the index in the
// varying's name: coordinate 6 lands on location 3 because three varyings come before it.
TEST(ShaderSource, VaryingsCountTheirLocationsUp)
{
    ShaderConfig c = basic_config();
    // The normal follows the 16 bytes of basic_config's position and colour. Its three floats take
    // 12 more, which makes the stride 28.
    c.attrs[GX_VA_NRM] = direct_attr(3, GX_F32, 16);
    c.vertexStride = 28;
    c.numTevStages = 3;
    for (u32 i = 1; i < 3; ++i) {
        // Colour input 8 is the texture colour, so the stage really uses its map and coordinate.
        c.tevStages[i] = tev_stage({15, 15, 15, 8}, {7, 7, 7, 7});
        c.tevStages[i].texMap = i;
        // Gaps between the coordinate numbers are deliberate: with 0 and 1, a location taken from
        // the coordinate's own number would be harder to tell from a counted one.
        c.tevStages[i].texCoord = 4 * i - 2;  // 2 and 6
        c.texGens[4 * i - 2].src = 0;
    }
    // This texgen type carries three components, hence tex6_uvw as a vec3f beside the
    // two-component tex2_uv.
    c.texGens[6].type = 0;
    // Moves stage 0 to the second colour channel: the varying is then named cc1, and its location
    // 1 comes from the normal standing before it.
    c.tevStages[0].channel = GX_COLOR1A1;
    EXPECT_EQ(block(source(c, DstAlphaMode::Plain, 1), "struct VertexOutput {"),
              "struct VertexOutput {\n    @builtin(position) pos: vec4f,\n    @location(0) mv_nrm: vec3f,\n"
              "    @location(1) cc1: vec4f,\n    @location(2) tex2_uv: vec2f,\n    @location(3) tex6_uvw: vec3f,\n}");
}

TEST(ShaderSource, FragmentOutputs)
{
    struct Case {
        const char* name;
        bool zFreeze;
        DstAlphaMode mode;
        u32 normalLocation;
        // Whether the vertices carry a normal, separate from whether a target asks for one. A
        // target without a vertex normal gets a constant with alpha 0.
        bool normal;
        // Empty when fs_main returns a bare vec4f and declares no output struct.
        std::string outputStruct;
        std::string ending;
    };
    // The cases cross the blend mode with z-freeze and the normal target. In WGSL both @blend_src
    // outputs sit at location 0 and no other location may be used beside them, so dual source
    // drops the normal output even when a location is given.
    const Case kCases[] = {
        {"plain", false, DstAlphaMode::Plain, kNoNormalLocation, false, "", "\n    return prev;\n}"},
        {"z-freeze alone", true, DstAlphaMode::Plain, kNoNormalLocation, false,
         "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @builtin(frag_depth) depth: f32,\n}",
         "\n    return FragmentOutput(prev, zfreeze_depth);\n}"},
        {"normal output", false, DstAlphaMode::Plain, 2, true,
         "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @location(2) normal: vec4f,\n}",
         "\n    out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));\n    return out;\n}"},
        {"normal output without a normal", false, DstAlphaMode::Plain, 1, false,
         "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @location(1) normal: vec4f,\n}",
         "\n    out.color = prev;\n    out.normal = vec4f(0.5, 0.5, 0.5, 0.0);\n    return out;\n}"},
        {"normal output and z-freeze", true, DstAlphaMode::Plain, 1, false,
         "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @location(1) normal: vec4f,\n"
         "    @builtin(frag_depth) depth: f32,\n}",
         "\n    out.depth = zfreeze_depth;\n    return out;\n}"},
        {"dual source ignores the normal location", false, DstAlphaMode::DualSource, 1, true,
         "struct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n"
         "    @location(0) @blend_src(1) blend: vec4f,\n}",
         "\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev);\n}"},
        {"dual source and z-freeze", true, DstAlphaMode::DualSource, kNoNormalLocation, false,
         "struct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n"
         "    @location(0) @blend_src(1) blend: vec4f,\n    @builtin(frag_depth) depth: f32,\n}",
         "\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev, zfreeze_depth);\n}"},
        {"alpha forced to one", false, DstAlphaMode::ForceOne, kNoNormalLocation, false, "",
         "\n    prev.a = 1.0;\n    return prev;\n}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ShaderConfig config = basic_config();
        config.set_z_freeze(c.zFreeze);
        if (c.normal) {
            config.attrs[GX_VA_NRM] = direct_attr(3, GX_F32, 16);
            config.vertexStride = 28;
        }
        const std::string text = source(config, c.mode, c.normalLocation);
        EXPECT_EQ(block(text, "struct FragmentOutput {"), c.outputStruct);
        // The fragment function is the last thing in the module, so its ending is also the end of
        // the text. On failure just that function is printed, not the whole library.
        EXPECT_TRUE(text.ends_with(c.ending + "\n")) << text.substr(text.rfind("@fragment"));
        // WGSL requires enable directives before all declarations, so in dual-source mode this one
        // stands ahead of the library text.
        EXPECT_EQ(text.starts_with("enable dual_source_blending;\n"), c.mode == DstAlphaMode::DualSource);
        // The frozen depth is a plane evaluated at the pixel's position and clamped to 0..1. It
        // must be absent without z-freeze.
        EXPECT_EQ(has(text, "let zfreeze_depth = clamp(dot(ubuf.zfreeze_plane.xyz, vec3f(in.pos.xy, 1.0)), 0.0, 1.0);"),
                  c.zFreeze);
    }
}

// Alpha is compared as an integer in 0..255, so some comparisons are constant for certain
// references: greater than 255 cannot hold, and greater or equal 0 cannot fail. Folding them
// leaves no test, a plain discard, or the one comparison that still matters.
TEST(ShaderSource, AlphaTestFoldsConstantComparisons)
{
    struct Case {
        const char* name;
        // In order: first comparison, its reference, the combining operator, second comparison,
        // its reference. {4, 10, 0, 1, 200} reads as alpha > 10 and alpha < 200. Operators 0 to 3
        // are and, or, xor, xnor.
        AlphaCompareConfig test;
        std::string emitted;  // empty: no test at all
    };
    // The emitted test discards when the combined result is false, so a negated comparison shows
    // as "!!". For {7, 0, 2, 1, 5}, true xor (a < 5) is !(a < 5), and the discard adds the second
    // "!". For {7, 0, 2, 3, 255} both sides are true, their xor is false, and the discard is
    // unconditional.
    const Case kCases[] = {
        {"both always", {7, 0, 0, 7, 0}, ""},
        {"greater than 255 and always discards", {4, 255, 0, 7, 0}, "// Alpha compare\n    discard;"},
        {"greater or equal 0 and always passes", {6, 0, 0, 7, 0}, ""},
        {"less than 0 or always passes", {1, 0, 1, 7, 0}, ""},
        {"never and anything discards", {0, 0, 0, 5, 3}, "// Alpha compare\n    discard;"},
        {"less or equal 255 and a test keeps the test", {3, 255, 0, 2, 9},
         "if (!(alphaCompare == 9u)) { discard; }"},
        {"never or a test keeps the test", {0, 0, 1, 5, 3}, "if (!(alphaCompare != 3u)) { discard; }"},
        {"two tests with and", {4, 10, 0, 1, 200}, "if (!((alphaCompare > 10u) && (alphaCompare < 200u))) { discard; }"},
        {"two tests with or", {2, 1, 1, 5, 2}, "if (!((alphaCompare == 1u) || (alphaCompare != 2u))) { discard; }"},
        {"two tests with xor", {2, 128, 2, 5, 64},
         "if (!((alphaCompare == 128u) != (alphaCompare != 64u))) { discard; }"},
        {"xor with always negates", {7, 0, 2, 1, 5}, "if (!!(alphaCompare < 5u)) { discard; }"},
        {"xor of two constants", {7, 0, 2, 3, 255}, "// Alpha compare\n    discard;"},
        {"xnor with never negates", {0, 0, 3, 3, 20}, "if (!!(alphaCompare <= 20u)) { discard; }"},
        {"xnor with always keeps", {6, 0, 3, 4, 7}, "if (!(alphaCompare > 7u)) { discard; }"},
        {"two tests with xnor", {1, 3, 3, 6, 4}, "if (!((alphaCompare < 3u) == (alphaCompare >= 4u))) { discard; }"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ShaderConfig config = basic_config();
        config.alphaCompare = c.test;
        const std::string text = source(config);
        // An empty string is found in any text, so the cases without a test need their own check
        // that nothing was emitted.
        if (c.emitted.empty()) {
            EXPECT_FALSE(has(text, "Alpha compare"));
            EXPECT_FALSE(has(text, "discard"));
            continue;
        }
        EXPECT_TRUE(has(text, c.emitted));
        // Alpha is turned into an integer just when a comparison is left to read it; an
        // unconditional discard has no use for it. An alpha of 0.2 becomes 51.
        EXPECT_EQ(has(text, "let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));"),
                  c.emitted.starts_with("if"));
    }
}

// A stage that clamps leaves its register in 0..1, while an unclamped one may leave values that
// must be wrapped before some later uses. Whether an input is wrapped depends on the stage that
// last wrote that register, with colour and alpha tracked apart.
TEST(ShaderSource, RegisterInputsWrapWhenTheirWriterDidNotClamp)
{
    ShaderConfig c = basic_config();
    EXPECT_TRUE(has(source(c), "\n    // TEV stage 0\n    prev = vec4f(clamp(((mix(vec3f(vec3f(0.0)), vec3f(vec3f(0.0)), "
                               "vec3f(vec3f(0.0))) + rast0.rgb)), vec3f(0.0), vec3f(1.0)), prev.a);\n    prev.a = "
                               "clamp(((mix(0.0, 0.0, 0.0) + rast0.a)), 0.0, 1.0);\n    return prev;"));

    // Stage 0 now leaves its colour unclamped and its alpha clamped. Stage 1 reads both back, so
    // one expression shows a wrapped prev.rgb next to a bare prev.a.
    c.tevStages[0].colorOp.clamp = 0;
    c.tevStages[1] = tev_stage({0, 1, 15, 0}, {0, 7, 7, 0});
    c.tevStages[1].alphaOp.clamp = 0;
    c.numTevStages = 2;
    const std::string text = source(c);
    // The wrap applies to the input of the mix. The same register as the last, added input is used
    // as it is.
    EXPECT_TRUE(has(text, "prev = vec4f(clamp(((mix(tev_overflow_vec3f(prev.rgb), vec3f(vec3f(prev.a)), "
                          "vec3f(vec3f(0.0))) + prev.rgb)), vec3f(0.0), vec3f(1.0)), prev.a);"));
    // Without the clamp flag the result is still limited, to -4..4 instead of 0..1.
    EXPECT_TRUE(has(text, "prev.a = clamp(((mix(prev.a, 0.0, 0.0) + prev.a)), -4.0, 4.0);"));
    // No later stage reads this alpha, so the wrap has to happen before the shader returns it.
    EXPECT_TRUE(has(text, "prev.a = tev_overflow_f32(prev.a);\n    return prev;"));
}

// Selectors 0 to 7 are the fractions (8 - n) / 8, so 1 gives 7/8. From 16 on they pick one
// channel, four registers to a channel: 22 is 16 + 4 + 2, green of kcolor2, and 29 is 16 + 12 + 1,
// alpha of kcolor1. Colour selector 13 takes the whole rgb of kcolor1.
TEST(ShaderSource, KonstSelectors)
{
    struct Case {
        u32 kcSel, kaSel;
        const char* color;
        const char* alpha;
    };
    const Case kCases[] = {
        {0, 0, "vec3f(1.0)", "1.0"},
        {7, 1, "vec3f(1.0/8.0)", "(7.0/8.0)"},
        {13, 16, "ubuf.kcolor1.rgb", "ubuf.kcolor0.r"},
        {22, 29, "vec3f(ubuf.kcolor2.g)", "ubuf.kcolor1.a"},
        {31, 27, "vec3f(ubuf.kcolor3.a)", "ubuf.kcolor3.b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kcSel);
        ShaderConfig config = basic_config();
        // Inputs 14 and 6 are the konst colour and alpha. In the last position they are added
        // after a mix of zeros, so the expression appears unwrapped in the text.
        config.tevStages[0].colorArgs[3] = 14;
        config.tevStages[0].alphaArgs[3] = 6;
        config.tevStages[0].kcSel = c.kcSel;
        config.tevStages[0].kaSel = c.kaSel;
        const std::string text = source(config);
        EXPECT_TRUE(has(text, fmt::format("vec3f(vec3f(0.0))) + {})), vec3f(0.0), vec3f(1.0)), prev.a);", c.color)));
        EXPECT_TRUE(has(text, fmt::format("prev.a = clamp(((mix(0.0, 0.0, 0.0) + {})), 0.0, 1.0);", c.alpha)));
    }
}

TEST(ShaderSource, IndirectOffsets)
{
    ShaderConfig c = basic_config();
    c.numIndStages = 1;
    // Coordinate 0, map 1, then the scale shifts for S and T: 8 divides S by 256 and 0 leaves T at
    // 1.0.
    c.indStages[0] = {0, 1, 8, 0};
    c.texGens[0].src = 0;
    TevStage& s = c.tevStages[0];
    s.texCoord = 0;
    s.texMap = 2;
    // Makes the stage use the texture colour, so the final lookup with the offset coordinate is
    // emitted.
    s.colorArgs[0] = 8;
    s.indMtx = 1;
    // The bias applies to the components whose bits are set: 3 gives (1, 1, 0). Its amount depends
    // on the format, -128 for format 0 and 1 for format 1.
    s.indBias = 3;
    // Wrap 6 replaces the S coordinate with zero, and wrap 2 takes T modulo 128.
    s.wrapS = 6;
    s.wrapT = 2;

    std::string text = source(c);
    // The lookup is scaled to 0..255 and swizzled, so alpha becomes the S offset, blue the T
    // offset and green the third component.
    EXPECT_TRUE(has(text, "var t_IndTexCoord0 = 255.0 * textureSampleBias(tex1, tex1_samp, tex0_uv * "
                          "ubuf.texcoord_scale[0].xy * vec2f((1.0 / 256.0), 1.0) / ubuf.tex1_size_bias.xy, "
                          "ubuf.tex1_size_bias.z).abg;"));
    EXPECT_TRUE(has(text, "var ind0_coord = t_IndTexCoord0;\n    ind0_coord = ind0_coord + vec3f(1.0, 1.0, 0.0) * -128.0;"));
    EXPECT_TRUE(has(text, "t_TexCoord = vec2f(0.0, (ind0_texel.y % 128.0)) + (vec2f(dot("));
    EXPECT_TRUE(has(text, "var ind0_uv = t_TexCoord / ubuf.tex2_size_bias.xy;\n    var sampled0 = "
                          "textureSampleBias(tex2, tex2_samp, ind0_uv, ubuf.tex2_size_bias.z);"));

    // Format 1 keeps the upper five bits of each component: 255 / 8 floors to 31.
    s.indFormat = 1;
    text = source(c);
    EXPECT_TRUE(has(text, "var ind0_coord = floor(t_IndTexCoord0 / 8.0);\n    ind0_coord = ind0_coord + vec3f(1.0, 1.0, 0.0) * 1.0;"));

    // The bump alpha is cut from the raw indirect sample, not from the shifted and biased
    // coordinate. Format 1 leaves the low three bits for it, and selector 2 takes the y component.
    s.channel = GX_ALPHA_BUMPN;
    s.indAlphaSel = 2;
    // Input 10 reads the stage's rasterised colour, which the bump channel replaces with the bump
    // alpha.
    s.colorArgs[1] = 10;
    text = source(c);
    EXPECT_TRUE(has(text, "vec3f(((f32(u32(t_IndTexCoord0.y) & 0xE0u) / 255.0) * (255.0 / 248.0)))"));
}

// Each line or point is drawn as an instance, with the vertex index choosing the corner and the
// instance index the source vertices. Instance 3 starts at vertex 6 for separate lines and at
// vertex 3 for a strip, whose neighbours share a vertex.
TEST(ShaderSource, LinesAndPointsExpandInstances)
{
    struct Case {
        u8 kind;
        std::vector<std::string> parts;
    };
    const Case kCases[] = {
        {PrimitiveLines, {"let vidx_a = iidx * 2u;", "if ((vidx & 1u) != 0u) { tc0_proj.x += ubuf.line_tex_offset; }"}},
        {PrimitiveLineStrip, {"let vidx_a = iidx * 1u;", "let clip_base = select(clip_a, clip_b, use_b);"}},
        {PrimitivePoints,
         {"let in_vidx = iidx;", "let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);",
          "if (vidx >= 2u) { tc0_proj.y += ubuf.line_tex_offset; }"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.kind));
        ShaderConfig config = basic_config();
        config.set_primitive_kind(c.kind);
        // A textured stage is needed here, because the texture offset is added to a generated
        // coordinate.
        config.texGens[0].src = 0;
        config.tevStages[0].texMap = 0;
        config.tevStages[0].texCoord = 0;
        config.tevStages[0].colorArgs[0] = 8;
        const std::string text = source(config);
        EXPECT_TRUE(has(text, "fn vs_main(@builtin(vertex_index) vidx: u32, @builtin(instance_index) iidx: u32)"));
        // The line members stand before proj, so the uniform block's layout shifts for these
        // primitives and the code that fills it must follow.
        EXPECT_TRUE(has(text, "    line_width: f32,\n    line_aspect_y: f32,\n    line_tex_offset: f32,\n"
                              "    line_texcoord_mask: u32,\n    proj: mat4x4f,"));
        for (const std::string& part : c.parts)
            EXPECT_TRUE(has(text, part)) << part;
    }
}

TEST(NormalLocation, IsTheLastNormalAttachment)
{
    struct Case {
        const char* name;
        std::vector<u8> kinds;
        u32 location;
    };
    using lumen::gfx::kAttachmentColor;
    using lumen::gfx::kAttachmentNone;
    using lumen::gfx::kAttachmentNormal;
    const Case kCases[] = {
        {"colour only", {kAttachmentColor}, kNoNormalLocation},
        {"colour and normal", {kAttachmentColor, kAttachmentNormal}, 1},
        {"the last of two normals", {kAttachmentColor, kAttachmentNormal, kAttachmentNone, kAttachmentNormal}, 3},
        {"entries past the count do not count", {kAttachmentColor}, kNoNormalLocation},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lumen::gfx::RenderTargetLayout layout;
        layout.colorCount = static_cast<u32>(c.kinds.size());
        for (u32 i = 0; i < c.kinds.size(); ++i)
            layout.colors[i].kind = c.kinds[i];
        // Plants a normal attachment just past the count in each case, so a search that ignored
        // colorCount would return it. The longest case has four entries, so the array needs a
        // fifth.
        layout.colors[layout.colorCount].kind = kAttachmentNormal;
        EXPECT_EQ(normal_location(layout), c.location);
    }
}

TEST(ShaderLabel, IsTheSameOnEveryRun)
{
    const ShaderConfig config;
    // A fixed value catches a label that depends on addresses, padding or a per-run seed, which
    // comparing two labels within one run could miss.
    EXPECT_EQ(shader_label(config, kNoNormalLocation, DstAlphaMode::Plain), "GX Shader 8d8fcbe65ef5484e");
    // The normal location and the alpha mode each change the generated shader, so each must change
    // the label too.
    EXPECT_NE(shader_label(config, 1, DstAlphaMode::Plain), shader_label(config, kNoNormalLocation, DstAlphaMode::Plain));
    EXPECT_NE(shader_label(config, kNoNormalLocation, DstAlphaMode::ForceOne),
              shader_label(config, kNoNormalLocation, DstAlphaMode::Plain));
}

TEST(ShaderSourceDeath, ValuesOutsideTheConsolesEnumerationsStop)
{
    struct Case {
        // Matched as a regular expression, hence the escaped parentheses in the fetch messages.
        const char* message;
        // Sets the bad value together with whatever makes the generator read it: a konst selector,
        // for example, is paired with the konst input.
        std::function<void(ShaderConfig&)> change;
    };
    const Case kCases[] = {
        {"invalid color arg 16", [](ShaderConfig& c) { c.tevStages[0].colorArgs[3] = 16; }},
        {"invalid alpha arg 8", [](ShaderConfig& c) { c.tevStages[0].alphaArgs[3] = 8; }},
        {"invalid kcSel 8", [](ShaderConfig& c) { c.tevStages[0].colorArgs[3] = 14; c.tevStages[0].kcSel = 8; }},
        {"invalid kaSel 12", [](ShaderConfig& c) { c.tevStages[0].alphaArgs[3] = 6; c.tevStages[0].kaSel = 12; }},
        {"invalid tev bias 3", [](ShaderConfig& c) { c.tevStages[0].colorOp.bias = 3; }},
        {"invalid tev scale 4", [](ShaderConfig& c) { c.tevStages[0].alphaOp.scale = 4; }},
        {"unimplemented tev op 2", [](ShaderConfig& c) { c.tevStages[0].colorOp.op = 2; }},
        {"invalid fog type 3", [](ShaderConfig& c) { c.fogType = 3; }},
        {"invalid fog type 9", [](ShaderConfig& c) { c.fogType = 9; }},
        {"invalid alpha comp 8", [](ShaderConfig& c) { c.alphaCompare = {8, 0, 0, 1, 0}; }},
        {"invalid alpha compare op 4", [](ShaderConfig& c) { c.alphaCompare = {1, 5, 4, 1, 0}; }},
        {"fetch_color_attr: Unimplemented GXCompType\\(6\\)",
         [](ShaderConfig& c) { c.attrs[GX_VA_CLR0].compType = 6; }},
        {"fetch_attr: Unimplemented GXCompType\\(7\\)", [](ShaderConfig& c) { c.attrs[GX_VA_POS].compType = 7; }},
        {"unmapped vtx attr 9", [](ShaderConfig& c) { c.attrs[GX_VA_POS] = {}; }},
        {"unhandled tcg src 22",
         [](ShaderConfig& c) {
             // Texgen 0 is reached through a stage that samples a map with that coordinate.
             c.tevStages[0].texMap = 0;
             c.tevStages[0].texCoord = 0;
             c.tevStages[0].colorArgs[0] = 8;
             c.texGens[0].src = 22;
         }},
        {"unhandled indirect scale 9",
         [](ShaderConfig& c) {
             // The scale belongs to an indirect stage, so one is enabled and the stage's matrix
             // refers to it.
             c.numIndStages = 1;
             c.indStages[0].scaleS = 9;
             c.tevStages[0].indMtx = 1;
         }},
        {"unhandled indirect wrap 7",
         [](ShaderConfig& c) {
             c.tevStages[0].texCoord = 0;
             c.tevStages[0].wrapS = 7;
             c.texGens[0].src = 0;
         }},
        {"invalid indirect format 5 for stage 0",
         [](ShaderConfig& c) {
             c.numIndStages = 1;
             c.tevStages[0].channel = GX_ALPHA_BUMP;
             c.tevStages[0].indAlphaSel = 1;
             c.tevStages[0].indFormat = 5;
         }},
        {"invalid indTexAlphaSel 4 for stage 0",
         [](ShaderConfig& c) {
             c.numIndStages = 1;
             c.tevStages[0].channel = GX_ALPHA_BUMP;
             c.tevStages[0].indAlphaSel = 4;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        // A fresh configuration for each case keeps one bad value from hiding the next.
        ShaderConfig config = basic_config();
        c.change(config);
        // The statement runs in a child process, so the stop ends that process and the remaining
        // cases still run.
        EXPECT_DEATH(source(config), c.message);
    }
}

}  // namespace
