// The loader's queues and its file loads, as the registry, the pack loader
// and the lookups reach them. The queueing calls are made with the registry
// mutex held; they take the job mutex inside it. Private to the texture-pack
// layer (and its tests).
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/texture_convert.h"

namespace lumen::texture::detail {

// A thumbnail holds the levels from the first of at most this many texels a side.
constexpr u32 kThumbnailMaxDim = 64;
constexpr u64 kStreamingBudgetBytes = 12 << 20;

// The pool size for `hardwareThreads` threads: 4 above 9, half from 2 to 9, else 1.
unsigned automatic_worker_count(unsigned hardwareThreads);
void start_worker_pool();

void queue_thumbnail_load(const EntryLoadSnapshot& snapshot);
void queue_full_load(const EntryLoadSnapshot& snapshot);
void queue_prefetch_loads(std::vector<EntryLoadSnapshot> snapshots);
// Jobs already taken by a worker run on.
void cancel_queued_jobs(u64 id);

std::optional<gfx::ConvertedTexture> load_texture_file(const std::filesystem::path& path);
std::optional<gfx::ConvertedTexture> load_file_replacement(const EntryLoadSnapshot& snapshot);
std::optional<gfx::ConvertedTexture> load_virtual_replacement(const EntryLoadSnapshot& snapshot);
bool guarded_virtual_read(const std::shared_ptr<VirtualReadState>& state, const VirtualFileSource& source,
                          const std::string& name, std::vector<u8>& bytes);
// The device samples the format (BC and ASTC need its support).
bool usable_format(wgpu::TextureFormat format);
// Whole texel blocks; logs why not.
bool validate_texture_size(wgpu::TextureFormat format, u32 width, u32 height, std::string_view label);
bool is_dds_entry(const EntryLoadSnapshot& snapshot);

// Row-aligned bytes of an upload of every level: what the streaming budget counts.
u64 upload_size(const gfx::ConvertedTexture& texture);

// Prefetched decodes, kept by entry id within the prefetch budget.
bool prefetch_budget_reached();
void store_prefetched(u64 id, gfx::ConvertedTexture&& texture);
std::shared_ptr<const gfx::ConvertedTexture> find_prefetched(u64 id);
void count_prefetch_done();

}  // namespace lumen::texture::detail
