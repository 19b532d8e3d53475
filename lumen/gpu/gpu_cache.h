// The device's store of compiled-shader blobs, which Dawn reads and writes
// through the device's cache callbacks.
#pragma once

#include <cstddef>

namespace lumen::webgpu {

// Bytes of the value stored under the key; copies them when value is large enough.
size_t load_from_cache(const void* key, size_t keySize, void* value, size_t valueSize);
void store_to_cache(const void* key, size_t keySize, const void* value, size_t valueSize);
void cache_shutdown();

}  // namespace lumen::webgpu
