// What makes two texture loads one texture to the bridge, which gives each
// texture an id for its whole life and a revision that rises when its bytes
// change. The fields are kept whole: packed into one 64-bit word, the level
// count shared bits with the address, so two different textures could get
// one id.
#pragma once

#include <absl/hash/hash.h>

#include <utility>

#include "lumen/types.h"

namespace lumen::texture {

struct TextureIdentityKey {
    u32 address = 0;  // guest address of the texture data
    u32 image0 = 0;   // the image register: width, height and format
    u32 levels = 1;
    bool mipmapped = false;

    bool operator==(const TextureIdentityKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const TextureIdentityKey& k)
    {
        return H::combine(std::move(h), k.address, k.image0, k.levels, k.mipmapped);
    }
};

}  // namespace lumen::texture
