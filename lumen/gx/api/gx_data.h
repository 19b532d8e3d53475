// The host GX API's shadow of the registers it manages, so a call can change a
// few bits of a register and resend it whole, and the writers of the
// command encodings every API call uses. Private to the API.
#pragma once

#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_enums.h"
#include "lumen/types.h"

namespace lumen::gx {

// Bits of GXData::dirtyState: registers the next flush resends.
enum ApiDirty : u32 {
    kDirtySuTex = 1,    // texture-coordinate scales
    kDirtyBpMask = 2,   // texture-map mask of the indirect stages
    kDirtyGenMode = 4,  // BP 0x00
    kDirtyVcd = 8,      // vertex descriptor
    kDirtyVat = 16,     // vertex formats
};

// Each BP word holds its register id in bits 24-31.
struct GXData {
    u32 vcdLo;
    u32 vcdHi;
    u32 vatA[8];
    u32 vatB[8];
    u32 vatC[8];
    u32 linePointSize;
    u32 matrixIndexA;  // coordinates 0-3 from bit 6, 6 bits each; bits 0-5 the position matrix
    u32 matrixIndexB;  // coordinates 4-7 from bit 0
    u32 ambColor[2];
    u32 matColor[2];
    u32 texCoordScaleS[8];
    u32 texCoordScaleT[8];
    u8 manualScaleMask;
    u32 scissorTopLeft;
    u32 scissorBottomRight;
    u32 tevOrder[8];
    u32 indTexOrder;
    u32 texMapMask;
    u32 indTexScale[2];
    u32 tevColorEnv[16];
    u32 tevAlphaEnv[16];
    u32 tevKSel[8];
    u32 blendControl;
    u32 dstAlphaControl;
    u32 depthControl;
    u32 peControl;
    u32 texCopyCtrl;
    u32 alphaReadMode;
    u32 genMode;
    u32 texMapImage0[8];
    u32 texMapMode0[8];
    u32 tevStageMap[16];
    u32 normalType;
    bool hasNormals;
    bool hasBinormals;
    u32 projType;
    f32 projParams[6];
    f32 viewport[6];
    f32 zScale;
    f32 zOffset;
    u8 dirtyVat;
    u32 dirtyState;
};

// Set by GXInit; the API's calls that touch the shadow need it.
extern GXData* __gx;

// Resends every register the dirty state names, in a fixed order.
void __GXSetDirtyState();
// Writes the matrix-index register holding `attr` (a matrix-index attribute).
void __GXSetMatrixIndex(u32 attr);

constexpr u32 set_field(u32 word, u32 first, u32 count, u32 value)
{
    const u32 mask = (count >= 32 ? ~0u : (1u << count) - 1) << first;
    return (word & ~mask) | ((value << first) & mask);
}

constexpr u32 get_field(u32 word, u32 first, u32 count)
{
    return (word >> first) & ((1u << count) - 1);
}

constexpr u32 bp_word(u32 reg, u32 value)
{
    return reg << 24 | (value & 0xFFFFFF);
}

// A BP word, register id included.
inline void write_bp(u32 word)
{
    fifo::write_u8(0x61);
    fifo::write_u32(word);
}

inline void write_cp(u8 reg, u32 value)
{
    fifo::write_u8(0x08);
    fifo::write_u8(reg);
    fifo::write_u32(value);
}

// The header of an XF load of `count` words from `address`; the words follow.
inline void write_xf_header(u16 address, u32 count)
{
    fifo::write_u8(0x10);
    fifo::write_u32((count - 1) << 16 | address);
}

inline void write_xf(u16 address, u32 value)
{
    write_xf_header(address, 1);
    fifo::write_u32(value);
}

inline u32 color_word(GXColor color)
{
    return u32(color.r) << 24 | u32(color.g) << 16 | u32(color.b) << 8 | color.a;
}

}  // namespace lumen::gx
