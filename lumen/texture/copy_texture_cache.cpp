// EFB copies kept on the GPU: one texture per destination, size and format,
// pinned while the destination address refers to it, and otherwise kept in
// an LRU bounded by bytes and age until a copy of the same key reuses it.
#include "lumen/texture/format_info.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_cache_state.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx::texture::detail {

// Drops the converted palettes of every TLUT that were made from this copy's texture. Their keys
// hold the bare texture address, so a leftover entry could match a later texture allocated at the
// same place.
void retire_copy_texture(GXState::CopyTextureRef& copy)
{
    State& s = state();
    for (auto& [id, tlut] : s.tluts) {
        absl::erase_if(tlut.dynamicPalettes,
                       [&](const auto& palette) { return palette.first.copyTexture == copy.texture.get(); });
    }
    ++s.stats.copyRetirements;
}

}  // namespace lumen::gx::texture::detail

namespace lumen::gx {

using namespace texture::detail;

// Removes the binding of the address and its cached copies of every size and format, pinned ones
// included.
void evict_copy_texture(u64 address)
{
    State& s = state();
    g_gxState.copyTextures.erase(address);
    for (auto at = s.copies.begin(); at != s.copies.end();) {
        if (at->key.destination == address)
            at = s.copies.erase(at);
        else
            ++at;
    }
    refresh_occupancy();
    s.pendingInvalidations.fetch_add(1);
}

void clear_copy_texture_cache()
{
    State& s = state();
    g_gxState.copyTextures.clear();
    s.copies.clear();
    // The frame goes back to 0 only once the cache is empty. An entry with a later `lastUsed`
    // would make the unsigned age wrap round and look very old.
    s.copies.set_frame(0);
    refresh_occupancy();
    s.pendingInvalidations.fetch_add(1);
}

}  // namespace lumen::gx

namespace lumen::gx::texture {

// Gives the destination a texture for this key, reusing a cached one or creating it, and binds it
// in `copyTextures`. The entry bound to an address stays pinned until another key takes its place.
GXState::CopyTextureRef resolve_copy_texture(const GXState::CopyTextureKey& key)
{
    State& s = state();
    CopyCache::Iterator entry = s.copies.find(key);
    const bool hit = entry != s.copies.end();
    if (hit) {
        s.copies.touch(entry);
        // The pin has to come before the old key is unpinned below, because unpinning evicts down
        // to the budget and could erase the very entry just found.
        s.copies.pin(entry);
    }

    // A first copy to an address creates an empty binding here, whose null texture skips the
    // unpinning.
    GXState::CopyTextureRef& current = g_gxState.copyTextures[key.destination];
    if (current.texture && !(current.key == key))
        s.copies.unpin(current.key);

    if (hit) {
        ++s.stats.copyHits;
    } else {
        const gfx::TextureBackend& backend = gfx::texture_backend();
        const bool converted = backend.needs_conversion && backend.needs_conversion(key.format);
        std::shared_ptr<gfx::TextureRef> created =
            converted ? gfx::new_conv_texture(key.width, key.height, key.format, "Copy Conv Texture")
                      : gfx::new_render_texture(key.width, key.height, GX_TF_RGBA8, "Resolved Texture");
        const u64 size =
            created ? gfx::calc_texture_size(created->format, key.width, key.height, created->mipCount) : 0;
        GXState::CopyTextureRef made;
        made.texture = std::move(created);
        made.key = key;
        made.format = key.format;
        s.copies.insert(key, std::move(made), size, true);
        // An insert puts the new entry at the front of the list, so `begin()` is the entry just
        // made.
        entry = s.copies.begin();
        ++s.stats.copyCreations;
    }

    // A reused texture keeps its pointer, so the generation is what tells the new copy from the
    // previous one.
    ++entry->value.copyGeneration;
    current.texture = entry->value.texture;
    current.copyGeneration = entry->value.copyGeneration;
    current.key = key;
    current.format = key.format;
    current.frame = s.frameCount;

    refresh_occupancy();
    s.pendingInvalidations.fetch_add(1);
    return current;
}

void set_copy_cache_budget_for_testing(u64 bytes)
{
    State& s = state();
    s.copies.set_max_bytes(bytes);
    // Lowering the limit alone erases nothing; unpinned entries go only when the eviction runs.
    s.copies.evict_to_budget();
    refresh_occupancy();
}

}  // namespace lumen::gx::texture
