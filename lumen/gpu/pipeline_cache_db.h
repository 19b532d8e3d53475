// The pipeline cache's memory across runs: pipeline_cache.db in the cache
// folder holds one row per configuration ever asked for (its bytes, version
// and first frame of use), read back at start-up so the configurations can
// be compiled ahead of need. New rows go through a writer thread in batched
// transactions, never on the frame's path. On every start the read-only
// initial_pipeline_cache.db shipped beside the program, when there is one,
// is merged in. Any failure of the user's database turns persistence off
// for the run; the in-memory cache keeps working.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "lumen/gpu/pipeline_cache.h"

struct sqlite3;

namespace lumen::gfx {

struct PipelineCacheWrite {
    ShaderType type = ShaderType::Clear;
    u64 hash = 0;  // the configuration hash
    u32 configVersion = 0;
    std::vector<u8> config;
    u32 firstFrameUsed = 0;
};

// Opens, validates and prepares the database once, then merges the seed;
// false when persistence is off. Later calls answer at once.
bool prepare_pipeline_cache_db();
// Merges the shipped database into the user's; its trouble is only logged.
void seed_pipeline_cache();
// Deletes the rows of configuration versions older than the current ones.
bool prune_pipeline_cache_db();

// Calls `row` for every stored configuration of the type whose length is
// the type's record size and whose own version (its first word) is
// `version`, in the order of first use; false when reading failed.
using PipelineCacheRow = std::function<void(std::span<const u8> config, u32 firstFrameUsed)>;
bool load_pipeline_cache_entries(ShaderType type, u32 version, const PipelineCacheRow& row);

// One upsert: a row that exists keeps the smaller first frame.
bool write_pipeline_cache_record(const PipelineCacheWrite& write);
// Any thread; dropped while persistence is off.
void enqueue_pipeline_cache_write(PipelineCacheWrite&& write);
bool pipeline_cache_db_usable();

// The writer thread owns the connection from its start; stopping it writes
// every queued row first.
void start_pipeline_cache_writer();
void stop_pipeline_cache_writer();

// Turns persistence off for the run; a file SQLite found damaged is deleted.
void pipeline_cache_abort();
// Whether a damaged file was deleted since the last call: a start-up that
// failed on one tries once more, on a new file.
bool pipeline_cache_db_replaced();
// Closes the database; a later prepare tries again.
void close_pipeline_cache_db();

namespace detail {

// The user's connection, or null; tests watch the writer's transactions on it.
sqlite3* pipeline_cache_connection();

}  // namespace detail

}  // namespace lumen::gfx
