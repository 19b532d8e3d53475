// Texture resolution: the GPU texture each sampled texture map binds, from an
// EFB copy at its address, a GPU palette conversion of such a copy, a
// texture-pack replacement, or the guest bytes converted on the CPU.
#include <xxhash.h>

#include <algorithm>
#include <bit>

#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/replacement_lookups.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_cache_state.h"
#include "lumen/texture/texture_convert.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx::texture {
namespace {

using namespace detail;
using gfx::texture_replacement::ReplacementMatch;
using lumen::texture::TextureSourceKey;
using TexturePtr = std::shared_ptr<gfx::TextureRef>;

constexpr Module Log{"lumen::texture"};
constexpr u32 kNoImage = 0xFFFFFFFF;
// Same value as kNoImage but tested against another field: this one marks `format`, kNoImage marks
// `image0`.
constexpr u32 kFromImage = 0xFFFFFFFF;
constexpr uintptr_t kLowestAddress = 0x10000;  // below: no texture data
constexpr u32 kMaxRefusalLines = 50;
constexpr u32 kMaxSolidTexels = 64;

// One count shared by all refusal messages and not reset, so after the limit the log stays quiet
// for the rest of the run.
u32 s_refusals = 0;

// The size, format and level count an object stands for.
struct Effective {
    u32 width = 0;
    u32 height = 0;
    u32 format = 0;
    u32 mips = 1;
};

// The number of levels down to 1x1. For 64x16 the larger side is 64, whose bit width is 7: 64, 32,
// 16, 8, 4, 2, 1. The 1u keeps an empty size at one level instead of none.
u32 full_chain(u32 width, u32 height)
{
    return std::bit_width(std::max({width, height, 1u}));
}

// Explicit fields of the object win over the image register. The register holds width and height
// less one in ten bits each, so 0x3FF means 1024, with the format in the four bits above them.
// With neither source the size is 0, which texture_bytes later refuses.
Effective effective(const TexMapState& object)
{
    Effective e;
    e.width = object.width != 0 ? object.width : object.image0 == kNoImage ? 0 : (object.image0 & 0x3FF) + 1;
    e.height = object.height != 0 ? object.height : object.image0 == kNoImage ? 0 : ((object.image0 >> 10) & 0x3FF) + 1;
    e.format = object.format != kFromImage ? object.format : (object.image0 >> 20) & 0xF;
    // The maximum LOD is in sixteenths of a level: 53 gives 3.3125, cut to 3, so 4 levels. A value
    // of 160 asks for 11 levels, which a 64x16 texture cuts to its 7. Without the flag the count
    // stays at 1.
    if (object.flags & kTexMapMipmap) {
        const u32 maxLod = (object.mode1 >> 8) & 0xFF;
        // A level count past the 1 x 1 level is refused by WebGPU; the levels
        // past it are dropped.
        e.mips = std::min(u32(f32(maxLod) * 0.0625f) + 1, full_chain(e.width, e.height));
    }
    return e;
}

// Compares the host pointer's own value, so a null pointer counts as low too.
bool low_address(const u8* data)
{
    return reinterpret_cast<uintptr_t>(data) < kLowestAddress;
}

// Logs why nothing is drawn for a texture, for the first few.
template <typename... Args>
void refuse(fmt::format_string<Args...> format, Args&&... args)
{
    if (s_refusals >= kMaxRefusalLines)
        return;
    ++s_refusals;
    Log.warn(format, std::forward<Args>(args)...);
}

// The bytes of every level, or empty (and logged) when the texture cannot be
// read: an empty size, a format without a layout, or bytes outside guest memory.
std::span<const u8> texture_bytes(const TexMapState& object, const Effective& e)
{
    const u64 size = texture_source_size(e.format, e.width, e.height, e.mips);
    if (size == 0) {
        refuse("texture at {}: {}x{} in format {} has no bytes to read; not drawn", fmt::ptr(object.data), e.width,
               e.height, e.format);
        return {};
    }
    const std::span<const u8> bytes = guest_bytes(object.data, size);
    if (bytes.empty())
        refuse("texture at {}: {} bytes ({}x{}, format {}, {} levels) reach outside guest memory; not drawn",
               fmt::ptr(object.data), size, e.width, e.height, e.format, e.mips);
    return bytes;
}

// The raw palette bytes, or empty (and logged). The format test comes first because callers later
// cast the format to GXTlutFmt and choose a conversion by it.
std::span<const u8> palette_bytes(const TlutState& tlut)
{
    if (tlut.format > GX_TL_RGB5A3) {
        refuse("palette at {}: unsupported palette format {}; not drawn", fmt::ptr(tlut.data), tlut.format);
        return {};
    }
    if (tlut.entries == 0) {
        refuse("palette at {}: no entries; not drawn", fmt::ptr(tlut.data));
        return {};
    }
    const std::span<const u8> bytes = guest_bytes(tlut.data, tlut_source_size(tlut.entries));
    if (bytes.empty())
        refuse("palette at {}: {} entries reach outside guest memory; not drawn", fmt::ptr(tlut.data), tlut.entries);
    return bytes;
}

// The two keys serve different searches. The content key covers every level and the whole palette
// and finds finished textures in the content cache; the source key covers level 0 and the palette
// entries in use and goes to the replacement lookup.
struct SourceHashResult {
    TextureContentKey contentKey;
    TextureSourceKey sourceKey;
    bool hasSourceKey = false;
};

// Starts inverted, with min above max, so a scan that noted no index can be told from one that
// found only index 0. hash_texture_source tests for this before it uses the range.
struct IndexRange {
    u32 min = 0xFFFFFFFF;
    u32 max = 0;
};

// Finds the lowest and highest palette index in the data. The tiled order needs no undoing, since
// the order of texels does not affect a minimum or maximum. Other formats leave the range
// inverted.
IndexRange scan_indices(u32 format, std::span<const u8> base)
{
    IndexRange r;
    auto note = [&](u32 index) {
        r.min = std::min(r.min, index);
        r.max = std::max(r.max, index);
    };
    switch (format) {
    case GX_TF_C4:
        for (const u8 b : base) {
            // Two indices to a byte: 0x3A notes 3 and 10.
            note(b >> 4);
            note(b & 0xF);
        }
        break;
    case GX_TF_C8:
        for (const u8 b : base)
            note(b);
        break;
    case GX_TF_C14X2:
        // Big-endian pairs with the index in the low 14 bits, so the bytes C0 05 note index 5. The
        // bound skips an odd byte at the end.
        for (u64 i = 0; i + 2 <= base.size(); i += 2)
            note((u32(base[i]) << 8 | base[i + 1]) & 0x3FFF);
        break;
    default: break;
    }
    return r;
}

// `bytes` and `paletteBytes` have been checked against guest memory.
SourceHashResult hash_texture_source(const Effective& e, std::span<const u8> bytes, const TlutState* tlut,
                                     std::span<const u8> paletteBytes, bool buildSourceKey)
{
    State& s = state();
    SourceHashResult r;
    // Hashes all levels, so a change in a smaller level alone also makes a new content key.
    r.contentKey.dataHash = xxh3_128(bytes.data(), bytes.size());
    r.contentKey.width = e.width;
    r.contentKey.height = e.height;
    r.contentKey.format = e.format;
    r.contentKey.mipCount = e.mips;
    s.stats.bytesHashed += bytes.size();

    IndexRange range;
    if (buildSourceKey) {
        // Keyed by the content hash just computed, so unchanged bytes skip both the second hash
        // and the index scan.
        const SourceKeyCacheKey cacheKey{r.contentKey.dataHash, e.width, e.height, e.format, e.mips};
        if (auto at = s.sourceKeys.find(cacheKey); at != s.sourceKeys.end()) {
            r.sourceKey = at->second.sourceKey;
            range = {at->second.minIndex, at->second.maxIndex};
        } else {
            // Level 0 only. It is a prefix of `bytes`, because the levels lie one after another
            // from the largest.
            const std::span<const u8> base = bytes.first(texture_source_size(e.format, e.width, e.height, 1));
            r.sourceKey.hash = XXH64(base.data(), base.size(), 0);
            r.sourceKey.width = e.width;
            r.sourceKey.height = e.height;
            r.sourceKey.format = e.format;
            r.sourceKey.has_tlut = is_color_index_format(e.format);
            range = scan_indices(e.format, base);
            // Emptied in one go at the limit; dropped entries only cost another hash and scan.
            if (s.sourceKeys.size() >= kSourceKeyCacheLimit)
                s.sourceKeys.clear();
            // Stored before the palette hash is filled in, because the same indices may be drawn
            // with different palettes. Only the index range is kept, and the palette part is
            // worked out again on each call.
            s.sourceKeys.emplace(cacheKey, SourceKeyCacheEntry{r.sourceKey, range.min, range.max});
        }
        r.hasSourceKey = true;
    }

    if (tlut) {
        r.contentKey.tlutHash = xxh3_128(paletteBytes.data(), paletteBytes.size());
        r.contentKey.tlutFormat = tlut->format;
        r.contentKey.tlutEntries = tlut->entries;
        s.stats.bytesHashed += paletteBytes.size();
        // Hashes just the palette slice the indices span, at two bytes an entry, so changes to
        // entries outside it leave the source key alone. Indices 3 to 10 give first = 6 and length
        // = 16, which needs a palette of at least 22 bytes. With a shorter palette, tlut_hash
        // keeps its initial value.
        if (r.hasSourceKey && range.min <= range.max) {
            const u64 first = u64(range.min) * 2;
            const u64 length = (u64(range.max) - range.min + 1) * 2;
            if (paletteBytes.size() >= first + length)
                r.sourceKey.tlut_hash = XXH64(paletteBytes.data() + first, length, 0);
        }
    }
    return r;
}

// Offers a finished texture to the content cache. One larger than the whole byte budget is left
// out, as no eviction could make it fit; the caller still holds its own reference and can bind it.
// The budget is enforced after the insertion, so the new texture counts towards it.
void cache_content_texture(const TextureContentKey& key, const TexturePtr& texture)
{
    if (!texture)
        return;
    State& s = state();
    const u64 size = gfx::calc_texture_size(texture->format, texture->size.width, texture->size.height,
                                            texture->mipCount);
    if (size == 0 || size > s.content.limits().maxBytes)
        return;
    s.content.insert(key, texture, size, false);
    s.content.evict_to_budget();
    refresh_occupancy();
}

// Records the texture under the object's id so that the next resolve of the same version can skip
// hashing. Id 0 means the object has no identity to file it under.
void store_cached_texture(const TexMapState& object, TexturePtr texture, u32 tlutId, u32 tlutRevision,
                          u64 replacementId)
{
    const u32 id = object.id;
    if (id == 0)
        return;
    State& s = state();
    CachedTextureEntry& entry = s.objects[id];
    // The old ids must be unlinked before they are overwritten below, because this entry is where
    // they are remembered. Otherwise the old palette or replacement would go on listing an object
    // that no longer uses it.
    if (entry.tlutId != tlutId || entry.replacementId != replacementId)
        clear_texture_dependency(id, entry.tlutId, entry.replacementId);
    entry.texture = std::move(texture);
    // Later hits compare this with the object's version, so a new version is a miss without any
    // explicit removal.
    entry.revision = object.version;
    entry.tlutId = tlutId;
    entry.tlutRevision = tlutRevision;
    entry.replacementId = replacementId;
    entry.lastUsedFrame = s.frameCount;
    if (tlutId != 0) {
        // The link back from palette to object, which resolve_dynamic_palette follows to drop
        // objects built on an older palette version.
        TlutObjectCache& tlut = s.tluts[tlutId];
        tlut.dependents.insert(id);
        tlut.lastUsedFrame = s.frameCount;
    }
    if (replacementId != 0)
        s.replacementUsers[replacementId].insert(id);
}

// The content cache's texture for the key, marked used; empty on a miss.
TexturePtr find_content(const TextureContentKey& key)
{
    State& s = state();
    ContentCache::Iterator at = s.content.find(key);
    if (at == s.content.end())
        return {};
    s.content.touch(at);
    ++s.stats.contentHits;
    return at->value;
}

// Counts the bytes of the GPU format across all levels, which can differ from the size of the
// guest data.
void count_upload(const TexturePtr& texture)
{
    State& s = state();
    ++s.stats.contentMisses;
    s.stats.bytesUploaded +=
        gfx::calc_texture_size(texture->format, texture->size.width, texture->size.height, texture->mipCount);
}

// A replacement answer: its id is remembered; its texture, when ready, is used.
bool take_replacement(const std::optional<ReplacementMatch>& match, u64& replacementId, TexturePtr& texture)
{
    if (!match)
        return false;
    replacementId = match->entry_id;
    if (!match->texture)
        return false;
    texture = match->texture;
    ++state().stats.replacementHits;
    return true;
}

// The binding of a colour-index texture whose indices are an EFB copy:
// converted through the palette on the GPU.
TexturePtr resolve_dynamic_palette(const TexMapState& object, const Effective& e, const GXState::CopyTextureRef& copy,
                                   const TlutState& palette)
{
    State& s = state();
    TexturePtr paletteTexture;
    if (palette.id != 0) {
        TlutObjectCache& tlut = s.tluts[palette.id];
        tlut.lastUsedFrame = s.frameCount;
        if (tlut.tlutTexture && tlut.revision == palette.version)
            paletteTexture = tlut.tlutTexture;
    }
    if (!paletteTexture) {
        // Read before anything is dropped, so an unreadable palette leaves the existing records in
        // place.
        const std::span<const u8> bytes = palette_bytes(palette);
        if (bytes.empty())
            return {};
        if (palette.id != 0) {
            // The palette is new or its version has moved on, so what was built from the old
            // entries goes: the GPU conversions and the cached textures of dependent objects.
            TlutObjectCache& tlut = s.tluts[palette.id];
            tlut.dynamicPalettes.clear();
            // Taken out of the record first, so the loop walks a set of its own that
            // clear_texture_dependency cannot alter.
            const absl::flat_hash_set<u32> dependents = std::move(tlut.dependents);
            tlut.dependents.clear();
            for (const u32 id : dependents) {
                auto at = s.objects.find(id);
                if (at == s.objects.end())
                    continue;
                // Read before the erase, which invalidates the iterator.
                const u64 replacementId = at->second.replacementId;
                s.objects.erase(at);
                // The palette id is passed as 0 because that side of the link was already emptied
                // above; only the replacement's link is left to remove.
                clear_texture_dependency(id, 0, replacementId);
            }
        }
        const GXTexFmt entryFormat = gfx::tlut_texture_format(GXTlutFmt(palette.format));
        // The palette becomes a texture one row high with one texel for each entry.
        paletteTexture = gfx::new_static_texture_2d(palette.entries, 1, 1, entryFormat, bytes, true, "Loaded TLUT");
        if (palette.id != 0) {
            TlutObjectCache& tlut = s.tluts[palette.id];
            tlut.tlutTexture = paletteTexture;
            tlut.revision = palette.version;
            tlut.lastUsedFrame = s.frameCount;
        }
    }

    TlutObjectCache& tlut = s.tluts[palette.id];
    tlut.lastUsedFrame = s.frameCount;
    // One target for each way a copy is read: the same copy sampled at another size or in another
    // index format gets its own. refresh_use_marks must build its key from the same four values to
    // find it.
    DynamicPaletteEntry& converted = tlut.dynamicPalettes[{copy.texture.get(), e.width, e.height, e.format}];
    converted.lastUsedFrame = s.frameCount;
    // Sized after the copy's texture and not the object, as the two can differ.
    if (!converted.texture)
        converted.texture = gfx::new_conv_texture(copy.texture->size.width, copy.texture->size.height, GX_TF_RGBA8,
                                                  "GX Dynamic Palette Texture");
    // Both stamps must match to reuse the last result: the generation moves with the copy, the
    // revision with the palette.
    if (converted.copyGeneration != copy.copyGeneration || converted.tlutRevision != palette.version) {
        gfx::tex_palette_conv::ConvRequest request;
        request.variant = e.format == GX_TF_C4 ? 2 : 1;
        request.source = copy.texture;
        request.palette = paletteTexture;
        request.target = converted.texture;
        if (auto queue = gfx::texture_backend().queue_palette_conv)
            queue(std::move(request));
        converted.copyGeneration = copy.copyGeneration;
        converted.tlutRevision = palette.version;
    }
    (void)object;
    return converted.texture;
}

// An entry whose texture is empty counts as no copy. The pointer refers into the copy map, so use
// it before that map changes.
const GXState::CopyTextureRef* copy_at(const u8* data)
{
    auto& copies = g_gxState.copyTextures;
    const auto at = copies.find(reinterpret_cast<uintptr_t>(data));
    return at != copies.end() && at->second.texture ? &at->second : nullptr;
}

// A still valid binding only has its records marked used.
void refresh_use_marks(const TexMapState& object)
{
    // Uses find throughout, so marking something used cannot create an empty record for it.
    State& s = state();
    auto at = s.objects.find(object.id);
    if (at != s.objects.end()) {
        at->second.lastUsedFrame = s.frameCount;
        if (at->second.tlutId != 0) {
            if (auto tlut = s.tluts.find(at->second.tlutId); tlut != s.tluts.end())
                tlut->second.lastUsedFrame = s.frameCount;
        }
    }
    // GPU palette conversions are not stored under the object's id, so they are reached here
    // through the copy and the palette instead.
    const Effective e = effective(object);
    if (!is_color_index_format(e.format) || object.tlut >= kTlutCount)
        return;
    const GXState::CopyTextureRef* copy = copy_at(object.data);
    if (!copy)
        return;
    auto tlut = s.tluts.find(g_gxState.tluts[object.tlut].id);
    if (tlut == s.tluts.end())
        return;
    tlut->second.lastUsedFrame = s.frameCount;
    auto& palettes = tlut->second.dynamicPalettes;
    auto palette = palettes.find(DynamicPaletteKey{copy->texture.get(), e.width, e.height, e.format});
    if (palette != palettes.end())
        palette->second.lastUsedFrame = s.frameCount;
}

// Chooses the source by priority. An EFB copy at the address wins over guest memory, and the
// low-address test applies only when there is none. Colour-index formats also need a loaded
// palette, whichever source is used. An empty result means nothing is bound.
TexturePtr resolve_map(const TexMapState& object)
{
    const Effective e = effective(object);
    const GXState::CopyTextureRef* copy = copy_at(object.data);
    if (is_color_index_format(e.format)) {
        if (object.tlut >= kTlutCount || !g_gxState.tluts[object.tlut].data)
            return {};
        const TlutState& palette = g_gxState.tluts[object.tlut];
        if (copy)
            return resolve_dynamic_palette(object, e, *copy, palette);
        if (low_address(object.data))
            return {};
        return resolve_static_palette_texture(object, palette);
    }
    // Returned as it is, without comparing the object's size or format with the copy's.
    if (copy)
        return copy->texture;
    if (low_address(object.data))
        return {};
    return resolve_static_texture(object);
}

}  // namespace

// Whether a texture of at most 64 texels, such as 8x8, is one colour throughout level 0.
// resolve_static_texture uses the answer to leave out the source-hash replacement lookup.
// Unreadable bytes and formats without a case below answer false.
bool solid_small_texture(const TexMapState& object)
{
    const Effective e = effective(object);
    if (low_address(object.data) || u64(e.width) * e.height > kMaxSolidTexels)
        return false;
    const u64 size = texture_source_size(e.format, e.width, e.height, 1);
    const std::span<const u8> b = guest_bytes(object.data, size);
    if (b.empty())
        return false;
    switch (e.format) {
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
        // Fewer than three bytes hold at most one texel, which is solid as long as both its bytes
        // are there.
        if (b.size() < 3)
            return b.size() > 1;
        for (u64 i = 2; i + 1 < b.size(); i += 2) {
            if (b[i] != b[0] || b[i + 1] != b[1])
                return false;
        }
        return true;
    case GX_TF_I8:
    case GX_TF_IA4: return std::all_of(b.begin(), b.end(), [&](u8 v) { return v == b[0]; });
    case GX_TF_RGBA8:
        // Only whole 64-byte tiles are examined, which keeps the fixed offsets below inside the
        // data.
        if (b.size() % 64 != 0)
            return false;
        // A tile keeps its 16 texels in two halves: one byte pair of each texel in the first 32
        // bytes, the other pair in the next 32. At i = 2 the second texel's bytes 2, 3, 34 and 35
        // are compared with the first texel's 0, 1, 32 and 33.
        for (u64 block = 0; block < b.size(); block += 64) {
            for (u64 i = 0; i < 32; i += 2) {
                if (b[block + i] != b[0] || b[block + i + 1] != b[1] || b[block + 32 + i] != b[32] ||
                    b[block + 32 + i + 1] != b[33])
                    return false;
            }
        }
        return true;
    default: return false;
    }
}

// Tries the cheapest answer first: the texture kept for this object version, a replacement by
// pointer, a replacement by source hash, a texture with identical content, and last a fresh
// conversion and upload. Only the object and pointer steps avoid reading the guest bytes.
TexturePtr resolve_static_texture(const TexMapState& object)
{
    State& s = state();
    if (object.id != 0) {
        // The entry must have no palette: the same object may have been cached earlier while read
        // through one.
        auto at = s.objects.find(object.id);
        if (at != s.objects.end() && at->second.texture && at->second.revision == object.version &&
            at->second.tlutId == 0) {
            at->second.lastUsedFrame = s.frameCount;
            ++s.stats.objectHits;
            return at->second.texture;
        }
    }

    u64 replacementId = 0;
    TexturePtr texture;
    // The lookups may call back into invalidation: no cache position is held across them.
    const bool replaced = [&] {
        // Runs before the bytes are read, so a replacement found by pointer works even if the
        // guest data cannot be read.
        if (take_replacement(replacement_lookups().find_pointer_replacement(object), replacementId, texture))
            return true;
        const Effective e = effective(object);
        const std::span<const u8> bytes = texture_bytes(object, e);
        if (bytes.empty())
            return false;
        const SourceHashResult hashed =
            hash_texture_source(e, bytes, nullptr, {}, replacement_lookups().should_build_source_key());
        if (hashed.hasSourceKey && !solid_small_texture(object) &&
            take_replacement(replacement_lookups().find_source_replacement(object, hashed.sourceKey), replacementId,
                             texture))
            return true;
        // Objects with identical bytes share one TextureRef, so writing into it for one object
        // would change the others as well.
        texture = find_content(hashed.contentKey);
        if (!texture) {
            texture =
                gfx::new_static_texture_2d(e.width, e.height, e.mips, e.format, bytes, false, "GX Static Texture");
            count_upload(texture);
            cache_content_texture(hashed.contentKey, texture);
        }
        return true;
    }();
    // Nothing is stored on failure, so any earlier entry for the object keeps its older revision.
    if (!replaced)
        return {};
    // With the flag set, the texture serves this binding but is not filed under the object's id.
    // The content cache may still hold it.
    if (!(object.flags & kSlotStale))
        store_cached_texture(object, texture, 0, 0, replacementId);
    return texture;
}

// Follows the steps of resolve_static_texture, but each result depends on the palette too. An
// object hit therefore needs the same palette id and version, and the content key includes the
// palette's hash.
TexturePtr resolve_static_palette_texture(const TexMapState& object, const TlutState& tlut)
{
    State& s = state();
    if (object.id != 0) {
        auto at = s.objects.find(object.id);
        if (at != s.objects.end() && at->second.texture && at->second.revision == object.version &&
            at->second.tlutId == tlut.id && at->second.tlutRevision == tlut.version) {
            at->second.lastUsedFrame = s.frameCount;
            if (auto entry = s.tluts.find(tlut.id); entry != s.tluts.end())
                entry->second.lastUsedFrame = s.frameCount;
            ++s.stats.objectHits;
            return at->second.texture;
        }
    }

    u64 replacementId = 0;
    TexturePtr texture;
    const bool resolved = [&] {
        if (take_replacement(replacement_lookups().find_pointer_replacement(object), replacementId, texture))
            return true;
        const Effective e = effective(object);
        const std::span<const u8> bytes = texture_bytes(object, e);
        // Fetched before either result is tested, so a bad texture and a bad palette are both
        // logged.
        const std::span<const u8> palette = palette_bytes(tlut);
        if (bytes.empty() || palette.empty())
            return false;
        const SourceHashResult hashed =
            hash_texture_source(e, bytes, &tlut, palette, replacement_lookups().should_build_source_key());
        if (hashed.hasSourceKey &&
            take_replacement(replacement_lookups().find_source_replacement(object, hashed.sourceKey), replacementId,
                             texture))
            return true;
        texture = find_content(hashed.contentKey);
        if (texture)
            return true;
        // The palette is applied on the CPU here, so the upload below receives plain RGBA8 texels
        // and the bound texture needs no palette.
        const gfx::ConvertedTexture converted = gfx::convert_texture_palette(
            e.format, e.width, e.height, e.mips, bytes, GXTlutFmt(tlut.format), tlut.entries, palette);
        if (converted.data.empty())
            return false;
        texture = gfx::new_static_texture_2d(e.width, e.height, e.mips, GX_TF_RGBA8_PC, converted.data, false,
                                             "GX Static Palette Texture");
        // The flag was worked out by the palette conversion, so it is copied over whatever the
        // upload step set.
        texture->hasArbitraryMips = converted.hasArbitraryMips;
        count_upload(texture);
        cache_content_texture(hashed.contentKey, texture);
        return true;
    }();
    if (!resolved)
        return {};
    // Either flag blocks the entry, because the texture was made from both sources.
    if (!(object.flags & kSlotStale) && !(tlut.flags & kSlotStale))
        store_cached_texture(object, texture, tlut.id, tlut.version, replacementId);
    return texture;
}

}  // namespace lumen::gx::texture

namespace lumen::gx {

// Brings the bound texture of each map in the mask up to date. A slot that still matches only has
// its use marks renewed; others are resolved again and stamped with the current bind generation.
void resolve_sampled_textures(u8 sampledMaps)
{
    using namespace texture::detail;
    // Must come before the loop, so that the bind generation and the cached records are read after
    // any change it makes.
    apply_pending();
    State& s = state();
    for (u32 map = 0; map < kTexMapCount; ++map) {
        // One bit for each map: a mask of 0x05 resolves maps 0 and 2.
        if (!(sampledMaps & (1u << map)))
            continue;
        const TexMapState& object = g_gxState.texMaps[map];
        BoundTexture& slot = g_gxState.boundTextures[map];
        // Objects with id 0 cannot be recognised again and are resolved on each call. Raising
        // bindGeneration makes all slots fail this test at once.
        if (slot.generation == s.bindGeneration && object.id != 0 && object.id == slot.key.id &&
            object.version == slot.key.version) {
            texture::refresh_use_marks(object);
            continue;
        }
        std::shared_ptr<gfx::TextureRef> bound = texture::resolve_map(object);
        // The raw marker is not a GX format, so raw textures are reported as RGBA8_PC, and an
        // empty binding as RGBA8.
        const u32 format = !bound ? u32(GX_TF_RGBA8)
                           : bound->gxFormat == gfx::kRawTextureFormat ? u32(GX_TF_RGBA8_PC)
                                                                        : bound->gxFormat;
        // An empty result is kept like any other, so an object with an id that failed to resolve
        // is not tried again until its version or the bind generation changes.
        slot.texture = std::move(bound);
        slot.key = object;
        // Replaces the object's own format with that of the texture actually bound, so the reuse
        // test above compares only id, version and generation, not the whole key.
        slot.key.format = format;
        slot.generation = s.bindGeneration;
    }
}

}  // namespace lumen::gx
