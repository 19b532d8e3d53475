#include "lumen/texture/replacement/replacement_loader.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/png.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/thread.h"

namespace lumen::texture::detail {
namespace {

namespace dds = gfx::dds;

namespace fs = std::filesystem;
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

struct LoadCompletion {
    JobType type = kThumbnail;
    EntryLoadSnapshot snapshot;
    std::optional<ConvertedTexture> texture;  // full loads only
    bool thumbnail_stored = false;
};

struct Loader {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<LoadJob> highPriorityJobs;
    std::deque<LoadJob> lowPriorityJobs;
    std::deque<LoadCompletion> workerCompletions;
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

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool ends_with_folded(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return fold(a) == fold(b); });
}

bool is_png_name(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && name.size() - dot == 4 && ends_with_folded(name, "png");
}

u32 level_size(u32 size, u32 level)
{
    return std::max(1u, level < 32 ? size >> level : 0);
}

// Decodes a further level by name; sets `missing` when there is no such file.
using FetchTexture = std::function<std::optional<ConvertedTexture>(const std::string& name, bool& missing)>;

// Makes one texture of a one-level base and its level files "<stem>_mip<n>".
// A missing, unreadable or mismatched level ends the chain with the levels
// found before it.
std::optional<ConvertedTexture> add_mip_files(ConvertedTexture base, const std::function<std::string(u32)>& mipName,
                                              const FetchTexture& fetch)
{
    std::vector<ConvertedTexture> levels;
    const u32 maxLevels = dds::max_mip_count(base.width, base.height);
    for (u32 n = 1; n < maxLevels; ++n) {
        const std::string name = mipName(n);
        bool missing = false;
        std::optional<ConvertedTexture> mip = fetch(name, missing);
        if (missing)
            break;
        if (!mip) {
            Log.warn("texture_replacement: could not load mip {}", name);
            break;
        }
        const u32 w = level_size(base.width, n);
        const u32 h = level_size(base.height, n);
        if (mip->format != base.format || mip->width != w || mip->height != h) {
            Log.warn("texture_replacement: expected {}x{} for mip {}, got {}x{}", w, h, name, mip->width,
                     mip->height);
            break;
        }
        if (mip->mips > 1) {
            const u64 first = gfx::calc_texture_size(mip->format, w, h, 1);
            if (mip->data.size() < first) {
                Log.warn("texture_replacement: could not slice first mip {}", name);
                break;
            }
            mip->data.resize(first);
            mip->mips = 1;
        }
        levels.push_back(std::move(*mip));
    }
    if (levels.empty())
        return base;

    const u32 mips = 1 + u32(levels.size());
    const u64 total = gfx::calc_texture_size(base.format, base.width, base.height, mips);
    std::vector<u8> data;
    data.reserve(total);
    const u64 baseSize = std::min<u64>(gfx::calc_texture_size(base.format, base.width, base.height, 1),
                                       base.data.size());
    data.insert(data.end(), base.data.begin(), base.data.begin() + baseSize);
    for (const ConvertedTexture& level : levels)
        data.insert(data.end(), level.data.begin(), level.data.end());
    if (data.size() != total)
        return std::nullopt;
    base.data = std::move(data);
    base.mips = mips;
    return base;
}

// The checks every decoded texture passes before it is used.
bool accept_texture(const ConvertedTexture& texture, std::string_view name)
{
    if (!usable_format(texture.format)) {
        Log.warn("texture_replacement: failed to load texture {} due to unsupported format: {}", name,
                 u32(texture.format));
        return false;
    }
    return validate_texture_size(texture.format, texture.width, texture.height, name);
}

std::optional<ConvertedTexture> load_full(const EntryLoadSnapshot& snapshot)
{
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

void worker_main(std::stop_token stop)
{
    Loader& s = loader();
    for (;;) {
        LoadJob job;
        {
            std::unique_lock lock(s.mutex);
            const bool ready = s.cv.wait(lock, stop, [&] {
                return !s.workersPaused && (!s.highPriorityJobs.empty() || !s.lowPriorityJobs.empty());
            });
            if (!ready || stop.stop_requested())
                return;
            std::deque<LoadJob>& queue = s.highPriorityJobs.empty() ? s.lowPriorityJobs : s.highPriorityJobs;
            job = std::move(queue.front());
            queue.pop_front();
        }

        LoadCompletion done{job.type, std::move(job.snapshot), std::nullopt, false};
        switch (job.type) {
        case kPrefetch:
            if (!prefetch_budget_reached()) {
                if (std::optional<ConvertedTexture> texture = load_full(done.snapshot))
                    store_prefetched(done.snapshot.id, std::move(*texture));
            }
            count_prefetch_done();
            continue;
        case kFull: done.texture = load_full(done.snapshot); break;
        case kThumbnail: done.thumbnail_stored = store_thumbnail(done.snapshot); break;
        }

        {
            std::lock_guard lock(s.mutex);
            if (!stop.stop_requested()) {
                if (done.type == kThumbnail)
                    s.pendingThumbnailLoads.erase(done.snapshot.id);
                s.workerCompletions.push_back(std::move(done));
            }
        }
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
    if (!s.workers.empty())
        return;
    const unsigned count = s.workerCountOverride != 0 ? s.workerCountOverride
                                                      : automatic_worker_count(std::thread::hardware_concurrency());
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
        if (!s.pendingThumbnailLoads.insert(snapshot.id).second)
            return;
        s.lowPriorityJobs.push_back({kThumbnail, snapshot});
    }
    s.cv.notify_one();
}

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

void cancel_queued_jobs(u64 id)
{
    Loader& s = loader();
    std::lock_guard lock(s.mutex);
    if (remove_jobs(s.highPriorityJobs, id))
        s.pendingFullLoads.erase(id);
    if (remove_jobs(s.lowPriorityJobs, id))
        s.pendingThumbnailLoads.erase(id);
}

std::optional<ConvertedTexture> load_texture_file(const fs::path& path)
{
    if (ends_with_folded(io::fs_path_to_string(path.extension()), ".png") &&
        io::fs_path_to_string(path.extension()).size() == 4)
        return gfx::png::load_png_file(path);
    return gfx::dds::load_dds_file(path);
}

std::optional<ConvertedTexture> load_file_replacement(const EntryLoadSnapshot& snapshot)
{
    const std::string name = io::fs_path_to_string(snapshot.path);
    std::optional<ConvertedTexture> base = load_texture_file(snapshot.path);
    if (!base) {
        Log.warn("texture_replacement: failed to load texture {}", name);
        return std::nullopt;
    }
    if (!accept_texture(*base, name))
        return std::nullopt;
    if (base->mips >= 2)
        return base;

    const fs::path folder = snapshot.path.parent_path();
    const std::string stem = io::fs_path_to_string(snapshot.path.stem());
    const std::string extension = io::fs_path_to_string(snapshot.path.extension());
    auto mipName = [&](u32 n) {
        return io::fs_path_to_string(folder / io::fs_path_from_string(fmt::format("{}_mip{}{}", stem, n, extension)));
    };
    auto fetch = [](const std::string& mip, bool& missing) -> std::optional<ConvertedTexture> {
        const fs::path path = io::fs_path_from_string(mip);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            missing = true;
            return std::nullopt;
        }
        return load_texture_file(path);
    };
    return add_mip_files(std::move(*base), mipName, fetch);
}

std::optional<ConvertedTexture> load_virtual_replacement(const EntryLoadSnapshot& snapshot)
{
    const std::string& name = snapshot.virtual_name;
    auto read = [&](const std::string& file, bool& failedRead) -> std::optional<ConvertedTexture> {
        std::vector<u8> bytes;
        if (!guarded_virtual_read(snapshot.read_state, snapshot.source, file, bytes)) {
            failedRead = true;
            return std::nullopt;
        }
        return is_png_name(file) ? gfx::png::parse_png_bytes(bytes) : gfx::dds::parse_dds_bytes(bytes);
    };
    bool failedRead = false;
    std::optional<ConvertedTexture> base = read(name, failedRead);
    if (!base) {
        Log.warn("texture_replacement: failed to load texture {}", name);
        return std::nullopt;
    }
    if (!accept_texture(*base, name))
        return std::nullopt;
    if (base->mips >= 2)
        return base;

    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const bool dotInFileName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    auto mipName = [&](u32 n) {
        if (dotInFileName)
            return fmt::format("{}_mip{}{}", name.substr(0, dot), n, name.substr(dot));
        return fmt::format("{}_mip{}", name, n);
    };
    auto fetch = [&](const std::string& mip, bool& missing) { return read(mip, missing); };
    return add_mip_files(std::move(*base), mipName, fetch);
}

bool guarded_virtual_read(const std::shared_ptr<VirtualReadState>& state, const VirtualFileSource& source,
                          const std::string& name, std::vector<u8>& bytes)
{
    if (!state || !source.read)
        return false;
    {
        std::unique_lock lock(state->mutex);
        if (state->cancelled)
            return false;
        state->cv.wait(lock, [&] { return state->reading == 0 || state->cancelled; });
        if (state->cancelled)
            return false;
        state->reading = 1;
    }
    bool ok = false;
    try {
        ok = source.read(source.user, name.c_str(), bytes);
    } catch (...) {
        Log.warn("texture_replacement: virtual read callback threw for {}", name);
        ok = false;
    }
    bool cancelled = false;
    {
        std::lock_guard lock(state->mutex);
        state->reading = 0;
        cancelled = state->cancelled;
    }
    state->cv.notify_all();
    return ok && !cancelled;
}

bool usable_format(wgpu::TextureFormat format)
{
    using F = wgpu::TextureFormat;
    const u32 value = u32(format);
    if (value >= u32(F::ASTC4x4Unorm) && value <= u32(F::ASTC12x12UnormSrgb))
        return gfx::texture_backend().astcTextures;
    if (value >= u32(F::BC1RGBAUnorm) && value <= u32(F::BC7RGBAUnormSrgb))
        return gfx::texture_backend().bcTextures;
    return true;
}

bool validate_texture_size(wgpu::TextureFormat format, u32 width, u32 height, std::string_view label)
{
    if (gfx::is_block_aligned(format, width, height))
        return true;
    const u32 info = gfx::format_info(format);
    Log.warn("texture_replacement: failed to load texture {} because {}x{} is not aligned to {}x{} texel blocks for "
             "format {}",
             label, width, height, gfx::block_width(info), gfx::block_height(info), u32(format));
    return false;
}

bool is_dds_entry(const EntryLoadSnapshot& snapshot)
{
    if (snapshot.kind == kVirtualFile)
        return ends_with_folded(snapshot.virtual_name, ".dds");
    return ends_with_folded(io::fs_path_to_string(snapshot.path.extension()), ".dds") &&
           snapshot.path.extension().native().size() == 4;
}

u64 upload_size(const ConvertedTexture& texture)
{
    const u32 info = gfx::format_info(texture.format);
    const u64 bw = gfx::block_width(info);
    const u64 bh = gfx::block_height(info);
    const u64 bytes = gfx::block_bytes(info);
    u64 total = 0;
    for (u32 level = 0; level < texture.mips; ++level) {
        const u64 w = level_size(texture.width, level);
        const u64 h = level_size(texture.height, level);
        const u64 rows = (h + bh - 1) / bh;
        const u64 pitch = ((w + bw - 1) / bw * bytes + 255) / 256 * 256;
        if (pitch != 0 && rows > (~u64(0) - total) / pitch)
            return ~u64(0);
        total += rows * pitch;
    }
    return total;
}

}  // namespace lumen::texture::detail

namespace lumen::gfx::texture_replacement {

using namespace lumen::texture;
using namespace lumen::texture::detail;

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
            selected = entry && entry->id == id;
            if (selected && !done.texture)
                r.failedIds.insert(id);
        }
        if (!selected || !done.texture) {
            forget(id);
            continue;
        }
        const u64 size = upload_size(*done.texture);
        const bool fits = stats.published_bytes <= kStreamingBudgetBytes &&
                          size <= kStreamingBudgetBytes - stats.published_bytes;
        if (stats.published != 0 && !fits) {
            kept.push_back(std::move(done));
            continue;
        }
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
        s.workersPaused = paused;
    }
    s.cv.notify_all();
}

void set_worker_count(unsigned count)
{
    Loader& s = loader();
    std::lock_guard lock(s.mutex);
    if (s.workers.empty())
        s.workerCountOverride = count;
}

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
