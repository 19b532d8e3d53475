/*
 * Checks the vertex-side GX calls: descriptors, attribute formats, arrays, texture coordinate
 * generation, scissor, and the cull, line and point settings. Descriptor, format and cull changes
 * are held back until GXFlush, so those tests expect an empty written() first and the registers
 * after the flush. The other calls write commands straight away. decode() also empties the stream,
 * which lets the next table row compare just its own bytes.
 */
#include <utility>
#include <vector>

#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class ApiVertex : public lumen::test::GxApiTest {};

TEST_F(ApiVertex, DescriptorIsSentByTheFlushAndDecodes)
{
    using Desc = std::vector<std::pair<GXAttr, GXAttrType>>;
    struct Case {
        const char* name;
        Desc calls;
        // In counts, colours are in bits 0-1, bits 2-3 hold 1 for a normal or 2 for NBT, and
        // texture coordinates start at bit 4. Two textures give 0x20 and NBT gives 0x08.
        u32 lo, hi, counts;  // CP 0x50, CP 0x60, XF 0x1008
        // NBT has no slot of its own after decoding: its type lands in GX_VA_NRM, so the NBT rows
        // look there.
        GXAttr attr;         // decoded afterwards
        u32 decoded;
    };
    // Each type takes two bits: in the first word position is at bit 9, normal at 11 and the
    // colours at 13 and 15; the second word holds texture coordinates from bit 0. GXClearVtxDesc
    // leaves position direct, which is the 0x200 in the rows. Two colours make 0x200 | 2 << 13 | 3
    // << 15 = 0x1C200.
    const Case kCases[] = {
        {"colour", {{GX_VA_CLR0, GX_DIRECT}}, 0x2200, 0, 0x01, GX_VA_CLR0, GX_DIRECT},
        {"two colours", {{GX_VA_CLR0, GX_INDEX8}, {GX_VA_CLR1, GX_INDEX16}}, 0x1C200, 0, 0x02, GX_VA_CLR1,
         GX_INDEX16},
        {"indexed textures", {{GX_VA_TEX0, GX_INDEX8}, {GX_VA_TEX7, GX_INDEX16}}, 0x200, 0xC002, 0x20, GX_VA_TEX7,
         GX_INDEX16},
        {"matrix indices", {{GX_VA_PNMTXIDX, GX_DIRECT}, {GX_VA_TEX7MTXIDX, GX_DIRECT}}, 0x301, 0, 0,
         GX_VA_TEX7MTXIDX, GX_DIRECT},
        {"normal", {{GX_VA_NRM, GX_INDEX8}}, 0x1200, 0, 0x04, GX_VA_NRM, GX_INDEX8},
        {"NBT without normal", {{GX_VA_NRM, GX_NONE}, {GX_VA_NBT, GX_INDEX16}}, 0x1A00, 0, 0x08, GX_VA_NRM,
         GX_INDEX16},
        {"NBT and normal cleared", {{GX_VA_NBT, GX_INDEX16}, {GX_VA_NBT, GX_NONE}}, 0x200, 0, 0, GX_VA_NRM, GX_NONE},
        {"position off", {{GX_VA_POS, GX_NONE}}, 0, 0, 0, GX_VA_POS, GX_NONE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXClearVtxDesc();
        for (auto [attr, type] : c.calls)
            GXSetVtxDesc(attr, type);
        EXPECT_TRUE(written().empty());  // only the flush sends it
        GXFlush();
        EXPECT_EQ(written(), GxStream().cp(0x50, c.lo).cp(0x60, c.hi).xf(0x1008, {c.counts}).bytes);
        decode();
        EXPECT_EQ(state().vtxDesc[c.attr], c.decoded);
    }

    // The list form ends at GX_VA_NULL.
    const GXVtxDescList list[] = {{GX_VA_POS, GX_INDEX16}, {GXAttr(GX_VA_TEX0 + 1), GX_DIRECT}, {GX_VA_NULL, GX_NONE},
                                  {GX_VA_CLR0, GX_DIRECT}};
    GXSetVtxDescv(list);
    GXFlush();
    // 0x600 is the 16-bit position index, 3 << 9, and 0x4 is direct texture coordinate 1, 1 << 2.
    // The colour entry behind the terminator leaves no bit.
    EXPECT_EQ(written(), GxStream().cp(0x50, 0x600).cp(0x60, 0x4).xf(0x1008, {0x10}).bytes);
}

TEST_F(ApiVertex, AttributeFormatsAreSentForDirtyFormatsOnly)
{
    // Each row uses its own format, which GXInit left at A bit 30 and B bit 31.
    struct Case {
        const char* name;
        GXAttr attr;
        GXCompCnt count;
        GXCompType type;
        u8 frac;
        u32 a, b, c;
        // Slot to look in after decoding; NBT formats are kept under GX_VA_NRM.
        GXAttr decodedAttr;
    };
    // Position s16 with fraction 8 is 3 << 1 | 8 << 4 = 0x86 on top of bit 30. Texture 4 is split:
    // count and type sit at bits 27 and 28 of B, while its fraction, 7, is in the low bits of C.
    const Case kCases[] = {
        {"position xyz f32", GX_VA_POS, GX_POS_XYZ, GX_F32, 0, 0x40000009, 0x80000000, 0, GX_VA_POS},
        {"position xy s16 frac 8", GX_VA_POS, GX_POS_XY, GX_S16, 8, 0x40000086, 0x80000000, 0, GX_VA_POS},
        {"normal three indices", GX_VA_NBT, GX_NRM_NBT3, GX_S8, 0, 0xC0000600, 0x80000000, 0, GX_VA_NRM},
        {"colour 1 rgba8", GX_VA_CLR1, GX_CLR_RGBA, GX_RGBA8, 0, 0x40160000, 0x80000000, 0, GX_VA_CLR1},
        {"texture 0 st u8 frac 31", GX_VA_TEX0, GX_TEX_ST, GX_U8, 31, 0x7E200000, 0x80000000, 0, GX_VA_TEX0},
        {"texture 4 spans B and C", static_cast<GXAttr>(GX_VA_TEX0 + 4), GX_TEX_ST, GX_U16, 7, 0x40000000,
         0xA8000000, 7, static_cast<GXAttr>(GX_VA_TEX0 + 4)},
        {"texture 7 s s8 frac 31", GX_VA_TEX7, GX_TEX_S, GX_S8, 31, 0x40000000, 0x80000000, 0xF9000000, GX_VA_TEX7},
    };
    GXVtxFmt format = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetVtxAttrFmt(format, c.attr, c.count, c.type, c.frac);
        EXPECT_TRUE(written().empty());
        GXFlush();
        // One changed attribute sends all three words of its format and nothing for the other
        // formats.
        EXPECT_EQ(written(),
                  GxStream().cp(0x70 + format, c.a).cp(0x80 + format, c.b).cp(0x90 + format, c.c).bytes);
        decode();
        const VertexAttrFormat& f = state().vtxFmts[format][c.decodedAttr];
        EXPECT_EQ(f.cnt, c.count);
        EXPECT_EQ(f.type, c.type);
        // Normals and colours have no fraction field in these words, so the argument passed for
        // them cannot be read back.
        if (c.attr != GX_VA_NBT && c.attr != GX_VA_CLR1) {
            EXPECT_EQ(f.frac, c.frac);
        }
        ++format;
    }

    // A later plain NBT count clears the three-index bit; the list form marks
    // its format even when empty.
    GXSetVtxAttrFmt(2, GX_VA_NRM, GX_NRM_NBT, GX_S8, 0);
    const GXVtxAttrFmtList empty[] = {{GX_VA_NULL, GX_POS_XY, GX_U8, 0}};
    GXSetVtxAttrFmtv(7, empty);
    GXFlush();
    EXPECT_EQ(written(), GxStream()
                             .cp(0x72, 0x40000600)
                             .cp(0x82, 0x80000000)
                             .cp(0x92, 0)
                             .cp(0x77, 0x40000000)
                             .cp(0x87, 0x80000000)
                             .cp(0x97, 0)
                             .bytes);
}

TEST_F(ApiVertex, ArraysReachTheirSlots)
{
    static const u8 kData[96] = {};
    struct Case {
        const char* name;
        GXAttr attr;
        u16 subcommand;
        u8 strideRegister;
        GXAttr slot;
    };
    // Subcommand and stride register add the slot number to 0x0010 and 0xB0. Texture 7 is slot 11,
    // hence 0x001B and 0xBB.
    const Case kCases[] = {
        {"position", GX_VA_POS, 0x0010, 0xB0, GX_VA_POS},
        {"NBT shares the normal array", GX_VA_NBT, 0x0011, 0xB1, GX_VA_NRM},
        {"texture 7", GX_VA_TEX7, 0x001B, 0xBB, GX_VA_TEX7},
        {"light array", GX_LIGHT_ARRAY, 0x001F, 0xBF, GX_LIGHT_ARRAY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetArray(c.attr, kData, sizeof(kData), 12, 0);
        EXPECT_EQ(written(),
                  GxStream().ext(c.subcommand).put_pointer(kData).put32(96).put8(0).cp(c.strideRegister, 12).bytes);
        decode();
        const ArrayState& array = state().arrays[c.slot];
        // The state holds the caller's address, not a copy, so the data must stay alive for as
        // long as draws or loads read it.
        EXPECT_EQ(array.data, kData);
        EXPECT_EQ(array.size, 96u);
        EXPECT_EQ(array.stride, 12);
        EXPECT_EQ(array.littleEndian, 0);
    }
    // The last argument marks little-endian data; the rows above pass 0.
    GXSetArray(GX_VA_CLR0, kData + 8, 40, 4, 1);
    decode();
    EXPECT_EQ(state().arrays[GX_VA_CLR0].littleEndian, 1);
}

TEST_F(ApiVertex, TexCoordGeneratorWordsDecode)
{
    // Coordinate 1 with texture matrix 33, post-matrix 67 and normalisation.
    struct Case {
        const char* name;
        GXTexGenType function;
        GXTexGenSrc source;
        u32 word;
        u32 type, src;  // decoded; src ~0 when the decoder keeps its own
    };
    // Bit 1 of the word means a 3x4 matrix and bit 2 a three-component source such as position or
    // normal; the type starts at bit 4 and the source row at bit 7. Texture 0 is row 5, so 5 << 7
    // = 640, or 642 with 3x4. Emboss adds the source coordinate at bit 12 and the light at bit 15:
    // 3 << 15 | 1 << 12 | 6 << 7 | 1 << 4 = 0x19310.
    const Case kCases[] = {
        {"3x4 of texture 0", GX_TG_MTX3x4, GX_TG_TEX0, 642, 0, GX_TG_TEX0},
        {"2x4 of texture 0", GX_TG_MTX2x4, GX_TG_TEX0, 640, 1, GX_TG_TEX0},
        {"3x4 of position", GX_TG_MTX3x4, GX_TG_POS, 6, 0, GX_TG_POS},
        {"2x4 of normal", GX_TG_MTX2x4, GX_TG_NRM, 132, 1, GX_TG_NRM},
        {"2x4 of binormal", GX_TG_MTX2x4, GX_TG_BINRM, 388, 1, GX_TG_BINRM},
        {"2x4 of tangent", GX_TG_MTX2x4, GX_TG_TANGENT, 516, 1, GX_TG_TANGENT},
        {"2x4 of texture 7", GX_TG_MTX2x4, GXTexGenSrc(GX_TG_TEX0 + 7), 1536, 1, GX_TG_TEX0 + 7},
        {"emboss of generated 0", GX_TG_BUMP0, GX_TG_TEXCOORD0, 0x290, 2, ~0u},
        {"emboss light 3 of texture 1", GXTexGenType(GX_TG_BUMP0 + 3), GXTexGenSrc(GX_TG_TEX0 + 1), 0x19310, 5, ~0u},
        {"colour 0", GX_TG_SRTG, GX_TG_COLOR0, 0x120, 10, GX_TG_COLOR0},
        {"colour 1", GX_TG_SRTG, GX_TG_COLOR1, 0x130, 10, GX_TG_COLOR1},
        {"unknown function", GXTexGenType(11), GX_TG_POS, 0, 1, GX_TG_POS},
    };
    // GXInit put matrix 60 into every coordinate's field.
    const u32 indexA = (0x3CF3CF00 & ~(0x3Fu << 12)) | 33u << 12;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetTexCoordGen2(GX_TEXCOORD1, c.function, c.source, 33, true, 67);
        // 0x103 is the normalise bit, 0x100, plus 67 - 64, since post-matrix ids start at 64. The
        // matrix indices go to both CP 0x30 and XF 0x1018, and the two must carry the same word.
        EXPECT_EQ(written(),
                  GxStream().xf(0x1041, {c.word}).xf(0x1051, {0x103}).cp(0x30, indexA).xf(0x1018, {indexA}).bytes);
        decode();
        const TexGen& gen = state().texGens[1];
        EXPECT_EQ(gen.type, c.type);
        if (c.src != ~0u) {
            EXPECT_EQ(gen.src, c.src);
        }
        EXPECT_EQ(gen.mtx, 33u);
        EXPECT_EQ(gen.postMtx, 67u);
        EXPECT_EQ(gen.normalize, 1);
    }

    // Coordinates 4-7 live in the second matrix-index register.
    GXSetTexCoordGen2(GX_TEXCOORD5, GX_TG_MTX2x4, GX_TG_TEX0, GX_TEXMTX0, false, GX_PTIDENTITY);
    // This register starts with coordinate 4 at bit 0, which puts coordinate 5 at bit 6. The other
    // three keep matrix 60.
    const u32 indexB = (0xF3CF3C & ~(0x3Fu << 6)) | 30u << 6;
    EXPECT_EQ(written(), GxStream().xf(0x1045, {640}).xf(0x1055, {61}).cp(0x40, indexB).xf(0x1019, {indexB}).bytes);
    decode();
    EXPECT_EQ(state().texGens[5].mtx, 30u);
}

TEST_F(ApiVertex, ScissorAndBoxOffsetGiveTheLogicalScissor)
{
    GXSetScissor(0, 0, 640, 480);
    GXSetScissorBoxOffset(0, 0);
    // Corners are sent with a bias of 342, vertical value in the low bits, and the lower right
    // corner is inclusive: 480 + 342 - 1 = 821 and 640 + 342 - 1 = 981.
    EXPECT_EQ(written(), GxStream()
                             .bp(0x20, 342 | 342 << 12)
                             .bp(0x21, 821 | 981 << 12)
                             .bp(0x59, 853 + (853 << 10))
                             .bytes);

    struct Case {
        const char* name;
        u32 left, top, width, height;
        s32 offsetX, offsetY;
        lumen::gfx::ClipRect logical;
    };
    // The offset moves the decoded box and keeps its size: 10 - 20 = -10 and 20 + 10 = 30. A
    // logical left below zero is therefore valid.
    const Case kCases[] = {
        {"full frame", 0, 0, 640, 480, 0, 0, {0, 0, 640, 480}},
        {"inner box", 10, 20, 300, 200, 0, 0, {10, 20, 300, 200}},
        {"moved by the box offset", 10, 20, 300, 200, -20, 10, {-10, 30, 300, 200}},
        {"one pixel", 639, 479, 1, 1, 0, 0, {639, 479, 1, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetScissor(c.left, c.top, c.width, c.height);
        GXSetScissorBoxOffset(c.offsetX, c.offsetY);
        decode();
        EXPECT_EQ(state().logicalScissor, c.logical);
    }
}

TEST_F(ApiVertex, GenerationModeSettingsDecodeAfterTheFlush)
{
    struct Case {
        const char* name;
        GXCullMode cull;
        u8 texGens;
        u32 decodedCull;
    };
    const Case kCases[] = {
        {"none", GX_CULL_NONE, 0, 0},
        {"front", GX_CULL_FRONT, 3, 1},
        {"back", GX_CULL_BACK, 8, 2},
        {"all", GX_CULL_ALL, 1, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetCullMode(c.cull);
        // The cull mode waits for the flush, while the texgen count below goes to XF 0x103F at
        // once, so the next check sees that single command.
        EXPECT_TRUE(written().empty());
        GXSetNumTexGens(c.texGens);
        EXPECT_EQ(written(), GxStream().xf(0x103F, {c.texGens}).bytes);
        GXFlush();
        decode();
        EXPECT_EQ(state().cullMode, c.decodedCull);
        EXPECT_EQ(state().numTexGens, c.texGens);
    }

    // Co-planar goes out at once, through the write mask, and takes only its bit.
    GXSetCoPlanar(true);
    // Read before decode(), so this is still the register as the last row left it; the mask keeps
    // its 24 data bits.
    const u32 genMode = state().bpRegs[0x00] & 0xFFFFFF;
    // The value written to 0xFE limits the next BP write to bit 19, which is why cull mode 3 from
    // the last row survives.
    EXPECT_EQ(written(), GxStream().bp(0xFE, 0x080000).bp(0x00, genMode | 1 << 19).bytes);
    decode();
    EXPECT_TRUE(state().zFreeze);
    EXPECT_EQ(state().cullMode, 3u);
}

TEST_F(ApiVertex, LinePointAndOffsetSettingsDecode)
{
    GXSetLineWidth(12, GX_TO_HALF);
    GXSetPointSize(40, GX_TO_ONE);
    GXEnableTexOffsets(GX_TEXCOORD3, true, false);
    GXEnableTexOffsets(GX_TEXCOORD4, false, true);
    GXSetClipMode(GX_CLIP_DISABLE);
    GXInvalidateVtxCache();
    // Line and point settings share register 0x22, so the second write repeats the line fields;
    // the 6 in the first is the point size in force until then. Texture offsets go to 0x30 + 2 *
    // coordinate, so 3 gives 0x36 and 4 gives 0x38, with the line flag at bit 18 and the point
    // flag at bit 19.
    EXPECT_EQ(written(), GxStream()
                             .bp(0x22, 12 | 4 << 16 | 6 << 8)
                             .bp(0x22, 12 | 4 << 16 | 40 << 8 | 5 << 19)
                             .bp(0x36, 1 << 18)
                             .bp(0x38, 1 << 19)
                             .xf(0x1005, {1})
                             .put8(0x48)
                             .bytes);
    decode();
    EXPECT_EQ(state().lineWidth, 12);
    EXPECT_EQ(state().pointSize, 40);
    EXPECT_EQ(state().lineTexOffset, 4u);
    EXPECT_EQ(state().pointTexOffset, 5u);
    EXPECT_EQ(state().texCoordScale[3].lineOffset, 1);
    EXPECT_EQ(state().texCoordScale[3].pointOffset, 0);
    EXPECT_EQ(state().texCoordScale[4].pointOffset, 1);
}

}  // namespace
