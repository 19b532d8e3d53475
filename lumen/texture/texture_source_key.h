// The key a texture-pack replacement is found by when it names the texture's
// contents rather than its address.
#pragma once

#include <absl/hash/hash.h>

#include <utility>

#include "lumen/types.h"

namespace lumen::texture {

struct TextureSourceKey {
    u64 hash = 0;       // XXH64 (seed 0) of the base level as the console stores it
    u64 tlut_hash = 0;  // colour-index formats: XXH64 of the palette range the base level uses
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;  // GXTexFmt
    bool has_tlut = false;

    bool operator==(const TextureSourceKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const TextureSourceKey& k)
    {
        return H::combine(std::move(h), k.hash, k.tlut_hash, k.width, k.height, k.format, k.has_tlut);
    }
};

}  // namespace lumen::texture
