// Texture packs as folders: loading one registers every file whose name is
// a replacement key (the first of each key in a case-folded path order) as
// a pack-file entry; pixels are read later, on demand, by the loader
// threads. A prefetch decodes every selected pack texture in the background
// into memory, up to a byte budget, so that its first use reads no file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lumen/texture/replacement/replacement_registry.h"
#include "lumen/types.h"

namespace lumen::texture {

// A missing folder is created. Nothing is registered from the texture-dump
// folder, from files named like further mip levels ("_mip1") or from
// folders reached through a link that leads out of the pack.
ReplacementGroup load_replacement_directory(const std::filesystem::path& folder, ReplacementOptions options);
// Unregisters `group`, loads the folder again and replaces `group`.
void reload_replacement_directory(const std::filesystem::path& folder, ReplacementGroup& group,
                                  ReplacementOptions options);

void prefetch_replacements(u64 budgetBytes);
void clear_prefetched_replacements();

struct PrefetchStatus {
    u64 total = 0;  // textures queued for prefetch, over all calls
    u64 done = 0;
    u64 bytes = 0;  // held in memory
    bool budget_reached = false;
};

// Read without locking.
PrefetchStatus prefetch_status();

// A file found in a pack and its path below the pack folder.
struct ReplacementCandidate {
    std::filesystem::path path;
    std::vector<std::string> components;
};

// Component by component, ignoring ASCII case first and then exactly; a
// shorter list goes first.
bool compare_replacement_candidates(const ReplacementCandidate& a, const ReplacementCandidate& b);

}  // namespace lumen::texture
