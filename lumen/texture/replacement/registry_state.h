// The registry's state and the helpers its users share: the pack loader, the
// loader threads and the lookups. Everything here is guarded by
// `registry().mutex`, which is taken before the loader's job mutex or the
// prefetch mutex, never while holding either. Private to the texture-pack
// layer (and its tests).
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumen/texture/replacement/replacement_registry.h"
#include "lumen/texture/texture_convert.h"

namespace lumen::gfx {
struct TextureRef;
}

namespace lumen::texture::detail {

enum EntryKind : u32 {
    kInMemory = 0,
    kPackFile = 1,
    kVirtualFile = 2,
};

enum Tier : u32 {
    kTierMipTail = 0,  // only the small end of the mip chain
    kTierComplete = 1,
};

// At most one read callback per virtual entry runs at a time; cancelling
// stops new ones and lets unregistering wait for a running one.
struct VirtualReadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    int reading = 0;
};

struct ReplacementEntry {
    u64 id = 0;
    s32 priority = 0;
    u64 sequence = 0;
    EntryKind kind = kInMemory;
    std::span<const u8> data;  // in-memory entries only
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 1;
    u32 gx_format = 0;
    std::string label;
    std::filesystem::path path;  // pack files
    std::string virtual_name;    // virtual files: the whole name registered
    VirtualFileSource source;
    std::shared_ptr<VirtualReadState> read_state;
    std::optional<gfx::ConvertedTexture> thumbnail;
    Tier thumbnail_tier = kTierMipTail;
};

// The copy of an entry that a load works from, outside the registry lock.
struct EntryLoadSnapshot {
    ReplacementKey key;
    u64 id = 0;
    EntryKind kind = kInMemory;
    std::string label;
    std::filesystem::path path;
    std::string virtual_name;
    VirtualFileSource source;
    std::shared_ptr<VirtualReadState> read_state;
};

using KeyList = std::list<ReplacementKey>;

struct SelectedCache {
    std::shared_ptr<gfx::TextureRef> texture;
    u64 entry_id = 0;
    u64 bytes = 0;
    KeyList::iterator recency;
    Tier tier = kTierComplete;
};

// The selected-texture cache holds at most this many bytes.
constexpr u64 kSelectedCacheBytes = u64(4) << 30;

struct Registry {
    std::mutex mutex;
    absl::flat_hash_map<ReplacementKey, std::vector<ReplacementEntry>, ReplacementKeyHash> entriesByKey;
    u32 sourceEntryCount = 0;  // lookups skip source keys while it is 0
    absl::flat_hash_set<u64> failedIds;
    u64 nextRegistrationId = 1;
    u64 nextSequence = 1;
    s32 priorityFloor = kLowestPriorityFloor;
    absl::flat_hash_map<ReplacementKey, SelectedCache, ReplacementKeyHash> cacheByKey;
    KeyList recency;  // most recently used first
    u64 cacheBytes = 0;
    absl::flat_hash_set<TextureSourceKey, SourceKeyHash> reportedMisses;
};

Registry& registry();

using ReadStates = std::vector<std::shared_ptr<VirtualReadState>>;

// The entry shown for a key: at or above the floor, the highest priority,
// then the latest registration. Null when none qualifies.
const ReplacementEntry* select_entry_locked(const std::vector<ReplacementEntry>& entries);
// The same for a key; null when the key is not registered.
const ReplacementEntry* selected_entry_locked(const ReplacementKey& key);
ReplacementEntry* find_entry_locked(const ReplacementKey& key, u64 id);
EntryLoadSnapshot snapshot_entry(const ReplacementKey& key, const ReplacementEntry& entry);

void cache_replacement_locked(const ReplacementKey& key, u64 id, std::shared_ptr<gfx::TextureRef> texture, Tier tier);
void erase_cache_locked(const ReplacementKey& key);
// Marks the entry's virtual reads cancelled and adds its read state to `out`.
void cancel_virtual_entry_locked(const ReplacementEntry& entry, ReadStates& out);
// Appends a pack-file entry and queues its thumbnail; returns its id.
u64 add_pack_file_locked(const TextureSourceKey& key, const std::filesystem::path& path, ReplacementOptions options);

// Without the registry lock.
std::shared_ptr<gfx::TextureRef> create_converted_texture_handle(const EntryLoadSnapshot& snapshot,
                                                                 const gfx::ConvertedTexture& converted);
void wait_for_virtual_reads(const ReadStates& states);

}  // namespace lumen::texture::detail
