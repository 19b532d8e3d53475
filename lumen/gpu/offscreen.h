// Offscreen passes and pass snapshots. An offscreen pass renders into cached
// targets of its own while the EFB pass waits: set aside unsealed when
// nothing reads it yet (its draws before and after then stay one pass), or
// sealed and continued by a loading pass. A snapshot copies the current
// pass's colour, depth and normals into pooled textures when the pass ends,
// for renderer features that sample the scene. Recording thread only.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/types.h"

namespace lumen::gfx {

// Fatal for a zero size or outside a frame with a current pass.
void begin_offscreen(u32 width, u32 height);
// Fatal without an active offscreen pass.
void end_offscreen();
// The checked public form of begin_offscreen: false with a warning instead.
bool create_pass(u32 width, u32 height);

struct ResolveDesc {
    bool color = false;
    bool depth = false;
    bool normal = false;
};

// Unrequested members stay empty.
struct ResolvedTargets {
    wgpu::Texture color;
    wgpu::TextureView colorView;
    wgpu::Texture depth;  // R32Float, the stored (reversed) depth
    wgpu::TextureView depthView;
    wgpu::Texture normal;
    wgpu::TextureView normalView;
    u32 colorFormat = 0;
    u32 width = 0;
    u32 height = 0;

    ResolvedTargets() = default;
    ResolvedTargets(ResolvedTargets&&) = default;
    ResolvedTargets& operator=(ResolvedTargets&&) = default;
    ResolvedTargets(const ResolvedTargets&) = delete;
    ResolvedTargets& operator=(const ResolvedTargets&) = delete;
};

// Snapshots the current pass and continues it (an offscreen pass ends and
// the EFB resumes). False with a warning outside a pass.
bool resolve_pass(const ResolveDesc& desc, ResolvedTargets& out);

namespace detail::testing {
struct OffscreenCacheStats {
    u64 bytes = 0;  // unpinned
    u64 entries = 0;
};
void seed_offscreen_cache(u32 width, u32 height, u32 colorFormat, u32 depthFormat);
OffscreenCacheStats offscreen_cache_stats();
bool is_offscreen_cached(u32 width, u32 height, u32 colorFormat, u32 depthFormat);
// The cache's frame counter, for ageing tests.
void set_offscreen_cache_tick(u64 tick);
}  // namespace detail::testing

}  // namespace lumen::gfx
