/*
 * Shares bind groups and samplers between equal descriptors by keeping them in maps under a 64-bit
 * hash of their contents. bind_group_ref creates what is missing, stamps it with the current frame
 * and returns the key, which find_bind_group later turns into the handle; sampler_ref returns the
 * sampler itself. Bind groups that go unused are expired by frame number, while samplers stay
 * until shutdown. Each map has its own mutex.
 */
#include "lumen/gpu/resource_cache.h"

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"

namespace lumen::gfx {
namespace {

struct CachedBindGroup {
    wgpu::BindGroup group;
    // Renewed by bind_group_ref only; looking a group up with find_bind_group does not keep it
    // alive.
    u32 lastUsedFrame = 0;
};

// A bind group survives at least this many frames unused; expiry walks the
// cache only every kExpiryInterval frames.
constexpr u32 kMaxUnusedFrames = 32;
constexpr u32 kExpiryInterval = 16;
// Up to this many entries are hashed from the stack, without an allocation.
constexpr size_t kInlineEntries = 16;

std::mutex s_bindGroupMutex;
absl::flat_hash_map<u64, CachedBindGroup> s_bindGroups;
std::mutex s_samplerMutex;
absl::flat_hash_map<u64, wgpu::Sampler> s_samplers;

// The sampler key covers the descriptor from the U address mode through the
// maximum anisotropy: 38 bytes with no padding inside.
constexpr size_t kSamplerKeyOffset = offsetof(WGPUSamplerDescriptor, addressModeU);
// Nine 4-byte fields and the 2-byte anisotropy: 9 * 4 + 2 = 38. Ending there leaves out the tail
// padding, and starting at the address mode leaves out the label, so samplers differing only in
// label are shared.
constexpr size_t kSamplerKeySize = offsetof(WGPUSamplerDescriptor, maxAnisotropy) + sizeof(u16) - kSamplerKeyOffset;
static_assert(kSamplerKeySize == 38);
// A pointer, a 4-byte binding with 4 bytes of padding, and five 8-byte fields. A field added to
// the struct must also be added to copy_entry, or it would not affect the key.
static_assert(sizeof(WGPUBindGroupEntry) == 56);

// Copies an entry field by field into zero-filled memory, so that the
// padding after `binding` never reaches the hash.
void copy_entry(WGPUBindGroupEntry& to, const WGPUBindGroupEntry& from)
{
    to.nextInChain = from.nextInChain;
    to.binding = from.binding;
    to.buffer = from.buffer;
    to.offset = from.offset;
    to.size = from.size;
    to.sampler = from.sampler;
    to.textureView = from.textureView;
}

}  // namespace

u64 detail::bind_group_key(const WGPUBindGroupDescriptor& desc)
{
    static_assert(offsetof(WGPUBindGroupDescriptor, entryCount) ==
                  offsetof(WGPUBindGroupDescriptor, layout) + sizeof(WGPUBindGroupLayout));
    // Layout handle and entry count are hashed as one run of bytes, which the assertion above
    // allows. The result seeds the entry hash, so equal entries under different layouts get
    // different keys.
    const u64 seed = XXH3_64bits(&desc.layout, sizeof(desc.layout) + sizeof(desc.entryCount));
    const size_t bytes = desc.entryCount * sizeof(WGPUBindGroupEntry);
    WGPUBindGroupEntry inlineEntries[kInlineEntries];
    std::vector<WGPUBindGroupEntry> heapEntries;
    WGPUBindGroupEntry* entries = inlineEntries;
    if (desc.entryCount > kInlineEntries) {
        heapEntries.resize(desc.entryCount);
        entries = heapEntries.data();
    }
    std::memset(static_cast<void*>(entries), 0, bytes);
    for (size_t i = 0; i < desc.entryCount; ++i)
        copy_entry(entries[i], desc.entries[i]);
    return XXH3_64bits_withSeed(entries, bytes, seed);
}

u64 detail::sampler_key(const wgpu::SamplerDescriptor& desc)
{
    const auto& raw = static_cast<const WGPUSamplerDescriptor&>(desc);
    return XXH3_64bits(reinterpret_cast<const u8*>(&raw) + kSamplerKeyOffset, kSamplerKeySize);
}

u64 bind_group_ref(const WGPUBindGroupDescriptor& desc)
{
    const u64 key = detail::bind_group_key(desc);
    const u32 frame = current_frame();
    std::lock_guard lock(s_bindGroupMutex);
    // The lock is held from lookup through creation, so two threads asking for the same key cannot
    // both create the group.
    const auto [entry, inserted] = s_bindGroups.try_emplace(key);
    if (inserted)
        entry->second.group = wgpu::BindGroup::Acquire(wgpuDeviceCreateBindGroup(webgpu::g_device.Get(), &desc));
    entry->second.lastUsedFrame = frame;
    return key;
}

wgpu::BindGroup find_bind_group(u64 key)
{
    std::lock_guard lock(s_bindGroupMutex);
    const auto found = s_bindGroups.find(key);
    // The returned handle holds its own reference and stays valid if the cache drops the entry
    // afterwards. Null means the key is unknown or has expired.
    return found == s_bindGroups.end() ? nullptr : found->second.group;
}

wgpu::Sampler sampler_ref(const wgpu::SamplerDescriptor& desc)
{
    const u64 key = detail::sampler_key(desc);
    std::lock_guard lock(s_samplerMutex);
    const auto [entry, inserted] = s_samplers.try_emplace(key);
    if (inserted)
        entry->second = webgpu::g_device.CreateSampler(&desc);
    return entry->second;
}

void detail::expire_cached_bind_groups()
{
    std::lock_guard lock(s_bindGroupMutex);
    const u32 frame = current_frame();
    if (s_bindGroups.empty() || frame % kExpiryInterval != 0)
        return;
    absl::erase_if(s_bindGroups, [frame](const auto& entry) {
        // A group last used in frame 5 is 27 frames old at the walk in frame 32 and stays; in
        // frame 48 it is 43 old and goes. Unsigned subtraction keeps the age right when the frame
        // counter wraps.
        return frame - entry.second.lastUsedFrame > kMaxUnusedFrames;
    });
}

void detail::clear_bind_group_cache()
{
    std::lock_guard lock(s_bindGroupMutex);
    s_bindGroups.clear();
}

void detail::shutdown_resource_cache()
{
    // This takes and releases the bind group mutex before the sampler mutex is locked, so the two
    // are not held together.
    clear_bind_group_cache();
    std::lock_guard lock(s_samplerMutex);
    s_samplers.clear();
}

size_t detail::cached_bind_group_count()
{
    std::lock_guard lock(s_bindGroupMutex);
    return s_bindGroups.size();
}

size_t detail::cached_sampler_count()
{
    std::lock_guard lock(s_samplerMutex);
    return s_samplers.size();
}

}  // namespace lumen::gfx
