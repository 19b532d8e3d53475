/*
 * Finds the pack texture that stands in for a console texture, reading the shared registry with
 * its mutex held. The pointer and source lookups settle which registered key applies.
 * find_replacement_for_key_locked then selects an entry and tries the cached texture, a prefetched
 * decode and a thumbnail in turn, or builds the texture from memory, and asks the loader for a
 * full load while the result is incomplete. The answer is nothing, a match with a null texture
 * (registered, but not ready or failed), or a match with a texture. With dumping on, a source key
 * that matches nothing is reported once.
 */
#include "lumen/texture/replacement/replacement_lookup.h"

#include <fmt/format.h>

#include "lumen/config.h"
#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_convert.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gfx::texture_replacement {
namespace {

using namespace lumen::texture;
using namespace lumen::texture::detail;

constexpr Module Log{"lumen::texture"};
// Near candidates printed per missing key; further ones are just counted, so a large pack cannot
// flood the log.
constexpr u32 kLoggedCandidates = 8;

bool dumping()
{
    return g_config.dump_textures;
}

// The GPU texture of an entry the program supplied from memory.
std::shared_ptr<TextureRef> make_in_memory_texture(const ReplacementEntry& entry)
{
    const std::string label = entry.label.empty() ? fmt::format("{}", entry.id) : entry.label;
    if (!validate_texture_size(texture_format_for(entry.gx_format), entry.width, entry.height, label))
        return {};
    // Conversion stops the program on a short source or an unknown format.
    const u64 needed = gx::texture::texture_source_size(entry.gx_format, entry.width, entry.height, entry.mip_count);
    // A conversion that would stop the program is refused here instead; the caller then records
    // the entry as failed.
    if (needed == 0 || entry.data.size() < needed ||
        entry.mip_count > dds::max_mip_count(entry.width, entry.height))
        return {};
    std::shared_ptr<TextureRef> texture = new_static_texture_2d(
        entry.width, entry.height, entry.mip_count, entry.gx_format, entry.data, false,
        entry.label.empty() ? fmt::format("TextureReplacement {}", entry.id) : entry.label);
    // new_static_texture_2d is not told that this is a replacement, so the mark is set afterwards.
    // create_converted_texture_handle sets it for file entries.
    if (texture)
        texture->isReplacement = true;
    return texture;
}

// Needs the registry mutex. For a file entry with just a mip-tail thumbnail, the first call
// returns that thumbnail and requests the full load; later calls return it from the cache and
// repeat the request, until a complete texture is cached or the entry lands in failedIds.
std::optional<ReplacementMatch> find_replacement_for_key_locked(const ReplacementKey& key)
{
    Registry& r = registry();
    const ReplacementEntry* entry = selected_entry_locked(key);
    if (!entry)
        return std::nullopt;
    const u64 id = entry->id;

    // The id is compared because a new priority floor can select another entry while the cache
    // still holds the old one's texture under this key.
    if (auto cached = r.cacheByKey.find(key); cached != r.cacheByKey.end() && cached->second.entry_id == id) {
        // splice moves the list node to the front without invalidating iterators, so the one
        // stored in the cache entry still points to it.
        r.recency.splice(r.recency.begin(), r.recency, cached->second.recency);
        // Asked again on each hit, since finished loads are published in order of their latest
        // request. A failed entry stays on its thumbnail.
        if (cached->second.tier == kTierMipTail && !r.failedIds.contains(id))
            queue_full_load(snapshot_entry(key, *entry));
        return ReplacementMatch{cached->second.texture, id};
    }
    erase_cache_locked(key);

    if (entry->kind != kInMemory) {
        const EntryLoadSnapshot snapshot = snapshot_entry(key, *entry);
        // A prefetched decode is the full texture, so no load is queued. If its GPU texture cannot
        // be made, the thumbnail path below still gets its turn.
        if (const std::shared_ptr<const ConvertedTexture> prefetched = find_prefetched(id)) {
            if (std::shared_ptr<TextureRef> texture = create_converted_texture_handle(snapshot, *prefetched)) {
                // The cache gets its own reference. The returned match therefore keeps the texture
                // even if it exceeds the cache budget alone and is evicted at once.
                cache_replacement_locked(key, id, texture, kTierComplete);
                return ReplacementMatch{std::move(texture), id};
            }
        }
        std::shared_ptr<TextureRef> texture;
        const std::optional<ConvertedTexture>& thumbnail = entry->thumbnail;
        if (thumbnail && usable_format(thumbnail->format) &&
            validate_texture_size(thumbnail->format, thumbnail->width, thumbnail->height, entry->label)) {
            texture = create_converted_texture_handle(snapshot, *thumbnail);
            const Tier tier = entry->thumbnail_tier;
            // With a null texture this merely leaves the key uncached.
            cache_replacement_locked(key, id, texture, tier);
            // A thumbnail can itself be of the complete tier, and then there is nothing more to
            // load.
            if (texture && tier == kTierComplete)
                return ReplacementMatch{std::move(texture), id};
        }
        if (!r.failedIds.contains(id))
            queue_full_load(snapshot);
        // The texture is null here when there was no usable thumbnail; the id still tells the
        // caller that a replacement exists.
        return ReplacementMatch{std::move(texture), id};
    }

    // A failed conversion is remembered until the entry is unregistered, so the same bytes are not
    // tried again on each lookup.
    if (r.failedIds.contains(id))
        return ReplacementMatch{nullptr, id};
    std::shared_ptr<TextureRef> texture = make_in_memory_texture(*entry);
    if (!texture) {
        r.failedIds.insert(id);
        return ReplacementMatch{nullptr, id};
    }
    cache_replacement_locked(key, id, texture, kTierComplete);
    return ReplacementMatch{std::move(texture), id};
}

// Expects format and has_tlut to match already. For a missing 64x32 key, a 64x64 candidate with
// another hash gives "same width/format", a 32x32 one with the same hash "same texture hash", and
// a 32x32 one with another hash null, which keeps it out of the log.
const char* candidate_reason(const TextureSourceKey& missing, const TextureSourceKey& candidate)
{
    const bool sameHash = candidate.hash == missing.hash;
    if (candidate.width == missing.width && candidate.height == missing.height)
        return sameHash ? "same texture/dimensions" : "same dimensions";
    if (candidate.width == missing.width)
        return sameHash ? "same texture hash" : "same width/format";
    return sameHash ? "same texture hash" : nullptr;
}

// Empty for in-memory entries, and for null, which select_entry_locked returns when the priority
// floor hides the whole list.
std::string entry_location(const ReplacementEntry* entry)
{
    if (!entry)
        return {};
    if (entry->kind == kVirtualFile)
        return entry->virtual_name;
    if (entry->kind == kPackFile)
        return io::fs_path_to_string(entry->path);
    return {};
}

// The console texture decoded to one RGBA8 level; empty when it cannot be.
ConvertedTexture decode_for_dump(const gx::TexMapState& object, const TextureSourceKey& key)
{
    const std::span<const u8> data =
        gx::texture::guest_bytes(object.data, gx::texture::texture_source_size(key.format, key.width, key.height, 1));
    if (data.empty())
        return {};
    if (!is_color_index_format(key.format))
        return convert_texture(key.format, key.width, key.height, 1, data);
    // The slot number is checked before it indexes the GX state's array, and the slot's format
    // before it is cast to GXTlutFmt below.
    if (object.tlut >= gx::kTlutCount)
        return {};
    const gx::TlutState& slot = gx::g_gxState.tluts[object.tlut];
    if (!slot.data || slot.entries == 0 || slot.format > GX_TL_RGB5A3)
        return {};
    const std::span<const u8> palette =
        gx::texture::guest_bytes(slot.data, gx::texture::tlut_source_size(slot.entries));
    if (palette.empty())
        return {};
    return convert_texture_palette(key.format, key.width, key.height, 1, data, GXTlutFmt(slot.format), slot.entries,
                                   palette);
}

// The key is recorded before the work starts, so a texture that cannot be decoded is not tried
// again on the next draw.
void report_miss_locked(const gx::TexMapState& object, const TextureSourceKey& key)
{
    Registry& r = registry();
    if (!r.reportedMisses.insert(key).second)
        return;
    Log.warn("texture_replacement: missing runtime key {}", format_source_key_for_log(key));
    if (!r.entriesByKey.empty()) {
        u32 logged = 0;
        u32 omitted = 0;
        for (const auto& [registered, entries] : r.entriesByKey) {
            if (!is_source_key(registered))
                continue;
            const TextureSourceKey& candidate = std::get<TextureSourceKey>(registered);
            if (candidate.format != key.format || candidate.has_tlut != key.has_tlut)
                continue;
            const char* reason = candidate_reason(key, candidate);
            if (!reason)
                continue;
            // With 11 near candidates, 8 are printed and the closing line reports 3 omitted.
            if (logged == kLoggedCandidates) {
                ++omitted;
                continue;
            }
            ++logged;
            Log.warn("texture_replacement: candidate ({}) {} path={}", reason, format_source_key_for_log(candidate),
                     entry_location(select_entry_locked(entries)));
        }
        if (omitted > 0)
            Log.warn("texture_replacement: omitted {} additional candidate(s) for missing key {}", omitted,
                     format_source_key_for_log(key));
    }

    const ConvertedTexture decoded = decode_for_dump(object, key);
    // Covers the empty result of a failed decode as well. The writer needs tightly packed pixels:
    // 64x32 must be exactly 8192 bytes. The u64 cast keeps the product from wrapping at 32 bits.
    if (decoded.format != wgpu::TextureFormat::RGBA8Unorm ||
        decoded.data.size() != u64(key.width) * key.height * 4)
        return;
    const std::filesystem::path dumps =
        io::fs_path_from_string(g_config.cache_path ? g_config.cache_path : "") / "texture_dumps";
    dds::write_rgba8_dds(dumps / build_texture_replacement_name(key), key.width, key.height, decoded.data);
}

bool registered_locked(const TextureSourceKey& key)
{
    return registry().entriesByKey.contains(ReplacementKey(key));
}

// Tries the same keys in the same order as find_source_replacement; the two must change together,
// or has_replacement would disagree with what a draw finds.
bool any_source_key_registered_locked(const TextureSourceKey& key)
{
    if (registered_locked(key))
        return true;
    if (key.has_tlut) {
        TextureSourceKey anyPalette = key;
        anyPalette.tlut_hash = kAnyPaletteHash;
        if (registered_locked(anyPalette))
            return true;
    }
    // Only the texture hash is replaced, so a wildcard entry still has to match in width, height
    // and format.
    TextureSourceKey anyTexture = key;
    anyTexture.hash = kAnyTextureHash;
    return registered_locked(anyTexture);
}

bool has_pointer_key_locked(const gx::GXTexObj_& object)
{
    const u64 address = reinterpret_cast<uintptr_t>(object.data);
    return address != 0 && registry().entriesByKey.contains(ReplacementKey(TexturePointerKey{address}));
}

}  // namespace

// Holds the lock for this one test, so the registry may change before the lookup follows;
// find_source_replacement therefore tests again.
bool should_build_source_key()
{
    std::lock_guard lock(registry().mutex);
    return registry().sourceEntryCount != 0 || dumping();
}

// Matches by the address of the texture data alone; size, format and contents play no part.
std::optional<ReplacementMatch> find_pointer_replacement(const gx::TexMapState& object)
{
    const u64 address = reinterpret_cast<uintptr_t>(object.data);
    if (address == 0)
        return std::nullopt;
    std::lock_guard lock(registry().mutex);
    const ReplacementKey key = TexturePointerKey{address};
    if (!registry().entriesByKey.contains(key))
        return std::nullopt;
    return find_replacement_for_key_locked(key);
}

std::optional<ReplacementMatch> find_source_replacement(const gx::TexMapState& object, const TextureSourceKey& key)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.sourceEntryCount == 0 && !dumping())
        return std::nullopt;
    // The first registered form decides, even if the priority floor hides its entries and the
    // answer is nothing; the wildcards are not tried after it.
    if (registered_locked(key))
        return find_replacement_for_key_locked(key);
    if (key.has_tlut) {
        TextureSourceKey anyPalette = key;
        anyPalette.tlut_hash = kAnyPaletteHash;
        if (registered_locked(anyPalette))
            return find_replacement_for_key_locked(anyPalette);
    }
    TextureSourceKey anyTexture = key;
    anyTexture.hash = kAnyTextureHash;
    if (registered_locked(anyTexture))
        return find_replacement_for_key_locked(anyTexture);
    // Reached when none of the forms is registered, so a replacement that is still loading does
    // not count as a miss.
    if (dumping())
        report_miss_locked(object, key);
    return std::nullopt;
}

bool has_replacement(const gx::GXTexObj_& object, const gx::GXTlutObj_* tlut)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.entriesByKey.empty())
        return false;
    if (has_pointer_key_locked(object))
        return true;
    // The source key is built last, once the pointer test has failed and there are source entries
    // it could match.
    return r.sourceEntryCount != 0 &&
           any_source_key_registered_locked(tlut ? build_source_key(object, *tlut) : build_source_key(object));
}

void connect_lookups()
{
    gx::texture::ReplacementLookups lookups;
    lookups.find_pointer_replacement = find_pointer_replacement;
    lookups.find_source_replacement = find_source_replacement;
    lookups.should_build_source_key = should_build_source_key;
    lookups.process_streaming = process_streaming;
    gx::texture::set_replacement_lookups(lookups);
}

}  // namespace lumen::gfx::texture_replacement

namespace lumen::texture {

bool has_replacement(const GXTexObj* object, const GXTlutObj* tlut)
{
    if (!object)
        return false;
    // A null palette is passed on as null and not through tlut_obj; that is what selects the GX
    // state's slot.
    return gfx::texture_replacement::has_replacement(gx::tex_obj(object), tlut ? &gx::tlut_obj(tlut) : nullptr);
}

}  // namespace lumen::texture
