// Where the decoder hands work it does not do itself: draws go on to draw
// submission, copies and clears to the EFB front end, viewports, scissors,
// offscreen passes and debug groups to frame recording, readback captures to
// the readback layer, evictions to the texture caches. Those layers install
// their functions; the defaults keep the decoder usable without a GPU (draws
// and copies are dropped, the render target is the logical frame).
#pragma once

#include <span>
#include <string_view>

#include "lumen/gfx/types.h"
#include "lumen/gx/byte_reader.h"
#include "lumen/gx/gx_enums.h"

namespace lumen::gx {

// One decoded draw. The vertex bytes are as the stream holds them:
// big-endian, in the console's packed layout of `format`.
struct DrawCall {
    GXPrimitive primitive = GX_TRIANGLES;
    GXVtxFmt format = 0;
    u16 vertexCount = 0;
    u32 vertexSize = 0;
    std::span<const u8> vertices;
    std::span<const u8> indices;  // little-endian u16, indexed triangle lists only
    u32 indexCount = 0;
};

struct EfbClear {
    gfx::ClipRect rect;
    bool wholeTarget = false;
    bool color = false;
    bool alpha = false;
    bool depth = false;
    GXColor value{};
    u32 depthValue = 0;
};

struct Sink {
    void (*draw)(const DrawCall& draw);
    // At frame end: what the draw path keeps between draws of one frame.
    void (*clear_draw_cache)();
    void (*copy_tex)(u64 destination, bool clear);
    void (*copy_disp)(bool clear);
    void (*clear_efb)(const EfbClear& clear);
    void (*set_viewport)(const webgpu::Viewport& viewport);
    void (*set_scissor)(const gfx::ClipRect& scissor);
    bool (*is_offscreen)();
    Extent (*render_target_size)();
    void (*begin_offscreen)(u32 width, u32 height);
    void (*end_offscreen)();
    void (*push_debug_group)(std::string_view label);
    void (*pop_debug_group)();
    void (*insert_debug_marker)(std::string_view label);
    // Each reads its whole payload from the reader, positioned after the sub-command.
    void (*capture_peeks)(ByteReader& reader);
    void (*capture_copies)(ByteReader& reader);
    void (*evict_texture_object)(u32 id);
    void (*evict_tlut_object)(u32 id);
    void (*evict_copy_texture)(u64 address);
    void (*invalidate_texture_bindings)();
};

Sink default_sink();
void set_sink(const Sink& sink);

namespace detail {
extern Sink g_sink;
}

inline const Sink& sink()
{
    return detail::g_sink;
}

}  // namespace lumen::gx
