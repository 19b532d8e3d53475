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

struct Size {
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;
};

Size effective(const gx::TexMapState& object)
{
    Size s;
    s.width = object.width != 0 ? object.width : object.image0 == kNoImage ? 0 : (object.image0 & 0x3FF) + 1;
    s.height = object.height != 0 ? object.height
               : object.image0 == kNoImage ? 0
                                           : ((object.image0 >> 10) & 0x3FF) + 1;
    s.format = object.format != kFromImage ? object.format : (object.image0 >> 20) & 0xF;
    return s;
}

bool has_data(const gx::TexMapState& object)
{
    return reinterpret_cast<uintptr_t>(object.data) >= kLowestAddress;
}

// The base level's bytes, or empty when they cannot be read.
std::span<const u8> base_level(const gx::TexMapState& object)
{
    const u32 size = texture_base_level_size(object);
    if (size == 0 || !has_data(object))
        return {};
    return gx::texture::guest_bytes(object.data, size);
}

TextureSourceKey source_key_without_palette(const gx::TexMapState& object)
{
    const Size s = effective(object);
    TextureSourceKey key;
    key.width = s.width;
    key.height = s.height;
    key.format = s.format;
    key.has_tlut = is_color_index_format(s.format);
    const std::span<const u8> base = base_level(object);
    if (!base.empty())
        key.hash = XXH64(base.data(), base.size(), 0);
    return key;
}

void add_palette(TextureSourceKey& key, const gx::TexMapState& object, const gx::TlutState& tlut)
{
    if (!key.has_tlut || !tlut.data)
        return;
    const std::span<const u8> palette =
        gx::texture::guest_bytes(tlut.data, gx::texture::tlut_source_size(tlut.entries));
    key.tlut_hash = compute_referenced_tlut_hash(object, palette).value_or(0);
}

}  // namespace

u32 texture_base_level_size(const gx::TexMapState& object)
{
    const Size s = effective(object);
    if (s.width == 0 || s.height == 0)
        return 0;
    const u64 w = s.width;
    const u64 h = s.height;
    u64 size = 0;
    switch (s.format) {
    case GX_TF_R8_PC: size = w * h; break;
    case GX_TF_RG8_PC: size = w * h * 2; break;
    case GX_TF_RGBA8_PC: size = w * h * 4; break;
    case GX_TF_BC1_PC: size = (w + 3) / 4 * ((h + 3) / 4) * 8; break;
    // The console's own formats are measured as its texture-size call does,
    // with 16-bit sizes.
    default: size = gx::texture::texture_source_size(s.format, u16(s.width), u16(s.height), 1); break;
    }
    return size > 0xFFFFFFFF ? 0 : u32(size);
}

std::optional<u64> compute_referenced_tlut_hash(const gx::TexMapState& object, std::span<const u8> tlut)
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
        for (size_t i = 0; i + 1 < base.size(); i += 2)
            note((u32(base[i]) << 8 | base[i + 1]) & 0x3FFF);
        break;
    }
    if (smallest > largest || u64(largest) * 2 + 2 > tlut.size())
        return std::nullopt;
    return XXH64(tlut.data() + u64(smallest) * 2, (u64(largest) - smallest + 1) * 2, 0);
}

TextureSourceKey build_source_key(const gx::TexMapState& object)
{
    TextureSourceKey key = source_key_without_palette(object);
    if (key.has_tlut && object.tlut < gx::kTlutCount)
        add_palette(key, object, gx::g_gxState.tluts[object.tlut]);
    return key;
}

TextureSourceKey build_source_key(const gx::TexMapState& object, const gx::TlutState& tlut)
{
    TextureSourceKey key = source_key_without_palette(object);
    add_palette(key, object, tlut);
    return key;
}

std::string build_texture_replacement_name(const gx::TexMapState& object)
{
    return build_texture_replacement_name(build_source_key(object));
}

}  // namespace lumen::gfx::texture_replacement
