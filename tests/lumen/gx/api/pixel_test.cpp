/*
 * Calls the host GX pixel functions and checks both ends: the register words they write and the
 * state those words decode to. The bytes have to be compared before decode(), which consumes them.
 * GXFlush comes first where a register word may still be pending. Values that a call must preserve
 * are read from the state beforehand and built into the expected words.
 */
#include <bit>
#include <csignal>

#include "lumen/config.h"
#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

class ApiPixel : public lumen::test::GxApiTest {};

TEST_F(ApiPixel, BlendAndDepthSettingsDecode)
{
    struct Case {
        const char* name;
        GXBlendMode mode;
        GXBlendFactor source, destination;
        GXLogicOp logicOp;
    };
    const Case kCases[] = {
        {"none", GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_CLEAR},
        {"blend", GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_CLEAR},
        {"logic", GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GXLogicOp(6)},
        {"subtract", GX_BM_SUBTRACT, GX_BL_DSTALPHA, GX_BL_INVDSTALPHA, GX_LO_COPY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetBlendMode(c.mode, c.source, c.destination, c.logicOp);
        decode();
        EXPECT_EQ(state().blendMode, u32(c.mode));
        EXPECT_EQ(state().blendSrcFactor, u32(c.source));
        EXPECT_EQ(state().blendDstFactor, u32(c.destination));
        EXPECT_EQ(state().logicOp, u32(c.logicOp));
        EXPECT_TRUE(state().colorUpdate);  // the update and dither bits are kept
        // The shift binds tighter than the mask, so this tests bit 2 alone, the dither bit that
        // GXSetDither(false) clears further down.
        EXPECT_EQ(state().bpRegs[0x41] & 1 << 2, 1u << 2);
    }

    GXSetColorUpdate(false);
    GXSetDither(false);
    GXSetZMode(false, GX_GREATER, false);
    GXSetZCompLoc(false);
    GXSetDstAlpha(true, 0x80);
    decode();
    EXPECT_FALSE(state().colorUpdate);
    // Switching colour writes off must leave alpha writes on.
    EXPECT_TRUE(state().alphaUpdate);
    EXPECT_EQ(state().bpRegs[0x41] & 1 << 2, 0u);
    EXPECT_FALSE(state().depthCompare);
    EXPECT_EQ(state().depthFunc, u32(GX_GREATER));
    EXPECT_FALSE(state().depthUpdate);
    EXPECT_FALSE(state().zCompLoc);
    EXPECT_EQ(state().dstAlpha, 0x80);
}

TEST_F(ApiPixel, PixelFormatWritesOnlyChanges)
{
    // Only the low 24 bits are the register's value; the mask drops anything above them before the
    // expected word is built.
    const u32 genMode = state().bpRegs[0x00] & 0xFFFFFF;
    GXSetPixelFmt(GX_PF_RGB565_Z16, GX_ZC_MID);
    GXFlush();
    // The first value is 2 + 16 + 64 = 0x52: pixel format 2 in the low bits, depth format 2 from
    // bit 3, and bit 6. This format also sets bit 9 of register 0x00, so a second word follows.
    EXPECT_EQ(written(), GxStream().bp(0x43, 2 | 2 << 3 | 1 << 6).bp(0x00, genMode | 1 << 9).bytes);
    decode();
    EXPECT_EQ(state().pixelFormat, u32(GX_PF_RGB565_Z16));
    EXPECT_EQ(state().zFormat, u32(GX_ZC_MID));
    // The same format again changes neither register, so not even the flush has anything to write.
    GXSetPixelFmt(GX_PF_RGB565_Z16, GX_ZC_MID);
    GXFlush();
    EXPECT_TRUE(written().empty());

    // The YUV formats share one code; their kind goes to BP 0x42 every time.
    struct Case {
        const char* name;
        GXPixelFmt format;
        u32 decoded;
    };
    // The order matters: the last case checks that a normal format can be decoded again after the
    // YUV ones.
    const Case kCases[] = {
        {"Y8", GX_PF_Y8, 4},
        {"U8", GX_PF_U8, 5},
        {"V8", GX_PF_V8, 6},
        {"YUV420", GX_PF_YUV420, 7},
        {"back to RGB8", GX_PF_RGB8_Z24, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetPixelFmt(c.format, GX_ZC_LINEAR);
        GXFlush();
        decode();
        EXPECT_EQ(state().pixelFormat, c.decoded);
    }
    // Bit 9 was set by RGB565 above and must be gone once another format is chosen.
    EXPECT_EQ(state().bpRegs[0x00] & 1 << 9, 0u);
}

TEST_F(ApiPixel, UnsupportedPixelFormatIsFatal)
{
    // The block runs in a child process, so the cleared callback does not affect later tests. The
    // pattern is matched against what the child writes to stderr.
    EXPECT_EXIT(
        {
            lumen::g_config.log_callback = nullptr;
            GXSetPixelFmt(GXPixelFmt(8), GX_ZC_LINEAR);
        },
        testing::KilledBySignal(SIGABRT), "\\[fatal\\] \\[lumen::gx\\] GXSetPixelFmt: unsupported pixel format 8");
}

TEST_F(ApiPixel, FogWordsDecode)
{
    struct Case {
        const char* name;
        GXFogType type;
        f32 start, end, near, far;
        u32 a, significand, exponent, c;  // BP 0xEE to 0xF1
        f32 fogA, fogB;
    };
    // Dropping 12 of the 32 float bits leaves the sign, 8 exponent bits and 11 mantissa bits,
    // which is how the register holds A.
    const u32 kTen = std::bit_cast<u32>(10.0f) >> 12;
    // With near 0 and far 1, A is 0 and B is 1 / 1 = 1. Equal planes or an empty fog range would
    // divide by zero, so they give fixed terms instead: half the significand, 4194319, decodes to
    // B = 0.5. The orthographic A is 1000 / 100 = 10, and bit 20 marks that kind beside the type
    // in bits 21 and up.
    const Case kCases[] = {
        {"perspective over the unit range", GX_FOG_PERSP_LIN, 0, 1, 0, 1, 0, 8388638, 1, 2 << 21, 0, 1},
        {"far equals near", GX_FOG_PERSP_LIN, 0, 1, 5, 5, 0, 4194319, 1, 2 << 21, 0, 0.5f},
        {"start equals end", GX_FOG_PERSP_EXP, 3, 3, 0, 1, 0, 4194319, 1, 4 << 21, 0, 0.5f},
        {"orthographic", GX_FOG_ORTHO_LIN, 0, 100, 0, 1000, kTen, 0, 0, 1 << 20 | 2 << 21, 10, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The alpha of 0x44 has no place in the colour word, which is 0x112233.
        GXSetFog(c.type, c.start, c.end, c.near, c.far, {0x11, 0x22, 0x33, 0x44});
        EXPECT_EQ(written(), GxStream()
                                 .bp(0xEE, c.a)
                                 .bp(0xEF, c.significand)
                                 .bp(0xF0, c.exponent)
                                 .bp(0xF1, c.c)
                                 .bp(0xF2, 0x112233)
                                 .bytes);
        decode();
        EXPECT_EQ(state().fogType, u32(c.type));
        EXPECT_FLOAT_EQ(state().fogA, c.fogA);
        EXPECT_FLOAT_EQ(state().fogB, c.fogB);
        EXPECT_EQ(state().fogC, 0.0f);
    }

    // The decoder recovers the perspective terms: A = near far / ((end - start)
    // (far - near)), B = far / (far - near), C = start / (end - start), at the
    // 11-bit mantissas the registers keep.
    GXSetFog(GX_FOG_PERSP_EXP, 10, 110, 1, 1001, {0, 0, 0, 0});
    decode();
    // A is 1001 / (100 * 1000), B is 1001 / 1000 and C is 10 / 100. Cutting to 11 mantissa bits
    // loses less than one part in 2048, so a tolerance of one in 1024 leaves room for rounding on
    // the way.
    EXPECT_NEAR(state().fogA, 1001.0 / 100000, 1001.0 / 100000 / 1024);
    EXPECT_NEAR(state().fogB, 1.001, 1.001 / 1024);
    EXPECT_NEAR(state().fogC, 0.1, 0.1 / 1024);
}

TEST_F(ApiPixel, FogRangeAndColorDecode)
{
    // The entry 0x1ABC is wider than the 12 bits a factor gets, so it must arrive as 0xABC without
    // spilling into its neighbour.
    const GXFogAdjTable table{{1, 2, 3, 0x1ABC, 5, 6, 7, 8, 9, 0xFFF}};
    GXSetFogRangeAdj(true, 320, &table);
    // Two factors share a word, the first in the low half. The centre is stored with 342 added, so
    // 320 becomes 662, and 0x400 is the enable bit.
    EXPECT_EQ(written(), GxStream()
                             .bp(0xE9, 1 | 2 << 12)
                             .bp(0xEA, 3 | 0xABC << 12)
                             .bp(0xEB, 5 | 6 << 12)
                             .bp(0xEC, 7 | 8 << 12)
                             .bp(0xED, 9 | 0xFFF << 12)
                             .bp(0xE8, (662 & 0x3FF) | 0x400)
                             .bytes);
    decode();
    EXPECT_TRUE(state().fogRangeEnabled);
    EXPECT_EQ(state().fogRangeCenter, 320);
    const u16 kFactors[10] = {1, 2, 3, 0xABC, 5, 6, 7, 8, 9, 0xFFF};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(state().fogRangeK[i], kFactors[i]);

    // When disabled the table is not needed, so null is fine and only the centre word is written:
    // 100 + 342 = 442.
    GXSetFogRangeAdj(false, 100, nullptr);
    EXPECT_EQ(written(), GxStream().bp(0xE8, 442).bytes);
    GXSetFogColor({255, 128, 0, 7});
    decode();
    EXPECT_FALSE(state().fogRangeEnabled);
    EXPECT_FLOAT_EQ(state().fogColor[0], 1.0f);
    EXPECT_FLOAT_EQ(state().fogColor[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(state().fogColor[2], 0.0f);
}

TEST_F(ApiPixel, FieldAndSyncRegisters)
{
    const u32 linePointSize = state().bpRegs[0x22] & 0xFFFFFF;
    GXSetFieldMode(true, true);
    GXSetFieldMask(true, false);
    GXPokeAlphaRead(GX_READ_00);
    GXPixModeSync();
    GXTexModeSync();
    // Nothing has been decoded since the calls, so this is still the value from before them; the
    // sync must send it again unchanged.
    const u32 peControl = state().bpRegs[0x43] & 0xFFFFFF;
    // GXSetFieldMode writes both 0x22 and 0x68. The mask value 2 comes from its first argument in
    // bit 1 and its second in bit 0.
    EXPECT_EQ(written(), GxStream()
                             .bp(0x22, linePointSize | 1 << 22)
                             .bp(0x68, 1)
                             .bp(0x44, 2)
                             .bp(0x43, peControl)
                             .bp(0x63, 0)
                             .bytes);
    decode();
    EXPECT_TRUE(state().lineHalfAspect);
}

}  // namespace
