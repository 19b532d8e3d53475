// The keys a replacement texture is found by: the address of a texture's
// bytes, or its source key (the hash of its base level and of the palette
// range it uses, its size and format), and how both are computed from a GX
// texture object.
#pragma once

#include <absl/hash/hash.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "lumen/gx/api/tex_obj.h"
#include "lumen/gx/gx_state.h"
#include "lumen/texture/texture_source_key.h"
#include "lumen/types.h"

namespace lumen::texture {

struct TexturePointerKey {
    u64 address = 0;  // host address of the texture bytes; 0 is never registered

    bool operator==(const TexturePointerKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const TexturePointerKey& k)
    {
        return H::combine(std::move(h), k.address);
    }
};

// Keys of the two kinds are never equal.
using ReplacementKey = std::variant<TexturePointerKey, TextureSourceKey>;

// The two kinds hash apart, so an address and a source key never collide by kind.
struct ReplacementKeyHash {
    size_t operator()(const ReplacementKey& key) const
    {
        if (const TexturePointerKey* pointer = std::get_if<TexturePointerKey>(&key))
            return absl::HashOf(0, *pointer);
        return absl::HashOf(1, std::get<TextureSourceKey>(key));
    }
};

struct SourceKeyHash {
    size_t operator()(const TextureSourceKey& key) const { return absl::Hash<TextureSourceKey>()(key); }
};

inline bool is_source_key(const ReplacementKey& key)
{
    return key.index() == 1;
}

}  // namespace lumen::texture

namespace lumen::gfx::texture_replacement {

// Bytes of the base level as the console stores it (whole tiles), from the
// object's effective size and format; 0 when no size is set. The GX API's
// objects and the decoder's texture maps carry the same fields.
u32 texture_base_level_size(const gx::GXTexObj_& object);
u32 texture_base_level_size(const gx::TexMapState& object);

// The hash of the palette bytes from the smallest to the largest index the
// base level uses, so palettes that agree on that range give one key.
// Nothing for formats without a palette, unreadable texture bytes, or a
// palette too short for the largest index.
std::optional<u64> compute_referenced_tlut_hash(const gx::GXTexObj_& object, std::span<const u8> tlut);
std::optional<u64> compute_referenced_tlut_hash(const gx::TexMapState& object, std::span<const u8> tlut);

// The source key of the object, its palette taken from the GX state's slot.
// Texture or palette bytes that lie outside guest memory hash as 0.
lumen::texture::TextureSourceKey build_source_key(const gx::GXTexObj_& object);
lumen::texture::TextureSourceKey build_source_key(const gx::TexMapState& object);
// The same with the palette of `tlut`.
lumen::texture::TextureSourceKey build_source_key(const gx::GXTexObj_& object, const gx::GXTlutObj_& tlut);

std::string build_texture_replacement_name(const gx::GXTexObj_& object);

}  // namespace lumen::gfx::texture_replacement
