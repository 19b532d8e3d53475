/*
 * Keeps the replacements registered under each key, chooses which of them answers, and holds their
 * GPU textures in a cache bounded by bytes. Registering appends an entry, drops the key's cached
 * texture and clears the static texture cache; file entries also queue a thumbnail load.
 * Unregistering cancels the entry's jobs and reads under the registry mutex, then releases it and
 * waits for virtual reads in progress, so none is still counted as running on return. Functions
 * ending in _locked expect the caller to hold that mutex.
 */
#include "lumen/texture/replacement/replacement_registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::texture {
namespace detail {
namespace {

namespace dds = gfx::dds;

constexpr Module Log{"lumen::texture"};

// Stops at zero, because the unsigned count would otherwise wrap and make source lookups look
// worthwhile with nothing registered.
void lower_source_count(Registry& r, u64 count)
{
    r.sourceEntryCount = count > r.sourceEntryCount ? 0 : r.sourceEntryCount - u32(count);
}

// A key can hold several entries, and the sequence number settles ties between equal priorities.
// The reference points into the key's vector, so callers must fill it in before another entry is
// appended to that key.
ReplacementEntry& append_entry_locked(const ReplacementKey& key, s32 priority, EntryKind kind)
{
    Registry& r = registry();
    std::vector<ReplacementEntry>& entries = r.entriesByKey[key];
    ReplacementEntry& entry = entries.emplace_back();
    entry.id = r.nextRegistrationId++;
    entry.priority = priority;
    entry.sequence = r.nextSequence++;
    entry.kind = kind;
    if (is_source_key(key))
        ++r.sourceEntryCount;
    return entry;
}

// The locked part of unregistering one entry; false when it is not registered.
bool unregister_locked(const ReplacementRegistration& registration, ReadStates& reads)
{
    Registry& r = registry();
    auto at = r.entriesByKey.find(registration.key);
    if (at == r.entriesByKey.end())
        return false;
    std::vector<ReplacementEntry>& entries = at->second;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const ReplacementEntry& e) { return e.id == registration.id; });
    if (entry == entries.end())
        return false;
    // The read state and queued jobs are reached through the entry, so both are cancelled before
    // it is erased. The read state goes into reads, which the caller waits on after unlocking.
    cancel_virtual_entry_locked(*entry, reads);
    cancel_queued_jobs(entry->id);
    if (is_source_key(registration.key))
        lower_source_count(r, 1);
    r.failedIds.erase(entry->id);
    // The cached texture may belong to another entry of this key; the next lookup then simply
    // makes it again.
    erase_cache_locked(registration.key);
    entries.erase(entry);
    // Empty lists must not stay in the map, since lookups take the presence of a key to mean that
    // something is registered.
    if (entries.empty())
        r.entriesByKey.erase(at);
    return true;
}

}  // namespace

// Created on first use, which C++ guarantees happens once even with several threads. The object is
// shared by lookups and registration, and its mutex guards it.
Registry& registry()
{
    static Registry s_registry;
    return s_registry;
}

// The highest priority at or above the floor wins, and the latest registration among equals. With
// floor 0 and priorities 5, 5 and -1 registered in that order, the second entry is chosen. Null
// when the list is empty or wholly below the floor.
const ReplacementEntry* select_entry_locked(const std::vector<ReplacementEntry>& entries)
{
    const s32 floor = registry().priorityFloor;
    const ReplacementEntry* best = nullptr;
    for (const ReplacementEntry& e : entries) {
        if (e.priority < floor)
            continue;
        if (!best || e.priority > best->priority || (e.priority == best->priority && e.sequence > best->sequence))
            best = &e;
    }
    return best;
}

// The pointer leads into the registry's own vector, so it must not be used after the mutex is
// released or the key's list changes.
const ReplacementEntry* selected_entry_locked(const ReplacementKey& key)
{
    const Registry& r = registry();
    const auto at = r.entriesByKey.find(key);
    return at == r.entriesByKey.end() ? nullptr : select_entry_locked(at->second);
}

// Looks up by id whatever the priority, and gives null once the entry has been unregistered.
ReplacementEntry* find_entry_locked(const ReplacementKey& key, u64 id)
{
    Registry& r = registry();
    auto at = r.entriesByKey.find(key);
    if (at == r.entriesByKey.end())
        return nullptr;
    for (ReplacementEntry& e : at->second) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

// Gathers what a load needs so that it need not go back to the entry. The initializers follow the
// order of the struct's members, and the two must be kept in step.
EntryLoadSnapshot snapshot_entry(const ReplacementKey& key, const ReplacementEntry& entry)
{
    return {key, entry.id, entry.kind, entry.label, entry.path, entry.virtual_name, entry.source, entry.read_state};
}

void erase_cache_locked(const ReplacementKey& key)
{
    Registry& r = registry();
    auto at = r.cacheByKey.find(key);
    if (at == r.cacheByKey.end())
        return;
    // The byte total, the recency list and the map describe the same textures and change together.
    // The list node goes first because its iterator is stored in the map element.
    r.cacheBytes = at->second.bytes > r.cacheBytes ? 0 : r.cacheBytes - at->second.bytes;
    r.recency.erase(at->second.recency);
    r.cacheByKey.erase(at);
}

// Replaces whatever the key had cached; a null texture leaves it with nothing. Then the least
// recently used textures are evicted until the total fits. If the budget were 100 bytes, textures
// of 60 and 30 joined by one of 50 would make 140, so the oldest, 60, would go and leave 80.
void cache_replacement_locked(const ReplacementKey& key, u64 id, std::shared_ptr<gfx::TextureRef> texture, Tier tier)
{
    erase_cache_locked(key);
    if (!texture)
        return;
    Registry& r = registry();
    // Measured before the texture is moved into the cache below.
    const u64 bytes = gfx::calc_texture_size(texture->format, texture->size.width, texture->size.height,
                                             texture->mipCount);
    r.recency.push_front(key);
    r.cacheByKey[key] = SelectedCache{std::move(texture), id, bytes, r.recency.begin(), tier};
    r.cacheBytes += bytes;
    while (r.cacheBytes > kSelectedCacheBytes && !r.recency.empty()) {
        // A copy, because erase_cache_locked destroys the list node that holds this key.
        const ReplacementKey oldest = r.recency.back();
        const u64 oldestId = r.cacheByKey[oldest].entry_id;
        erase_cache_locked(oldest);
        // Lookups hand out shared references together with the entry id, so erasing the cache's
        // own does not free a texture held elsewhere. The texture unit is told by id which
        // replacement went.
        if (oldestId != 0) {
            gx::texture::invalidate_replacement(oldestId);
            gx::texture::invalidate_bindings();
        }
    }
}

// Does nothing for pack and in-memory entries, which have no read state. The flag is set under the
// state's own mutex, so a thread about to wait on the condition cannot miss the change.
void cancel_virtual_entry_locked(const ReplacementEntry& entry, ReadStates& out)
{
    if (!entry.read_state)
        return;
    {
        std::lock_guard lock(entry.read_state->mutex);
        entry.read_state->cancelled = true;
    }
    entry.read_state->cv.notify_all();
    out.push_back(entry.read_state);
}

u64 add_pack_file_locked(const TextureSourceKey& key, const std::filesystem::path& path, ReplacementOptions options)
{
    ReplacementEntry& entry = append_entry_locked(key, options.priority, kPackFile);
    entry.label = fmt::format("TextureReplacement {}", io::fs_path_to_string(path.filename()));
    entry.path = path;
    // Queued after the label and path are set, since the snapshot is taken from them.
    queue_thumbnail_load(snapshot_entry(key, entry));
    const u64 id = entry.id;
    // The new entry may outrank the one whose texture is cached.
    erase_cache_locked(key);
    gx::clear_static_texture_cache();
    return id;
}

// Makes the GPU texture for a decoded file and uploads its levels. Returns null, leaving the
// caller to fall back, when there is no device, the image is empty or too large, or the data does
// not cover the stated levels.
std::shared_ptr<gfx::TextureRef> create_converted_texture_handle(const EntryLoadSnapshot& snapshot,
                                                                 const gfx::ConvertedTexture& converted)
{
    const wgpu::Device& device = gfx::texture_backend().device;
    if (!device || converted.width == 0 || converted.height == 0 || converted.mips == 0)
        return {};
    // A size past the device's limit would be a device error, which ends the program.
    wgpu::Limits limits;
    if (device.GetLimits(&limits) &&
        (converted.width > limits.maxTextureDimension2D || converted.height > limits.maxTextureDimension2D)) {
        Log.warn("texture_replacement: failed to load texture {} because {}x{} exceeds the device's limit of {}",
                 snapshot.label, converted.width, converted.height, limits.maxTextureDimension2D);
        return {};
    }
    // Checked before the texture is created, as the upload below relies on data for the full mip
    // chain.
    if (converted.mips > dds::max_mip_count(converted.width, converted.height) ||
        converted.data.size() <
            gfx::calc_texture_size(converted.format, converted.width, converted.height, converted.mips))
        return {};

    const std::string label =
        snapshot.label.empty() ? fmt::format("TextureReplacement {}", snapshot.id) : snapshot.label;
    auto ref = std::make_shared<gfx::TextureRef>();
    wgpu::TextureDescriptor desc;
    desc.label = label.c_str();
    desc.usage = wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding;
    desc.size = {converted.width, converted.height, 1};
    desc.format = converted.format;
    desc.mipLevelCount = converted.mips;
    desc.sampleCount = 1;
    ref->texture = device.CreateTexture(&desc);
    // Kept in a named string because the descriptor stores just the pointer, which must stay valid
    // until CreateView returns.
    const std::string viewLabel = fmt::format("{} view", label);
    wgpu::TextureViewDescriptor view;
    view.label = viewLabel.c_str();
    view.format = converted.format;
    view.dimension = wgpu::TextureViewDimension::e2D;
    view.mipLevelCount = converted.mips;
    view.arrayLayerCount = 1;
    ref->view = ref->texture.CreateView(&view);
    ref->size = desc.size;
    ref->format = converted.format;
    ref->mipCount = converted.mips;
    ref->gxFormat = gfx::kRawTextureFormat;
    ref->hasArbitraryMips = false;
    ref->isReplacement = true;
    gfx::write_texture(*ref, converted.data);
    return ref;
}

// Callers release the registry mutex first, so a slow read holds up the unregistering thread but
// not lookups on others.
void wait_for_virtual_reads(const ReadStates& states)
{
    for (const std::shared_ptr<VirtualReadState>& state : states) {
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->reading == 0; });
    }
}

}  // namespace detail

using namespace detail;

ReplacementRegistration register_replacement(const ReplacementKey& key, const RawTextureReplacement& raw,
                                             ReplacementOptions options)
{
    // A zero address is refused because pointer lookups skip it and could not find the entry.
    if (!is_source_key(key) && std::get<TexturePointerKey>(key).address == 0)
        return {};
    // Checks for missing values only; whether the bytes suffice for the format and levels is
    // tested when the texture is first made.
    if (raw.data.empty() || raw.width == 0 || raw.height == 0 || raw.mip_count == 0)
        return {};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ReplacementEntry& entry = append_entry_locked(key, options.priority, kInMemory);
    entry.data = raw.data;
    entry.width = raw.width;
    entry.height = raw.height;
    entry.mip_count = raw.mip_count;
    entry.gx_format = raw.gx_format;
    entry.label = std::string(raw.label);
    const u64 id = entry.id;
    erase_cache_locked(key);
    gx::clear_static_texture_cache();
    return {id, key};
}

ReplacementRegistration register_virtual_replacement(std::string_view name, VirtualFileSource source,
                                                     ReplacementOptions options)
{
    if (!source.read)
        return {};
    // The key comes from the part after the last slash, so "pack/ui/tex1_8x8_14_2.dds" is parsed
    // as "tex1_8x8_14_2.dds". The full name is kept in the entry.
    const size_t slash = name.rfind('/');
    const std::string_view fileName = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::optional<TextureSourceKey> parsed = parse_replacement_filename(fileName);
    if (!parsed)
        return {};
    const ReplacementKey key = *parsed;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ReplacementEntry& entry = append_entry_locked(key, options.priority, kVirtualFile);
    entry.label = fmt::format("TextureReplacement {}", fileName);
    entry.virtual_name = std::string(name);
    entry.source = source;
    // Must exist before the snapshot, which passes it to the loader, so that a later cancel and
    // wait concern the same state.
    entry.read_state = std::make_shared<VirtualReadState>();
    queue_thumbnail_load(snapshot_entry(key, entry));
    const u64 id = entry.id;
    erase_cache_locked(key);
    gx::clear_static_texture_cache();
    return {id, key};
}

void unregister_replacement(const ReplacementRegistration& registration)
{
    if (registration.id == 0)
        return;
    // Declared outside the locked block so that the wait can follow the unlock.
    ReadStates reads;
    {
        std::lock_guard lock(registry().mutex);
        if (unregister_locked(registration, reads))
            gx::clear_static_texture_cache();
    }
    wait_for_virtual_reads(reads);
}

// The batch goes under a single lock, so no lookup sees it half removed, and the static texture
// cache is cleared once at most.
void unregister_replacements(std::span<const ReplacementRegistration> registrations)
{
    ReadStates reads;
    {
        std::lock_guard lock(registry().mutex);
        bool any = false;
        for (const ReplacementRegistration& registration : registrations) {
            // The |= below still makes the call when any is already true; a short-circuiting ||
            // would leave later entries registered.
            if (registration.id != 0)
                any |= unregister_locked(registration, reads);
        }
        if (any)
            gx::clear_static_texture_cache();
    }
    wait_for_virtual_reads(reads);
}

void unregister_replacements(const ReplacementGroup& group)
{
    // The explicit span selects the overload above; passing the group itself would call this
    // function again.
    unregister_replacements(std::span<const ReplacementRegistration>(group));
}

void unregister_replacements(const ReplacementKey& key)
{
    ReadStates reads;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto at = r.entriesByKey.find(key);
        if (at == r.entriesByKey.end())
            return;
        for (const ReplacementEntry& entry : at->second) {
            cancel_virtual_entry_locked(entry, reads);
            cancel_queued_jobs(entry.id);
            r.failedIds.erase(entry.id);
        }
        // Counted before the list is erased, since the size comes from it.
        if (is_source_key(key))
            lower_source_count(r, at->second.size());
        erase_cache_locked(key);
        r.entriesByKey.erase(at);
        gx::clear_static_texture_cache();
    }
    wait_for_virtual_reads(reads);
}

// Resets entries, cache, failures and reported misses together, so a missing key can be reported
// again. The priority floor stays, and so does the id counter, which keeps a registration from
// before the call from naming a later entry.
void clear_replacements()
{
    ReadStates reads;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [key, entries] : r.entriesByKey) {
            for (const ReplacementEntry& entry : entries) {
                cancel_virtual_entry_locked(entry, reads);
                cancel_queued_jobs(entry.id);
            }
        }
        r.entriesByKey.clear();
        r.cacheByKey.clear();
        r.failedIds.clear();
        r.reportedMisses.clear();
        r.recency.clear();
        r.cacheBytes = 0;
        r.sourceEntryCount = 0;
        gx::clear_static_texture_cache();
    }
    wait_for_virtual_reads(reads);
    // Prefetched decodes are not among the registry fields reset above and are dropped by their
    // own call.
    clear_prefetched_replacements();
}

void set_replacement_priority_floor(s32 floor)
{
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // An unchanged floor selects the same entries, so nothing needs to be resolved again.
        if (r.priorityFloor == floor)
            return;
        // Cached replacement textures stay; the next lookup compares their entry id with the new
        // selection and drops those that differ.
        r.priorityFloor = floor;
        gx::clear_static_texture_cache();
    }
    gx::texture::invalidate_bindings();
}

}  // namespace lumen::texture
