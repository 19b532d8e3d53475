/*
 * Checks the analysis that turns a ShaderConfig into a ShaderInfo: which registers, textures,
 * channels and matrices a shader uses, and how large its uniform block becomes. Most of the work
 * is in a table whose rows change a default configuration and list the bit sets and the size
 * expected from it. Further tests cover the stored bytes of the defaults, the bounds that end the
 * process, and the validation and description built on the same configuration. The expected sizes
 * rely on a global uniform alignment, so a test that changes it in this process has to put it
 * back.
 */
#include "lumen/shader/shader_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "lumen/gpu/uniform_alignment.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/shader/configs.h"

namespace {

using namespace lumen::gx;
using lumen::test::direct_attr;
using lumen::test::tev_stage;

// 1712 bytes, the size of a block with no optional part. It is a multiple of 16, as are the
// additions in the table, so rounding to 16 adds nothing.
constexpr u32 kDefaultSize = 96 + 1488 + 128;

// Pins the configuration as raw memory, because a change of field order, padding or default would
// alter the stored bytes even where the named fields still read the same.
TEST(ShaderConfigRecord, DefaultsAreTheStoredBytes)
{
    const ShaderConfig config;
    const auto* bytes = reinterpret_cast<const u8*>(&config);
    const u8 kAttr[] = {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00};
    // The 26 attribute records of 8 bytes follow a 4-byte head, so record 25 starts at 4 + 8 × 25
    // = 204.
    for (u32 a = 0; a < 26; ++a)
        EXPECT_EQ(std::memcmp(bytes + 4 + 8 * a, kAttr, 8), 0) << "attribute " << a;
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    for (u32 t = 0; t < 4; ++t) {
        const TevSwapConfig& swap = config.tevSwapTable[t];
        // Packs the four selectors into one word, red lowest; 0x03020100 is the identity swap 0,
        // 1, 2, 3, expected in each of the four tables.
        EXPECT_EQ(swap.red | swap.green << 8 | swap.blue << 16 | swap.alpha << 24, 0x03020100u);
    }
    // The last element of an array is looked at, here and below, to show that the defaults reach
    // its end.
    EXPECT_EQ(config.tevStages[15].colorArgs[3], 15u);
    EXPECT_EQ(config.tevStages[15].alphaOp.clamp, 1);
    EXPECT_EQ(config.texGens[7].src, 21u);
    EXPECT_EQ(config.texGens[7].postMtx, 125u);
    EXPECT_EQ(config.colorChannels[3].attnFn, 2u);
    EXPECT_EQ(config.alphaCompare.comp1, 7u);
}

TEST(ShaderInfo, DefaultConfigurationUsesNothing)
{
    const ShaderInfo info = build_shader_info(ShaderConfig());
    EXPECT_EQ(info.uniformSize, kDefaultSize);
    EXPECT_TRUE(info.sampledTexCoords.none() && info.sampledTextures.none() && info.sampledKColors.none());
    EXPECT_TRUE(info.sampledColorChannels.none() && info.loadsTevReg.none() && info.writesTevReg.none());
    EXPECT_TRUE(info.usesPTTexMtx.none() && info.usesVtxAttr.none() && info.usesIndStage.none());
    EXPECT_TRUE(info.sampledIndTextures.none() && info.usesIndMtx.none());
    EXPECT_FALSE(info.usesFog || info.usesLights || info.usesZFreeze || info.usesNbtCache);
    EXPECT_EQ(info.primitiveKind, 0);
}

TEST(ShaderInfo, SizeIsAlignedForTheUniformBuffer)
{
    // The alignment is global state. 1712 rounds up to 7 × 256 = 1792.
    lumen::gfx::set_uniform_alignment(256);
    EXPECT_EQ(build_shader_info(ShaderConfig()).uniformSize, 1792u);
    // Back to 16, which the sizes in the other tests are worked out with. The check above is an
    // EXPECT, so this line is reached even when it fails.
    lumen::gfx::set_uniform_alignment(16);
}

// The sets as bit words, in ShaderInfo order.
struct Expected {
    // Bit n stands for index n of the set. The rows name just the members that differ from these
    // defaults, and designated initialisers must keep this declaration order.
    u64 texCoords = 0, textures = 0, kColors = 0, channels = 0, loads = 0, writes = 0, postMatrices = 0,
        vtxAttrs = 0, indStages = 0, indTextures = 0, indMatrices = 0;
    bool fog = false, lights = false, zFreeze = false, nbtCache = false;
    u32 size = kDefaultSize;
};

struct Case {
    const char* name;
    // Applied to a fresh default configuration, so no row depends on another.
    std::function<void(ShaderConfig&)> change;
    Expected expected;
};

// Sets the count to 1 as well, so a row with more stages must raise numTevStages after this call.
void one_stage(ShaderConfig& c, TevStage stage)
{
    c.tevStages[0] = stage;
    c.numTevStages = 1;
}

void textured_stage(ShaderConfig& c, u32 coord, u32 map)
{
    // Colour input 8 in the last place is the texture colour; 15 and 7 are the zero inputs of
    // colour and alpha, so the texture is all that this stage reads.
    TevStage s = tev_stage({15, 15, 15, 8}, {7, 7, 7, 7});
    s.texCoord = coord;
    s.texMap = map;
    one_stage(c, s);
}

const Case kCases[] = {
    {"one stage that writes prev", [](ShaderConfig& c) { c.numTevStages = 1; }, {.writes = 1}},
    {"an alpha written to register 1 first loads it",
     [](ShaderConfig& c) {
         c.numTevStages = 1;
         // Colour still goes to register 0, which gives writes 0b101. Register 2 receives an alpha
         // but no colour, so its starting value has to be loaded, at a cost of 16 bytes.
         c.tevStages[0].alphaOp.outReg = 2;
     },
     {.loads = 0b100, .writes = 0b101, .size = kDefaultSize + 16}},
    {"a register read after it was written is not loaded",
     [](ShaderConfig& c) {
         c.numTevStages = 2;
         c.tevStages[0].colorOp.outReg = 3;
         // Colour and alpha both replace register 3 before stage 1 reads it, so no starting value
         // is needed and the block does not grow.
         c.tevStages[0].alphaOp.outReg = 3;
         c.tevStages[1] = tev_stage({6, 7, 15, 15}, {3, 7, 7, 7});
     },
     {.writes = 0b1001}},
    {"colour input 8 without a map marks nothing",
     [](ShaderConfig& c) { one_stage(c, tev_stage({8, 9, 15, 15}, {4, 7, 7, 7})); }, {.writes = 1}},
    {"a texture read marks its coordinate and map", [](ShaderConfig& c) { textured_stage(c, 3, 6); },
     {.texCoords = 1 << 3, .textures = 1 << 6, .writes = 1, .size = kDefaultSize + 16}},
    {"konst selectors mark konst colour (sel - 12) mod 4",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({14, 15, 15, 15}, {6, 7, 7, 7});
         // 21 − 12 = 9 and 9 mod 4 = 1; 31 − 12 = 19 and 19 mod 4 = 3. That sets bits 1 and 3,
         // 0b1010, and two konst colours take 2 × 16 bytes.
         s.kcSel = 21;  // konst 1, green
         s.kaSel = 31;  // konst 3, alpha
         one_stage(c, s);
         c.tevStages[1] = tev_stage({14, 15, 15, 15}, {7, 7, 7, 7});
         c.tevStages[1].kcSel = 7;  // a fraction, no konst colour
         c.numTevStages = 2;
     },
     {.kColors = 0b1010, .writes = 1, .size = kDefaultSize + 32}},
    {"a raster read of a lit channel 0 needs the lights, its ambient and its material",
     [](ShaderConfig& c) {
         // Colour input 10 and alpha input 5 are the raster colour and alpha, so both halves of
         // the channel are examined.
         TevStage s = tev_stage({10, 15, 15, 15}, {5, 7, 7, 7});
         s.channel = GX_COLOR0A0;
         one_stage(c, s);
         c.colorChannels[0] = {0, 0, 1, 0, 1};
         // Entry 2 is the alpha half of channel 0. Its material does not come from a register
         // here, so the 32 bytes are the ambient and the material of the colour half; the lights
         // take the other 656.
         c.colorChannels[2].matSrc = 1;
     },
     {.channels = 1, .writes = 1, .lights = true, .size = kDefaultSize + 656 + 32}},
    {"an unlit channel 1 reads its two materials",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({11, 15, 15, 15}, {7, 7, 7, 7});
         s.channel = GX_ALPHA1;
         // Both halves of channel 1 keep the default register material, and 2 × 16 gives the 32
         // bytes.
         one_stage(c, s);
     },
     {.channels = 0b10, .writes = 1, .size = kDefaultSize + 32}},
    {"zero, bump and null channels read no raster colour",
     [](ShaderConfig& c) {
         c.numTevStages = 3;
         const u32 kChannels[] = {GX_COLOR_ZERO, GX_ALPHA_BUMP, GX_COLOR_NULL};
         for (u32 i = 0; i < 3; ++i) {
             c.tevStages[i] = tev_stage({10, 11, 15, 15}, {5, 7, 7, 7});
             c.tevStages[i].channel = kChannels[i];
         }
     },
     {.writes = 1}},
    {"a bump-alpha stage marks its indirect stage but not its own coordinate",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 15}, {5, 7, 7, 7});
         s.channel = GX_ALPHA_BUMP;
         // The stage's inputs read no texture, so coordinate 5 and map 6 must stay unmarked. The
         // bits expected are coordinate 2 and map 3, which come from indirect stage 1.
         s.texCoord = 5;
         s.texMap = 6;
         s.indStage = 1;
         one_stage(c, s);
         c.numIndStages = 2;
         c.indStages[1] = {2, 3, 0, 0};
     },
     {.texCoords = 1 << 2, .textures = 1 << 3, .writes = 1, .indStages = 0b10, .indTextures = 1 << 3,
      .size = kDefaultSize + 16}},
    {"a dynamic indirect matrix needs the matrices",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 15}, {7, 7, 7, 7});
         // Selector 6 is expected to mark matrix bit 1. The matrices add 96 bytes together, and
         // the maps 2 and 4 add 16 each.
         s.indMtx = 6;
         s.texCoord = 1;
         s.texMap = 2;
         one_stage(c, s);
         c.numIndStages = 1;
         c.indStages[0] = {0, 4, 0, 0};
     },
     {.texCoords = 0b11, .textures = (1 << 2) | (1 << 4), .writes = 1, .indStages = 1, .indTextures = 1 << 4,
      .indMatrices = 0b10, .size = kDefaultSize + 96 + 32}},
    {"the indirect count as the guest wrote it is bounded by the four stages",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 15}, {7, 7, 7, 7});
         s.indMtx = 3;
         s.indStage = 3;
         one_stage(c, s);
         // A count of 7 must not lead past the four stages, yet stage 3 has to remain usable.
         c.numIndStages = 7;
         c.indStages[3] = {7, 7, 0, 0};
     },
     {.texCoords = 1 << 7, .textures = 1 << 7, .writes = 1, .indStages = 1 << 3, .indTextures = 1 << 7,
      .indMatrices = 0b100, .size = kDefaultSize + 96 + 16}},
    {"indirect work beyond the enabled stages still reads the stage's coordinate",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 15}, {7, 7, 7, 7});
         // Adding the previous coordinate counts as indirect work even with no matrix. No indirect
         // stage is enabled, so no indirect bit is set, but the stage's own coordinate 4 and map 5
         // are.
         s.addPrev = 1;
         s.indStage = 2;
         s.texCoord = 4;
         s.texMap = 5;
         one_stage(c, s);
     },
     {.texCoords = 1 << 4, .textures = 1 << 5, .writes = 1, .size = kDefaultSize + 16}},
    {"an emboss coordinate marks its source, whose own generator is examined in the same pass",
     [](ShaderConfig& c) {
         textured_stage(c, 2, 0);
         c.texGens[2].type = 2;
         // Each source has a higher index than the coordinate that names it: 2 leads to 5, and 5
         // leads to 6. Three coordinates are marked but one map, so the textures add 16 bytes,
         // next to 32 for the constant binormal and 656 for the lights.
         c.texGens[2].embossSource = 5;
         c.texGens[5].type = 3;
         c.texGens[5].embossSource = 6;
         c.texGens[6].src = 4;
     },
     {.texCoords = (1 << 2) | (1 << 5) | (1 << 6), .textures = 1, .writes = 1, .lights = true, .nbtCache = true,
      .size = kDefaultSize + 32 + 656 + 16}},
    {"a binormal source needs the constant binormal",
     [](ShaderConfig& c) {
         textured_stage(c, 0, 0);
         // No normal attribute is present to supply the binormal, so the cached one is used, at 32
         // bytes.
         c.texGens[0].src = 2;
     },
     {.texCoords = 1, .textures = 1, .writes = 1, .nbtCache = true, .size = kDefaultSize + 32 + 16}},
    {"a normal-binormal-tangent normal supplies it",
     [](ShaderConfig& c) {
         textured_stage(c, 0, 0);
         c.texGens[0].src = 3;
         // Nine components hold the normal, binormal and tangent, so the vertex itself has what
         // source 3 reads and the 32 bytes fall away.
         c.attrs[GX_VA_NRM] = direct_attr(9, GX_F32, 0);
     },
     {.texCoords = 1, .textures = 1, .writes = 1, .size = kDefaultSize + 16}},
    {"colour sources mark their channel",
     [](ShaderConfig& c) {
         textured_stage(c, 1, 0);
         c.texGens[1].type = 10;
         // Source 20 brings in channel 1 although no stage reads a raster colour; its two register
         // materials make the 32 bytes.
         c.texGens[1].src = 20;
     },
     {.texCoords = 0b10, .textures = 1, .channels = 0b10, .writes = 1, .size = kDefaultSize + 32 + 16}},
    {"any post matrix adds all twenty",
     [](ShaderConfig& c) {
         textured_stage(c, 0, 0);
         // Ids start at 64 and step by 3, so this is 121 and names matrix 19. One use brings in
         // the whole array, 20 × 48 = 960 bytes.
         c.texGens[0].postMtx = 64 + 3 * 19;
     },
     {.texCoords = 1, .textures = 1, .writes = 1, .postMatrices = 1 << 19, .size = kDefaultSize + 960 + 16}},
    {"post matrix ids past the twenty wrap onto them",
     [](ShaderConfig& c) {
         textured_stage(c, 0, 0);
         // (127 − 64) / 3 = 21, and 21 mod 20 = 1, so bit 1 is expected.
         c.texGens[0].postMtx = 127;
     },
     {.texCoords = 1, .textures = 1, .writes = 1, .postMatrices = 1 << 1, .size = kDefaultSize + 960 + 16}},
    {"matrix indices and indexed attributes are fetched",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_PNMTXIDX] = direct_attr(1, GX_U8, 0);
         c.attrs[GX_VA_TEX0MTXIDX + 2] = direct_attr(1, GX_U8, 1);
         // A direct position sets no bit, in contrast to the matrix indices above, which are
         // direct as well but do.
         c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, 2);
         c.attrs[GX_VA_TEX0] = direct_attr(2, GX_F32, 14);
         c.attrs[GX_VA_TEX0].type = GX_INDEX16;
         c.attrs[GX_VA_CLR1] = direct_attr(1, GX_RGBA8, 16);
         c.attrs[GX_VA_CLR1].type = GX_INDEX8;
     },
     {.vtxAttrs = (1 << 0) | (1 << 3) | (1 << GX_VA_CLR1) | (1 << GX_VA_TEX0)}},
    {"fog", [](ShaderConfig& c) { c.fogType = 4; }, {.fog = true, .size = kDefaultSize + 80}},
    {"lines", [](ShaderConfig& c) { c.set_primitive_kind(PrimitiveLines); }, {.size = kDefaultSize + 16}},
    {"points", [](ShaderConfig& c) { c.set_primitive_kind(PrimitivePoints); }, {.size = kDefaultSize + 16}},
    {"z-freeze", [](ShaderConfig& c) { c.set_z_freeze(true); }, {.zFreeze = true, .size = kDefaultSize + 16}},
};

TEST(ShaderInfo, MarksWhatTheShaderReadsAndSizesTheBlock)
{
    for (const Case& c : kCases) {
        // Puts the row's name into each failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        ShaderConfig config;
        c.change(config);
        const ShaderInfo info = build_shader_info(config);
        const Expected& e = c.expected;
        EXPECT_EQ(info.sampledTexCoords.bits(), e.texCoords);
        EXPECT_EQ(info.sampledTextures.bits(), e.textures);
        EXPECT_EQ(info.sampledKColors.bits(), e.kColors);
        EXPECT_EQ(info.sampledColorChannels.bits(), e.channels);
        EXPECT_EQ(info.loadsTevReg.bits(), e.loads);
        EXPECT_EQ(info.writesTevReg.bits(), e.writes);
        EXPECT_EQ(info.usesPTTexMtx.bits(), e.postMatrices);
        EXPECT_EQ(info.usesVtxAttr.bits(), e.vtxAttrs);
        EXPECT_EQ(info.usesIndStage.bits(), e.indStages);
        EXPECT_EQ(info.sampledIndTextures.bits(), e.indTextures);
        EXPECT_EQ(info.usesIndMtx.bits(), e.indMatrices);
        EXPECT_EQ(info.usesFog, e.fog);
        EXPECT_EQ(info.usesLights, e.lights);
        EXPECT_EQ(info.usesZFreeze, e.zFreeze);
        EXPECT_EQ(info.usesNbtCache, e.nbtCache);
        // Compared with the configuration's own value; the rows have no column for it.
        EXPECT_EQ(info.primitiveKind, config.primitive_kind());
        EXPECT_EQ(info.uniformSize, e.size);
    }
}

TEST(ShaderInfo, ZeroStagesRunOnePassThroughStage)
{
    ShaderConfig config;
    // The inputs stored here differ from those expected below (2 against 10, 1 against 5), so
    // returning this stage by mistake would show.
    config.tevStages[0] = tev_stage({8, 10, 14, 2}, {4, 5, 6, 1});  // never read: no stage is in use
    const std::span<const TevStage> stages = tev_stages(config);
    // Has to be an ASSERT, because the lines below index the first element.
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].colorArgs[3], 10u);
    EXPECT_EQ(stages[0].alphaArgs[3], 5u);
    EXPECT_EQ(stages[0].channel, u32(GX_COLOR_NULL));
    EXPECT_EQ(stages[0].colorOp.outReg, 0u);

    config.numTevStages = 40;  // a stored row from elsewhere
    // A count above the array is cut to its 16 stages, so the span never runs past the
    // configuration.
    EXPECT_EQ(tev_stages(config).size(), 16u);
}

// EXPECT_DEATH runs its statement in a child process, so neither the abort nor the changed
// alignment reaches the tests that follow.
TEST(ShaderInfoDeath, IndicesOutsideTheirSetsAndOversizedBlocksStop)
{
    ShaderConfig badCoord;
    // The eight coordinates are 0 to 7.
    textured_stage(badCoord, 9, 0);
    EXPECT_DEATH(build_shader_info(badCoord), "index 9 out of range for a set of 8");

    ShaderConfig badReg;
    badReg.numTevStages = 1;
    badReg.tevStages[0].colorOp.outReg = 4;
    EXPECT_DEATH(build_shader_info(badReg), "index 4 out of range for a set of 4");

    EXPECT_DEATH(
        {
            lumen::gfx::set_uniform_alignment(8192);
            build_shader_info(ShaderConfig());
        },
        "Uniform size exceeds maximum: 8192 > 4096");
}

TEST(ValidateShaderConfig, CoordinatesWithoutASourceStop)
{
    ShaderConfig noTexGen;
    // One texgen is passed as the count below, so coordinate 0 exists and coordinate 1 does not.
    textured_stage(noTexGen, 1, 0);
    EXPECT_DEATH(validate_shader_config(noTexGen, build_shader_info(noTexGen), 1),
                 "GX: a stage reads texcoord 1, but no texgen makes it \\(undefined on console\\)");

    ShaderConfig noAttribute;
    textured_stage(noAttribute, 0, 0);
    // Texgen sources count the texture attributes from 4, so 6 is TEX2, the attribute that the
    // corrected copy below adds.
    noAttribute.texGens[0].src = 6;
    EXPECT_DEATH(validate_shader_config(noAttribute, build_shader_info(noAttribute), 1),
                 "GX: texgen 0 reads vertex attribute TEX2, but the vertex descriptor does not have it");

    ShaderConfig fine = noAttribute;
    fine.attrs[GX_VA_TEX0 + 2] = direct_attr(2, GX_F32, 0);
    // Captured from here, so the log must stay empty for the one valid configuration.
    lumen::test::LogCapture log;
    validate_shader_config(fine, build_shader_info(fine), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ValidateShaderConfig, WarnsEightTimesAboutIndirectStagesBeyondTheEnabledOnes)
{
    ShaderConfig config;
    textured_stage(config, 0, 0);
    config.texGens[0].src = 0;
    config.tevStages[0].indMtx = 1;
    // Two enabled stages are 0 and 1, so index 2 is the first one outside.
    config.tevStages[0].indStage = 2;
    config.numIndStages = 2;
    lumen::test::LogCapture log;
    // Ten calls go past the limit of eight, which shows that the warning stops while validation
    // still returns normally.
    for (int i = 0; i < 10; ++i)
        validate_shader_config(config, build_shader_info(config), 1);
    ASSERT_EQ(log.count(LUMEN_LOG_WARNING), 8u);
    EXPECT_EQ(log.lines()[0].module, "lumen::gx");
    EXPECT_TRUE(log.contains("GX: TEV stage 0 uses indirect stage 2, but only 2 indirect stages are enabled "
                             "(undefined on console, drawn without the indirect offset)."));
}

TEST(DescribeTexturing, ListsStagesAndIndirectStages)
{
    ShaderConfig config;
    // The fields get values that differ from their neighbours, so two swapped in the text would be
    // noticed: coordinate 3 with map 6 here, and wrap 0 and 5 below.
    textured_stage(config, 3, 6);
    config.tevStages[0].indMtx = 2;
    config.tevStages[0].wrapT = 5;
    config.tevStages[0].addPrev = 1;
    config.numIndStages = 1;
    config.indStages[0] = {4, 1, 0, 0};
    // The 2 is the texgen count, which is passed separately and printed first.
    EXPECT_EQ(describe_texturing(config, 2),
              "numTexGens 2 numTevStages 1 numIndStages 1\n"
              "  tev0: texCoord 3 texMap 6 channel 255 color 15 15 15 8 alpha 7 7 7 7 | indStage 0 indMtx 2 wrap 0 5 "
              "addPrev true\n"
              "  ind0: texCoord 4 texMap 1");
}

}  // namespace
