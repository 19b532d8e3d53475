// The uber shader draws what the specialised shader draws: each draw of the
// table goes once through its specialised pipeline (its own module and
// uniform block) and once through the uber pipeline of its reduced key (the
// one generic module and the uber block), on Dawn's CPU Vulkan device, and
// every pixel of the 8x8 target (and of the normal target) must be equal.
// The specialised generator's pixels are checked against the console's
// values elsewhere; this holds the two generators to each other.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uber_shader.h"
#include "lumen/shader/uber_uniform.h"
#include "lumen/shader/uniform.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/shader/configs.h"
#include "tests/lumen/shader/gx_draw.h"

namespace {

using namespace lumen::gx;
using lumen::test::direct_attr;
using lumen::test::indexed_attr;
using lumen::test::tev_stage;

// Every vertex carries every attribute at a fixed place; a case's
// configuration picks the ones it reads.
constexpr u8 kStride = 82;
// The offsets run on without gaps up to kIndex8, whose single byte at 74 is followed by one filler
// byte, so the three 16-bit indices start on the even offset 76 and end at 82, the stride. Moving
// a field means changing vertices() and the attribute offsets in the cases along with it.
constexpr u8 kPos = 0;          // f32 x3
constexpr u8 kNbt = 12;         // f32 x9: normal, binormal, tangent
constexpr u8 kClr0 = 48;        // RGBA8
constexpr u8 kClr1 = 52;        // RGBA8
constexpr u8 kTex0 = 56;        // f32 x2
constexpr u8 kTex1 = 64;        // s16 x2, 8 fraction bits
constexpr u8 kPnMtx = 68;       // u8 matrix row
constexpr u8 kTexMtx = 69;      // u8 matrix row
constexpr u8 kTex2 = 70;        // u8 x2, 7 fraction bits
constexpr u8 kIndex16 = 72;     // big-endian corner number
constexpr u8 kIndex8 = 74;      // corner number
constexpr u8 kNbtIndices = 76;  // three big-endian indices into the normal array

// Arrays: four little-endian positions, four colours, the range-fog factors
// of the eight pixel columns, then four little-endian nine-component normals.
constexpr u32 kArrayColors = 48;
// Counted in four-byte words, unlike its two neighbours, which are byte offsets: word 16 is byte
// 64, right after the four colours (48 + 4 * 4). Eight floats from there end at byte 96, where the
// normals begin.
constexpr u32 kFogRangeWord = 16;
constexpr u32 kArrayNormals = 96;

// Position is given freely, while c (0 to 3) indexes the tables below and also yields the texture
// coordinates, matrix rows and array indices, so two vertices with the same c differ in position
// at most.
struct Corner {
    f32 x, y, z;
    u32 c;  // which of the four attribute sets
};

// One row per attribute set, as three triples in the order normal, binormal, tangent. The vertex
// stream uses row c directly; arrays() stores the rows in reverse, so an indexed fetch gives other
// values than the direct one.
const f32 kNbtValues[4][9] = {
    {0.2f, 0.3f, 0.9f, 0.9f, -0.1f, 0.2f, 0.1f, 0.95f, -0.3f},
    {-0.5f, 0.4f, 0.7f, 0.8f, 0.5f, 0.1f, -0.2f, 0.7f, 0.6f},
    {0.1f, -0.8f, 0.5f, 0.6f, 0.2f, -0.7f, 0.4f, 0.3f, 0.8f},
    {0.6f, 0.6f, 0.3f, -0.3f, 0.9f, 0.2f, 0.7f, -0.2f, 0.6f},
};
const u8 kColor0[4][4] = {{200, 40, 90, 250}, {30, 180, 60, 120}, {90, 20, 220, 30}, {160, 140, 10, 200}};
const u8 kColor1[4][4] = {{12, 250, 130, 70}, {240, 100, 5, 220}, {60, 60, 180, 160}, {130, 210, 90, 10}};

// Writes the low `size` bytes of value, highest first, so 300 in two bytes becomes 0x01 0x2C. The
// vector must already reach at + size, since nothing here grows it.
void put_be(std::vector<u8>& bytes, size_t at, u32 value, u32 size)
{
    for (u32 i = 0; i < size; ++i)
        bytes[at + i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
}

// Vertex data is big-endian by default. The little-endian path copies the bits in host order, so
// it relies on the test running on a little-endian machine.
void put_f32(std::vector<u8>& bytes, size_t at, f32 value, bool littleEndian = false)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    if (littleEndian)
        std::memcpy(&bytes[at], &bits, 4);
    else
        put_be(bytes, at, bits, 4);
}

// Fills one kStride record per corner with all attributes, whether or not the case reads them, so
// that a case can change its vertex format without needing other vertex data.
std::vector<u8> vertices(std::initializer_list<Corner> corners)
{
    std::vector<u8> bytes(corners.size() * kStride);
    size_t v = 0;
    for (const Corner& k : corners) {
        const size_t at = v++ * kStride;
        put_f32(bytes, at + kPos, k.x);
        put_f32(bytes, at + kPos + 4, k.y);
        put_f32(bytes, at + kPos + 8, k.z);
        for (u32 i = 0; i < 9; ++i)
            put_f32(bytes, at + kNbt + 4 * i, kNbtValues[k.c][i]);
        std::memcpy(&bytes[at + kClr0], kColor0[k.c], 4);
        std::memcpy(&bytes[at + kClr1], kColor1[k.c], 4);
        // Bit 0 of c is s and bit 1 is t, which puts the four sets on the corners of the unit
        // square: c = 2 gives (0, 1).
        put_f32(bytes, at + kTex0, static_cast<f32>(k.c & 1));
        put_f32(bytes, at + kTex0 + 4, static_cast<f32>(k.c >> 1));
        // With 8 fraction bits, s is 40/256 or 296/256 and t is 300/256 or 100/256. Here s follows
        // bit 1 and t falls with bit 0, so the axes are exchanged against coordinate 0 and mixing
        // up the two coordinates changes the texels fetched.
        put_be(bytes, at + kTex1, (k.c >> 1) * 256 + 40, 2);
        put_be(bytes, at + kTex1 + 2, 300 - (k.c & 1) * 200, 2);
        // Matrices are addressed by row, three rows each: corner 3 gets row 3, which is
        // pnMatrices[1], and the others row 0.
        bytes[at + kPnMtx] = static_cast<u8>(3 * (k.c == 3));
        bytes[at + kTexMtx] = 30;
        // With 7 fraction bits, s rises from 20/128 to 110/128 over the four sets while t falls
        // from 110/128 to 35/128.
        bytes[at + kTex2] = static_cast<u8>(20 + 30 * k.c);
        bytes[at + kTex2 + 1] = static_cast<u8>(110 - 25 * k.c);
        put_be(bytes, at + kIndex16, k.c, 2);
        bytes[at + kIndex8] = static_cast<u8>(k.c);
        // The three indices differ within a vertex, wrapping at four: corner 3 holds 3, 0 and 1. A
        // shader that used the first index for all three vectors would fetch other values.
        for (u32 i = 0; i < 3; ++i)
            put_be(bytes, at + kNbtIndices + 2 * i, (k.c + i) % 4, 2);
    }
    return bytes;
}

// The full target as two triangles, depth rising from corner 0 to 3.
std::vector<u8> quad()
{
    // The four depths lie on one plane (0.2 per step in x, 0.4 per step in y), so the diagonal
    // between the triangles makes no crease in depth.
    return vertices({{-1, -1, 0.2f, 0}, {1, -1, 0.4f, 1}, {-1, 1, 0.6f, 2},
                     {1, -1, 0.4f, 1}, {1, 1, 0.8f, 3}, {-1, 1, 0.6f, 2}});
}

std::vector<u8> arrays()
{
    // Four 12-byte positions fill bytes 0 to 47, and four 36-byte normal elements follow
    // kArrayNormals, for 240 bytes in total.
    std::vector<u8> bytes(kArrayNormals + 4 * 36);
    // The same corners as quad(), so fetching positions by index leaves the geometry as it was.
    const f32 corners[4][3] = {{-1, -1, 0.2f}, {1, -1, 0.4f}, {-1, 1, 0.6f}, {1, 1, 0.8f}};
    for (u32 c = 0; c < 4; ++c) {
        for (u32 i = 0; i < 3; ++i)
            put_f32(bytes, 12 * c + 4 * i, corners[c][i], true);
        // The array holds the second colour table, so colour 0 read through an index differs from
        // colour 0 read directly from the vertex.
        std::memcpy(&bytes[kArrayColors + 4 * c], kColor1[c], 4);
        for (u32 i = 0; i < 9; ++i)
            put_f32(bytes, kArrayNormals + 36 * c + 4 * i, kNbtValues[3 - c][i], true);
    }
    // The factors rise from 0.6 to 1.3, a different one for each column, so picking the wrong
    // column shows in the fogged colour.
    for (u32 x = 0; x < 8; ++x)
        put_f32(bytes, 4 * (kFogRangeWord + x), 0.6f + 0.1f * x, true);
    return bytes;
}

// Takes components on the 0 to 255 scale and does not clamp, so a caller can store values outside
// 0 to 1: 306 becomes 1.2.
void set_color(f32 (&to)[4], f32 r, f32 g, f32 b, f32 a)
{
    to[0] = r / 255;
    to[1] = g / 255;
    to[2] = b / 255;
    to[3] = a / 255;
}

// Replaces the whole of stage 0, including the channel that base_config() chose, so the stage
// passed in must carry its own.
void one_stage(ShaderConfig& c, const TevStage& stage)
{
    c.tevStages[0] = stage;
    c.numTevStages = 1;
}

void textured(ShaderConfig& c, u32 stage, u32 map, u32 coord)
{
    c.tevStages[stage].texMap = map;
    c.tevStages[stage].texCoord = coord;
}

// One row of the table. `config` edits a fresh base_config() and `state` a fresh base_state(), so
// a case states just its differences; the remaining members default to a plain triangle draw
// without a normal target.
struct Case {
    const char* name;
    std::function<void(ShaderConfig&)> config;
    std::function<void(GXState&)> state = [](GXState&) {};
    DstAlphaMode mode = DstAlphaMode::Plain;
    u32 normalLocation = kNoNormalLocation;
    u8 primitive = PrimitiveTriangles;
};

// Position, colour 0 and 1, normal and texture coordinates 0 to 2 are in the
// vertex format; generators 0 and 1 read texture coordinates 0 and 1.
ShaderConfig base_config()
{
    ShaderConfig c;
    c.vertexStride = kStride;
    c.attrs[GX_VA_POS] = direct_attr(3, GX_F32, kPos);
    c.attrs[GX_VA_NRM] = direct_attr(3, GX_F32, kNbt);
    c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGBA8, kClr0);
    c.attrs[GX_VA_CLR1] = direct_attr(1, GX_RGBA8, kClr1);
    c.attrs[GX_VA_TEX0] = direct_attr(2, GX_F32, kTex0);
    c.attrs[GX_VA_TEX0 + 1] = direct_attr(2, GX_S16, kTex1, 8);
    c.attrs[GX_VA_TEX0 + 2] = direct_attr(2, GX_U8, kTex2, 7);
    c.texGens[0].src = 4;
    c.texGens[1].src = 5;
    // The stage behind the first case: it passes the rasterised colour through. Cases that assign
    // a new tev_stage() to stage 0 lose the channel set on the next line and set it again where
    // they need it.
    c.tevStages[0] = tev_stage({15, 15, 15, 10}, {7, 7, 7, 5});
    c.tevStages[0].channel = GX_COLOR0A0;
    c.numTevStages = 1;
    c.colorChannels[0].matSrc = 1;
    c.colorChannels[2].matSrc = 1;
    c.colorChannels[1].matSrc = 1;
    c.colorChannels[3].matSrc = 1;
    return c;
}

void base_state(GXState& s)
{
    // g_gxState is a global shared by all draws. Resetting it whole keeps values set by one case,
    // such as fog or lights, from reaching the next.
    s = GXState();
    for (u32 i = 0; i < 3; ++i) {
        s.pnMatrices[0].pos[i][i] = 1;
        s.pnMatrices[0].nrm[i][i] = 1;
        s.projection[i][i] = 1;
    }
    s.projection[2][2] = -1;  // the block negates the depth row again
    s.projection[3][3] = 1;
    // Matrix 1 (by the index byte of corner 3) shears and shifts a little.
    s.pnMatrices[1] = s.pnMatrices[0];
    s.pnMatrices[1].pos[0][1] = 0.1f;
    s.pnMatrices[1].pos[1][3] = -0.05f;
    s.pnMatrices[1].nrm[0][2] = 0.3f;
    s.logicalViewport = {0, 0, lumen::test::kDrawSize, lumen::test::kDrawSize, 0, 1};
    // Equal logical and render viewports mean that the draws run without any resolution scaling.
    s.renderViewport = s.logicalViewport;
    s.numTexGens = 8;
    for (BoundTexture& bind : s.boundTextures) {
        bind.key.width = 2;
        bind.key.height = 2;
    }
    set_color(s.kColors[0], 40, 80, 120, 160);
    set_color(s.kColors[1], 250, 10, 70, 33);
    set_color(s.kColors[2], 5, 99, 201, 144);
    set_color(s.kColors[3], 77, 177, 27, 222);
    set_color(s.colorRegs[0], 11, 22, 33, 44);
    set_color(s.colorRegs[1], 10, 20, 30, 90);
    set_color(s.colorRegs[2], 200, 0, 60, 130);
    // Red is about 1.2, green about -0.16 and alpha about 1.18, so a case reading this register
    // also feeds the combiner values outside 0 to 1.
    set_color(s.colorRegs[3], 306, -40, 128, 300);
}

// Fills lights 1 and 6 with different positions, directions, colours and falloffs, so that taking
// one for the other changes the result. The lit case and the emboss case both use it.
void lights(GXState& s)
{
    Light& spot = s.lights[1];
    spot.pos[0] = 0.5f, spot.pos[1] = -2, spot.pos[2] = 3;
    spot.dir[0] = 0.2f, spot.dir[1] = -0.3f, spot.dir[2] = 0.9f;
    set_color(spot.color, 230, 180, 90, 200);
    spot.cosAtten[0] = 0.2f, spot.cosAtten[1] = 0.5f, spot.cosAtten[2] = 0.3f;
    spot.distAtten[0] = 1, spot.distAtten[1] = 0.1f, spot.distAtten[2] = 0.02f;
    Light& far = s.lights[6];
    far.pos[0] = -4, far.pos[1] = 3, far.pos[2] = 5;
    far.dir[0] = -0.5f, far.dir[1] = 0.4f, far.dir[2] = 0.7f;
    set_color(far.color, 60, 120, 250, 90);
    far.cosAtten[0] = 0.1f, far.cosAtten[1] = 0.6f, far.cosAtten[2] = 0.4f;
    far.distAtten[0] = 0.7f, far.distAtten[1] = 0.2f, far.distAtten[2] = 0.1f;
    for (ChannelColor& channel : s.channelColors) {
        set_color(channel.ambColor, 30, 50, 20, 40);
        set_color(channel.matColor, 220, 200, 240, 180);
    }
    // One bit per light: 0x42 has bits 1 and 6 set and selects both lights, 0x02 is light 1 alone
    // and 0x40 is light 6 alone. A new mask must name lights filled in above.
    s.channelColors[0].lightMask = 0x42;
    s.channelColors[1].lightMask = 0x02;
    s.channelColors[2].lightMask = 0x40;
    s.channelColors[3].lightMask = 0x42;
}

// Indirect stage 0 reads map 3 through coordinate 0, stage 1 map 5 through
// coordinate 1, both at coordinate scales of 2 and 4 texels.
void indirect(ShaderConfig& c)
{
    c.numIndStages = 2;
    c.indStages[0] = {0, 3, 1, 0};
    c.indStages[1] = {1, 5, 0, 2};
}

// Fills matrices 0 and 2 with unlike values and exponents, leaving matrix 1 as base_state() reset
// it. The case on wraps calls this first and then overrides some of the scales.
void indirect_state(GXState& s)
{
    s.texCoordScale[0].scaleS = 1;
    s.texCoordScale[0].scaleT = 1;
    s.texCoordScale[1].scaleS = 3;
    s.texCoordScale[1].scaleT = 1;
    // Three columns of two elements each, the layout of `columns`; the copy takes its size from
    // this local array, so the two shapes must stay the same.
    const f32 m0[3][2] = {{0.5f, -0.25f}, {0.125f, 0.75f}, {0.3f, -0.6f}};
    std::memcpy(s.indMtx[0].columns, m0, sizeof m0);
    s.indMtx[0].scaleExp = 0;
    const f32 m1[3][2] = {{-0.4f, 0.2f}, {0.9f, 0.1f}, {0.25f, 0.5f}};
    std::memcpy(s.indMtx[2].columns, m1, sizeof m1);
    s.indMtx[2].scaleExp = -6;
}

// Omitted trailing fields take the defaults of Case. A new row needs no pipeline code of its own:
// draw() derives both pipelines from the configuration, and rows whose reduced keys agree share
// one uber pipeline.
const Case kCases[] = {
    {"the rasterised colour, interpolated", [](ShaderConfig&) {}},
    {"konst, registers, bias and scale",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({14, 4, 10, 2}, {6, 2, 5, 1});
         s.channel = GX_COLOR0A0;
         s.kcSel = 13;
         s.kaSel = 22;
         s.colorOp = {1, 1, 1, 0, 1};
         s.alphaOp = {0, 2, 3, 0, 1};
         one_stage(c, s);
     }},
    {"fixed konst fractions, swapped raster channels, register outputs",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({10, 14, 11, 15}, {5, 6, 7, 0});
         c.tevStages[0].channel = GX_COLOR1A1;
         c.tevStages[0].kcSel = 3;
         c.tevStages[0].kaSel = 6;
         // Selects row 2 of the swap table set at the end of this case. With {2, 0, 1, 1}, corner
         // 0's second colour (12, 250, 130, 70) enters the stage as (130, 12, 250, 250).
         c.tevStages[0].swapRas = 2;
         c.tevStages[0].colorOp.outReg = 2;
         c.tevStages[0].alphaOp.outReg = 2;
         c.tevStages[1] = tev_stage({4, 6, 13, 0}, {2, 3, 7, 7});
         // The last stage writes register 1 rather than register 0, so the case also covers a
         // final colour that does not come from the default output register.
         c.tevStages[1].colorOp.outReg = 1;
         c.tevStages[1].alphaOp.scale = 1;
         c.numTevStages = 2;
         c.tevSwapTable[2] = {2, 0, 1, 1};
     }},
    {"compare operations on colour and alpha",
     [](ShaderConfig& c) {
         // Between them the two lists use all eight compare operations, 8 to 15, at least once; 11
         // and 15 occur for alpha only, 9 and 13 for colour only.
         const u32 kColorOps[] = {8, 10, 12, 14, 9, 13};
         const u32 kAlphaOps[] = {11, 15, 8, 12, 14, 10};
         c.numTevStages = 6;
         for (u32 i = 0; i < 6; ++i) {
             TevStage& s = c.tevStages[i];
             // The last argument is zero in stage 0 and the previous result afterwards, so the
             // outcomes of all six stages add up and a difference in an early one can still reach
             // the pixel.
             s = tev_stage({i % 2 ? 4u : 10u, 6, 14, i == 0 ? 15u : 0u}, {5, 2, 6, i == 0 ? 7u : 0u});
             if (i == 2)
                 s.colorArgs[0] = s.colorArgs[1] = 14;  // equal inputs: greater fails
             s.channel = GX_COLOR0A0;
             // Steps through the four konst colours and the four konst alphas; stages 4 and 5 come
             // round to the first two again.
             s.kcSel = 12 + i % 4;
             s.kaSel = 28 + i % 4;
             s.colorOp.op = kColorOps[i];
             s.alphaOp.op = kAlphaOps[i];
         }
     }},
    {"unclamped results wrap in the next stage and at the end",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({15, 15, 15, 6}, {7, 7, 7, 3});
         // The last field of each operation is 0 in both stages, which leaves the results
         // unclamped. Stage 0 writes register 1, and stage 1 takes its first inputs from there.
         c.tevStages[0].colorOp = {0, 1, 1, 1, 0};
         c.tevStages[0].alphaOp = {0, 0, 2, 1, 0};
         c.tevStages[1] = tev_stage({2, 7, 12, 10}, {1, 7, 7, 1});
         c.tevStages[1].channel = GX_COLOR0A0;
         c.tevStages[1].colorOp = {0, 0, 0, 0, 0};
         c.tevStages[1].alphaOp = {1, 2, 0, 0, 0};
         c.numTevStages = 2;
     }},
    {"two textures through swap tables, a texture matrix and a post matrix",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         c.tevStages[0].swapTex = 1;
         textured(c, 0, 2, 0);
         c.tevStages[1] = tev_stage({0, 8, 9, 15}, {0, 4, 7, 7});
         c.tevStages[1].swapTex = 3;
         textured(c, 1, 6, 1);
         c.numTevStages = 2;
         c.tevSwapTable[1] = {2, 1, 0, 3};
         c.tevSwapTable[3] = {3, 3, 1, 0};
         // Row 33 is texMatrices[1], because the texture matrices start at row 30 with three rows
         // each. The post matrix row on the next line, 64 + 12, is postMatrices[4] in the same
         // way. The state function fills exactly these two.
         c.texGens[1].mtx = 33;
         c.texGens[1].postMtx = 64 + 3 * 4;
         c.texGens[1].normalize = 1;
     },
     [](GXState& s) {
         const f32 m[3][4] = {{0.8f, 0.1f, 0, 0.05f}, {-0.2f, 0.9f, 0, 0.1f}, {0, 0, 1, 0}};
         std::memcpy(s.texMatrices[1], m, sizeof m);
         const f32 p[3][4] = {{1.1f, 0, 0.1f, 0}, {0.2f, 0.7f, 0, 0.2f}, {0, 0, 1, 0}};
         std::memcpy(s.postMatrices[4], p, sizeof p);
     }},
    {"a 3x4 texture matrix divides per pixel",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({15, 15, 15, 8}, {7, 7, 7, 4});
         textured(c, 0, 1, 0);
         // Cleared first so that nothing of the base generator stays behind when it becomes a 3x4
         // transform of the position.
         c.texGens[0] = {};
         c.texGens[0].type = 0;
         c.texGens[0].src = 0;  // the position
         c.texGens[0].mtx = 36;
     },
     [](GXState& s) {
         // The third row makes the divisor vary over the quad: 0.5 at corner 0 (-0.3 - 0.2 + 0.3 +
         // 0.7) and 2.4 at corner 3. Dividing at the vertices and interpolating the quotients
         // would give other coordinates than dividing in each pixel. The divisor stays positive at
         // all four corners.
         const f32 m[3][4] = {{0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0.5f}, {0.3f, 0.2f, 1.5f, 0.7f}};
         std::memcpy(s.texMatrices[2], m, sizeof m);
     }},
    {"per-vertex position and texture matrices, coordinates from colours and copies",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_PNMTXIDX] = direct_attr(1, GX_U8, kPnMtx);
         // Gives generator 2 its matrix from the vertex. The byte holds row 30, which is
         // texMatrices[0], the one filled in the state function.
         c.attrs[GX_VA_TEX0MTXIDX + 2] = direct_attr(1, GX_U8, kTexMtx);
         c.texGens[2] = {};
         c.texGens[2].src = 19;  // colour 0
         c.texGens[3] = {};
         c.texGens[3].src = 14;  // generator 2's source
         c.texGens[4] = {};
         c.texGens[4].src = 6;   // texture coordinate 2
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         textured(c, 0, 4, 2);
         c.tevStages[1] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
         textured(c, 1, 7, 3);
         c.tevStages[2] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
         textured(c, 2, 0, 4);
         c.numTevStages = 3;
     },
     [](GXState& s) {
         const f32 m[3][4] = {{0.6f, 0.3f, 0, 0.1f}, {-0.1f, 1.2f, 0, -0.2f}, {0, 0, 1, 0}};
         std::memcpy(s.texMatrices[0], m, sizeof m);
         // Counts generators 0 to 4, the highest of which stage 2 samples through.
         s.numTexGens = 5;
     }},
    {"lit channels: spot and specular attenuation, every diffuse function",
     [](ShaderConfig& c) {
         c.colorChannels[0] = {0, 1, 2, 1, 1};  // spot, clamped diffuse, ambient from the vertex
         c.colorChannels[2] = {1, 0, 1, 0, 1};  // specular, signed diffuse
         c.colorChannels[1] = {1, 0, 0, 0, 1};  // specular, no diffuse
         c.colorChannels[3] = {0, 0, 2, 2, 1};  // no attenuation
         // Stage 0 shows channel pair 0. This stage adds pair 1 to it, so all four channel set-ups
         // above contribute to the pixel.
         c.tevStages[1] = tev_stage({0, 10, 13, 15}, {0, 5, 7, 7});
         c.tevStages[1].channel = GX_COLOR1A1;
         c.numTevStages = 2;
     },
     lights},
    {"perspective exponential fog with range adjustment",
     [](ShaderConfig& c) {
         c.fogType = 5;
         // The adjustment reads the eight column factors that arrays() stores and draw() points to
         // through an immediate.
         c.set_fog_range_adjust(true);
     },
     [](GXState& s) {
         s.fogA = 0.3f;
         s.fogB = 1.4f;
         s.fogC = 0.1f;
         set_color(s.fogColor, 240, 160, 20, 255);
     }},
    {"orthographic reverse-exponential fog",
     [](ShaderConfig& c) { c.fogType = 15; },
     [](GXState& s) {
         // fogB keeps its reset value in this case, as base_state() leaves it.
         s.fogA = 1.3f;
         s.fogC = 0.2f;
         set_color(s.fogColor, 10, 200, 250, 255);
     }},
    {"an alpha test of greater xor less discards some pixels",
     [](ShaderConfig& c) { c.alphaCompare = {4, 100, 2, 1, 200}; }},
    {"an alpha test of equal or greater-or-equal",
     [](ShaderConfig& c) { c.alphaCompare = {2, 120, 1, 6, 190}; }},
    {"an alpha test at its reference: less-or-equal xnor not-equal",
     [](ShaderConfig& c) {
         // Feeds the constant 160 into the stage's alpha, so the test sits exactly on its first
         // reference: 160 <= 160 holds and 160 != 60 holds, and xnor of two true results passes. A
         // rounding difference of one in alpha would flip the first comparison.
         c.tevStages[0].alphaArgs[3] = 6;
         c.tevStages[0].kaSel = 28;  // konst 0's alpha, 160
         c.alphaCompare = {3, 160, 3, 5, 60};
     }},
    {"indirect: a static matrix with biased offsets, bump alpha",
     [](ShaderConfig& c) {
         indirect(c);
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_ALPHA_BUMP;
         textured(c, 0, 1, 1);
         c.tevStages[0].indStage = 0;
         c.tevStages[0].indFormat = 0;
         c.tevStages[0].indBias = 3;
         c.tevStages[0].indMtx = 1;
         c.tevStages[0].indAlphaSel = 1;
         // Adds the second bump alpha to the textured result of stage 0, so the alpha selections
         // of both indirect stages show in the pixel.
         c.tevStages[1] = tev_stage({0, 11, 13, 15}, {0, 5, 7, 7});
         c.tevStages[1].channel = GX_ALPHA_BUMPN;
         c.tevStages[1].indStage = 1;
         c.tevStages[1].indFormat = 2;
         c.tevStages[1].indAlphaSel = 3;
         c.numTevStages = 2;
     },
     indirect_state},
    {"indirect: dynamic matrices, wraps and add-previous",
     [](ShaderConfig& c) {
         indirect(c);
         c.numTevStages = 3;
         // This stage has zero inputs and draws nothing by itself. It is here for its offset
         // coordinate, which stage 1 takes up with addPrev and hands on to stage 2.
         c.tevStages[0] = tev_stage({15, 15, 15, 15}, {7, 7, 7, 7});
         c.tevStages[0].texCoord = 0;
         c.tevStages[0].indStage = 1;
         c.tevStages[0].indFormat = 1;
         c.tevStages[0].indBias = 7;
         c.tevStages[0].indMtx = 7;
         c.tevStages[0].wrapS = 3;
         c.tevStages[1] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[1].channel = GX_COLOR0A0;
         textured(c, 1, 2, 1);
         c.tevStages[1].indStage = 0;
         c.tevStages[1].indFormat = 3;
         c.tevStages[1].indMtx = 11;
         c.tevStages[1].wrapT = 6;
         c.tevStages[1].addPrev = 1;
         c.tevStages[2] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
         textured(c, 2, 6, 0);
         c.tevStages[2].indStage = 1;
         c.tevStages[2].indFormat = 2;
         c.tevStages[2].indMtx = 3;
         c.tevStages[2].addPrev = 1;
     },
     [](GXState& s) {
         // Must come first, since it sets the same scale fields that the lines below overwrite.
         indirect_state(s);
         // Texel coordinates past the wraps, on maps the sizes of which are
         // no power of two, so every wrap shows.
         s.texCoordScale[0].scaleS = 199;
         s.texCoordScale[1].scaleT = 150;
         s.boundTextures[2].key.width = 3;
         s.boundTextures[6].key.height = 5;
     }},
    {"emboss from the cached binormal and tangent",
     [](ShaderConfig& c) {
         c.texGens[2] = {};
         // Emboss types carry the light number on top of 2, so this is light 6, one of the two
         // that lights() fills.
         c.texGens[2].type = 2 + 6;  // light 6
         c.texGens[2].embossSource = 0;
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         textured(c, 0, 5, 2);
         c.numTevStages = 1;
     },
     [](GXState& s) {
         lights(s);
         // The vertex format here has a three-component normal, so binormal and tangent are not in
         // the vertex and come from these cached values.
         const f32 binormal[4] = {0.2f, 0.9f, -0.1f, 0};
         const f32 tangent[4] = {0.8f, -0.3f, 0.4f, 0};
         std::memcpy(s.nbtBinormal, binormal, sizeof binormal);
         std::memcpy(s.nbtTangent, tangent, sizeof tangent);
         s.numTexGens = 3;
     }},
    {"coordinates from an indexed normal's separately indexed binormal and tangent",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_NRM] = indexed_attr(GX_INDEX16, 9, GX_F32, kNbtIndices, 36, 1);
         // Each vector has its own index. Corner 0 holds 0, 1 and 2, and since the array is stored
         // in reverse, its normal comes from kNbtValues[3], its binormal from row 2 and its
         // tangent from row 1.
         c.attrs[GX_VA_NRM].nbt3 = 1;
         c.texGens[2] = {};
         c.texGens[2].src = 2;
         c.texGens[2].mtx = 33;
         c.texGens[3] = {};
         c.texGens[3].src = 3;
         c.texGens[3].type = 10;
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         textured(c, 0, 3, 2);
         c.tevStages[1] = tev_stage({0, 8, 13, 15}, {0, 4, 7, 7});
         textured(c, 1, 4, 3);
         c.numTevStages = 2;
     },
     [](GXState& s) {
         const f32 m[3][4] = {{0.5f, 0.2f, 0.1f, 0.5f}, {-0.3f, 0.5f, 0.2f, 0.5f}, {0, 0, 1, 0}};
         std::memcpy(s.texMatrices[1], m, sizeof m);
         s.numTexGens = 4;
     }},
    {"indexed positions and colours from the arrays",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_POS] = indexed_attr(GX_INDEX16, 3, GX_F32, kIndex16, 12, 1);
         c.attrs[GX_VA_CLR0] = indexed_attr(GX_INDEX8, 1, GX_RGBA8, kIndex8, 4);
     }},
    {"z-freeze depth drives the fog",
     [](ShaderConfig& c) {
         c.set_z_freeze(true);
         c.fogType = 10;
     },
     [](GXState& s) {
         // Differs from the quad's own depths of 0.2 to 0.8, so the fogged colour shows which of
         // the two depths the shader used.
         const f32 plane[4] = {0.05f, -0.03f, 0.4f, 0};
         std::memcpy(s.depthPlane, plane, sizeof plane);
         s.fogA = 0.9f;
         set_color(s.fogColor, 255, 0, 128, 255);
     }},
    {"destination alpha forced to one", [](ShaderConfig&) {}, [](GXState&) {}, DstAlphaMode::ForceOne},
    {"dual-source colour and blend", [](ShaderConfig&) {}, [](GXState&) {}, DstAlphaMode::DualSource},
    {"the view-space normal in a second target",
     [](ShaderConfig&) {}, [](GXState&) {}, DstAlphaMode::Plain, 1},
    {"lines with texture offsets on their odd corners",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         textured(c, 0, 2, 0);
     },
     [](GXState& s) {
         s.lineWidth = 18;
         s.lineTexOffset = 4;
         // Offsets are switched on per coordinate; coordinate 0 is the one the stage samples
         // through.
         s.texCoordScale[0].lineOffset = 1;
     },
     DstAlphaMode::Plain, kNoNormalLocation, PrimitiveLines},
    {"points with texture offsets on their corners",
     [](ShaderConfig& c) {
         c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
         c.tevStages[0].channel = GX_COLOR0A0;
         textured(c, 0, 6, 0);
     },
     [](GXState& s) {
         s.pointSize = 24;
         s.pointTexOffset = 5;
         s.texCoordScale[0].pointOffset = 1;
     },
     DstAlphaMode::Plain, kNoNormalLocation, PrimitivePoints},
};

// Two segments of a line list, or three points.
std::vector<u8> primitive_vertices(u8 primitive)
{
    // The counts must match the instance counts in draw(): four vertices for two line instances,
    // three for three point instances.
    if (primitive == PrimitiveLines)
        return vertices({{-0.8f, -0.5f, 0.3f, 0}, {0.8f, -0.2f, 0.5f, 1}, {-0.6f, 0.7f, 0.4f, 2}, {0.5f, 0.1f, 0.7f, 3}});
    if (primitive == PrimitivePoints)
        return vertices({{-0.5f, -0.5f, 0.3f, 0}, {0.4f, -0.2f, 0.6f, 1}, {0.1f, 0.6f, 0.5f, 3}});
    return quad();
}

class UberPixels : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so draw() is not reached without a
    // device.
    void SetUp() override { ASSERT_TRUE(gpu) << gpu.error; }

    // Sets up configuration and global state from scratch, then builds the uniform block and
    // pipeline of the chosen kind and renders. Calling it twice with the same case therefore gives
    // both shaders the same inputs, whatever was drawn before.
    lumen::test::GxPixels draw(const Case& c, bool uber)
    {
        ShaderConfig shader = base_config();
        shader.set_primitive_kind(c.primitive);
        c.config(shader);
        // The uniform builders below are not handed the state, which they find in the global, so
        // it must be complete before they run.
        base_state(g_gxState);
        c.state(g_gxState);
        // Comes after the case's config function, which may have changed the channels.
        lumen::test::sync_channels(shader);

        PipelineConfig config;
        // Clears the padding and the members not assigned below along with the rest.
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        config.version = kShaderConfigVersion;
        config.variant = kSpecialisedVariant;
        config.shaderConfig = shader;
        // -1 stands for no destination alpha; the other two modes use a constant of 128.
        config.dstAlpha = c.mode == DstAlphaMode::Plain ? -1 : 128;

        const ShaderInfo info = build_shader_info(shader);
        const lumen::gfx::RenderTargetLayout layout = lumen::test::makeLayout(c.normalLocation);
        lumen::test::GxDraw draw;
        draw.mode = c.mode;
        draw.normalLocation = c.normalLocation;
        draw.depth = shader.z_freeze();
        std::vector<u8> uniform;
        const std::span<const u8> block =
            uber ? uber_uniform_bytes(build_uber_uniform(shader, info)) : build_uniform_block(info);
        uniform.assign(block.begin(), block.end());
        draw.uniform = uniform;

        // The uber pipelines of the table's few keys are compiled once.
        const PipelineConfig uberConfig = uber_pipeline_config(config);
        // Serves as the cache key. It takes in the alpha mode and the normal location as well as
        // the reduced key, so draws that differ in either do not share a pipeline.
        const std::string uberLabel = uber_shader_label(uberConfig, c.mode, c.normalLocation);
        if (uber && !uberPipelines.contains(uberLabel)) {
            const wgpu::ShaderModule module = build_uber_shader(uberConfig, layout, c.mode);
            EXPECT_EQ(lumen::test::compileErrors(gpu, module), "");
            uberPipelines[uberLabel] = lumen::test::makeDrawPipeline(gpu, module, draw);
        }
        lumen::test::GxPipeline specialised;
        if (!uber) {
            const wgpu::ShaderModule module = build_shader(shader, layout, c.mode);
            EXPECT_EQ(lumen::test::compileErrors(gpu, module), "");
            specialised = lumen::test::makeDrawPipeline(gpu, module, draw);
        }

        const std::vector<u8> vertexBytes = primitive_vertices(c.primitive);
        const std::vector<u8> arrayBytes = arrays();
        static constexpr u16 kTriangles[] = {0, 1, 2, 3, 4, 5};
        // Lines and points are expanded from instances: each segment or point is drawn as two
        // triangles over corner numbers 0 to 3, while a triangle list simply indexes its six
        // vertices in order.
        static constexpr u16 kCorners[] = {0, 1, 2, 1, 3, 2};
        draw.vertices = vertexBytes;
        draw.arrays = arrayBytes;
        // This slot takes a word index, whereas the two below take byte offsets into the same
        // array buffer.
        draw.immediates[2] = kFogRangeWord;
        draw.immediates[5] = kArrayNormals;  // positions start at 0
        draw.immediates[6] = kArrayColors;
        draw.indices = c.primitive == PrimitiveTriangles ? std::span<const u16>(kTriangles) : kCorners;
        draw.instances = c.primitive == PrimitiveLines ? 2 : c.primitive == PrimitivePoints ? 3 : 1;
        return lumen::test::drawGx(gpu, uber ? uberPipelines[uberLabel] : specialised, draw);
    }

    // Lives as long as the fixture object, which serves the whole table in one test.
    std::map<std::string, lumen::test::GxPipeline> uberPipelines;

    lumen::test::LogCapture log{LUMEN_LOG_WARNING};
    CpuGpu gpu = lumen::test::makeShaderGpu();
    // Built from gpu and so declared after it; members are destroyed in reverse order, which ends
    // the renderer before the device. The log capture comes first and spans both.
    lumen::test::RendererDevice renderer{gpu};
};

TEST_F(UberPixels, EveryPixelEqualsTheSpecialisedShaders)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const lumen::test::GxPixels specialised = draw(c, false);
        const lumen::test::GxPixels uber = draw(c, true);
        // Guards the comparisons below, because two empty results would also be equal. It stops
        // the test, while a pixel mismatch is recorded and the loop goes on to the next case.
        ASSERT_EQ(specialised.color.size(), size_t(lumen::test::kDrawSize) * lumen::test::kDrawSize * 4);
        EXPECT_EQ(uber.color, specialised.color);
        EXPECT_EQ(uber.normal, specialised.normal);
    }
}

}  // namespace

namespace {

// Every key the uber shader can be built for compiles: each primitive kind,
// with and without z-freeze, in each destination-alpha mode, with and
// without a normal target.
TEST(UberShaderCompile, EveryVariantCompiles)
{
    const CpuGpu gpu = lumen::test::makeShaderGpu();
    ASSERT_TRUE(gpu) << gpu.error;
    const lumen::test::RendererDevice renderer{gpu};
    lumen::test::LogCapture log{LUMEN_LOG_WARNING};
    // Four kinds, two depth settings, three alpha modes and two normal choices make 48 modules.
    // They are compiled without drawing; the pixel test above covers their output for the keys its
    // table reaches.
    for (u8 kind = 0; kind < 4; ++kind) {
        for (bool zFreeze : {false, true}) {
            for (DstAlphaMode mode : {DstAlphaMode::Plain, DstAlphaMode::ForceOne, DstAlphaMode::DualSource}) {
                for (u32 normal : {kNoNormalLocation, 2u}) {
                    ShaderConfig shader = base_config();
                    shader.set_primitive_kind(kind);
                    shader.set_z_freeze(zFreeze);
                    PipelineConfig config;
                    std::memset(static_cast<void*>(&config), 0, sizeof config);
                    config.shaderConfig = shader;
                    const PipelineConfig uber = uber_pipeline_config(config);
                    // Puts the variant's label into any failure message, since the loop variables
                    // would not appear there otherwise.
                    SCOPED_TRACE(uber_shader_label(uber, mode, normal));
                    const wgpu::ShaderModule module = build_uber_shader(uber, lumen::test::makeLayout(normal), mode);
                    EXPECT_EQ(lumen::test::compileErrors(gpu, module), "");
                }
            }
        }
    }
}

}  // namespace
