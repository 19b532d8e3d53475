// Every kind of GX configuration compiles on Dawn's CPU Vulkan device, and
// the uniform block its shader declares is exactly the block the builder
// writes: a pipeline accepts a binding of the built size and refuses one a
// vector smaller.
#include <gtest/gtest.h>

#include <functional>

#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uniform.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/shader/configs.h"
#include "tests/lumen/shader/shader_gpu.h"

namespace {

using namespace lumen::gx;
using lumen::test::basic_config;
using lumen::test::direct_attr;
using lumen::test::indexed_attr;
using lumen::test::tev_stage;

// One row of the table: an edit applied to a fresh basic configuration, and the output mode and
// normal location used for both the shader and its pipeline. Rows that leave out the last two get
// a plain shader without a normal output.
struct Case {
    const char* name;
    std::function<void(ShaderConfig&)> change;
    DstAlphaMode mode = DstAlphaMode::Plain;
    u32 normalLocation = kNoNormalLocation;
};

// Stages that read every register, the konst selectors and both compare
// forms of every compare operation.
void compare_stages(ShaderConfig& c)
{
    // Sixteen stages are the most the hardware has, and they let each of the eight compare
    // operations appear twice.
    c.numTevStages = 16;
    for (u32 i = 0; i < 16; ++i) {
        TevStage& s = c.tevStages[i];
        // Colour arguments 0 to 7 are the previous result and the three registers, each as colour
        // and as alpha, and 14 is the konst colour. The first argument walks through all eight
        // twice; on the alpha side 0 to 3 are the registers and 6 is the konst.
        s = tev_stage({i % 8, 14, 2 + i % 6, i % 8}, {i % 4, 6, (i + 1) % 4, i % 4});
        const u32 op = 8 + i % 8;
        s.colorOp = {op, 0, 0, i % 4, static_cast<u8>(i % 2)};
        // Alpha runs through the operations backwards while colour runs forwards, so stage 0 pairs
        // 8 with 15 and stage 7 pairs 15 with 8. The last field differs between the two passes
        // over the operations.
        s.alphaOp = {15 - i % 8, 0, 0, (i + 1) % 4, static_cast<u8>(i / 8)};
        s.kcSel = i < 8 ? i : 12 + (i - 8) * 2 + 1;  // 0..7, then 13, 15, ..., 27
        // 16 to 31 pick single components of the four konst colours, each used by one stage.
        s.kaSel = 16 + i;
    }
}

// Covers selectors the compare stages leave out, such as colour 12 and 14, the whole konst colours
// 0 and 2. The two lists are read in step, one entry a stage, so both must stay as long as the
// stage count.
void konst_selectors(ShaderConfig& c)
{
    constexpr u32 kColor[] = {0, 1, 7, 12, 13, 14, 15, 16, 19, 20, 23, 24, 27, 28, 31};
    constexpr u32 kAlpha[] = {0, 1, 4, 7, 16, 18, 21, 25, 30, 31, 0, 17, 22, 26, 29};
    c.numTevStages = 15;
    for (u32 i = 0; i < 15; ++i) {
        TevStage& s = c.tevStages[i];
        // The konst is the first argument of both halves, so each selector is really read by its
        // stage.
        s = tev_stage({14, 0, 13, 15}, {6, 0, 7, 7});
        s.kcSel = kColor[i];
        s.kaSel = kAlpha[i];
    }
}

// Gives a stage a map and a coordinate generated from the vertex's own texture coordinate. The
// attribute is put at byte 16, just after the basic position and colour, and the stride becomes
// 24, so a caller with further attributes must set the stride after this call. The stage's
// arguments are untouched; it samples nothing new unless they name the texture.
void textured(ShaderConfig& c, u32 stage, u32 map, u32 coord)
{
    c.texGens[coord] = {};
    // Source 4 is texture coordinate 0, and the others follow in order.
    c.texGens[coord].src = 4 + coord;
    c.attrs[GX_VA_TEX0 + coord] = direct_attr(2, GX_F32, 16);
    c.vertexStride = 24;
    TevStage& s = c.tevStages[stage];
    s.texMap = map;
    s.texCoord = coord;
}

// Six stages that between them use every indirect format, both static and dynamic matrices,
// several wraps and the bump alpha channels, fed by three indirect stages.
void indirect_stages(ShaderConfig& c)
{
    c.numIndStages = 3;
    c.indStages[0] = {0, 1, 0, 8};
    c.indStages[1] = {1, 2, 3, 4};
    c.indStages[2] = {0, 3, 1, 1};
    c.texGens[1].src = 5;
    // Two 16-bit values with 8 fraction bits fill bytes 24 to 27, behind the floats of coordinate
    // 0.
    c.attrs[GX_VA_TEX0 + 1] = direct_attr(2, GX_S16, 24, 8);
    textured(c, 0, 0, 0);
    // Has to follow the call above, which sets the stride to 24 and would cut off coordinate 1.
    c.vertexStride = 28;
    c.numTevStages = 6;
    struct Ind {
        u32 indStage, format, bias, alphaSel, mtx, wrapS, wrapT;
        u8 addPrev;
        u32 channel;
    };
    const Ind kStages[] = {
        {0, 0, 3, 0, 1, 1, 0, 0, GX_COLOR0A0},    // static matrix, format 8 with S and T bias
        {1, 1, 7, 0, 5, 0, 2, 1, GX_COLOR0A0},    // dynamic S matrix, add previous
        {2, 2, 4, 0, 10, 6, 6, 0, GX_COLOR0A0},   // dynamic T matrix, wrap to zero
        {0, 3, 1, 1, 2, 3, 5, 1, GX_ALPHA_BUMP},  // bump alpha from S
        {1, 1, 0, 3, 0, 4, 0, 0, GX_ALPHA_BUMPN}, // normalised bump alpha, no matrix
        {2, 0, 2, 2, 11, 0, 0, 1, GX_COLOR0A0},   // add previous without a wrap
    };
    for (u32 i = 0; i < 6; ++i) {
        const Ind& k = kStages[i];
        TevStage& s = c.tevStages[i];
        // Multiplies the texture by the rasterised alpha and adds the previous result. Both the
        // displaced sample and the bump alpha of the stages that select it therefore reach the
        // output. The assignment also drops what was set up for stage 0, so map and coordinate are
        // set again below.
        s = tev_stage({15, 8, 11, 0}, {7, 4, 5, 0});
        s.texMap = i % 3;
        s.texCoord = i % 2;
        s.indStage = k.indStage;
        s.indFormat = k.format;
        s.indBias = k.bias;
        s.indAlphaSel = k.alphaSel;
        s.indMtx = k.mtx;
        s.wrapS = k.wrapS;
        s.wrapT = k.wrapT;
        s.addPrev = k.addPrev;
        s.channel = k.channel;
    }
}

// Turns lighting on for all four channel records, each with a different mix of diffuse and
// attenuation functions. The normal takes bytes 16 to 18 and the two-byte colour 1 takes 19 and
// 20, which leaves an odd stride of 21.
void lit_channels(ShaderConfig& c)
{
    c.attrs[GX_VA_NRM] = direct_attr(3, GX_S8, 16, 6);
    c.attrs[GX_VA_CLR1] = direct_attr(1, GX_RGBA4, 19);
    c.vertexStride = 21;
    c.colorChannels[0] = {0, 1, 2, 0, 1};  // specular, clamped diffuse, ambient from the vertex
    c.colorChannels[1] = {1, 0, 1, 1, 1};  // spot, signed diffuse
    c.colorChannels[2] = {1, 0, 0, 2, 1};  // no attenuation
    c.colorChannels[3] = {0, 0, 3, 4, 1};  // values outside the console's enumerations
    c.numTevStages = 2;
    // Averages the previous colour with the rasterised one, 13 being the constant one half. Stage
    // 0 uses colour 0 and this stage colour 1, so the second pair of channels has a reader as
    // well.
    c.tevStages[1] = tev_stage({0, 10, 13, 15}, {0, 5, 7, 7});
    c.tevStages[1].channel = GX_COLOR1A1;
}

// Packs direct and indexed attributes of many component types into 25 bytes with no alignment, so
// several fields start at odd offsets. Each offset is the previous one plus that attribute's size
// in the vertex, where an indexed attribute takes the size of its index and not of its data.
void all_attribute_forms(ShaderConfig& c)
{
    c.attrs[GX_VA_PNMTXIDX] = direct_attr(1, GX_U8, 0);
    c.attrs[GX_VA_TEX0MTXIDX] = direct_attr(1, GX_U8, 1);
    c.attrs[GX_VA_POS] = indexed_attr(GX_INDEX16, 2, GX_S16, 2, 4);
    c.attrs[GX_VA_NRM] = indexed_attr(GX_INDEX8, 9, GX_S16, 4, 18);
    // Three separate indices for normal, binormal and tangent take bytes 4 to 6, which is why
    // colour 0 starts at 7.
    c.attrs[GX_VA_NRM].nbt3 = 1;
    c.attrs[GX_VA_CLR0] = indexed_attr(GX_INDEX8, 1, GX_RGB565, 7, 2, 1);
    c.attrs[GX_VA_CLR1] = direct_attr(1, GX_RGBA6, 8);
    c.attrs[GX_VA_TEX0] = direct_attr(1, GX_U16, 11, 15);
    c.attrs[GX_VA_TEX0 + 1] = indexed_attr(GX_INDEX16, 2, GX_U8, 13, 2, 1);
    c.attrs[GX_VA_TEX0 + 2] = direct_attr(2, GX_S8, 15, 7);
    c.attrs[GX_VA_TEX0 + 3] = direct_attr(2, GX_F32, 17);
    c.vertexStride = 25;
    c.numTevStages = 4;
    // Stage i samples map i at coordinate i, so that all four generators changed below are used.
    for (u32 i = 0; i < 4; ++i) {
        c.tevStages[i] = tev_stage({15, 8, 10, 0}, {7, 4, 5, 0});
        c.tevStages[i].texMap = i;
        c.tevStages[i].texCoord = i;
        c.tevStages[i].channel = i % 2 ? GX_COLOR1A1 : GX_COLOR0A0;
        c.texGens[i].src = 4 + i;
    }
    c.texGens[0].type = 0;       // 3x4, by the per-vertex texture matrix
    c.texGens[1].mtx = 33;       // a fixed texture matrix
    c.texGens[1].postMtx = 67;
    c.texGens[1].normalize = 1;
    c.texGens[2].src = 2;        // binormal
    c.texGens[3].src = 3;        // tangent
    c.texGens[3].postMtx = 127;  // wraps onto the twenty matrices
    c.texGens[3].mtx = 63;       // past the last matrix: the identity slot
}

// Feeds the generators from something other than texture coordinates: 0 and 1 are position and
// normal, 19 and 20 the two colours, 12 and 13 coordinates generated earlier. The vertex has no
// normal, so that source is also compiled without its attribute.
void generator_sources(ShaderConfig& c)
{
    c.numTevStages = 6;
    const u32 kSources[] = {0, 1, 19, 20, 12, 13};
    for (u32 i = 0; i < 6; ++i) {
        c.tevStages[i] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
        c.tevStages[i].texMap = i;
        c.tevStages[i].texCoord = i;
        c.texGens[i].src = kSources[i];
        c.texGens[i].type = i == 2 ? 10 : i % 2;  // colour to coordinate, 2x4 and 3x4
    }
    // Source 20 is a colour like source 19, but the loop gave this odd index the 2x4 type, so it
    // is replaced here.
    c.texGens[3].type = 10;
    c.texGens[5].type = 1;  // copies coordinate 1
}

// Stage 1 reads coordinate 3, which is coordinate 0 displaced towards a light. Types 2 to 9 stand
// for lights 0 to 7, so 7 selects light 5. Its source is generated before it, the usual order.
void emboss(ShaderConfig& c)
{
    textured(c, 0, 0, 0);
    c.numTevStages = 2;
    c.tevStages[1] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
    c.tevStages[1].texMap = 1;
    c.tevStages[1].texCoord = 3;
    c.texGens[3].type = 2 + 5;  // light 5
    c.texGens[3].embossSource = 0;
}

// An emboss source generated after the emboss coordinate itself.
void emboss_later_source(ShaderConfig& c)
{
    // Starts from the emboss setup and swaps the roles: coordinate 0 becomes the emboss one, using
    // light 0, and takes coordinate 3 as its source.
    emboss(c);
    c.tevStages[1].texCoord = 0;
    c.tevStages[0].texCoord = 3;
    c.texGens[0].type = 2;
    c.texGens[0].embossSource = 3;
    // Clears the emboss type left from the first setup before coordinate 3 becomes a plain copy of
    // texture coordinate 0.
    c.texGens[3] = {};
    c.texGens[3].src = 4;
}

// The orthographic types are the perspective ones plus 8: linear is 2 and 10, reverse exponential
// squared 7 and 15.
void fog(ShaderConfig& c, u8 type, bool range)
{
    c.fogType = type;
    c.set_fog_range_adjust(range);
}

// The fields are comparison, reference, operator, comparison, reference. {4, 255, 0, 7, 0} means
// above 255 and always, which no alpha meets, so it folds to a discard. {1, 0, 1, 7, 0} means
// below 0 or always, which every alpha meets, so no test remains.
void alpha_test(ShaderConfig& c, AlphaCompareConfig test)
{
    c.alphaCompare = test;
}

// Adds a texture coordinate to the lines and points, using index 2 so that the coordinate in use
// is not the first one.
void primitive(ShaderConfig& c, u8 kind)
{
    textured(c, 0, 0, 2);
    c.set_primitive_kind(kind);
}

// Each row starts again from the basic configuration, so rows can be added or reordered freely.
// The name is what a failure prints.
const Case kCases[] = {
    {"default configuration", [](ShaderConfig& c) { c = ShaderConfig(); c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, 0); }},
    {"zero stages run one pass-through stage", [](ShaderConfig& c) { c.numTevStages = 0; }},
    {"passthrough stage", [](ShaderConfig&) {}},
    {"compare ops 8-15 and registers", compare_stages},
    {"konst selectors", konst_selectors},
    {"alpha written to register 1 first",
     [](ShaderConfig& c) {
         // Colour still goes to the previous result, so stage 1 reads register 1 as colour (4) and
         // as alpha (5) when its alpha alone has been written.
         c.tevStages[0].alphaOp.outReg = 2;
         c.numTevStages = 2;
         c.tevStages[1] = tev_stage({4, 5, 13, 0}, {2, 0, 7, 7});
     }},
    {"swap tables and a texture",
     [](ShaderConfig& c) {
         textured(c, 0, 3, 1);
         // Replaces the whole stage, including the map and coordinate chosen by the call above, so
         // both are set again.
         c.tevStages[0] = tev_stage({8, 9, 10, 11}, {4, 5, 7, 7});
         c.tevStages[0].texMap = 3;
         c.tevStages[0].texCoord = 1;
         c.tevStages[0].channel = GX_COLOR0A0;
         c.tevStages[0].swapTex = 2;
         c.tevStages[0].swapRas = 3;
         // Table 2 reverses the component order for the texture; the rasterised colour goes
         // through table 3 at its default.
         c.tevSwapTable[2] = {3, 2, 1, 0};
     }},
    {"a coordinate no generator makes",
     [](ShaderConfig& c) {
         c.tevStages[0].texMap = 1;
         c.tevStages[0].texCoord = 5;
         // Argument 8 is the texture colour, which makes the stage need the coordinate that has no
         // generator set up.
         c.tevStages[0].colorArgs[0] = 8;
     }},
    {"map without a coordinate", [](ShaderConfig& c) { c.tevStages[0].texMap = 0; c.tevStages[0].colorArgs[0] = 8; }},
    {"indirect formats, biases, matrices and wraps", indirect_stages},
    {"indirect work beyond the enabled indirect stages",
     [](ShaderConfig& c) {
         indirect_stages(c);
         // Stages 1, 2, 4 and 5 name indirect stages 1 and 2, which are now past the enabled
         // count.
         c.numIndStages = 1;
         for (u32 i = 0; i < 4; ++i)
             c.tevStages[i].colorArgs[1] = 15;
     }},
    {"indirect stage count as the guest wrote it", [](ShaderConfig& c) { indirect_stages(c); c.numIndStages = 7; }},
    {"emboss", emboss},
    {"emboss with a normal-binormal-tangent normal",
     [](ShaderConfig& c) {
         emboss(c);
         // Nine floats take 36 bytes after the 24 of the textured vertex, hence the stride of 60.
         c.attrs[GX_VA_NRM] = direct_attr(9, GX_F32, 24);
         c.vertexStride = 60;
     }},
    {"emboss source after the emboss coordinate", emboss_later_source},
    {"colour texgen and other sources", generator_sources},
    {"lit channels", lit_channels},
    {"every attribute form", all_attribute_forms},
    {"perspective linear fog", [](ShaderConfig& c) { fog(c, 2, false); }},
    {"perspective exponential fog", [](ShaderConfig& c) { fog(c, 4, false); }},
    {"perspective exponential squared fog", [](ShaderConfig& c) { fog(c, 5, true); }},
    {"perspective reverse exponential fog", [](ShaderConfig& c) { fog(c, 6, false); }},
    {"perspective reverse exponential squared fog", [](ShaderConfig& c) { fog(c, 7, false); }},
    {"orthographic linear fog", [](ShaderConfig& c) { fog(c, 10, true); }},
    {"orthographic exponential fog", [](ShaderConfig& c) { fog(c, 12, false); }},
    {"orthographic exponential squared fog", [](ShaderConfig& c) { fog(c, 13, false); }},
    {"orthographic reverse exponential fog", [](ShaderConfig& c) { fog(c, 14, false); }},
    {"orthographic reverse exponential squared fog", [](ShaderConfig& c) { fog(c, 15, false); }},
    {"fog with z-freeze", [](ShaderConfig& c) { fog(c, 4, false); c.set_z_freeze(true); }},
    {"alpha test folded to discard", [](ShaderConfig& c) { alpha_test(c, {4, 255, 0, 7, 0}); }},
    {"alpha test folded away", [](ShaderConfig& c) { alpha_test(c, {1, 0, 1, 7, 0}); }},
    {"alpha test with two comparisons", [](ShaderConfig& c) { alpha_test(c, {2, 128, 2, 5, 64}); }},
    {"alpha test xnor with a constant", [](ShaderConfig& c) { alpha_test(c, {0, 0, 3, 3, 20}); }},
    {"alpha test or", [](ShaderConfig& c) { alpha_test(c, {6, 10, 1, 1, 5}); }},
    {"dst alpha plain", [](ShaderConfig&) {}, DstAlphaMode::Plain},
    {"dst alpha forced to one", [](ShaderConfig&) {}, DstAlphaMode::ForceOne},
    {"dst alpha dual source", [](ShaderConfig&) {}, DstAlphaMode::DualSource},
    {"dual source with a normal location", [](ShaderConfig&) {}, DstAlphaMode::DualSource, 1},
    {"normal output", [](ShaderConfig& c) { c.attrs[GX_VA_NRM] = direct_attr(3, GX_F32, 16); c.vertexStride = 28; },
     DstAlphaMode::Plain, 1},
    {"normal output without a normal", [](ShaderConfig&) {}, DstAlphaMode::Plain, 1},
    {"normal output of a lit draw", lit_channels, DstAlphaMode::Plain, 1},
    {"z-freeze", [](ShaderConfig& c) { c.set_z_freeze(true); }},
    {"z-freeze with a normal output", [](ShaderConfig& c) { c.set_z_freeze(true); }, DstAlphaMode::Plain, 1},
    {"z-freeze with dual source", [](ShaderConfig& c) { c.set_z_freeze(true); }, DstAlphaMode::DualSource},
    {"lines", [](ShaderConfig& c) { primitive(c, PrimitiveLines); }},
    {"line strip", [](ShaderConfig& c) { primitive(c, PrimitiveLineStrip); }},
    {"points", [](ShaderConfig& c) { primitive(c, PrimitivePoints); }},
    {"lines with matrix indices and lighting",
     [](ShaderConfig& c) {
         lit_channels(c);
         // The matrix index goes in the byte after the lit vertex, at 21, and the stride grows by
         // one to cover it.
         c.attrs[GX_VA_PNMTXIDX] = direct_attr(1, GX_U8, 21);
         c.vertexStride = 22;
         c.set_primitive_kind(PrimitiveLines);
     }},
};

// Members are built in the order declared: the log capture comes first so that it is in place
// while the device is made, and the renderer comes last because it is given that device.
class ShaderCompile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gpu) << gpu.error; }

    lumen::test::LogCapture log{LUMEN_LOG_WARNING};
    CpuGpu gpu = lumen::test::makeShaderGpu();
    lumen::test::RendererDevice renderer{gpu};
};

TEST_F(ShaderCompile, EveryConfigurationCompilesAndDeclaresTheBuiltBlock)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ShaderConfig config = basic_config();
        c.change(config);
        // The uniform builder reads this global state, so it is reset to keep one row from
        // affecting the next, and the channels are then copied in from the row's configuration.
        g_gxState = GXState();
        lumen::test::sync_channels(config);

        const wgpu::ShaderModule module = build_shader(config, lumen::test::makeLayout(c.normalLocation), c.mode);
        const std::string errors = lumen::test::compileErrors(gpu, module);
        // Stops the whole loop, since a module that failed to compile would make the pipeline
        // checks below meaningless; the generated source is printed with the errors.
        ASSERT_EQ(errors, "") << build_shader_source(config, c.mode, c.normalLocation);

        const ShaderInfo info = build_shader_info(config);
        const u32 size = static_cast<u32>(build_uniform_block(info).size());
        EXPECT_EQ(info.uniformSize, size);

        // A z-freeze shader writes the depth, so its pipeline needs a depth target.
        const bool depth = config.z_freeze();
        const lumen::test::GxLayout exact = lumen::test::makeGxLayout(gpu.device, size);
        EXPECT_EQ(lumen::test::validationError(gpu, [&] {
                      lumen::test::makeGxPipeline(gpu.device, exact.pipeline, module, c.mode, c.normalLocation, depth);
                  }),
                  "");
        // With the check above, this pins the declared size from both sides. If the builder writes
        // 96 bytes, accepting 96 means the shader declares no more than that, and refusing 80
        // means it declares more than 80; a block made of 16-byte vectors must then be exactly 96.
        const lumen::test::GxLayout smaller = lumen::test::makeGxLayout(gpu.device, size - 16);
        EXPECT_NE(lumen::test::validationError(gpu, [&] {
                      lumen::test::makeGxPipeline(gpu.device, smaller.pipeline, module, c.mode, c.normalLocation,
                                                  depth);
                  }),
                  "");
    }
}

}  // namespace
