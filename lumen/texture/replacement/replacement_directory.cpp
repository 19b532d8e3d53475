/*
 * Finds the texture files of a pack folder, registers them as replacements, and holds textures
 * decoded ahead of use within a byte budget. A load walks the folder, sorts what it found, and
 * registers the first file for each key parsed from a file name. A prefetch copies the selected
 * file-backed entries out of the registry under its lock and queues them; their decodes are stored
 * and looked up here by entry id. The registry mutex guards the entries and a second mutex the
 * stored decodes, while atomic counters let progress be read without either.
 */
#include "lumen/texture/replacement/replacement_directory.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "lumen/config.h"
#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_name.h"

namespace lumen::texture {
namespace {

namespace fs = std::filesystem;
using namespace detail;

constexpr Module Log{"lumen::texture"};

// The mutex guards the map, and bytes is the sum of the data sizes in it. The counters are atomic
// so that the status and budget checks need no lock.
struct Prefetch {
    std::mutex mutex;
    absl::flat_hash_map<u64, std::shared_ptr<const gfx::ConvertedTexture>> textures;
    std::atomic<u64> total = 0;
    std::atomic<u64> done = 0;
    std::atomic<u64> bytes = 0;
    std::atomic<u64> budget = 0;
    std::atomic<bool> full = false;
};

Prefetch& prefetch()
{
    static Prefetch s_prefetch;
    return s_prefetch;
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, stay as they are.
char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equals_folded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold(x) == fold(y);
           });
}

bool has_texture_extension(const fs::path& path)
{
    const std::string extension = io::fs_path_to_string(path.extension());
    return equals_folded(extension, ".dds") || equals_folded(extension, ".png");
}

// "name_mip3": a further level of the file "name", loaded with it.
bool is_mip_level_file(const fs::path& path)
{
    const std::string stem = io::fs_path_to_string(path.stem());
    // Index of the last character that is not a digit. For "a_mip3" it is 4, which leaves "a_mip"
    // and a match; "tex12" leaves "tex" and does not match. A stem of digits alone, or one with no
    // digits at its end, is no level file.
    const size_t digits = stem.find_last_not_of("0123456789");
    if (digits == std::string::npos || digits + 1 == stem.size())
        return false;
    return std::string_view(stem).substr(0, digits + 1).ends_with("_mip");
}

// True when the leading components of the path equal those of the dumps folder, ignoring ASCII
// case, so dumped textures are not picked up as replacements.
bool inside_dumps(const fs::path& path, const fs::path& dumps)
{
    if (dumps.empty())
        return false;
    auto at = path.begin();
    for (const fs::path& component : dumps) {
        if (at == path.end() || !equals_folded(io::fs_path_to_string(component), io::fs_path_to_string(*at)))
            return false;
        ++at;
    }
    return true;
}

// Compares whole components, not characters: "/packs/ab" does not lie within "/packs/a". Both
// paths must be canonical, or a ".." could lead back out.
bool lies_within(const fs::path& root, const fs::path& target)
{
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

// Splits the path below the pack folder into the components that the sort compares. When no
// relative path can be formed, the file name alone stands in.
ReplacementCandidate candidate(const fs::path& folder, const fs::path& path)
{
    ReplacementCandidate c;
    c.path = path;
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty()) {
        c.components.push_back(io::fs_path_to_string(path.filename()));
        return c;
    }
    for (const fs::path& component : relative)
        c.components.push_back(io::fs_path_to_string(component));
    return c;
}

// Every texture file below `folder`. Links are followed only to places inside
// the pack, and each folder is entered once, so a link back up ends there.
// A walk error ends the walk with what was found.
std::vector<ReplacementCandidate> find_candidates(const fs::path& folder, const fs::path& dumps)
{
    std::vector<ReplacementCandidate> found;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return found;
    // Holds canonical paths, so a folder reached by two routes counts once. The pending list keeps
    // the paths as reached from the pack folder, which the relative components are built from.
    absl::flat_hash_set<std::string> visited = {root.native()};
    std::vector<fs::path> pending = {folder};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec)
            return found;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return found;
            const fs::path& path = it->path();
            // Does not follow links, so a link is still seen as one and its target can be checked
            // first.
            fs::file_status status = it->symlink_status(ec);
            if (ec)
                return found;
            if (fs::is_symlink(status)) {
                const fs::path target = fs::canonical(path, ec);
                // A broken link or one that leads out of the pack is skipped, and the error is
                // cleared so that the walk goes on.
                if (ec || !lies_within(root, target)) {
                    ec.clear();
                    continue;
                }
                status = fs::status(target, ec);
                if (ec) {
                    ec.clear();
                    continue;
                }
            }
            if (fs::is_directory(status)) {
                const fs::path real = fs::canonical(path, ec);
                if (ec) {
                    ec.clear();
                    continue;
                }
                if (visited.insert(real.native()).second)
                    pending.push_back(path);
                continue;
            }
            if (!fs::is_regular_file(status) || inside_dumps(path, dumps) || !has_texture_extension(path) ||
                is_mip_level_file(path))
                continue;
            found.push_back(candidate(folder, path));
        }
    }
    return found;
}

}  // namespace

// Orders by component, ignoring ASCII case, then puts the shorter name first. Names that differ
// only in case fall back to their exact bytes, so "A" comes before "a" and only identical paths
// tie. Digits compare as characters: "tex10" sorts before "tex2".
bool compare_replacement_candidates(const ReplacementCandidate& a, const ReplacementCandidate& b)
{
    const size_t common = std::min(a.components.size(), b.components.size());
    for (size_t i = 0; i < common; ++i) {
        const std::string& x = a.components[i];
        const std::string& y = b.components[i];
        const size_t length = std::min(x.size(), y.size());
        for (size_t j = 0; j < length; ++j) {
            const char fx = fold(x[j]);
            const char fy = fold(y[j]);
            if (fx != fy)
                return u8(fx) < u8(fy);
        }
        if (x.size() != y.size())
            return x.size() < y.size();
        if (x != y)
            return x < y;
    }
    return a.components.size() < b.components.size();
}

ReplacementGroup load_replacement_directory(const fs::path& folder, ReplacementOptions options)
{
    ReplacementGroup group;
    if (folder.empty() || !io::create_directories(folder))
        return group;
    const fs::path dumps = io::fs_path_from_string(g_config.cache_path ? g_config.cache_path : "") / "texture_dumps";
    if (g_config.dump_textures && !io::create_directories(dumps))
        return group;

    std::vector<ReplacementCandidate> candidates = find_candidates(folder, dumps);
    // Directory iteration has no fixed order, and the first file of a key wins below, so the sort
    // makes the choice the same on each load.
    std::sort(candidates.begin(), candidates.end(), compare_replacement_candidates);
    absl::flat_hash_set<TextureSourceKey, SourceKeyHash> seen;
    for (const ReplacementCandidate& c : candidates) {
        const std::optional<TextureSourceKey> key =
            parse_replacement_filename(io::fs_path_to_string(c.path.filename()));
        if (!key || !seen.insert(*key).second)
            continue;
        u64 id = 0;
        {
            // The lock is taken anew for each file, so lookups can get in between registrations
            // during a large load.
            std::lock_guard lock(registry().mutex);
            id = add_pack_file_locked(*key, c.path, options);
        }
        group.push_back({id, *key});
    }
    Log.info("Loaded {} texture replacement registrations from {}", group.size(),
             io::fs_path_to_string(folder));
    return group;
}

// The old group has to be unregistered before it is overwritten, since its ids would be lost with
// it.
void reload_replacement_directory(const fs::path& folder, ReplacementGroup& group, ReplacementOptions options)
{
    unregister_replacements(group);
    group = load_replacement_directory(folder, options);
}

void prefetch_replacements(u64 budgetBytes)
{
    std::vector<EntryLoadSnapshot> snapshots;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Takes at most one entry per key, the one a lookup would show. In-memory entries have no
        // file to read, and failed ones are not tried again.
        for (const auto& [key, entries] : r.entriesByKey) {
            const ReplacementEntry* entry = select_entry_locked(entries);
            if (entry && entry->kind != kInMemory && !r.failedIds.contains(entry->id))
                snapshots.push_back(snapshot_entry(key, *entry));
        }
    }
    Prefetch& p = prefetch();
    p.budget = budgetBytes;
    p.full = false;
    // Raised before the jobs are queued, so that a job finishing at once is already part of the
    // total. It adds up over calls and is not reset by a clear.
    p.total += snapshots.size();
    queue_prefetch_loads(std::move(snapshots));
}

// Textures already handed out stay alive through their shared pointers.
void clear_prefetched_replacements()
{
    Prefetch& p = prefetch();
    std::lock_guard lock(p.mutex);
    p.textures.clear();
    p.bytes = 0;
    p.full = false;
}

// The four values are loaded one after another, so they need not belong to the same instant.
PrefetchStatus prefetch_status()
{
    const Prefetch& p = prefetch();
    return {p.total.load(), p.done.load(), p.bytes.load(), p.full.load()};
}

namespace detail {

bool prefetch_budget_reached()
{
    return prefetch().full.load();
}

void store_prefetched(u64 id, gfx::ConvertedTexture&& texture)
{
    Prefetch& p = prefetch();
    std::lock_guard lock(p.mutex);
    const u64 length = texture.data.size();
    // A decode stored again under its id replaces the old one, so the old size is taken off first.
    u64 held = p.bytes;
    if (auto at = p.textures.find(id); at != p.textures.end())
        held -= at->second->data.size();
    // Testing the length first keeps the subtraction from wrapping. With a budget of 100 and 70
    // held, 30 more fit exactly, while 40 are refused because 70 exceeds 60. A refusal leaves the
    // map as it was and sets the full flag, which stays until the next prefetch or clear.
    if (length > p.budget || held > p.budget - length) {
        p.full = true;
        return;
    }
    p.textures[id] = std::make_shared<const gfx::ConvertedTexture>(std::move(texture));
    p.bytes = held + length;
}

// Null when nothing is stored for the id. The caller shares ownership, so the texture outlives its
// removal from the map.
std::shared_ptr<const gfx::ConvertedTexture> find_prefetched(u64 id)
{
    Prefetch& p = prefetch();
    std::lock_guard lock(p.mutex);
    const auto at = p.textures.find(id);
    return at == p.textures.end() ? nullptr : at->second;
}

void count_prefetch_done()
{
    ++prefetch().done;
}

}  // namespace detail

}  // namespace lumen::texture
