// The caches and counters the GX texture unit's files share: resolution,
// the copy cache and the frame upkeep. Private to lumen/texture.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include <atomic>
#include <memory>
#include <utility>

#include "lumen/gx/gx_state.h"
#include "lumen/texture/lru_cache.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_source_key.h"

namespace lumen::gx::texture::detail {

struct Hash128 {
    u64 low = 0;
    u64 high = 0;
    bool operator==(const Hash128&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const Hash128& v)
    {
        return H::combine(std::move(h), v.low, v.high);
    }
};

inline Hash128 xxh3_128(const u8* data, u64 size)
{
    const XXH128_hash_t h = XXH3_128bits(data, size);
    return {h.low64, h.high64};
}

struct TextureContentKey {
    Hash128 dataHash;  // XXH3-128 of the bytes as the console stores them, all levels
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;
    u32 mipCount = 0;
    Hash128 tlutHash;  // XXH3-128 of the whole palette; zero without one
    u32 tlutFormat = 0;
    u16 tlutEntries = 0;

    bool operator==(const TextureContentKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const TextureContentKey& k)
    {
        return H::combine(std::move(h), k.dataHash, k.width, k.height, k.format, k.mipCount, k.tlutHash, k.tlutFormat,
                          k.tlutEntries);
    }
};

// The same bytes read at another size or in another format make another
// source key, so the size and format belong to the key of its cache.
struct SourceKeyCacheKey {
    Hash128 dataHash;
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;
    u32 mipCount = 0;

    bool operator==(const SourceKeyCacheKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const SourceKeyCacheKey& k)
    {
        return H::combine(std::move(h), k.dataHash, k.width, k.height, k.format, k.mipCount);
    }
};

struct SourceKeyCacheEntry {
    lumen::texture::TextureSourceKey sourceKey;
    u32 minIndex = 0xFFFFFFFF;  // palette indices the base level uses; min > max: none
    u32 maxIndex = 0;
};

constexpr u64 kSourceKeyCacheLimit = 16384;

struct CachedTextureEntry {
    std::shared_ptr<gfx::TextureRef> texture;
    u32 revision = 0;
    u32 tlutId = 0;  // 0: not palette-based
    u32 tlutRevision = 0;
    u64 replacementId = 0;  // the texture-pack entry the object was matched to; 0: none
    u64 lastUsedFrame = 0;
};

struct DynamicPaletteKey {
    const gfx::TextureRef* copyTexture = nullptr;  // compared by identity
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;

    bool operator==(const DynamicPaletteKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const DynamicPaletteKey& k)
    {
        return H::combine(std::move(h), k.copyTexture, k.width, k.height, k.format);
    }
};

struct DynamicPaletteEntry {
    std::shared_ptr<gfx::TextureRef> texture;  // the converted RGBA result
    u32 copyGeneration = 0;
    u32 tlutRevision = 0;
    u64 lastUsedFrame = 0;
};

struct TlutObjectCache {
    std::shared_ptr<gfx::TextureRef> tlutTexture;  // the palette as a texture; may be empty
    u32 revision = 0;
    absl::flat_hash_map<DynamicPaletteKey, DynamicPaletteEntry> dynamicPalettes;
    absl::flat_hash_set<u32> dependents;  // texture objects resolved with this palette
    u64 lastUsedFrame = 0;
};

using ContentCache = gfx::LruCache<TextureContentKey, std::shared_ptr<gfx::TextureRef>>;
using CopyCache = gfx::LruCache<GXState::CopyTextureKey, GXState::CopyTextureRef>;

constexpr u64 kContentCacheBytes = 0x8000000;
constexpr u64 kCopyCacheBytes = 0x4000000;
constexpr gfx::LruCacheLimits kContentCacheLimits{kContentCacheBytes, 0, false, 0};
constexpr gfx::LruCacheLimits kRenderTextureCacheLimits{kCopyCacheBytes, 32, true, 16};

// Unused object and palette records are dropped after this many frames.
constexpr u64 kMaxUnusedFrames = 600;

struct State {
    absl::flat_hash_map<u32, CachedTextureEntry> objects;
    absl::flat_hash_map<u32, TlutObjectCache> tluts;
    absl::flat_hash_map<SourceKeyCacheKey, SourceKeyCacheEntry> sourceKeys;
    absl::flat_hash_map<u64, absl::flat_hash_set<u32>> replacementUsers;
    ContentCache content;
    CopyCache copies;
    TextureStats stats;
    u64 frameCount = 0;
    u64 bindGeneration = 1;
    std::atomic<u64> pendingInvalidations = 0;
    std::atomic<u64> pendingCacheClears = 0;

    State();
};

State& state();

// Applies the requests other threads left in the pending counters.
void apply_pending();

// Removes a texture object from its palette's dependents and its
// replacement's users, dropping records left empty.
void clear_texture_dependency(u32 textureId, u32 tlutId, u64 replacementId);

// Recomputes the cache occupancy figures of the statistics.
void refresh_occupancy();

// The eviction callbacks of the two LRU caches.
void count_content_eviction(std::shared_ptr<gfx::TextureRef>& texture);
void retire_copy_texture(GXState::CopyTextureRef& copy);

}  // namespace lumen::gx::texture::detail
