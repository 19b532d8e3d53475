// The GX texture unit: before each draw it turns the texture objects and
// palettes the guest loaded into GPU textures, from EFB copies kept on the
// GPU, texture-pack replacements or guest bytes converted on the CPU. It
// keeps them in an object cache (per texture-object id), a content cache
// (per hash of the bytes, bounded by size), a palette cache and the copy
// cache, and ages them out once a frame. Everything but the two pending
// counters runs on the thread that decodes the GX stream.
#pragma once

#include <memory>

#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "lumen/types.h"

namespace lumen::gfx {
struct TextureRef;
}

namespace lumen::gx {

// Fills the binding slot of every texture map whose bit is set in
// `sampledMaps` (bit i = map i), after applying pending invalidations.
void resolve_sampled_textures(u8 sampledMaps);

// Forget a texture object, a palette or the copy at a host address; the
// decoder passes these on from the stream's eviction commands.
void evict_texture_object(u32 id);
void evict_tlut_object(u32 id);
void evict_copy_texture(u64 address);

// Drops every copy texture, pinned or not.
void clear_copy_texture_cache();

// Forgets what was resolved per texture object (the content cache stays),
// at the next draw. Any thread.
void clear_static_texture_cache();

// The texture unit's statistics; per-frame figures cover the frame so far.
struct TextureStats {
    u64 bytesUploaded = 0;
    u64 bytesHashed = 0;
    u64 objectHits = 0;
    u64 contentHits = 0;
    u64 replacementHits = 0;
    u64 contentMisses = 0;
    u64 contentEvictions = 0;
    u64 contentBytes = 0;
    u64 contentEntries = 0;
    u64 copyBytes = 0;
    u64 copyEntries = 0;
    u64 copyHits = 0;
    u64 copyCreations = 0;
    u64 copyRetirements = 0;
    u64 copyPinnedBytes = 0;
    u64 streamPending = 0;
    u64 streamPublished = 0;
    u64 streamPublishedBytes = 0;
};

const TextureStats& texture_stats();

}  // namespace lumen::gx

namespace lumen::gx::texture {

std::shared_ptr<gfx::TextureRef> resolve_static_texture(const TexMapState& object);
std::shared_ptr<gfx::TextureRef> resolve_static_palette_texture(const TexMapState& object, const TlutState& tlut);

// A texture of at most 64 texels whose every texel is the same: never looked
// up by content for a replacement.
bool solid_small_texture(const TexMapState& object);

// The copy texture for a destination, size (in render pixels) and format,
// made and pinned on first use; every call raises its copy generation.
GXState::CopyTextureRef resolve_copy_texture(const GXState::CopyTextureKey& key);

// The texture unit's frame number; raised by end_frame.
u64 frame_count();

// Applies pending invalidations and returns the bind generation (never 0):
// a binding made under another generation must be resolved again.
u64 current_bind_generation();

// Makes every binding be resolved again at the next draw. Any thread.
void invalidate_bindings();

// Forgets the objects matched to a texture-pack entry whose texture is now
// ready, so that their next draw picks it up.
void invalidate_replacement(u64 replacementId);

// Once a frame, after the frame's GX stream has been decoded.
void end_frame();

// Back to the start state: every cache empty, counters and limits reset.
void shutdown();

// Points the decoder's texture seams of `sink` (the eviction commands and
// palette changes) at this unit.
void connect_sink(Sink& sink);

void set_copy_cache_budget_for_testing(u64 bytes);
void set_content_cache_budget_for_testing(u64 bytes);

}  // namespace lumen::gx::texture
