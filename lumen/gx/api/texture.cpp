// Texture and TLUT objects of the host GX API, their loading into texture
// maps and palette slots, and the texture-coordinate scales set by hand.
#include <algorithm>
#include <bit>

#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/api/tex_obj.h"
#include "lumen/gx/command_stream.h"
#include "lumen/log.h"

using namespace lumen::gx;

namespace {

constexpr lumen::Module Log{"lumen::gx"};

// Ids start at 1 because take_id treats a counter of 0 as used up. Textures and TLUTs count
// separately, so the same number can occur once in each kind.
u32 sNextTexObjId = 1;
u32 sNextTlutObjId = 1;

// Minification filter to its register code, and back.
constexpr u32 GX2HWFiltConv[] = {0, 4, 1, 5, 2, 6};
// Indexed by register code. Codes 3 and 7 are never produced by the table above and read back as
// GX_NEAR.
constexpr GXTexFilter HW2GXFiltConv[] = {GX_NEAR,     GX_NEAR_MIP_NEAR, GX_NEAR_MIP_LIN, GX_NEAR,
                                         GX_LINEAR,   GX_LIN_MIP_NEAR,  GX_LIN_MIP_LIN,  GX_NEAR};

// The BP register of a texture map: maps 4-7 sit 0x20 above maps 0-3.
enum TexMapRegister : u32 {
    // Each value is the register for map 0; maps 1-3 follow it directly, which is why the bases
    // lie four apart.
    kTexMode0 = 0x80,
    kTexMode1 = 0x84,
    kTexImage0 = 0x88,
    kTexImage1 = 0x8C,
    kTexImage2 = 0x90,
    kTexImage3 = 0x94,
    kTexTlut = 0x98,
};

u32 map_register(TexMapRegister first, GXTexMapID map)
{
    // Map 5 with kTexImage0 gives 0x88 + 1 + 0x20 = 0xA9.
    return first + (map & 3) + (map >= GX_TEXMAP4 ? 0x20 : 0);
}

u32 hw_min_filter(GXTexFilter filter)
{
    // A filter beyond the table falls back to code 0, the one for GX_NEAR.
    return filter < std::size(GX2HWFiltConv) ? GX2HWFiltConv[filter] : 0;
}

u32 lod_bias_field(f32 bias)
{
    // The bias is a signed byte in 1/32 steps: -0.5 becomes -16, stored as 0xF0. The upper limit
    // is 3.99 because 4 * 32 = 128 would read back as -128. The step through s32 matters, since
    // converting a negative float straight to unsigned is undefined.
    return static_cast<u32>(static_cast<s32>(std::clamp(bias, -4.0f, 3.99f) * 32)) & 0xFF;
}

u32 lod_field(f32 lod)
{
    // Clamping to 10 keeps the result at 160 or less, within eight bits. Fractions finer than 1/16
    // are cut off: 2.55 becomes 40, which reads back as 2.5.
    return static_cast<u32>(std::clamp(lod, 0.0f, 10.0f) * 16);
}

u32 set_filters(u32 mode0, GXTexFilter minFilter, GXTexFilter magFilter)
{
    // Magnification has a single bit, so any filter other than GX_LINEAR counts as near.
    mode0 = set_field(mode0, 4, 1, magFilter == GX_LINEAR);
    return set_field(mode0, 5, 3, hw_min_filter(minFilter));
}

u32 take_id(u32& counter, const char* overflow)
{
    // After 0xFFFFFFFF has been handed out the counter wraps to 0, and the next call reports a
    // fatal error instead of starting to reuse ids.
    if (counter == 0)
        Log.fatal("{}", overflow);
    return counter++;
}

// A tile is 2^x by 2^y texels.
struct TileShift {
    // These are exponents so that GXGetTexBufferSize can round up and divide with shifts: {3, 2}
    // means 8 by 4 texels.
    u32 x, y;
};

TileShift tile_shift(u32 format)
{
    // The groups follow texel size: 4-bit formats use 8 by 8 tiles, 8-bit ones 8 by 4, and 16-bit
    // and larger ones 4 by 4. A new format must be added here, or it is sized as if each texel
    // were a tile of its own.
    switch (format) {
    case 0x00:  // GX_TF_I4
    case 0x08:  // GX_TF_C4
    case 0x0E:  // GX_TF_CMPR
    case 0x20:  // GX_CTF_R4
    case 0x30:  // GX_CTF_Z4
        return {3, 3};
    case 0x01:  // GX_TF_I8
    case 0x02:  // GX_TF_IA4
    case 0x09:  // GX_TF_C8
    case 0x11:  // GX_TF_Z8
    case 0x22:  // GX_CTF_RA4
    case 0x27:  // GX_CTF_A8
    case 0x28:  // GX_CTF_R8
    case 0x29:  // GX_CTF_G8
    case 0x2A:  // GX_CTF_B8
    case 0x39:  // GX_CTF_Z8M
    case 0x3A:  // GX_CTF_Z8L
        return {3, 2};
    case 0x03:  // GX_TF_IA8
    case 0x04:  // GX_TF_RGB565
    case 0x05:  // GX_TF_RGB5A3
    case 0x06:  // GX_TF_RGBA8
    case 0x0A:  // GX_TF_C14X2
    case 0x13:  // GX_TF_Z16
    case 0x16:  // GX_TF_Z24X8
    case 0x23:  // GX_CTF_RA8
    case 0x2B:  // GX_CTF_RG8
    case 0x2C:  // GX_CTF_GB8
    case 0x3C:  // GX_CTF_Z16L
        return {2, 2};
    default: return {0, 0};
    }
}

// Bit `bit` of a coordinate's S and T scale words. Only a coordinate scaled
// by hand sends them at once; the others go out with the next scale flush.
void set_scale_bits(GXTexCoordID coord, u32 bit, bool s, bool t)
{
    GXData& gx = *__gx;
    // The shadow words are updated even when nothing is sent, so the later flush finds the new
    // bits in them.
    gx.texCoordScaleS[coord] = set_field(gx.texCoordScaleS[coord], bit, 1, s);
    gx.texCoordScaleT[coord] = set_field(gx.texCoordScaleT[coord], bit, 1, t);
    if (!(gx.manualScaleMask & (1u << coord)))
        return;
    write_bp(gx.texCoordScaleS[coord]);
    write_bp(gx.texCoordScaleT[coord]);
}

}  // namespace

void GXInitTexObj(GXTexObj* obj, const void* data, u16 width, u16 height, GXTexFmt format, GXTexWrapMode wrapS,
                  GXTexWrapMode wrapT, bool mipmap)
{
    // Value-initialisation zeroes whatever is not set below, such as the user data and the LOD
    // limits. Everything stored in the object before is lost.
    GXTexObj_& t = *new (obj->storage) GXTexObj_{};
    t.width = width;
    t.height = height;
    t.format = format;
    t.tlutName = 0;
    t.flags = kTexObjNotIndexed;
    // Each initialisation takes a fresh id, so storage that is initialised again counts as a new
    // texture even with the same data pointer.
    t.id = take_id(sNextTexObjId, "texObj ID overflow");
    t.version = 1;
    // 0x90 is bit 4 for linear magnification plus minification code 4 in bits 5-7.
    t.mode0 = (wrapS & 3) | (wrapT & 3) << 2 | 0x90;  // linear magnification and minification
    if (mipmap) {
        t.flags |= kTexObjMipmap;
        // OR is enough here, since code 4 already set is contained in code 6.
        t.mode0 |= 0xD0;  // minification linear-mip-linear
        const u32 largest = std::max(width, height);
        // The largest side gives the last level: 256 has a bit width of 9, so the maximum LOD is
        // 8, stored as 128 in 1/16 steps. Without mipmaps both limits stay 0.
        const u32 maxLod = largest > 1 ? std::bit_width(largest) - 1 : 0;
        t.mode1 = (maxLod * 16) << 8;
    }
    // Sizes are stored less one, so 1024 just fits as 1023 and larger ones lose their upper bits.
    // The format also keeps just four bits, which is why the object holds all three in full. The
    // top byte is replaced by the register address at load.
    t.image0 = ((width - 1u) & 0x3FF) | ((height - 1u) & 0x3FF) << 10 | (format & 0xF) << 20 | 0xFFu << 24;
    t.data = data;
}

void GXInitTexObjCI(GXTexObj* obj, const void* data, u16 width, u16 height, GXTexFmt format, GXTexWrapMode wrapS,
                    GXTexWrapMode wrapT, bool mipmap, u32 tlutName)
{
    // This must come first: it clears the whole object and sets the not-indexed flag that is
    // removed below.
    GXInitTexObj(obj, data, width, height, format, wrapS, wrapT, mipmap);
    GXTexObj_& t = tex_obj(obj);
    t.tlutName = tlutName;
    // Without the flag GXLoadTexObj also writes the palette register of the map.
    t.flags &= static_cast<u8>(~kTexObjNotIndexed);
}

void GXInitTexObjLOD(GXTexObj* obj, GXTexFilter minFilter, GXTexFilter magFilter, f32 minLod, f32 maxLod, f32 lodBias,
                     bool biasClamp, bool edgeLod, GXAnisotropy maxAniso)
{
    // The object must have been initialised already, since the fields are changed in place. The
    // wrap modes are left as they are.
    GXTexObj_& t = tex_obj(obj);
    u32 mode0 = set_filters(t.mode0, minFilter, magFilter);
    // The register bit turns edge LOD off, so the argument is inverted; GXGetTexObjEdgeLOD inverts
    // it back.
    mode0 = set_field(mode0, 8, 1, !edgeLod);
    mode0 = set_field(mode0, 9, 8, lod_bias_field(lodBias));
    mode0 = set_field(mode0, 17, 2, 0);
    mode0 = set_field(mode0, 19, 2, maxAniso);
    t.mode0 = set_field(mode0, 21, 1, biasClamp);
    t.mode1 = set_field(t.mode1, 0, 8, lod_field(minLod));
    t.mode1 = set_field(t.mode1, 8, 8, lod_field(maxLod));
}

void GXInitTexObjWrapMode(GXTexObj* obj, GXTexWrapMode s, GXTexWrapMode t)
{
    u32& mode0 = tex_obj(obj).mode0;
    mode0 = set_field(mode0, 0, 2, s);
    mode0 = set_field(mode0, 2, 2, t);
}

void GXInitTexObjFilter(GXTexObj* obj, GXTexFilter minFilter, GXTexFilter magFilter)
{
    tex_obj(obj).mode0 = set_filters(tex_obj(obj).mode0, minFilter, magFilter);
}

void GXInitTexObjMinLOD(GXTexObj* obj, f32 lod)
{
    tex_obj(obj).mode1 = set_field(tex_obj(obj).mode1, 0, 8, lod_field(lod));
}

void GXInitTexObjMaxLOD(GXTexObj* obj, f32 lod)
{
    tex_obj(obj).mode1 = set_field(tex_obj(obj).mode1, 8, 8, lod_field(lod));
}

void GXInitTexObjLODBias(GXTexObj* obj, f32 bias)
{
    tex_obj(obj).mode0 = set_field(tex_obj(obj).mode0, 9, 8, lod_bias_field(bias));
}

void GXInitTexObjBiasClamp(GXTexObj* obj, bool enable)
{
    tex_obj(obj).mode0 = set_field(tex_obj(obj).mode0, 21, 1, enable);
}

void GXInitTexObjEdgeLOD(GXTexObj* obj, bool enable)
{
    tex_obj(obj).mode0 = set_field(tex_obj(obj).mode0, 8, 1, !enable);
}

void GXInitTexObjMaxAniso(GXTexObj* obj, GXAnisotropy maxAniso)
{
    tex_obj(obj).mode0 = set_field(tex_obj(obj).mode0, 19, 2, maxAniso);
}

void GXInitTexObjTlut(GXTexObj* obj, u32 tlutName)
{
    // Only the name changes. An object made by GXInitTexObj stays not indexed, so its palette
    // register is still not written at load.
    tex_obj(obj).tlutName = tlutName;
}

void GXInitTexObjData(GXTexObj* obj, const void* data)
{
    tex_obj(obj).data = data;
    // The id stays and the version rises, marking the same texture with new contents. It rises
    // even if the pointer is the one already held, and goes out with the next load.
    tex_obj(obj).version += 1;
}

void GXInitTexObjUserData(GXTexObj* obj, void* userData)
{
    tex_obj(obj).userData = userData;
}

void* GXGetTexObjUserData(const GXTexObj* obj)
{
    return tex_obj(obj).userData;
}

GXTexFilter GXGetTexObjMinFilt(const GXTexObj* obj)
{
    // Three bits give an index of 0 to 7, and the table has an entry for each.
    return HW2GXFiltConv[get_field(tex_obj(obj).mode0, 5, 3)];
}

GXTexFilter GXGetTexObjMaxFilt(const GXTexObj* obj)
{
    return GXTexFilter(get_field(tex_obj(obj).mode0, 4, 1));
}

f32 GXGetTexObjMinLOD(const GXTexObj* obj)
{
    return static_cast<f32>(get_field(tex_obj(obj).mode1, 0, 8)) / 16.0f;
}

f32 GXGetTexObjMaxLOD(const GXTexObj* obj)
{
    return static_cast<f32>(get_field(tex_obj(obj).mode1, 8, 8)) / 16.0f;
}

f32 GXGetTexObjLODBias(const GXTexObj* obj)
{
    // The cast to s8 restores the sign: 0xF0 becomes -16 and so -0.5.
    return static_cast<f32>(static_cast<s8>(get_field(tex_obj(obj).mode0, 9, 8))) / 32.0f;
}

bool GXGetTexObjBiasClamp(const GXTexObj* obj)
{
    return get_field(tex_obj(obj).mode0, 21, 1) != 0;
}

bool GXGetTexObjEdgeLOD(const GXTexObj* obj)
{
    return get_field(tex_obj(obj).mode0, 8, 1) == 0;
}

GXAnisotropy GXGetTexObjMaxAniso(const GXTexObj* obj)
{
    return GXAnisotropy(get_field(tex_obj(obj).mode0, 19, 2));
}

void GXGetTexObjLODAll(const GXTexObj* obj, GXTexFilter* minFilter, GXTexFilter* magFilter, f32* minLod, f32* maxLod,
                       f32* lodBias, bool* biasClamp, bool* edgeLod, GXAnisotropy* maxAniso)
{
    *minFilter = GXGetTexObjMinFilt(obj);
    *magFilter = GXGetTexObjMaxFilt(obj);
    *minLod = GXGetTexObjMinLOD(obj);
    *maxLod = GXGetTexObjMaxLOD(obj);
    *lodBias = GXGetTexObjLODBias(obj);
    *biasClamp = GXGetTexObjBiasClamp(obj);
    *edgeLod = GXGetTexObjEdgeLOD(obj);
    *maxAniso = GXGetTexObjMaxAniso(obj);
}

// The registers as the console has them, then the object itself for the
// renderer, which keeps the full sizes and tells a changed texture from a
// repeated load by id and version.
void GXLoadTexObj(GXTexObj* obj, GXTexMapID map)
{
    GXTexObj_& t = tex_obj(obj);
    // The register address depends on the map, so it is put into the object's own words here. That
    // is why the object is not const; loading it into another map simply replaces the address.
    t.mode0 = set_field(t.mode0, 24, 8, map_register(kTexMode0, map));
    t.mode1 = set_field(t.mode1, 24, 8, map_register(kTexMode1, map));
    t.image0 = set_field(t.image0, 24, 8, map_register(kTexImage0, map));
    t.image3 = set_field(t.image3, 24, 8, map_register(kTexImage3, map));
    write_bp(t.mode0);
    write_bp(t.mode1);
    write_bp(t.image0);
    // The object holds no words for these two registers, so both go out as zero.
    write_bp(bp_word(map_register(kTexImage1, map), 0));
    write_bp(bp_word(map_register(kTexImage2, map), 0));
    write_bp(t.image3);
    // Only objects made by GXInitTexObjCI name a palette; for the others the map's palette
    // register is left alone.
    if (!(t.flags & kTexObjNotIndexed))
        write_bp(bp_word(map_register(kTexTlut, map), t.tlutName & 0x3FF));
    // The words of the map are remembered outside the object, so later state updates do not need
    // it, and the same flag is raised as in GXSetTevOrder.
    __gx->texMapImage0[map] = t.image0;
    __gx->texMapMode0[map] = t.mode0;
    __gx->dirtyState |= kDirtySuTex;

    const bool noImage = t.image0 == 0xFFFFFFFF;
    const u32 width = t.width != 0 ? t.width : noImage ? 0 : get_field(t.image0, 0, 10) + 1;
    const u32 height = t.height != 0 ? t.height : noImage ? 0 : get_field(t.image0, 10, 10) + 1;
    // The order and width of these fields form the message, so the reader of the stream must match
    // any change. The pointer is sent as an address; the texels are not copied here.
    fifo::write_extension(GX_LUMEN_LOAD_TEXOBJ);
    fifo::write_u8(static_cast<u8>(map));
    fifo::write_u64(reinterpret_cast<uintptr_t>(t.data));
    fifo::write_u32(width);
    fifo::write_u32(height);
    // Image 0 has only the low four bits of the format, which would turn 0x20 into 0, so the full
    // value is preferred.
    fifo::write_u32(t.format == kTexObjFormatFromImage ? get_field(t.image0, 20, 4) : t.format);
    fifo::write_u32(t.tlutName);
    fifo::write_u8(t.flags & kTexObjMipmap);
    fifo::write_u32(t.id);
    fifo::write_u32(t.version);
}

// Bytes of a texture as the console stores it: whole tiles of 32 bytes (64
// for the formats kept as two planes), level after level.
u32 GXGetTexBufferSize(u16 width, u16 height, u32 format, bool mipmap, u8 maxLod)
{
    const TileShift shift = tile_shift(format);
    // Clearing bit 4 lets 0x16 match GX_TF_RGBA8 as well, so both get 64 bytes.
    const u32 tileBytes = (format & ~0x10u) == GX_TF_RGBA8 ? 64 : 32;
    const auto level_size = [&](u32 w, u32 h) {
        // Partial tiles count as whole ones: 100 by 50 texels in 8 by 8 tiles take 13 * 7 tiles,
        // or 2912 bytes at 32 each.
        return ((w + (1u << shift.x) - 1) >> shift.x) * ((h + (1u << shift.y) - 1) >> shift.y) * tileBytes;
    };
    if (!mipmap)
        return level_size(width, height);
    u32 total = 0;
    u32 w = width;
    u32 h = height;
    // maxLod is the number of levels added up, not the index of the last one, and 0 gives a size
    // of 0. Counting also stops after the 1 by 1 level. An 8 by 8 texture in 8 by 4 tiles needs 64
    // + 32 + 32 + 32 = 160 bytes for all four levels.
    for (u32 level = 0; level < maxLod; ++level) {
        total += level_size(w, h);
        if (w == 1 && h == 1)
            break;
        // Each side stops at 1, so a narrow texture goes on shrinking along its longer side: 8 by
        // 2, 4 by 1, 2 by 1, 1 by 1.
        w = std::max(w >> 1, 1u);
        h = std::max(h >> 1, 1u);
    }
    return total;
}

void GXInitTexCacheRegion(GXTexRegion*, bool, u32, GXTexCacheSize, u32, GXTexCacheSize) {}
void GXInvalidateTexAll() {}

void GXInitTlutObj(GXTlutObj* obj, const void* data, GXTlutFmt format, u16 entries)
{
    GXTlutObj_& t = *new (obj->storage) GXTlutObj_{};
    t.data = data;
    t.format = format;
    t.entries = entries;
    t.id = take_id(sNextTlutObjId, "tlutObj ID overflow");
    t.version = 1;
    t.formatWord = (format & 3) << 10;
    // The word carries a zero address; GXLoadTlut sends the real pointer in its extension message.
    t.loadWord = bp_word(0x64, 0);
}

void GXInitTlutObjData(GXTlutObj* obj, const void* data)
{
    tlut_obj(obj).data = data;
    // As with textures, the id stays and the higher version marks the new contents.
    tlut_obj(obj).version += 1;
}

// The load is bracketed by the texture-map mask, as the console library does.
void GXLoadTlut(const GXTlutObj* obj, u32 name)
{
    const GXTlutObj_& t = tlut_obj(obj);
    write_bp(__gx->texMapMask);
    write_bp(t.loadWord);
    // The palette name sits in bits 0-9 and the entry count less one above it: 256 entries give
    // 255 << 10 = 0x3FC00.
    write_bp(bp_word(0x65, (name & 0x3FF) | (((t.entries - 1u) << 10) & 0xFFC00)));
    write_bp(__gx->texMapMask);
    // The registers above cannot hold a host pointer, so the palette's address, id and version
    // follow in a message whose field order the reader must share.
    fifo::write_extension(GX_LUMEN_LOAD_TLUT);
    fifo::write_u8(static_cast<u8>(name));
    fifo::write_u64(reinterpret_cast<uintptr_t>(t.data));
    fifo::write_u32(t.format);
    fifo::write_u16(t.entries);
    fifo::write_u32(t.id);
    fifo::write_u32(t.version);
}

// A coordinate scaled by hand keeps its scale when textures are loaded.
void GXSetTexCoordScaleManually(GXTexCoordID coord, bool enable, u16 width, u16 height)
{
    GXData& gx = *__gx;
    // Disabling only clears the coordinate's bit. Its scale words keep their last values and
    // nothing is sent.
    gx.manualScaleMask = static_cast<u8>(set_field(gx.manualScaleMask, coord, 1, enable));
    if (!enable)
        return;
    // Only the low 16 bits are replaced, so the bias and wrap bits from set_scale_bits, and the
    // offset bits in the S word, stay in force.
    gx.texCoordScaleS[coord] = set_field(gx.texCoordScaleS[coord], 0, 16, width - 1u);
    gx.texCoordScaleT[coord] = set_field(gx.texCoordScaleT[coord], 0, 16, height - 1u);
    write_bp(gx.texCoordScaleS[coord]);
    write_bp(gx.texCoordScaleT[coord]);
}

void GXSetTexCoordCylWrap(GXTexCoordID coord, bool s, bool t)
{
    set_scale_bits(coord, 17, s, t);
}

void GXSetTexCoordBias(GXTexCoordID coord, bool s, bool t)
{
    set_scale_bits(coord, 16, s, t);
}
