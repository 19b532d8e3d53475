// Bind groups and samplers made once and shared, keyed by a 64-bit hash of
// their descriptors. A recorded draw keeps only the key; the render worker
// looks the bind group up when it encodes the draw. Bind groups unused for a
// while are dropped at frame ends; samplers live until shutdown.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/types.h"

namespace lumen::gfx {

// The key of the descriptor's bind group, made on first use.
u64 bind_group_ref(const WGPUBindGroupDescriptor& desc);
// The cached bind group of a key; empty for a key that is not cached.
wgpu::BindGroup find_bind_group(u64 key);
wgpu::Sampler sampler_ref(const wgpu::SamplerDescriptor& desc);

namespace detail {

// The keys, from the descriptors' raw bytes; labels and chain pointers of
// samplers do not count.
u64 bind_group_key(const WGPUBindGroupDescriptor& desc);
u64 sampler_key(const wgpu::SamplerDescriptor& desc);

// Run at each frame end: at every 16th frame, drops the bind groups not
// used for 33 frames or more.
void expire_cached_bind_groups();
void clear_bind_group_cache();
void shutdown_resource_cache();
size_t cached_bind_group_count();
size_t cached_sampler_count();

}  // namespace detail

}  // namespace lumen::gfx
