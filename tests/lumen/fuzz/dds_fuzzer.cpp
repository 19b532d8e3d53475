// Feeds arbitrary bytes to the DDS reader as a pack file: whole, and the
// small end of its mip chain. Whatever it accepts must hold exactly the
// bytes its size and levels need.
#include <cstdint>
#include <cstdlib>

#include "lumen/config.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/replacement/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace lumen::gfx;
    const std::span<const u8> bytes(data, size);
    if (const std::optional<ConvertedTexture> t = dds::parse_dds_bytes(bytes)) {
        if (t->data.size() != calc_texture_size(t->format, t->width, t->height, t->mips) ||
            t->mips > dds::max_mip_count(t->width, t->height) || t->width > dds::kMaxDimension ||
            t->height > dds::kMaxDimension)
            std::abort();
    }
    for (const u32 maxDim : {1u, 64u}) {
        if (const std::optional<dds::MipTail> tail = dds::parse_dds_mip_tail(bytes, maxDim)) {
            const ConvertedTexture& t = tail->texture;
            if (t.width > maxDim || t.height > maxDim || !is_block_aligned(t.format, t.width, t.height) ||
                t.data.size() != calc_texture_size(t.format, t.width, t.height, t.mips))
                std::abort();
        }
    }
    return 0;
}
