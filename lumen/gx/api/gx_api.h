// The renderer's host implementation of the console's graphics library: C
// functions with the library's names and argument order that, instead of
// driving hardware, write each call as GX commands into the renderer's FIFO
// in the form the decoder reads. Enumerations carry the console's values.
#pragma once

#include "lumen/gx/gx_enums.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/types.h"
#include "lumen/vi.h"

// GX_MAX_TEXCOORD is 8, the count of coordinates rather than one of them. GX_TEXCOORD_NULL lies
// far outside that range, so a value has to be compared with it before it indexes an array of
// eight.
enum GXTexCoordID : u32 {
    GX_TEXCOORD0 = 0,
    GX_TEXCOORD1,
    GX_TEXCOORD2,
    GX_TEXCOORD3,
    GX_TEXCOORD4,
    GX_TEXCOORD5,
    GX_TEXCOORD6,
    GX_TEXCOORD7,
    GX_MAX_TEXCOORD,
    GX_TEXCOORD_NULL = 0xFF,
};

// The bump types are contiguous, so light n is GX_TG_BUMP0 + n: light 3 gives 5, and light 7 gives
// 9, just below GX_TG_SRTG.
enum GXTexGenType : u32 {
    GX_TG_MTX3x4 = 0,
    GX_TG_MTX2x4 = 1,
    GX_TG_BUMP0 = 2,  // to GX_TG_BUMP7 = 9
    GX_TG_SRTG = 10,
};

// The two open runs are reached by addition. Input texture coordinate n is 4 + n and generated
// coordinate n is 12 + n, so texture input 2 is 6 and generated coordinate 2 is 14. The second run
// ends at 18 because 19 is already GX_TG_COLOR0.
enum GXTexGenSrc : u32 {
    GX_TG_POS = 0,
    GX_TG_NRM = 1,
    GX_TG_BINRM = 2,
    GX_TG_TANGENT = 3,
    GX_TG_TEX0 = 4,  // to GX_TG_TEX7 = 11
    GX_TG_TEXCOORD0 = 12,  // to GX_TG_TEXCOORD6 = 18
    GX_TG_COLOR0 = 19,
    GX_TG_COLOR1 = 20,
};

// Matrix ids: position/normal at 0, 3, ... 27; texture at 30, 33, ... 57;
// post-transform from 64.
enum GXMatrixId : u32 {
    // An id counts matrix rows, not matrices, which is why ids step by three: position matrix 2 is
    // id 6.
    GX_PNMTX0 = 0,
    GX_TEXMTX0 = 30,
    // 60 is the next step after the last texture matrix, 30 + 3 * 9 = 57, so it does not collide
    // with a loadable one.
    GX_IDENTITY = 60,
    GX_PTTEXMTX0 = 64,
    // This id is not on the three-row grid that starts at 64, where 64 + 3 * 20 is 124, so it has
    // to be tested for by value before an id is divided into a matrix number.
    GX_PTIDENTITY = 125,
};

// Above zero each value doubles the last: value n stands for 2^(n-1) sixteenths, so GX_TO_EIGHTH =
// 2 is 2/16 and GX_TO_ONE = 5 is 16/16.
enum GXTexOffset : u32 {
    GX_TO_ZERO = 0,
    GX_TO_SIXTEENTH,
    GX_TO_EIGHTH,
    GX_TO_FOURTH,
    GX_TO_HALF,
    GX_TO_ONE,
};

// Front and back are separate bits, and GX_CULL_ALL is their union, 1 | 2 = 3.
enum GXCullMode : u32 {
    GX_CULL_NONE = 0,
    GX_CULL_FRONT = 1,
    GX_CULL_BACK = 2,
    GX_CULL_ALL = 3,
};

// Enable is the zero value here, so a bool cannot be cast to this type: true would turn clipping
// off.
enum GXClipMode : u32 {
    GX_CLIP_ENABLE = 0,
    GX_CLIP_DISABLE = 1,
};

// GX_TEX_DISABLE sits above the low byte, so it can be combined with any map without changing its
// number: map 3 becomes 0x103. Mask the flag off before using the value as an index.
enum GXTexMapID : u32 {
    GX_TEXMAP0 = 0,
    GX_TEXMAP1,
    GX_TEXMAP2,
    GX_TEXMAP3,
    GX_TEXMAP4,
    GX_TEXMAP5,
    GX_TEXMAP6,
    GX_TEXMAP7,
    GX_MAX_TEXMAP,
    GX_TEXMAP_NULL = 0xFF,
    GX_TEX_DISABLE = 0x100,  // or-ed into a map: coordinates without a texture
};

// GX_MAX_TEVSTAGE is 16, the number of stages. GXSetNumTevStages takes such a count, not an id:
// using stages 0 to 2 means passing 3.
enum GXTevStageID : u32 {
    GX_TEVSTAGE0 = 0,
    GX_TEVSTAGE1,
    GX_TEVSTAGE2,
    GX_TEVSTAGE3,
    GX_TEVSTAGE4,
    GX_TEVSTAGE5,
    GX_TEVSTAGE6,
    GX_TEVSTAGE7,
    GX_TEVSTAGE8,
    GX_TEVSTAGE9,
    GX_TEVSTAGE10,
    GX_TEVSTAGE11,
    GX_TEVSTAGE12,
    GX_TEVSTAGE13,
    GX_TEVSTAGE14,
    GX_TEVSTAGE15,
    GX_MAX_TEVSTAGE,
};

enum GXColorSrc : u32 {
    GX_SRC_REG = 0,
    GX_SRC_VTX = 1,
};

// Light n is 1 << n, so ids can be or-ed into the lightMask of GXSetChanCtrl: lights 0 and 2 give
// 0x05. GX_LIGHT_NULL adds no bit.
enum GXLightID : u32 {
    GX_LIGHT_NULL = 0,
    GX_LIGHT0 = 0x01,  // one bit per light, to GX_LIGHT7 = 0x80
};

enum GXDiffuseFn : u32 {
    GX_DF_NONE = 0,
    GX_DF_SIGN = 1,
    GX_DF_CLAMP = 2,
};

// GX_AF_NONE is 2, not 0, so a zero-initialised value selects specular attenuation rather than
// none.
enum GXAttnFn : u32 {
    GX_AF_SPEC = 0,
    GX_AF_SPOT = 1,
    GX_AF_NONE = 2,
};

enum GXSpotFn : u32 {
    GX_SP_OFF = 0,
    GX_SP_FLAT,
    GX_SP_COS,
    GX_SP_COS2,
    GX_SP_SHARP,
    GX_SP_RING1,
    GX_SP_RING2,
};

enum GXDistAttnFn : u32 {
    GX_DA_OFF = 0,
    GX_DA_GENTLE,
    GX_DA_MEDIUM,
    GX_DA_STEEP,
};

// Up to GX_CC_RASA an even value is a colour and the odd value after it is the alpha of the same
// source. Zero input is GX_CC_ZERO = 15; a zero-initialised argument reads the previous stage's
// colour instead.
enum GXTevColorArg : u32 {
    GX_CC_CPREV = 0,
    GX_CC_APREV,
    GX_CC_C0,
    GX_CC_A0,
    GX_CC_C1,
    GX_CC_A1,
    GX_CC_C2,
    GX_CC_A2,
    GX_CC_TEXC,
    GX_CC_TEXA,
    GX_CC_RASC,
    GX_CC_RASA,
    GX_CC_ONE,
    GX_CC_HALF,
    GX_CC_KONST,
    GX_CC_ZERO,
};

// The numbering is separate from GXTevColorArg: texture alpha is 4 here and 9 there, so a value
// cannot be passed from one to the other.
enum GXTevAlphaArg : u32 {
    GX_CA_APREV = 0,
    GX_CA_A0,
    GX_CA_A1,
    GX_CA_A2,
    GX_CA_TEXA,
    GX_CA_RASA,
    GX_CA_KONST,
    GX_CA_ZERO,
};

// Bit 3 marks the compare operations, so op >= 8 separates them from add and subtract.
enum GXTevOp : u32 {
    GX_TEV_ADD = 0,
    GX_TEV_SUB = 1,
    GX_TEV_COMP_R8_GT = 8,  // the compare operations run to GX_TEV_COMP_RGB8_EQ = 15
    GX_TEV_COMP_RGB8_EQ = 15,
};

enum GXTevBias : u32 {
    GX_TB_ZERO = 0,
    GX_TB_ADDHALF,
    GX_TB_SUBHALF,
};

// The first three values are shifts, 1 << n for 1, 2 and 4. GX_CS_DIVIDE_2 = 3 breaks the pattern
// and needs its own case, since 1 << 3 would scale by 8.
enum GXTevScale : u32 {
    GX_CS_SCALE_1 = 0,
    GX_CS_SCALE_2,
    GX_CS_SCALE_4,
    GX_CS_DIVIDE_2,
};

// The previous-stage register takes value 0, so GX_TEVREG0 is 1 and the digit in a name is one
// less than its value.
enum GXTevRegID : u32 {
    GX_TEVPREV = 0,
    GX_TEVREG0,
    GX_TEVREG1,
    GX_TEVREG2,
};

enum GXTevKColorID : u32 {
    GX_KCOLOR0 = 0,
    GX_KCOLOR1,
    GX_KCOLOR2,
    GX_KCOLOR3,
};

enum GXTevMode : u32 {
    GX_MODULATE = 0,
    GX_DECAL,
    GX_BLEND,
    GX_REPLACE,
    GX_PASSCLR,
};

using GXTevKColorSel = u32;  // 0..31
using GXTevKAlphaSel = u32;  // 0..31

enum GXTevSwapSel : u32 {
    GX_TEV_SWAP0 = 0,
    GX_TEV_SWAP1,
    GX_TEV_SWAP2,
    GX_TEV_SWAP3,
};

enum GXTevColorChan : u32 {
    GX_CH_RED = 0,
    GX_CH_GREEN,
    GX_CH_BLUE,
    GX_CH_ALPHA,
};

// The values are bit sets of less = 1, equal = 2 and greater = 4. GX_LEQUAL is 1 | 2 = 3,
// GX_NEQUAL is 1 | 4 = 5, and GX_ALWAYS is all three, 7.
enum GXCompare : u32 {
    GX_NEVER = 0,
    GX_LESS,
    GX_EQUAL,
    GX_LEQUAL,
    GX_GREATER,
    GX_NEQUAL,
    GX_GEQUAL,
    GX_ALWAYS,
};

enum GXAlphaOp : u32 {
    GX_AOP_AND = 0,
    GX_AOP_OR,
    GX_AOP_XOR,
    GX_AOP_XNOR,
};

enum GXZTexOp : u32 {
    GX_ZT_DISABLE = 0,
    GX_ZT_ADD,
    GX_ZT_REPLACE,
};

enum GXIndTexStageID : u32 {
    GX_INDTEXSTAGE0 = 0,
    GX_INDTEXSTAGE1,
    GX_INDTEXSTAGE2,
    GX_INDTEXSTAGE3,
};

enum GXIndTexFormat : u32 {
    GX_ITF_8 = 0,
    GX_ITF_5,
    GX_ITF_4,
    GX_ITF_3,
};

// Each of S, T and U has one bit, and 7 biases all three.
enum GXIndTexBiasSel : u32 {
    GX_ITB_NONE = 0,
    GX_ITB_STU = 7,
};

enum GXIndTexAlphaSel : u32 {
    GX_ITBA_OFF = 0,
};

// Bits 0-1 select the matrix, counted from 1, and bits 2-3 its kind: 0 for a loaded matrix, 1 for
// S and 2 for T. GX_ITM_S0 is 4 + 1 and GX_ITM_T0 is 8 + 1.
enum GXIndTexMtxID : u32 {
    GX_ITM_OFF = 0,
    GX_ITM_0 = 1,
    GX_ITM_1 = 2,
    GX_ITM_2 = 3,
    GX_ITM_S0 = 5,
    GX_ITM_T0 = 9,
};

// From GX_ITW_256 to GX_ITW_16 the size is 256 >> (value - 1): value 3 gives 64. GX_ITW_0 = 6 does
// not follow the shift, which would give 8.
enum GXIndTexWrap : u32 {
    GX_ITW_OFF = 0,
    GX_ITW_256,
    GX_ITW_128,
    GX_ITW_64,
    GX_ITW_32,
    GX_ITW_16,
    GX_ITW_0,
};

// Value n divides the coordinate by 2^n, so 8 means 256.
enum GXIndTexScale : u32 {
    GX_ITS_1 = 0,  // to GX_ITS_256 = 8
};

enum GXBlendMode : u32 {
    GX_BM_NONE = 0,
    GX_BM_BLEND,
    GX_BM_LOGIC,
    GX_BM_SUBTRACT,
};

// A factor and its complement differ only in bit 0: source alpha is 4 and inverse source alpha 5.
enum GXBlendFactor : u32 {
    GX_BL_ZERO = 0,
    GX_BL_ONE,
    GX_BL_SRCCLR,
    GX_BL_INVSRCCLR,
    GX_BL_SRCALPHA,
    GX_BL_INVSRCALPHA,
    GX_BL_DSTALPHA,
    GX_BL_INVDSTALPHA,
};

// The value is a truth table of source and destination bits: bit 0 is the result for 1,1, bit 1
// for 1,0, bit 2 for 0,1 and bit 3 for 0,0. GX_LO_COPY = 3 sets the two cases whose source is 1.
enum GXLogicOp : u32 {
    GX_LO_CLEAR = 0,  // to GX_LO_SET = 15
    GX_LO_COPY = 3,
};

enum GXPixelFmt : u32 {
    GX_PF_RGB8_Z24 = 0,
    GX_PF_RGBA6_Z24,
    GX_PF_RGB565_Z16,
    GX_PF_Z24,
    GX_PF_Y8,
    GX_PF_U8,
    GX_PF_V8,
    GX_PF_YUV420,
};

enum GXZFmt16 : u32 {
    GX_ZC_LINEAR = 0,
    GX_ZC_NEAR,
    GX_ZC_MID,
    GX_ZC_FAR,
};

// Bits 0-2 the fog function, bit 3 the orthographic form.
enum GXFogType : u32 {
    GX_FOG_NONE = 0,
    GX_FOG_PERSP_LIN = 2,
    GX_FOG_PERSP_EXP = 4,
    // 10 is 8 | 2: the linear function of GX_FOG_PERSP_LIN with the orthographic bit added.
    GX_FOG_ORTHO_LIN = 10,
};

enum GXAlphaReadMode : u32 {
    GX_READ_00 = 0,
    GX_READ_FF,
    GX_READ_NONE,
};

enum GXTexWrapMode : u32 {
    GX_CLAMP = 0,
    GX_REPEAT,
    GX_MIRROR,
};

// Bit 0 is linear filtering within a level; bit 1 picks the nearest mip level and bit 2 blends
// two. GX_LIN_MIP_LIN is 4 | 1 = 5. A magnification filter has no use for the mip values, so it
// takes 0 or 1.
enum GXTexFilter : u32 {
    GX_NEAR = 0,
    GX_LINEAR,
    GX_NEAR_MIP_NEAR,
    GX_LIN_MIP_NEAR,
    GX_NEAR_MIP_LIN,
    GX_LIN_MIP_LIN,
};

// The sample limit is 1 << value, so GX_ANISO_4 = 2.
enum GXAnisotropy : u32 {
    GX_ANISO_1 = 0,
    GX_ANISO_2,
    GX_ANISO_4,
};

enum GXTexCacheSize : u32 {
    GX_TEXCACHE_32K = 0,
    GX_TEXCACHE_128K,
    GX_TEXCACHE_512K,
    GX_TEXCACHE_NONE,
};

enum GXProjectionType : u32 {
    GX_PERSPECTIVE = 0,
    GX_ORTHOGRAPHIC,
};

enum GXTexMtxType : u32 {
    GX_MTX3x4 = 0,
    GX_MTX2x4,
};

enum GXFBClamp : u32 {
    GX_CLAMP_NONE = 0,
    GX_CLAMP_TOP,
    GX_CLAMP_BOTTOM,
};

enum GXCopyMode : u32 {
    GX_COPY_PROGRESSIVE = 0,
    GX_COPY_INTLC_EVEN = 2,
    GX_COPY_INTLC_ODD = 3,
};

enum GXGamma : u32 {
    GX_GM_1_0 = 0,
    GX_GM_1_7,
    GX_GM_2_2,
};

using GXMiscToken = u32;

// Signed 16-bit channels let a register start below 0 or above 255, which the 8-bit GXColor cannot
// express.
struct GXColorS10 {
    s16 r, g, b, a;
};

// The functions that take this list or GXVtxAttrFmtList receive no count, so the end has to be
// marked inside the list.
struct GXVtxDescList {
    GXAttr attr;
    GXAttrType type;
};

struct GXVtxAttrFmtList {
    GXAttr attr;
    GXCompCnt cnt;
    GXCompType compType;
    u8 frac;
};

struct GXFogAdjTable {
    u16 r[10];
};

// A light as the caller keeps it, filled by the GXInitLight calls.
struct GXLightObj {
    GXColor color;
    // Factors of a quadratic in the cosine of the angle to the light's axis: a0 + a1 * cos + a2 *
    // cos^2. With 1, 0, 0 the angle has no effect.
    f32 angleAttn[3];  // a0, a1, a2
    // Divisor of the brightness at distance d: k0 + k1 * d + k2 * d^2. With 1, 0, 0 the light does
    // not fade, and all three zero would leave nothing to divide by.
    f32 distAttn[3];   // k0, k1, k2
    f32 position[3];
    f32 direction[3];
};

// Opaque storage of the caller's objects; the layouts behind them belong to the API.
struct GXTexObj {
    // The alignment lets the hidden layout hold 64-bit pointers. That layout must fit the size
    // given here, so enlarging one means checking the other.
    alignas(8) u8 storage[64];
};
struct GXTlutObj {
    alignas(8) u8 storage[48];
};
struct GXFifoObj {
    alignas(8) u8 storage[128];
};
struct GXTexRegion {
    alignas(8) u8 storage[16];
};

using GXDrawDoneCallback = void (*)();

extern "C" {

// Vertex descriptors, formats and arrays; per-primitive settings.
void GXSetVtxDesc(GXAttr attr, GXAttrType type);
void GXSetVtxDescv(const GXVtxDescList* list);
void GXClearVtxDesc();
// frac counts the fraction bits of fixed-point components: with 8, a stored 256 reads as 1.0.
void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type, u8 frac);
void GXSetVtxAttrFmtv(GXVtxFmt format, const GXVtxAttrFmtList* list);
// byteOrder 1: the array's values are little-endian.
void GXSetArray(GXAttr attr, const void* data, u32 size, u8 stride, u8 byteOrder);
void GXSetTexCoordGen2(GXTexCoordID coord, GXTexGenType function, GXTexGenSrc source, u32 matrix, bool normalize,
                       u32 postMatrix);
void GXSetNumTexGens(u8 count);
void GXInvalidateVtxCache();
void GXSetLineWidth(u8 width, GXTexOffset texOffset);
void GXSetPointSize(u8 size, GXTexOffset texOffset);
void GXEnableTexOffsets(GXTexCoordID coord, bool lineEnable, bool pointEnable);
void GXSetScissor(u32 left, u32 top, u32 width, u32 height);
void GXSetScissorBoxOffset(s32 x, s32 y);
void GXSetCullMode(GXCullMode mode);
void GXSetClipMode(GXClipMode mode);
void GXSetCoPlanar(bool enable);

// Initialisation, synchronisation and FIFO objects.
GXFifoObj* GXInit(void* base, u32 size);
void GXDrawDone();
void GXSetDrawDone();
void GXFlush();
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback);
void GXPixModeSync();
void GXTexModeSync();
void GXGetGPStatus(bool* overHigh, bool* underLow, bool* readIdle, bool* commandIdle, bool* breakpoint);
void GXGetFifoPtrs(GXFifoObj* fifo, void** readPointer, void** writePointer);
void GXSetCPUFifo(GXFifoObj* fifo);
void GXSetGPFifo(GXFifoObj* fifo);
GXFifoObj* GXGetCPUFifo();
GXFifoObj* GXGetGPFifo();
void GXSetDrawSync(u16 token);
u16 GXReadDrawSync();
void GXSetMisc(GXMiscToken token, u32 value);
void GXEnableBreakPt(void* breakpoint);
void GXDisableBreakPt();
void GXInitFifoBase(GXFifoObj* fifo, void* base, u32 size);
void GXInitFifoPtrs(GXFifoObj* fifo, void* readPointer, void* writePointer);
void GXSaveCPUFifo(GXFifoObj* fifo);

// Frame-buffer copies.
void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height);
// Each value is widened to a u32 in the order left, top, width, height, as for the display source,
// so the decoder reads 16 bytes after the subcommand.
void GXSetTexCopySrc(u16 left, u16 top, u16 width, u16 height);
// Width, height and format go out as u32 and mipmap as a single byte. The decoder has to consume
// exactly these 13 bytes or it loses its place in the stream.
void GXSetTexCopyDst(u16 width, u16 height, GXTexFmt format, bool mipmap);
// The clear value is split over three BP words: alpha and red, green and blue, then depth. Red
// 0x10, green 0x20, blue 0x30 and alpha 0xFF give 0xFF10 and 0x2030. Depth keeps its low 24 bits,
// so 0x12345678 becomes 0x345678.
void GXSetCopyClear(GXColor color, u32 depth);
// Bit 14 marks the copy as a display copy and bit 11 asks for the clear, so a clearing copy sends
// 0x4800. Publishing follows the command, so the copy is part of what is published.
void GXCopyDisp(void* destination, bool clear);
// The destination is sent as a 64-bit host address before the control word, because that word
// starts the copy. Only bits 11 and 14 are rewritten in the kept control value; its other bits
// carry over from earlier calls.
void GXCopyTex(void* destination, bool clear);
void GXSetDispCopyDst(u16 width, u16 height);
void GXSetDispCopyFrame2Field(GXCopyMode mode);
void GXSetCopyClamp(GXFBClamp clamp);
void GXSetCopyFilter(bool antialias, const u8 samplePattern[12][2], bool verticalFilter, const u8 filter[7]);
void GXSetDispCopyGamma(GXGamma gamma);
u32 GXSetDispCopyYScale(f32 scale);
// A scale of 1 gives step 256, and 480 lines stay 480. A scale of 0.5 gives 512, which wraps to 0
// and returns 1024. For steps 129 to 255 a line is added when the step's odd part divides the
// height: 408 lines at 1.25 have step 204, odd part 51, and give 511 + 1 = 512. yScale must be
// above zero because it divides.
u32 GXGetNumXfbLines(u16 efbHeight, f32 yScale);
// Tries scales n / efbHeight, lowering n from xfbHeight while there are too many lines. If the
// count then falls short, n rises again and the last scale that was still short is returned. For
// 408 to 510, n = 510 gives 512 lines and 509 gives 509, so the result is 509/408: the target is
// not exceeded, but may be missed. efbHeight must not be zero.
f32 GXGetYScaleFactor(u16 efbHeight, u16 xfbHeight);
void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, u16 horizontal, u16 vertical);

extern GXRenderModeObj GXNtsc480IntDf;
extern GXRenderModeObj GXNtsc480Int;
extern GXRenderModeObj GXPal528IntDf;
extern GXRenderModeObj GXMpal480IntDf;

// Lights and colour channels.
void GXInitLightAttn(GXLightObj* light, f32 a0, f32 a1, f32 a2, f32 k0, f32 k1, f32 k2);
void GXInitLightAttnA(GXLightObj* light, f32 a0, f32 a1, f32 a2);
void GXInitLightAttnK(GXLightObj* light, f32 k0, f32 k1, f32 k2);
void GXInitLightPos(GXLightObj* light, f32 x, f32 y, f32 z);
void GXInitLightDir(GXLightObj* light, f32 x, f32 y, f32 z);
void GXInitLightColor(GXLightObj* light, GXColor color);
void GXInitLightSpot(GXLightObj* light, f32 cutoff, GXSpotFn function);
void GXInitLightDistAttn(GXLightObj* light, f32 refDistance, f32 refBrightness, GXDistAttnFn function);
void GXInitSpecularDir(GXLightObj* light, f32 x, f32 y, f32 z);
void GXInitSpecularDirHA(GXLightObj* light, f32 x, f32 y, f32 z, f32 hx, f32 hy, f32 hz);
void GXLoadLightObjImm(const GXLightObj* light, GXLightID lightMask);
void GXSetNumChans(u8 count);
void GXSetChanCtrl(GXChannelID channel, bool enable, GXColorSrc ambientSource, GXColorSrc materialSource,
                   u32 lightMask, GXDiffuseFn diffuseFunction, GXAttnFn attenuationFunction);
void GXSetChanAmbColor(GXChannelID channel, GXColor color);
void GXSetChanMatColor(GXChannelID channel, GXColor color);

// Texture environment.
void GXSetNumTevStages(u8 count);
void GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map, GXChannelID channel);
// The stage computes d plus the blend of a and b by c, (1 - c) * a + c * b. Texture times raster
// colour is therefore zero, GX_CC_TEXC, GX_CC_RASC, zero.
void GXSetTevColorIn(GXTevStageID stage, GXTevColorArg a, GXTevColorArg b, GXTevColorArg c, GXTevColorArg d);
void GXSetTevAlphaIn(GXTevStageID stage, GXTevAlphaArg a, GXTevAlphaArg b, GXTevAlphaArg c, GXTevAlphaArg d);
void GXSetTevColorOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale, bool clamp,
                     GXTevRegID output);
void GXSetTevAlphaOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale, bool clamp,
                     GXTevRegID output);
void GXSetTevOp(GXTevStageID stage, GXTevMode mode);
void GXSetTevColor(GXTevRegID reg, GXColor color);
void GXSetTevColorS10(GXTevRegID reg, GXColorS10 color);
void GXSetTevKColor(GXTevKColorID reg, GXColor color);
void GXSetTevKColorSel(GXTevStageID stage, GXTevKColorSel selection);
void GXSetTevKAlphaSel(GXTevStageID stage, GXTevKAlphaSel selection);
void GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterSwap, GXTevSwapSel textureSwap);
void GXSetTevSwapModeTable(GXTevSwapSel table, GXTevColorChan red, GXTevColorChan green, GXTevColorChan blue,
                           GXTevColorChan alpha);
// A pixel passes when the two comparisons, joined by logic, hold. GX_ALWAYS twice with GX_AOP_AND
// lets everything through.
void GXSetAlphaCompare(GXCompare compare0, u8 reference0, GXAlphaOp logic, GXCompare compare1, u8 reference1);
void GXSetZTexture(GXZTexOp op, GXTexFmt format, u32 bias);

// Indirect texturing.
void GXSetNumIndStages(u8 count);
void GXSetIndTexOrder(GXIndTexStageID stage, GXTexCoordID coord, GXTexMapID map);
void GXSetIndTexCoordScale(GXIndTexStageID stage, GXIndTexScale scaleS, GXIndTexScale scaleT);
// The elements are multiplied by 2^scaleExponent: 0.5 with exponent 1 acts as 1.0.
void GXSetIndTexMtx(GXIndTexMtxID matrix, const f32 m[2][3], s8 scaleExponent);
void GXSetTevIndirect(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexFormat format, GXIndTexBiasSel bias,
                      GXIndTexMtxID matrix, GXIndTexWrap wrapS, GXIndTexWrap wrapT, bool addPrevious,
                      bool plainCoordLod, GXIndTexAlphaSel alphaSelect);
void GXSetTevDirect(GXTevStageID stage);
void GXSetTevIndWarp(GXTevStageID stage, GXIndTexStageID indStage, bool signedOffsets, bool replaceMode,
                     GXIndTexMtxID matrix);
void GXSetTevIndRepeat(GXTevStageID stage);
void GXSetTevIndBumpXYZ(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexMtxID matrix);
void GXSetTevIndBumpST(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexMtxID matrix);
void GXSetTevIndTile(GXTevStageID stage, GXIndTexStageID indStage, u16 tileSizeS, u16 tileSizeT, u16 tileSpacingS,
                     u16 tileSpacingT, GXIndTexFormat format, GXIndTexMtxID matrix, GXIndTexBiasSel bias,
                     GXIndTexAlphaSel alphaSelect);

// Pixel engine and fog.
void GXSetBlendMode(GXBlendMode mode, GXBlendFactor source, GXBlendFactor destination, GXLogicOp logicOp);
void GXSetColorUpdate(bool enable);
void GXSetAlphaUpdate(bool enable);
void GXSetDither(bool enable);
void GXSetZMode(bool compare, GXCompare function, bool update);
// Testing before texturing writes depth even for pixels that the alpha compare later rejects, so
// cut-out textures need false.
void GXSetZCompLoc(bool beforeTexture);
void GXSetPixelFmt(GXPixelFmt pixelFormat, GXZFmt16 depthFormat);
void GXSetDstAlpha(bool enable, u8 alpha);
void GXSetFieldMask(bool odd, bool even);
void GXSetFieldMode(bool fieldMode, bool halfAspect);
void GXPokeAlphaRead(GXAlphaReadMode mode);
void GXSetFog(GXFogType type, f32 start, f32 end, f32 near, f32 far, GXColor color);
void GXSetFogColor(GXColor color);
void GXSetFogRangeAdj(bool enable, u16 centre, const GXFogAdjTable* table);

// Texture and TLUT objects.
void GXInitTexObj(GXTexObj* obj, const void* data, u16 width, u16 height, GXTexFmt format, GXTexWrapMode wrapS,
                  GXTexWrapMode wrapT, bool mipmap);
// tlutName must be the name under which GXLoadTlut loads the palette; the object itself holds only
// indices into it.
void GXInitTexObjCI(GXTexObj* obj, const void* data, u16 width, u16 height, GXTexFmt format, GXTexWrapMode wrapS,
                    GXTexWrapMode wrapT, bool mipmap, u32 tlutName);
void GXInitTexObjLOD(GXTexObj* obj, GXTexFilter minFilter, GXTexFilter magFilter, f32 minLod, f32 maxLod, f32 lodBias,
                     bool biasClamp, bool edgeLod, GXAnisotropy maxAniso);
void GXInitTexObjWrapMode(GXTexObj* obj, GXTexWrapMode s, GXTexWrapMode t);
void GXInitTexObjFilter(GXTexObj* obj, GXTexFilter minFilter, GXTexFilter magFilter);
void GXInitTexObjMinLOD(GXTexObj* obj, f32 lod);
void GXInitTexObjMaxLOD(GXTexObj* obj, f32 lod);
void GXInitTexObjLODBias(GXTexObj* obj, f32 bias);
void GXInitTexObjBiasClamp(GXTexObj* obj, bool enable);
void GXInitTexObjEdgeLOD(GXTexObj* obj, bool enable);
void GXInitTexObjMaxAniso(GXTexObj* obj, GXAnisotropy maxAniso);
void GXInitTexObjTlut(GXTexObj* obj, u32 tlutName);
void GXInitTexObjData(GXTexObj* obj, const void* data);
void GXInitTexObjUserData(GXTexObj* obj, void* userData);
void* GXGetTexObjUserData(const GXTexObj* obj);
GXTexFilter GXGetTexObjMinFilt(const GXTexObj* obj);
GXTexFilter GXGetTexObjMaxFilt(const GXTexObj* obj);
f32 GXGetTexObjMinLOD(const GXTexObj* obj);
f32 GXGetTexObjMaxLOD(const GXTexObj* obj);
f32 GXGetTexObjLODBias(const GXTexObj* obj);
bool GXGetTexObjBiasClamp(const GXTexObj* obj);
bool GXGetTexObjEdgeLOD(const GXTexObj* obj);
GXAnisotropy GXGetTexObjMaxAniso(const GXTexObj* obj);
void GXGetTexObjLODAll(const GXTexObj* obj, GXTexFilter* minFilter, GXTexFilter* magFilter, f32* minLod, f32* maxLod,
                       f32* lodBias, bool* biasClamp, bool* edgeLod, GXAnisotropy* maxAniso);
void GXLoadTexObj(GXTexObj* obj, GXTexMapID map);
u32 GXGetTexBufferSize(u16 width, u16 height, u32 format, bool mipmap, u8 maxLod);
void GXInitTexCacheRegion(GXTexRegion* region, bool is32Bit, u32 tmemEven, GXTexCacheSize sizeEven, u32 tmemOdd,
                          GXTexCacheSize sizeOdd);
void GXInvalidateTexAll();
void GXInitTlutObj(GXTlutObj* obj, const void* data, GXTlutFmt format, u16 entries);
void GXInitTlutObjData(GXTlutObj* obj, const void* data);
void GXLoadTlut(const GXTlutObj* obj, u32 name);
void GXSetTexCoordScaleManually(GXTexCoordID coord, bool enable, u16 width, u16 height);
void GXSetTexCoordCylWrap(GXTexCoordID coord, bool s, bool t);
void GXSetTexCoordBias(GXTexCoordID coord, bool s, bool t);

// Transforms and the viewport.
void GXSetProjection(const f32 m[4][4], GXProjectionType type);
void GXSetProjectionv(const f32 v[7]);
void GXLoadPosMtxImm(const f32 m[3][4], u32 id);
void GXLoadPosMtxIndx(u16 index, u32 id);
void GXLoadNrmMtxImm(const f32 m[3][4], u32 id);
void GXLoadNrmMtxIndx3x3(u16 index, u32 id);
void GXSetCurrentMtx(u32 id);
// m has 2 rows for GX_MTX2x4, else 3.
void GXLoadTexMtxImm(const f32 m[][4], u32 id, GXTexMtxType type);
void GXSetViewport(f32 x, f32 y, f32 width, f32 height, f32 near, f32 far);
// field 0 (the odd field of an interlaced frame) moves the viewport up half a line.
void GXSetViewportJitter(f32 x, f32 y, f32 width, f32 height, f32 near, f32 far, u32 field);
void GXSetZScaleOffset(f32 scale, f32 offset);
// projection has the seven-value form that GXSetProjectionv takes, and viewport the six values in
// the argument order of GXSetViewport.
void GXProject(f32 x, f32 y, f32 z, const f32 m[3][4], const f32 projection[7], const f32 viewport[6], f32* screenX,
               f32* screenY, f32* screenZ);

// Labels in the GPU frame.
void GXPushDebugGroup(const char* label);
// Sends only the subcommand, without a label, so it closes whichever group was pushed last; calls
// must balance GXPushDebugGroup.
void GXPopDebugGroup();
// The label must be a terminated string, since its length is measured. It travels as a u16 length
// and the bytes, so "sky" sends 3 and three characters, and anything past 65535 bytes is cut off
// with a warning.
void GXInsertDebugMarker(const char* label);

}  // extern "C"
