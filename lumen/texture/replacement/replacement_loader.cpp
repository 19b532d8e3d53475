// The loader's worker pool and its two queues, and the once-a-frame
// publishing of finished loads.
#include "lumen/texture/replacement/replacement_loader.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "lumen/log.h"
#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/thread.h"

namespace lumen::texture::detail {
namespace {

namespace dds = gfx::dds;
using gfx::ConvertedTexture;

constexpr Module Log{"lumen::texture"};

enum JobType : u32 {
    kThumbnail = 0,
    kFull = 1,
    kPrefetch = 2,
};

struct LoadJob {
    JobType type = kThumbnail;
    EntryLoadSnapshot snapshot;
};

// What a worker hands to process_streaming. Prefetch jobs produce none, since their result goes
// straight to the prefetch store.
struct LoadCompletion {
    JobType type = kThumbnail;
    EntryLoadSnapshot snapshot;
    std::optional<ConvertedTexture> texture;  // full loads only
    bool thumbnail_stored = false;
};

// The state shared by queueing threads, workers and the frame thread, guarded by `mutex`. One
// condition variable serves both idle workers and waits for completions, and it is the `_any` kind
// because the workers wait with a stop token.
struct Loader {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<LoadJob> highPriorityJobs;
    std::deque<LoadJob> lowPriorityJobs;
    std::deque<LoadCompletion> workerCompletions;
    // An id stays here from queueing until its result is published, dropped or cancelled, not just
    // until the worker is done. That is what keeps a second full load of the same entry from being
    // queued meanwhile.
    absl::flat_hash_map<u64, u64> pendingFullLoads;  // entry id -> latest request
    absl::flat_hash_set<u64> pendingThumbnailLoads;
    u64 requestSequence = 0;
    std::vector<std::unique_ptr<thread::Thread>> workers;
    unsigned workerCountOverride = 0;
    bool workersPaused = false;
};

Loader& loader()
{
    static Loader s_loader;
    return s_loader;
}

// Used only by process_streaming and shutdown, on the thread that ends frames.
std::vector<LoadCompletion> s_readyPublishes;

std::optional<ConvertedTexture> load_full(const EntryLoadSnapshot& snapshot)
{
    // Only pack and virtual files have something to read; other kinds yield nothing.
    switch (snapshot.kind) {
    case kPackFile: return load_file_replacement(snapshot);
    case kVirtualFile: return load_virtual_replacement(snapshot);
    default: return std::nullopt;
    }
}

std::optional<dds::MipTail> load_thumbnail(const EntryLoadSnapshot& snapshot)
{
    if (!is_dds_entry(snapshot))
        return std::nullopt;
    if (snapshot.kind == kPackFile)
        return dds::load_dds_mip_tail(snapshot.path, kThumbnailMaxDim);
    if (snapshot.kind != kVirtualFile)
        return std::nullopt;
    std::vector<u8> bytes;
    if (!guarded_virtual_read(snapshot.read_state, snapshot.source, snapshot.virtual_name, bytes))
        return std::nullopt;
    return dds::parse_dds_mip_tail(bytes, kThumbnailMaxDim);
}

// Reads and checks the small levels without the registry lock, then takes it only to store them.
// The entry may have been unregistered during the read, so it is looked up again by key and id
// instead of being held across it.
bool store_thumbnail(const EntryLoadSnapshot& snapshot)
{
    std::optional<dds::MipTail> tail = load_thumbnail(snapshot);
    if (!tail || !usable_format(tail->texture.format) ||
        !validate_texture_size(tail->texture.format, tail->texture.width, tail->texture.height, snapshot.label))
        return false;
    std::lock_guard lock(registry().mutex);
    ReplacementEntry* entry = find_entry_locked(snapshot.key, snapshot.id);
    if (!entry)
        return false;
    entry->thumbnail = std::move(tail->texture);
    entry->thumbnail_tier = tail->whole ? kTierComplete : kTierMipTail;
    return true;
}

// A file too large for the memory left fails like any other bad file
// instead of ending the program.
void run_job(LoadCompletion& done)
{
    try {
        switch (done.type) {
        case kPrefetch:
            // The budget is tested when a job starts, not when it is queued, so jobs left over
            // once it is reached finish without reading their file.
            if (!prefetch_budget_reached()) {
                if (std::optional<ConvertedTexture> texture = load_full(done.snapshot))
                    store_prefetched(done.snapshot.id, std::move(*texture));
            }
            break;
        case kFull: done.texture = load_full(done.snapshot); break;
        case kThumbnail: done.thumbnail_stored = store_thumbnail(done.snapshot); break;
        }
    } catch (const std::exception& e) {
        Log.warn("texture_replacement: failed to load texture {}: {}", done.snapshot.label, e.what());
        // Clearing the result makes process_streaming treat the load as failed and mark the entry,
        // if it is still selected.
        done.texture.reset();
        done.thumbnail_stored = false;
    }
    // Counted outside the try block, so failed and skipped prefetches also move the progress
    // forward.
    if (done.type == kPrefetch)
        count_prefetch_done();
}

void worker_main(std::stop_token stop)
{
    Loader& s = loader();
    for (;;) {
        LoadJob job;
        {
            std::unique_lock lock(s.mutex);
            // The wait returns on a stop request even with empty queues. If jobs are still queued
            // at that moment it returns true, which is why the stop is tested separately before a
            // job is taken.
            const bool ready = s.cv.wait(lock, stop, [&] {
                return !s.workersPaused && (!s.highPriorityJobs.empty() || !s.lowPriorityJobs.empty());
            });
            if (!ready || stop.stop_requested())
                return;
            // Low-priority jobs, thumbnails and prefetches, are taken only while no full load
            // waits. Within a queue the oldest goes first.
            std::deque<LoadJob>& queue = s.highPriorityJobs.empty() ? s.lowPriorityJobs : s.highPriorityJobs;
            job = std::move(queue.front());
            queue.pop_front();
        }

        // The job runs with no loader lock held, so file reads and decoding do not block the other
        // workers or the frame thread.
        LoadCompletion done{job.type, std::move(job.snapshot), std::nullopt, false};
        run_job(done);
        if (done.type == kPrefetch)
            continue;

        {
            std::lock_guard lock(s.mutex);
            // A result that arrives after the stop request is dropped. Otherwise the thumbnail's
            // pending mark goes in the same locked step that adds its completion; a full load
            // keeps its mark until it is published.
            if (!stop.stop_requested()) {
                if (done.type == kThumbnail)
                    s.pendingThumbnailLoads.erase(done.snapshot.id);
                s.workerCompletions.push_back(std::move(done));
            }
        }
        // All are woken because a single wake-up could reach an idle worker instead of a thread in
        // wait_for_completions.
        s.cv.notify_all();
    }
}

// Removes the jobs of `id` from a queue; whether any went.
bool remove_jobs(std::deque<LoadJob>& queue, u64 id)
{
    const auto before = queue.size();
    std::erase_if(queue, [&](const LoadJob& job) { return job.snapshot.id == id; });
    return queue.size() != before;
}

}  // namespace

// Half the hardware threads, between 1 and 4: 2 gives 1, 8 and 9 give 4, and so does anything
// above. The last line also covers 0, which the standard library reports when the count is
// unknown.
unsigned automatic_worker_count(unsigned hardwareThreads)
{
    if (hardwareThreads > 9)
        return 4;
    if (hardwareThreads >= 2)
        return hardwareThreads / 2;
    return 1;
}

void start_worker_pool()
{
    Loader& s = loader();
    std::lock_guard lock(s.mutex);
    // Every queue function calls this, so an existing pool is left as it is.
    if (!s.workers.empty())
        return;
    const unsigned count = s.workerCountOverride != 0 ? s.workerCountOverride
                                                      : automatic_worker_count(std::thread::hardware_concurrency());
    // The new threads need the mutex held here before they can look for work, so they do not see a
    // half-built pool.
    for (unsigned i = 0; i < count; ++i) {
        thread::Options options;
        options.name = fmt::format("Lumen texture worker {}", i);
        s.workers.push_back(std::make_unique<thread::Thread>(std::move(options), worker_main));
    }
}

void queue_thumbnail_load(const EntryLoadSnapshot& snapshot)
{
    if (!is_dds_entry(snapshot))
        return;
    start_worker_pool();
    Loader& s = loader();
    {
        std::lock_guard lock(s.mutex);
        // An entry whose thumbnail is already queued or being read is not queued again.
        if (!s.pendingThumbnailLoads.insert(snapshot.id).second)
            return;
        s.lowPriorityJobs.push_back({kThumbnail, snapshot});
    }
    s.cv.notify_one();
}

// A repeated request queues nothing but renews the sequence number, which decides the publishing
// order. If A is requested as 1, B as 2 and A again as 3, A is published before B when both are
// ready.
void queue_full_load(const EntryLoadSnapshot& snapshot)
{
    start_worker_pool();
    Loader& s = loader();
    {
        std::lock_guard lock(s.mutex);
        const u64 sequence = ++s.requestSequence;
        auto [at, added] = s.pendingFullLoads.try_emplace(snapshot.id, sequence);
        if (!added) {
            at->second = sequence;
            return;
        }
        s.highPriorityJobs.push_back({kFull, snapshot});
    }
    s.cv.notify_one();
}

// These jobs enter no pending set, so the same entry can be queued more than once and also have a
// thumbnail or full load pending.
void queue_prefetch_loads(std::vector<EntryLoadSnapshot> snapshots)
{
    start_worker_pool();
    Loader& s = loader();
    {
        std::lock_guard lock(s.mutex);
        for (EntryLoadSnapshot& snapshot : snapshots)
            s.lowPriorityJobs.push_back({kPrefetch, std::move(snapshot)});
    }
    s.cv.notify_all();
}

// Only jobs still in a queue are removed. One that a worker has taken runs on, and its result is
// discarded later if the entry is no longer the selected one for its key.
void cancel_queued_jobs(u64 id)
{
    Loader& s = loader();
    std::lock_guard lock(s.mutex);
    if (remove_jobs(s.highPriorityJobs, id))
        s.pendingFullLoads.erase(id);
    if (remove_jobs(s.lowPriorityJobs, id))
        s.pendingThumbnailLoads.erase(id);
}

}  // namespace lumen::texture::detail

namespace lumen::gfx::texture_replacement {

using namespace lumen::texture;
using namespace lumen::texture::detail;

// Publishes finished loads on the thread that ends frames, in four steps: take over the
// completions, redraw for new thumbnails, sort the full loads by latest request, and create
// textures until the byte budget is used. The loader and registry mutexes are never held together
// here, so what was checked under one is checked again after it was released.
StreamingStats process_streaming()
{
    Loader& s = loader();
    std::vector<LoadCompletion> thumbnails;
    {
        std::lock_guard lock(s.mutex);
        for (LoadCompletion& done : s.workerCompletions) {
            if (done.type == kThumbnail)
                thumbnails.push_back(std::move(done));
            else
                s_readyPublishes.push_back(std::move(done));
        }
        s.workerCompletions.clear();
    }

    // A stored thumbnail is drawn at the next lookup, unless the entry is
    // already drawn from its own cached texture.
    for (const LoadCompletion& done : thumbnails) {
        if (!done.thumbnail_stored)
            continue;
        bool invalidate = false;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            const ReplacementEntry* entry = selected_entry_locked(done.snapshot.key);
            if (entry && entry->id == done.snapshot.id) {
                const auto cached = r.cacheByKey.find(done.snapshot.key);
                // An entry drawn from its own cached texture already shows more than a thumbnail
                // could, so its bindings are left alone.
                invalidate = cached == r.cacheByKey.end() || cached->second.entry_id != done.snapshot.id;
            }
        }
        if (invalidate) {
            gx::texture::invalidate_replacement(done.snapshot.id);
            gx::texture::invalidate_bindings();
        }
    }

    {
        std::lock_guard lock(s.mutex);
        auto rank = [&](const LoadCompletion& done) -> std::pair<bool, u64> {
            const auto at = s.pendingFullLoads.find(done.snapshot.id);
            // Loads still pending come first, the latest request leading; ids no longer pending
            // rank last. The lock covers the whole sort because a rank changing midway would break
            // its ordering.
            return at == s.pendingFullLoads.end() ? std::pair{false, u64(0)} : std::pair{true, at->second};
        };
        std::stable_sort(s_readyPublishes.begin(), s_readyPublishes.end(),
                         [&](const LoadCompletion& a, const LoadCompletion& b) { return rank(a) > rank(b); });
    }

    StreamingStats stats;
    std::vector<LoadCompletion> kept;
    auto forget = [&](u64 id) {
        std::lock_guard lock(s.mutex);
        s.pendingFullLoads.erase(id);
    };
    for (LoadCompletion& done : s_readyPublishes) {
        const u64 id = done.snapshot.id;
        bool selected = false;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            const ReplacementEntry* entry = selected_entry_locked(done.snapshot.key);
            // Another entry may have taken over the key since the load was queued. Its result is
            // then dropped, and a failure is recorded only for the entry that is still selected.
            selected = entry && entry->id == id;
            if (selected && !done.texture)
                r.failedIds.insert(id);
        }
        if (!selected || !done.texture) {
            forget(id);
            continue;
        }
        const u64 size = upload_size(*done.texture);
        // Comparing the sum first keeps the subtraction from wrapping, which matters once a large
        // first texture has passed the budget. For a budget of 100 with 60 used, a size of 40 fits
        // and 41 does not.
        const bool fits = stats.published_bytes <= kStreamingBudgetBytes &&
                          size <= kStreamingBudgetBytes - stats.published_bytes;
        // The first texture goes through whatever its size, or one larger than the budget would
        // wait forever. Later ones that do not fit are kept for the next call, while smaller ones
        // behind them may still be published now.
        if (stats.published != 0 && !fits) {
            kept.push_back(std::move(done));
            continue;
        }
        // Created without the registry lock, so the selection is checked once more below before
        // the texture is cached.
        std::shared_ptr<TextureRef> texture = create_converted_texture_handle(done.snapshot, *done.texture);
        bool cached = false;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            const ReplacementEntry* entry = selected_entry_locked(done.snapshot.key);
            if (!texture && entry && entry->id == id) {
                r.failedIds.insert(id);
            } else if (entry && entry->id == id) {
                cache_replacement_locked(done.snapshot.key, id, texture, kTierComplete);
                r.failedIds.erase(id);
                cached = true;
            }
        }
        forget(id);
        if (cached) {
            gx::texture::invalidate_replacement(id);
            gx::texture::invalidate_bindings();
            ++stats.published;
            stats.published_bytes += size;
        }
    }
    s_readyPublishes = std::move(kept);
    {
        std::lock_guard lock(s.mutex);
        stats.pending_full_loads = s.pendingFullLoads.size();
    }
    return stats;
}

// Unregisters the replacements and empties the queues before the workers are stopped, then clears
// what they left behind. With the pool empty and the counters reset, the next queue call starts a
// new pool.
void shutdown()
{
    clear_replacements();
    Loader& s = loader();
    std::vector<thread::Thread*> workers;
    {
        std::lock_guard lock(s.mutex);
        s.highPriorityJobs.clear();
        s.lowPriorityJobs.clear();
        for (const auto& worker : s.workers)
            workers.push_back(worker.get());
    }
    // All workers are asked to stop before the first is joined, so they finish side by side. The
    // joins run without the mutex, which a worker needs in order to end its loop.
    for (thread::Thread* worker : workers)
        worker->request_stop();
    s.cv.notify_all();
    for (thread::Thread* worker : workers)
        worker->join();
    {
        std::lock_guard lock(s.mutex);
        s.workers.clear();
        s.workerCompletions.clear();
        s.pendingFullLoads.clear();
        s.pendingThumbnailLoads.clear();
        s.requestSequence = 0;
        s.workersPaused = false;
    }
    s_readyPublishes.clear();
}

namespace testing {

void set_workers_paused(bool paused)
{
    Loader& s = loader();
    {
        std::lock_guard lock(s.mutex);
        // Pausing only keeps workers from taking further jobs; one already running completes and
        // reports its result.
        s.workersPaused = paused;
    }
    s.cv.notify_all();
}

void set_worker_count(unsigned count)
{
    Loader& s = loader();
    std::lock_guard lock(s.mutex);
    // Has no effect once a pool exists. A count of 0 goes back to the automatic number.
    if (s.workers.empty())
        s.workerCountOverride = count;
}

// Counts the completions of `id` that process_streaming has not yet collected, so it must be
// called before that. Prefetches are not seen here, and false means the time ran out first.
bool wait_for_completions(u64 id, unsigned count, unsigned timeoutMs)
{
    Loader& s = loader();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(s.mutex);
    return s.cv.wait_until(lock, deadline, [&] {
        return std::count_if(s.workerCompletions.begin(), s.workerCompletions.end(),
                             [&](const LoadCompletion& done) { return done.snapshot.id == id; }) >= count;
    });
}

}  // namespace testing

}  // namespace lumen::gfx::texture_replacement
