/*
 * Checks texture and palette objects from their setup to their arrival in the decoder, along with
 * size calculation and coordinate scaling. The object tests set fields and read them back through
 * the getters, which shows the rounding and clamping of the packed registers. The load tests
 * compare the whole stream: register writes first, then an extension command with the pointer,
 * full size, id and version that registers cannot hold. The scaling test depends on call order, as
 * drop() must separate immediate writes from those of GXFlush.
 */
#include <algorithm>

#include "lumen/gx/api/tex_obj.h"
#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class ApiTexture : public lumen::test::GxApiTest {};

TEST_F(ApiTexture, BufferSizes)
{
    struct Case {
        const char* name;
        u16 width, height;
        u32 format;
        bool mipmap;
        u8 maxLod;
        u32 bytes;
    };
    // Each level is rounded up to whole tiles, and maxLod counts levels. The CMPR levels are 2048
    // + 512 + 128 bytes, then four of one 32-byte tile, 2816 in all; three levels stop at 2688. In
    // the last row 16 x 4 shrinks to 8 x 2, 4 x 1, 2 x 1 and 1 x 1: a side stays at 1 once it gets
    // there, and the sum ends after five levels although eight are allowed.
    const Case kCases[] = {
        {"640 x 480 RGBA8", 640, 480, GX_TF_RGBA8, false, 0, 1228800},
        {"CMPR 64 x 64, seven levels", 64, 64, GX_TF_CMPR, true, 7, 2816},
        {"CMPR levels stop after 1 x 1", 64, 64, GX_TF_CMPR, true, 10, 2816},
        {"CMPR, three levels", 64, 64, GX_TF_CMPR, true, 3, 2688},
        {"mipmapped with no level", 64, 64, GX_TF_CMPR, true, 0, 0},
        {"format 7: a tile per texel", 4, 4, 7, false, 0, 16 * 32},
        {"above 60: a tile per texel", 2, 2, 61, false, 0, 4 * 32},
        {"I4 partial tiles", 9, 9, GX_TF_I4, false, 0, 4 * 32},
        {"I8 tiles are 8 x 4", 16, 16, GX_TF_I8, false, 0, 8 * 32},
        {"C14X2 tiles are 4 x 4", 8, 8, GX_TF_C14X2, false, 0, 4 * 32},
        {"Z24X8 takes 64-byte tiles", 8, 8, 0x16, false, 0, 4 * 64},
        {"Z16L tiles are 4 x 4", 4, 4, 0x3C, false, 0, 32},
        {"Z8M tiles are 8 x 4", 8, 8, 0x39, false, 0, 2 * 32},
        {"narrow mipmaps keep one texel rows", 16, 4, GX_TF_RGB565, true, 8, 128 + 64 + 32 + 32 + 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GXGetTexBufferSize(c.width, c.height, c.format, c.mipmap, c.maxLod), c.bytes);
    }
}

TEST_F(ApiTexture, ObjectIdsAndVersions)
{
    static const u8 kFirst[32] = {}, kSecond[32] = {};
    GXTexObj a, b;
    GXInitTexObj(&a, kFirst, 8, 8, GX_TF_I4, GX_CLAMP, GX_CLAMP, false);
    GXInitTexObj(&b, kFirst, 8, 8, GX_TF_I4, GX_CLAMP, GX_CLAMP, false);
    // Ids follow initialisation, not data, so two objects over the same texels differ. New data
    // keeps the id and raises the version.
    EXPECT_EQ(tex_obj(&b).id, tex_obj(&a).id + 1);
    EXPECT_EQ(tex_obj(&a).version, 1u);
    GXInitTexObjData(&a, kSecond);
    EXPECT_EQ(tex_obj(&a).version, 2u);
    GXLoadTexObj(&a, GX_TEXMAP3);
    decode();
    EXPECT_EQ(state().texMaps[3].id, tex_obj(&a).id);
    EXPECT_EQ(state().texMaps[3].version, 2u);
    EXPECT_EQ(state().texMaps[3].data, kSecond);

    GXTlutObj first, second;
    GXInitTlutObj(&first, kFirst, GX_TL_IA8, 16);
    GXInitTlutObj(&second, kFirst, GX_TL_IA8, 16);
    EXPECT_EQ(tlut_obj(&second).id, tlut_obj(&first).id + 1);
}

TEST_F(ApiTexture, LodBiasReadsBackClamped)
{
    struct Case {
        const char* name;
        f32 bias, readBack;
    };
    // The bias is kept as a signed byte in steps of 1/32, so the largest value is 127 / 32 =
    // 3.96875 and the smallest -128 / 32 = -4. The fraction is cut, not rounded: -0.03 * 32 =
    // -0.96 becomes 0.
    const Case kCases[] = {
        {"below the range", -10, -4},
        {"above the range", 5, 3.96875f},
        {"in range", 0.5f, 0.5f},
        {"truncated towards zero", -0.03f, 0},
        {"truncated to 1/32", 1.01f, 1},
    };
    GXTexObj obj;
    GXInitTexObj(&obj, nullptr, 8, 8, GX_TF_I8, GX_CLAMP, GX_CLAMP, true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXInitTexObjLODBias(&obj, c.bias);
        EXPECT_EQ(GXGetTexObjLODBias(&obj), c.readBack);
    }
}

TEST_F(ApiTexture, LodSettingsReadBack)
{
    const GXTexFilter kFilters[] = {GX_NEAR,         GX_LINEAR,      GX_NEAR_MIP_NEAR,
                                    GX_LIN_MIP_NEAR, GX_NEAR_MIP_LIN, GX_LIN_MIP_LIN};
    GXTexObj obj;
    GXInitTexObj(&obj, nullptr, 256, 64, GX_TF_RGB5A3, GX_MIRROR, GX_REPEAT, true);
    EXPECT_EQ(GXGetTexObjMinFilt(&obj), GX_LIN_MIP_LIN);
    // The default maximum is the base 2 logarithm of the larger side, 256.
    EXPECT_EQ(GXGetTexObjMaxLOD(&obj), 8.0f);
    for (GXTexFilter filter : kFilters) {
        SCOPED_TRACE(filter);
        // The minimum of 12 is clamped to 10. It may exceed the maximum, since the two are stored
        // without being compared.
        GXInitTexObjLOD(&obj, filter, GX_NEAR, 12, 2.5f, -1.5f, true, false, GX_ANISO_4);
        GXTexFilter minFilter, magFilter;
        f32 minLod, maxLod, lodBias;
        bool biasClamp, edgeLod;
        GXAnisotropy aniso;
        GXGetTexObjLODAll(&obj, &minFilter, &magFilter, &minLod, &maxLod, &lodBias, &biasClamp, &edgeLod, &aniso);
        EXPECT_EQ(minFilter, filter);
        EXPECT_EQ(magFilter, GX_NEAR);
        EXPECT_EQ(minLod, 10.0f);
        EXPECT_EQ(maxLod, 2.5f);
        EXPECT_EQ(lodBias, -1.5f);
        EXPECT_TRUE(biasClamp);
        EXPECT_FALSE(edgeLod);
        EXPECT_EQ(aniso, GX_ANISO_4);
        EXPECT_EQ(tex_obj(&obj).mode0 & 0xF, u32(GX_MIRROR | GX_REPEAT << 2));  // wrap modes kept
    }
    // Each setter changes its own field only; the bias of -1.5 set in the loop must still be there
    // at the end.
    GXInitTexObjFilter(&obj, GX_LINEAR, GX_LINEAR);
    GXInitTexObjEdgeLOD(&obj, true);
    GXInitTexObjBiasClamp(&obj, false);
    GXInitTexObjMaxAniso(&obj, GX_ANISO_2);
    GXInitTexObjMinLOD(&obj, -1);
    GXInitTexObjMaxLOD(&obj, 4.25f);
    EXPECT_EQ(GXGetTexObjMinFilt(&obj), GX_LINEAR);
    EXPECT_EQ(GXGetTexObjMaxFilt(&obj), GX_LINEAR);
    EXPECT_TRUE(GXGetTexObjEdgeLOD(&obj));
    EXPECT_FALSE(GXGetTexObjBiasClamp(&obj));
    EXPECT_EQ(GXGetTexObjMaxAniso(&obj), GX_ANISO_2);
    EXPECT_EQ(GXGetTexObjMinLOD(&obj), 0.0f);
    EXPECT_EQ(GXGetTexObjMaxLOD(&obj), 4.25f);
    EXPECT_EQ(GXGetTexObjLODBias(&obj), -1.5f);
}

TEST_F(ApiTexture, LoadSendsRegistersAndTheObject)
{
    // Far smaller than the texture claims to be: only the address is passed on, and the test must
    // not read texels through it.
    static const u8 kTexels[16] = {};
    GXTexObj obj;
    GXInitTexObj(&obj, kTexels, 2048, 2048, GX_TF_RGBA8, GX_REPEAT, GX_CLAMP, true);
    const u32 id = tex_obj(&obj).id;
    GXLoadTexObj(&obj, GX_TEXMAP5);
    // Mode 0xD1 is repeat in S, linear magnification, 0x10, and the trilinear filter, 0xC0. The
    // maximum level is 11 in sixteenths. The size fields have ten bits, so 2048 - 1 is cut to
    // 0x3FF, and the extension command repeats the full size. Map 5 is the second of the upper
    // four maps, which explains the registers ending in 1, 5, 9 and D.
    EXPECT_EQ(written(), GxStream()
                             .bp(0xA1, 0xD1)
                             .bp(0xA5, 11 * 16 << 8)
                             .bp(0xA9, 0x3FF | 0x3FF << 10 | 6 << 20)
                             .bp(0xAD, 0)
                             .bp(0xB1, 0)
                             .bp(0xB5, 0)
                             .ext(0x0030)
                             .put8(5)
                             .put_pointer(kTexels)
                             .put32(2048)
                             .put32(2048)
                             .put32(GX_TF_RGBA8)
                             .put32(0)
                             .put8(1)
                             .put32(id)
                             .put32(1)
                             .bytes);
    decode();
    const TexMapState& map = state().texMaps[5];
    EXPECT_EQ(map.data, kTexels);
    EXPECT_EQ(map.width, 2048u);
    EXPECT_EQ(map.height, 2048u);
    EXPECT_EQ(map.format, u32(GX_TF_RGBA8));
    EXPECT_EQ(map.flags, kTexMapMipmap);
    EXPECT_EQ(map.mode0, 0xD1u);

    // A colour-indexed object names its palette slot; an object that left its
    // size and format to image 0 sends image 0's.
    GXTexObj indexed;
    GXInitTexObjCI(&indexed, kTexels, 32, 16, GX_TF_C8, GX_CLAMP, GX_CLAMP, false, 3);
    // Clears what the initialiser filled in, to force the fallback to the packed image 0 value.
    tex_obj(&indexed).width = 0;
    tex_obj(&indexed).format = kTexObjFormatFromImage;
    GXLoadTexObj(&indexed, GX_TEXMAP1);
    const std::vector<u8> bytes = written();
    const std::vector<u8> tlut = GxStream().bp(0x99, 3).bytes;
    EXPECT_TRUE(std::search(bytes.begin(), bytes.end(), tlut.begin(), tlut.end()) != bytes.end());
    decode();
    EXPECT_EQ(state().texMaps[1].tlut, 3u);
    EXPECT_EQ(state().texMaps[1].width, 32u);
    EXPECT_EQ(state().texMaps[1].height, 16u);
    EXPECT_EQ(state().texMaps[1].format, u32(GX_TF_C8));
    EXPECT_EQ(state().texMaps[1].flags, 0);
}

TEST_F(ApiTexture, TlutLoadDecodes)
{
    static const u8 kPalette[512] = {};
    GXTlutObj tlut;
    GXInitTlutObj(&tlut, kPalette, GX_TL_RGB5A3, 256);
    const u32 id = tlut_obj(&tlut).id;
    GXLoadTlut(&tlut, 3);
    // The count goes to the register less one, 255, while the extension command carries the full
    // 256. The palette's address also travels only in the extension command, so 0x64 is 0.
    EXPECT_EQ(written(), GxStream()
                             .bp(0x0F, 0)
                             .bp(0x64, 0)
                             .bp(0x65, 3 | 255 << 10)
                             .bp(0x0F, 0)
                             .ext(0x0031)
                             .put8(3)
                             .put_pointer(kPalette)
                             .put32(GX_TL_RGB5A3)
                             .put16(256)
                             .put32(id)
                             .put32(1)
                             .bytes);
    decode();
    const TlutState& slot = state().tluts[3];
    EXPECT_EQ(slot.data, kPalette);
    EXPECT_EQ(slot.format, u32(GX_TL_RGB5A3));
    EXPECT_EQ(slot.entries, 256);
    EXPECT_EQ(slot.id, id);

    // New data under the same object: a changed palette to the decoder.
    GXInitTlutObjData(&tlut, kPalette + 32);
    // The id is unchanged, so only the raised version tells the decoder to drop its bindings a
    // second time.
    GXLoadTlut(&tlut, 3);
    decode();
    EXPECT_EQ(state().tluts[3].version, 2u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"invalidate_bindings", "invalidate_bindings"}));
}

TEST_F(ApiTexture, ManualCoordinateScalesSurviveTheFlush)
{
    GXSetTexCoordScaleManually(GX_TEXCOORD2, true, 128, 64);
    GXSetTexCoordCylWrap(GX_TEXCOORD2, true, false);
    GXSetTexCoordBias(GX_TEXCOORD3, true, true);  // not scaled by hand: nothing sent
    // Scales are sent less one. Setting the wrap sends both registers again, with bit 17 added to
    // S.
    EXPECT_EQ(written(), GxStream().bp(0x34, 127).bp(0x35, 63).bp(0x34, 127 | 1 << 17).bp(0x35, 63).bytes);
    decode();
    EXPECT_EQ(state().texCoordScale[2].scaleS, 127);
    EXPECT_EQ(state().texCoordScale[2].scaleT, 63);
    EXPECT_EQ(state().texCoordScale[2].cylWrapS, 1);

    static const u8 kTexels[32 * 16 * 2] = {};
    GXTexObj obj;
    GXInitTexObj(&obj, kTexels, 32, 16, GX_TF_RGB565, GX_CLAMP, GX_CLAMP, false);
    GXLoadTexObj(&obj, GX_TEXMAP2);
    // Ties the hand-scaled coordinate to a 32 x 16 texture, so a flush that ignored the flag would
    // send 31 and 15.
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD2, GX_TEXMAP2, GX_COLOR0A0);
    drop();
    GXFlush();
    EXPECT_TRUE(written().empty());

    // Scaled from the texture again once the flag is cleared; cylindrical wrap stays.
    GXSetTexCoordScaleManually(GX_TEXCOORD2, false, 0, 0);
    EXPECT_TRUE(written().empty());
    // Clearing the flag sends nothing by itself; this order makes the next flush work out the
    // scale from map 2 again.
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD2, GX_TEXMAP2, GX_COLOR0A0);
    drop();
    GXFlush();
    EXPECT_EQ(written(), GxStream().bp(0x34, 31 | 1 << 17).bp(0x35, 15).bytes);
}

}  // namespace
