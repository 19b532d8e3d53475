// The formats and sample count of a pass's attachments, which pipelines are
// built for. Sizes are carried but do not enter the hash, so layouts that
// differ only in size share pipelines.
#pragma once

#include "lumen/types.h"

namespace lumen::gfx {

enum AttachmentKind : u8 {
    kAttachmentColor = 0,
    kAttachmentNormal = 1,
    kAttachmentNone = 2,
};

constexpr u32 kMaxColorAttachments = 8;

struct RenderTargetLayout {
    struct Color {
        u8 kind = kAttachmentNone;
        u32 format = 0;  // WebGPU texture format
        u32 width = 0;
        u32 height = 0;
    };

    u64 hash = 0;  // set by finalize_render_target_layout; equal hashes are the same layout
    u32 colorCount = 0;
    Color colors[kMaxColorAttachments];
    u32 depthFormat = 0;  // 0: no depth attachment
    u32 sampleCount = 0;
};

namespace detail {
void finalize_render_target_layout(RenderTargetLayout& layout);
}  // namespace detail

}  // namespace lumen::gfx
