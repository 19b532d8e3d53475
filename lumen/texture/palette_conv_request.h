// A GPU palette conversion waiting in a render pass: an index texture (an EFB
// copy) drawn through a palette texture into an RGBA target.
#pragma once

#include <memory>

#include "lumen/types.h"

namespace lumen::gfx {
struct TextureRef;
}

namespace lumen::gfx::tex_palette_conv {

// Variant 0 reads integer indices (R16Sint), variant 1 8-bit ones stored as
// normalised colour (C8, C14X2), variant 2 4-bit ones (C4).
struct ConvRequest {
    u8 variant = 0;
    std::shared_ptr<TextureRef> source;
    std::shared_ptr<TextureRef> palette;
    std::shared_ptr<TextureRef> target;

    ConvRequest() = default;
    ConvRequest(ConvRequest&&) = default;
    ConvRequest& operator=(ConvRequest&&) = default;
    ConvRequest(const ConvRequest&) = delete;
    ConvRequest& operator=(const ConvRequest&) = delete;
};

}  // namespace lumen::gfx::tex_palette_conv
