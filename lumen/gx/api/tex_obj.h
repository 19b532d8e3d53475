// The layouts behind the host GX API's opaque texture and TLUT objects.
// Objects carry no resources: loading one sends its contents, and its id and
// data version tell the decoder a changed texture from a repeated load.
#pragma once

#include <new>

#include "lumen/gx/api/gx_api.h"

namespace lumen::gx {

constexpr u8 kTexObjMipmap = 0x01;
constexpr u8 kTexObjNotIndexed = 0x02;
constexpr u32 kTexObjFormatFromImage = 0xFFFFFFFF;

struct GXTexObj_ {
    u32 mode0;   // bits 0-1 wrap S, 2-3 wrap T, 4 linear magnification, 5-7 minification code,
                 // 8 edge LOD off, 9-16 LOD bias in 1/32, 19-20 anisotropy, 21 bias clamp
    u32 mode1;   // bits 0-7 minimum LOD, 8-15 maximum LOD, in 1/16
    u32 image0;  // bits 0-9 width - 1, 10-19 height - 1, 20-23 format
    u32 image3;
    void* userData;
    const void* data;
    u32 width;   // full sizes: image 0 keeps only 10 bits of each
    u32 height;
    u32 format;  // kTexObjFormatFromImage: loaders take image 0's
    u32 tlutName;
    u32 id;
    u32 version;  // raised whenever the data pointer is replaced
    u8 flags;
};

struct GXTlutObj_ {
    u32 formatWord;  // TLUT format in bits 10-11
    u32 loadWord;    // BP 0x64
    u16 entries;
    const void* data;
    u32 format;
    u32 id;
    u32 version;
};

static_assert(sizeof(GXTexObj_) <= sizeof(GXTexObj) && alignof(GXTexObj_) <= alignof(GXTexObj));
static_assert(sizeof(GXTlutObj_) <= sizeof(GXTlutObj) && alignof(GXTlutObj_) <= alignof(GXTlutObj));

// The initialisers create the layout in the caller's storage; the other
// calls reach it there.
inline GXTexObj_& tex_obj(GXTexObj* obj)
{
    return *std::launder(reinterpret_cast<GXTexObj_*>(obj->storage));
}
inline const GXTexObj_& tex_obj(const GXTexObj* obj)
{
    return *std::launder(reinterpret_cast<const GXTexObj_*>(obj->storage));
}
inline GXTlutObj_& tlut_obj(GXTlutObj* obj)
{
    return *std::launder(reinterpret_cast<GXTlutObj_*>(obj->storage));
}
inline const GXTlutObj_& tlut_obj(const GXTlutObj* obj)
{
    return *std::launder(reinterpret_cast<const GXTlutObj_*>(obj->storage));
}

}  // namespace lumen::gx
