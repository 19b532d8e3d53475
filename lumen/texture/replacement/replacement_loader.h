// The texture-pack loader threads: a small pool decodes pack and virtual
// files off the rendering path, full loads that draws asked for before
// thumbnails and prefetches. Finished full loads become GPU textures once a
// frame, in order of their latest request, within an upload budget.
#pragma once

#include "lumen/texture/replacement_lookups.h"
#include "lumen/types.h"

namespace lumen::gfx::texture_replacement {

// Publishes finished loads into the selected-texture cache, at most 12 MiB
// of row-aligned upload bytes (but always one texture) a frame. On the
// thread that decodes the GX stream, once a frame.
StreamingStats process_streaming();

// Clears the registry and stops the pool; the next queued load starts a new one.
void shutdown();

namespace testing {

// Paused workers take no job.
void set_workers_paused(bool paused);
// The pool's size, when set before it starts; 0 = automatic.
void set_worker_count(unsigned count);
// Whether `count` finished loads of entry `id` wait to be published within
// `timeoutMs` milliseconds.
bool wait_for_completions(u64 id, unsigned count, unsigned timeoutMs);

}  // namespace testing

}  // namespace lumen::gfx::texture_replacement
