// The device's store of compiled shader and pipeline blobs: Dawn hands them
// over through the device's cache callbacks and asks for them again in later
// runs. They live in dawn_cache.db in the cache folder, zstd-compressed,
// keyed by a 128-bit hash of Dawn's key; a prune drops what the run did not
// use. Any trouble is logged and turns into "no cache": Dawn then compiles
// afresh. Callbacks come from any thread that compiles; one lock serialises
// them.
#pragma once

#include <cstddef>

namespace lumen::webgpu {

// With a buffer of exactly the stored size it is filled; either way the
// result is the stored (uncompressed) size, 0 when absent or on failure.
size_t load_from_cache(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata = nullptr);
void store_to_cache(const void* key, size_t keySize, const void* value, size_t valueSize, void* userdata = nullptr);
// Deletes the rows whose keys were neither loaded nor stored in this run.
void cache_prune();
void cache_shutdown();

}  // namespace lumen::webgpu
