#include "lumen/gpu/gpu_cache.h"

namespace lumen::webgpu {

// FIXME: blobs are not kept yet (the SQLite store, dawn_cache.db); every load misses.
size_t load_from_cache(const void*, size_t, void*, size_t)
{
    return 0;
}

void store_to_cache(const void*, size_t, const void*, size_t) {}

void cache_shutdown() {}

}  // namespace lumen::webgpu
