// Invalidation, evictions, the once-a-frame upkeep, statistics and shutdown
// of the GX texture unit.
#include "lumen/texture/replacement_lookups.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_cache_state.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx::texture::detail {

// count_content_eviction goes back through state(), so no eviction may run before this constructor
// has returned.
State::State()
    : content(kContentCacheLimits, count_content_eviction), copies(kRenderTextureCacheLimits, retire_copy_texture)
{
}

State& state()
{
    static State s_state;
    return s_state;
}

// Requests arrive as atomic counters and take effect here, on the thread that asks for the
// generation or ends the frame. Exchanging with 0 takes each request once; one that arrives later
// waits for the next call.
void apply_pending()
{
    State& s = state();
    const u64 clears = s.pendingCacheClears.exchange(0);
    const u64 invalidations = s.pendingInvalidations.exchange(0);
    if (clears != 0) {
        s.objects.clear();
        s.replacementUsers.clear();
        // The palettes themselves stay; only their links to the objects just dropped are cut,
        // since those ids no longer name an entry.
        for (auto& [id, tlut] : s.tluts)
            tlut.dependents.clear();
    }
    // Every request counts: generation 5 with one clear and two invalidations becomes 8. Zero is
    // skipped if the sum wraps.
    s.bindGeneration += clears + invalidations;
    if (s.bindGeneration == 0)
        s.bindGeneration = 1;
}

// Removes a texture id from both reverse indexes; 0 for tlutId or replacementId skips that index.
// The caller erases the object itself.
void clear_texture_dependency(u32 textureId, u32 tlutId, u64 replacementId)
{
    if (textureId == 0)
        return;
    State& s = state();
    if (tlutId != 0) {
        if (auto at = s.tluts.find(tlutId); at != s.tluts.end()) {
            TlutObjectCache& tlut = at->second;
            tlut.dependents.erase(textureId);
            // An entry with no texture and no dynamic palettes existed just to hold dependents, so
            // it goes with the last of them.
            if (!tlut.tlutTexture && tlut.dynamicPalettes.empty() && tlut.dependents.empty())
                s.tluts.erase(at);
        }
    }
    if (replacementId != 0) {
        if (auto at = s.replacementUsers.find(replacementId); at != s.replacementUsers.end()) {
            at->second.erase(textureId);
            if (at->second.empty())
                s.replacementUsers.erase(at);
        }
    }
}

// Pinned entries are left out of the counts: 100 bytes in total with 30 pinned reports 70. Pinned
// bytes are reported apart for copies only.
void refresh_occupancy()
{
    State& s = state();
    s.stats.contentBytes = s.content.total_bytes() - s.content.pinned_bytes();
    s.stats.contentEntries = s.content.count() - s.content.pinned_count();
    s.stats.copyBytes = s.copies.total_bytes() - s.copies.pinned_bytes();
    s.stats.copyEntries = s.copies.count() - s.copies.pinned_count();
    s.stats.copyPinnedBytes = s.copies.pinned_bytes();
}

void count_content_eviction(std::shared_ptr<gfx::TextureRef>&)
{
    ++state().stats.contentEvictions;
}

}  // namespace lumen::gx::texture::detail

namespace lumen::gx {

using namespace texture::detail;

// Nothing is dropped yet: the next apply_pending empties the object table. The content cache keeps
// its entries.
void clear_static_texture_cache()
{
    state().pendingCacheClears.fetch_add(1);
}

const TextureStats& texture_stats()
{
    return state().stats;
}

void evict_texture_object(u32 id)
{
    State& s = state();
    if (auto at = s.objects.find(id); at != s.objects.end()) {
        // The ids are needed after the erase, so the entry is moved out first.
        const CachedTextureEntry entry = std::move(at->second);
        s.objects.erase(at);
        clear_texture_dependency(id, entry.tlutId, entry.replacementId);
    }
    // Not stored again until the decoder loads the object anew.
    mark_texture_object_stale(id);
}

void evict_tlut_object(u32 id)
{
    State& s = state();
    if (auto at = s.tluts.find(id); at != s.tluts.end()) {
        // Taken out before the erase destroys the set. The palette entry is then already gone,
        // which is why the loop passes 0 as the palette id.
        const absl::flat_hash_set<u32> dependents = std::move(at->second.dependents);
        s.tluts.erase(at);
        for (const u32 textureId : dependents) {
            auto object = s.objects.find(textureId);
            if (object == s.objects.end())
                continue;
            const u64 replacementId = object->second.replacementId;
            s.objects.erase(object);
            clear_texture_dependency(textureId, 0, replacementId);
        }
    }
    mark_tlut_object_stale(id);
    s.pendingInvalidations.fetch_add(1);
}

}  // namespace lumen::gx

namespace lumen::gx::texture {

u64 frame_count()
{
    return state().frameCount;
}

// Not a plain getter: a waiting clear empties the object table here, so hold no reference into it
// across this call.
u64 current_bind_generation()
{
    apply_pending();
    return state().bindGeneration;
}

void invalidate_bindings()
{
    state().pendingInvalidations.fetch_add(1);
}

// Drops the objects that use one replacement, so that their next use looks it up again. The user
// set is moved out and erased first, hence the 0 passed as replacement id below.
void invalidate_replacement(u64 replacementId)
{
    State& s = state();
    auto users = s.replacementUsers.find(replacementId);
    if (users == s.replacementUsers.end())
        return;
    const absl::flat_hash_set<u32> ids = std::move(users->second);
    s.replacementUsers.erase(users);
    for (const u32 id : ids) {
        auto object = s.objects.find(id);
        if (object == s.objects.end())
            continue;
        const u32 tlutId = object->second.tlutId;
        s.objects.erase(object);
        clear_texture_dependency(id, tlutId, 0);
    }
}

void end_frame()
{
    State& s = state();
    const gfx::texture_replacement::StreamingStats streaming = replacement_lookups().process_streaming();
    // Statistics start afresh before the sweeps, so content evictions made by the sweeps below
    // count towards the new figures.
    s.stats = TextureStats{};
    s.stats.streamPending = streaming.pending_full_loads;
    s.stats.streamPublished = streaming.published;
    s.stats.streamPublishedBytes = streaming.published_bytes;

    ++s.frameCount;
    apply_pending();
    // An entry last used in frame 10 survives through frame 10 + kMaxUnusedFrames and goes in the
    // one after.
    auto unused = [&](u64 lastUsedFrame) { return s.frameCount - lastUsedFrame > kMaxUnusedFrames; };

    // Objects go before palettes: erasing an object removes it from its palette's dependents,
    // which can free that palette in the same frame.
    for (auto at = s.objects.begin(); at != s.objects.end();) {
        if (!unused(at->second.lastUsedFrame)) {
            ++at;
            continue;
        }
        const u32 id = at->first;
        const u32 tlutId = at->second.tlutId;
        const u64 replacementId = at->second.replacementId;
        // The iterator steps on before its old position is erased; the ids were copied because the
        // entry is gone by the next line.
        s.objects.erase(at++);
        clear_texture_dependency(id, tlutId, replacementId);
    }
    for (auto at = s.tluts.begin(); at != s.tluts.end();) {
        TlutObjectCache& tlut = at->second;
        absl::erase_if(tlut.dynamicPalettes, [&](const auto& palette) { return unused(palette.second.lastUsedFrame); });
        // A palette that textures still depend on stays however long it has been unused itself.
        if (unused(tlut.lastUsedFrame) && tlut.dependents.empty() && tlut.dynamicPalettes.empty())
            s.tluts.erase(at++);
        else
            ++at;
    }

    s.copies.age_sweep();
    s.content.age_sweep();
    refresh_occupancy();
}

// Returns the unit to its starting state, including the normal content budget if a test had
// changed it.
void shutdown()
{
    State& s = state();
    clear_copy_texture_cache();
    s.copies.set_max_bytes(kCopyCacheBytes);
    s.copies.evict_to_budget();
    s.objects.clear();
    s.tluts.clear();
    s.replacementUsers.clear();
    s.content.clear();
    s.content.set_frame(0);
    s.sourceKeys.clear();
    s.content.set_max_bytes(kContentCacheBytes);
    s.content.evict_to_budget();
    // The frame number restarts together with the content cache's, and the generation at 1, the
    // value that also follows a wrap.
    s.frameCount = 0;
    s.bindGeneration = 1;
    s.pendingInvalidations = 0;
    s.pendingCacheClears = 0;
    // Cleared last, so evictions counted during the steps above do not carry over.
    s.stats = TextureStats{};
}

void connect_sink(Sink& sink)
{
    sink.evict_texture_object = evict_texture_object;
    sink.evict_tlut_object = evict_tlut_object;
    sink.evict_copy_texture = evict_copy_texture;
    sink.invalidate_texture_bindings = invalidate_bindings;
}

// Takes effect at once and lasts until shutdown restores kContentCacheBytes.
void set_content_cache_budget_for_testing(u64 bytes)
{
    State& s = state();
    s.content.set_max_bytes(bytes);
    s.content.evict_to_budget();
    refresh_occupancy();
}

}  // namespace lumen::gx::texture
