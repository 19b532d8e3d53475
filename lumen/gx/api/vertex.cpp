// Vertex descriptors, attribute formats and arrays, texture-coordinate
// generation and the per-primitive settings of the host GX API. The
// descriptor, the formats, the generator count and the cull mode only mark
// the shadow dirty; the next flush sends them.
#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/command_stream.h"

using namespace lumen::gx;

namespace {

void set_vcd_attr(GXAttr attr, GXAttrType type)
{
    GXData& gx = *__gx;
    if (attr <= GX_VA_TEX7MTXIDX) {
        gx.vcdLo = set_field(gx.vcdLo, attr, 1, type);
        return;
    }
    switch (attr) {
    case GX_VA_POS: gx.vcdLo = set_field(gx.vcdLo, 9, 2, type); break;
    case GX_VA_NRM:
        gx.hasNormals = type != GX_NONE;
        if (type != GX_NONE)
            gx.normalType = type;
        break;
    case GX_VA_NBT:
        gx.hasBinormals = type != GX_NONE;
        if (type != GX_NONE)
            gx.normalType = type;
        break;
    case GX_VA_CLR0: gx.vcdLo = set_field(gx.vcdLo, 13, 2, type); break;
    case GX_VA_CLR1: gx.vcdLo = set_field(gx.vcdLo, 15, 2, type); break;
    default:
        if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7)
            gx.vcdHi = set_field(gx.vcdHi, 2 * (attr - GX_VA_TEX0), 2, type);
        break;
    }
}

// The normal field serves both the normal and the NBT attribute.
void apply_normal_rule()
{
    GXData& gx = *__gx;
    const u32 type = gx.hasNormals || gx.hasBinormals ? gx.normalType : GX_NONE;
    gx.vcdLo = set_field(gx.vcdLo, 11, 2, type);
}

struct FieldBits {
    u8 word;  // 0 A, 1 B, 2 C
    u8 count, type;
    s8 frac;  // -1: none
};

// Where each of attributes 9..20 keeps its count, type and fraction bits.
// Texture 4's fraction is in word C, handled apart.
constexpr FieldBits kVatFields[] = {
    {0, 0, 1, 4},     // position
    {0, 9, 10, -1},   // normal
    {0, 13, 14, -1},  // colour 0
    {0, 17, 18, -1},  // colour 1
    {0, 21, 22, 25},  // texture 0
    {1, 0, 1, 4},     // texture 1
    {1, 9, 10, 13},   // texture 2
    {1, 18, 19, 22},  // texture 3
    {1, 27, 28, -1},  // texture 4
    {2, 5, 6, 9},     // texture 5
    {2, 14, 15, 18},  // texture 6
    {2, 23, 24, 27},  // texture 7
};

void set_vat(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type, u8 frac)
{
    GXData& gx = *__gx;
    if (attr == GX_VA_NBT)
        attr = GX_VA_NRM;
    if (attr < GX_VA_POS || attr > GX_VA_TEX7)
        return;
    u32* words[] = {&gx.vatA[format], &gx.vatB[format], &gx.vatC[format]};
    const FieldBits& f = kVatFields[attr - GX_VA_POS];
    u32& word = *words[f.word];
    word = set_field(word, f.type, 3, type);
    if (f.frac >= 0)
        word = set_field(word, f.frac, 5, frac);
    if (attr == GX_VA_NRM) {
        // Three indices per vertex: bit 31 beside the plain NBT count bit.
        const bool threeIndices = count == GX_NRM_NBT3;
        word = set_field(word, 9, 1, threeIndices ? 1u : u32(count));
        word = set_field(word, 31, 1, threeIndices);
    } else {
        word = set_field(word, f.count, 1, count);
    }
    if (attr == GX_VA_TEX0 + 4)
        gx.vatC[format] = set_field(gx.vatC[format], 0, 5, frac);
}

void mark_vat_dirty(GXVtxFmt format)
{
    __gx->dirtyState |= kDirtyVat;
    __gx->dirtyVat |= static_cast<u8>(1u << format);
}

// Input form (4: a three-component source) and row of a generator source.
struct SourceRow {
    u32 form;
    u32 row;
};

SourceRow source_row(u32 source)
{
    constexpr u32 kVectorRows[] = {0, 128, 384, 512};  // position, normal, binormal, tangent
    if (source <= GX_TG_TANGENT)
        return {4, kVectorRows[source]};
    if (source < GX_TG_TEXCOORD0)
        return {0, 640 + 128 * (source - GX_TG_TEX0)};
    if (source == GX_TG_COLOR0 || source == GX_TG_COLOR1)
        return {0, 256};
    return {0, 640};
}

u32 tex_gen_word(GXTexGenType function, GXTexGenSrc source)
{
    const SourceRow s = source_row(source);
    if (function == GX_TG_MTX3x4)
        return s.row + s.form + 2;
    if (function == GX_TG_MTX2x4)
        return s.row | s.form;
    if (function >= GX_TG_BUMP0 && function < GX_TG_SRTG) {
        // The XOR sets the emboss type and makes the source field of a
        // generated coordinate relative to generated coordinate 0.
        return ((((function - GX_TG_BUMP0) & 7) << 15) | ((source & 7) << 12) | s.form | s.row) ^ 0x4010;
    }
    if (function == GX_TG_SRTG)
        return s.form | (source == GX_TG_COLOR0 ? 0x120 : 0x130);
    return 0;
}

}  // namespace

void GXSetVtxDesc(GXAttr attr, GXAttrType type)
{
    set_vcd_attr(attr, type);
    apply_normal_rule();
    __gx->dirtyState |= kDirtyVcd;
}

void GXSetVtxDescv(const GXVtxDescList* list)
{
    for (; list->attr != GX_VA_NULL; ++list)
        set_vcd_attr(list->attr, list->type);
    apply_normal_rule();
    __gx->dirtyState |= kDirtyVcd;
}

void GXClearVtxDesc()
{
    GXData& gx = *__gx;
    gx.vcdLo = u32(GX_DIRECT) << 9;
    gx.vcdHi = 0;
    gx.hasNormals = false;
    gx.hasBinormals = false;
    gx.dirtyState |= kDirtyVcd;
}

void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type, u8 frac)
{
    set_vat(format, attr, count, type, frac);
    mark_vat_dirty(format);
}

void GXSetVtxAttrFmtv(GXVtxFmt format, const GXVtxAttrFmtList* list)
{
    for (; list->attr != GX_VA_NULL; ++list)
        set_vat(format, list->attr, list->cnt, list->compType, list->frac);
    mark_vat_dirty(format);
}

void GXSetArray(GXAttr attr, const void* data, u32 size, u8 stride, u8 byteOrder)
{
    const u32 array = attr == GX_VA_NBT ? 1 : attr - GX_VA_POS;
    fifo::write_extension(static_cast<u16>(GX_LUMEN_LOAD_ARRAYBASE + array));
    fifo::write_u64(reinterpret_cast<uintptr_t>(data));
    fifo::write_u32(size);
    fifo::write_u8(byteOrder);
    write_cp(static_cast<u8>(0xB0 + array), stride);
}

void GXSetTexCoordGen2(GXTexCoordID coord, GXTexGenType function, GXTexGenSrc source, u32 matrix, bool normalize,
                       u32 postMatrix)
{
    GXData& gx = *__gx;
    if (coord < GX_TEXCOORD4)
        gx.matrixIndexA = set_field(gx.matrixIndexA, 6 + 6 * coord, 6, matrix);
    else
        gx.matrixIndexB = set_field(gx.matrixIndexB, 6 * (coord - GX_TEXCOORD4), 6, matrix);
    write_xf(static_cast<u16>(0x1040 + coord), tex_gen_word(function, source));
    write_xf(static_cast<u16>(0x1050 + coord), (postMatrix & 0x3F) + (u32(normalize) << 8));
    __GXSetMatrixIndex(u32(GX_VA_TEX0MTXIDX) + coord);
}

void GXSetNumTexGens(u8 count)
{
    __gx->genMode = set_field(__gx->genMode, 0, 4, count);
    write_xf(0x103F, count);
    __gx->dirtyState |= kDirtyGenMode;
}

void GXInvalidateVtxCache()
{
    fifo::write_u8(kOpInvalidateVertexCache);
}

void GXSetLineWidth(u8 width, GXTexOffset texOffset)
{
    u32& word = __gx->linePointSize;
    word = set_field(word, 0, 8, width);
    word = set_field(word, 16, 3, texOffset);
    write_bp(word);
}

void GXSetPointSize(u8 size, GXTexOffset texOffset)
{
    u32& word = __gx->linePointSize;
    word = set_field(word, 8, 8, size);
    word = set_field(word, 19, 3, texOffset);
    write_bp(word);
}

void GXEnableTexOffsets(GXTexCoordID coord, bool lineEnable, bool pointEnable)
{
    u32& word = __gx->texCoordScaleS[coord];
    word = set_field(word, 18, 1, lineEnable);
    word = set_field(word, 19, 1, pointEnable);
    write_bp(word);
}

// The scissor registers count from 342 so that a box offset can move them left or up.
void GXSetScissor(u32 left, u32 top, u32 width, u32 height)
{
    GXData& gx = *__gx;
    gx.scissorTopLeft = set_field(gx.scissorTopLeft, 0, 11, top + 342);
    gx.scissorTopLeft = set_field(gx.scissorTopLeft, 12, 11, left + 342);
    gx.scissorBottomRight = set_field(gx.scissorBottomRight, 0, 11, top + height + 341);
    gx.scissorBottomRight = set_field(gx.scissorBottomRight, 12, 11, left + width + 341);
    write_bp(gx.scissorTopLeft);
    write_bp(gx.scissorBottomRight);
}

void GXSetScissorBoxOffset(s32 x, s32 y)
{
    const u32 fieldX = (static_cast<u32>(x + 1706) >> 1) & 0x3FF;
    const u32 fieldY = (static_cast<u32>(y + 1706) >> 1) & 0x3FF;
    write_bp(0x59000000 + fieldX + (fieldY << 10));
}

// The hardware field swaps front and back.
void GXSetCullMode(GXCullMode mode)
{
    const u32 field = mode == GX_CULL_FRONT ? 2 : mode == GX_CULL_BACK ? 1 : u32(mode);
    __gx->genMode = set_field(__gx->genMode, 14, 2, field);
    __gx->dirtyState |= kDirtyGenMode;
}

void GXSetClipMode(GXClipMode mode)
{
    write_xf(0x1005, mode);
}

// Only the co-planar bit goes out: the write mask keeps the rest of the
// hardware's generation mode, which may differ from the shadow until the next flush.
void GXSetCoPlanar(bool enable)
{
    __gx->genMode = set_field(__gx->genMode, 19, 1, enable);
    write_bp(bp_word(0xFE, 0x080000));
    write_bp(__gx->genMode);
}
