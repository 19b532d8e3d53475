/*
 * Packs the format fields of a layout back to back and stores their XXH3 hash in it, so that
 * neither struct padding nor an unused colour slot can change the result.
 */
#include "lumen/gpu/render_target_layout.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace lumen::gfx::detail {

void finalize_render_target_layout(RenderTargetLayout& layout)
{
    // colorCount, then kind and format of each used entry, depth format, sample count.
    u8 bytes[4 + kMaxColorAttachments * 5 + 4 + 4];
    u8* at = bytes;
    const auto put = [&](const void* value, size_t size) {
        std::memcpy(at, value, size);
        at += size;
    };
    put(&layout.colorCount, 4);
    // Keeps the read and the buffer in bounds when the count exceeds 8.
    const u32 used = std::min(layout.colorCount, kMaxColorAttachments);
    for (u32 i = 0; i < used; ++i) {
        put(&layout.colors[i].kind, 1);
        put(&layout.colors[i].format, 4);
    }
    put(&layout.depthFormat, 4);
    put(&layout.sampleCount, 4);
    // Only written bytes count: two colours give 4 + 2 * 5 + 4 + 4 = 22 of the 52.
    layout.hash = XXH3_64bits(bytes, static_cast<size_t>(at - bytes));
}

}  // namespace lumen::gfx::detail
