/*
 * Computes the source key of a GX texture object by hashing its base level and the part of the
 * palette its texels refer to. Both kinds of object are first reduced to the same plain fields,
 * from which the effective size and format follow, then the byte count, then the readable bytes.
 * The palette hash needs those bytes again, because the range of indices has to be found before
 * the palette can be hashed. Input that is unset or unreadable produces empty spans or zero
 * hashes, not errors. The palette slots are read from the global GX state at the time of the call.
 */
#include "lumen/texture/replacement/replacement_key.h"

#include <xxhash.h>

#include <algorithm>

#include "lumen/texture/guest_memory.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/replacement/replacement_name.h"

namespace lumen::gfx::texture_replacement {
namespace {

using lumen::texture::TextureSourceKey;

constexpr u32 kNoImage = 0xFFFFFFFF;
constexpr u32 kFromImage = 0xFFFFFFFF;
constexpr uintptr_t kLowestAddress = 0x10000;  // below: no texture data

// What the key reads of a texture object, from either kind.
struct ObjectFields {
    // With no image register and no overrides, the size comes out as 0 and nothing is read.
    u32 image0 = kNoImage;
    const u8* data = nullptr;
    u32 width = 0;   // overrides; 0: from image 0
    u32 height = 0;
    u32 format = kFromImage;
    u32 tlut = 0;  // the palette slot
};

ObjectFields fields(const gx::GXTexObj_& o)
{
    return {o.image0, static_cast<const u8*>(o.data), o.width, o.height, o.format, o.tlutName};
}

ObjectFields fields(const gx::TexMapState& o)
{
    return {o.image0, o.data, o.width, o.height, o.format, o.tlut};
}

struct Size {
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;
};

// An override wins over the register, field by field. Image 0 holds width - 1 in its low 10 bits,
// height - 1 in the next 10 and the format in the 4 bits from bit 20: 0x107C3F gives 63 + 1 = 64
// wide, 31 + 1 = 32 high and format 1.
Size effective(const ObjectFields& object)
{
    Size s;
    s.width = object.width != 0 ? object.width : object.image0 == kNoImage ? 0 : (object.image0 & 0x3FF) + 1;
    s.height = object.height != 0 ? object.height
               : object.image0 == kNoImage ? 0
                                           : ((object.image0 >> 10) & 0x3FF) + 1;
    s.format = object.format != kFromImage ? object.format : (object.image0 >> 20) & 0xF;
    return s;
}

u32 base_level_size(const ObjectFields& object)
{
    const Size s = effective(object);
    if (s.width == 0 || s.height == 0)
        return 0;
    // The products are formed in 64 bits so that large overrides cannot wrap before the range
    // check at the end.
    const u64 w = s.width;
    const u64 h = s.height;
    u64 size = 0;
    switch (s.format) {
    case GX_TF_R8_PC: size = w * h; break;
    case GX_TF_RG8_PC: size = w * h * 2; break;
    case GX_TF_RGBA8_PC: size = w * h * 4; break;
    // BC1 stores 8 bytes per 4x4 block, with partial blocks rounded up: 5x5 texels take 2 * 2 * 8
    // = 32 bytes.
    case GX_TF_BC1_PC: size = (w + 3) / 4 * ((h + 3) / 4) * 8; break;
    default: size = GXGetTexBufferSize(u16(s.width), u16(s.height), s.format, false, 0); break;
    }
    // A size that does not fit in 32 bits is reported as 0, which callers treat like an object
    // without a size.
    return size > 0xFFFFFFFF ? 0 : u32(size);
}

// The base level's bytes, or empty when they cannot be read.
std::span<const u8> base_level(const ObjectFields& object)
{
    const u32 size = base_level_size(object);
    if (size == 0 || reinterpret_cast<uintptr_t>(object.data) < kLowestAddress)
        return {};
    return gx::texture::guest_bytes(object.data, size);
}

// Finds the smallest and largest index in the base level and hashes only the 2-byte entries
// between them. With indices 3 to 10 that is 16 bytes from offset 6, and the palette must be at
// least 22 bytes long. Entries inside the range count even if no texel uses them.
std::optional<u64> referenced_tlut_hash(const ObjectFields& object, std::span<const u8> tlut)
{
    const u32 format = effective(object).format;
    if (!is_color_index_format(format) || tlut.empty())
        return std::nullopt;
    const std::span<const u8> base = base_level(object);
    if (base.empty())
        return std::nullopt;

    u32 smallest = 0xFFFF;
    u32 largest = 0;
    auto note = [&](u32 index) {
        smallest = std::min(smallest, index);
        largest = std::max(largest, index);
    };
    switch (format) {
    case GX_TF_C4:
        // Each byte holds two 4-bit indices; their order does not matter for a minimum and
        // maximum.
        for (const u8 b : base) {
            note(b & 0xF);
            note(b >> 4);
        }
        break;
    case GX_TF_C8:
        for (const u8 b : base)
            note(b);
        break;
    default:
        // Indices are big-endian 16-bit values of which the low 14 bits count: bytes 0xC1 0x02
        // give 0x102. An odd last byte is ignored.
        for (size_t i = 0; i + 1 < base.size(); i += 2)
            note((u32(base[i]) << 8 | base[i + 1]) & 0x3FFF);
        break;
    }
    // `smallest` stays above `largest` only if no index was noted. The second test keeps the
    // hashed range inside the palette.
    if (smallest > largest || u64(largest) * 2 + 2 > tlut.size())
        return std::nullopt;
    return XXH64(tlut.data() + u64(smallest) * 2, (u64(largest) - smallest + 1) * 2, 0);
}

TextureSourceKey key_without_palette(const ObjectFields& object)
{
    const Size s = effective(object);
    TextureSourceKey key;
    key.width = s.width;
    key.height = s.height;
    key.format = s.format;
    key.has_tlut = is_color_index_format(s.format);
    const std::span<const u8> base = base_level(object);
    // Unreadable texels leave the hash at its default, while size and format are still filled in.
    if (!base.empty())
        key.hash = XXH64(base.data(), base.size(), 0);
    return key;
}

void add_palette(TextureSourceKey& key, const ObjectFields& object, const void* data, u16 entries)
{
    if (!key.has_tlut || !data)
        return;
    const std::span<const u8> palette =
        gx::texture::guest_bytes(static_cast<const u8*>(data), gx::texture::tlut_source_size(entries));
    // A palette that cannot be hashed gives 0 and does not invalidate the key.
    key.tlut_hash = referenced_tlut_hash(object, palette).value_or(0);
}

TextureSourceKey key_with_state_palette(const ObjectFields& object)
{
    TextureSourceKey key = key_without_palette(object);
    // The slot number comes from the object, so it is checked before it indexes the state's array;
    // with a slot out of range the key keeps its default palette hash.
    if (key.has_tlut && object.tlut < gx::kTlutCount) {
        const gx::TlutState& slot = gx::g_gxState.tluts[object.tlut];
        add_palette(key, object, slot.data, slot.entries);
    }
    return key;
}

}  // namespace

u32 texture_base_level_size(const gx::GXTexObj_& object)
{
    return base_level_size(fields(object));
}

u32 texture_base_level_size(const gx::TexMapState& object)
{
    return base_level_size(fields(object));
}

std::optional<u64> compute_referenced_tlut_hash(const gx::GXTexObj_& object, std::span<const u8> tlut)
{
    return referenced_tlut_hash(fields(object), tlut);
}

std::optional<u64> compute_referenced_tlut_hash(const gx::TexMapState& object, std::span<const u8> tlut)
{
    return referenced_tlut_hash(fields(object), tlut);
}

TextureSourceKey build_source_key(const gx::GXTexObj_& object)
{
    return key_with_state_palette(fields(object));
}

TextureSourceKey build_source_key(const gx::TexMapState& object)
{
    return key_with_state_palette(fields(object));
}

TextureSourceKey build_source_key(const gx::GXTexObj_& object, const gx::GXTlutObj_& tlut)
{
    const ObjectFields f = fields(object);
    TextureSourceKey key = key_without_palette(f);
    add_palette(key, f, tlut.data, tlut.entries);
    return key;
}

std::string build_texture_replacement_name(const gx::GXTexObj_& object)
{
    return build_texture_replacement_name(build_source_key(object));
}

}  // namespace lumen::gfx::texture_replacement
