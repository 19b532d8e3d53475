// Texture packs on the renderer's replacement registry: a pack's load is one
// group of registrations, kept here under the handle the packs hold.
#include "runtime/mods/renderer_replacements.h"

#include <map>

#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "lumen/texture/texture_cache.h"
#include "runtime/mods/texture_packs.h"

namespace rt::mods {
namespace {

std::map<u64, lumen::texture::ReplacementGroup> s_groups;
u64 s_nextGroup = 1;

u64 registerFolder(const std::string& folder, u64& textures)
{
    lumen::texture::ReplacementGroup group = lumen::texture::load_replacement_directory(folder, {});
    textures = group.size();
    const u64 handle = s_nextGroup++;
    s_groups[handle] = std::move(group);
    return handle;
}

void unregister(u64 handle)
{
    const auto it = s_groups.find(handle);
    if (it == s_groups.end())
        return;
    lumen::texture::unregister_replacements(it->second);
    s_groups.erase(it);
}

// Read around the renderer's end of a frame: before it, the frame's bound
// replacements; after it, the loads the frame published.
ReplacementStats stats()
{
    const lumen::gx::TextureStats& s = lumen::gx::texture_stats();
    return {s.replacementHits, s.streamPublished, s.streamPublishedBytes, s.streamPending};
}

}  // namespace

void useRendererReplacements()
{
    setReplacementLayer({
        registerFolder,
        unregister,
        lumen::texture::clear_prefetched_replacements,
        [](int floor) { lumen::texture::set_replacement_priority_floor(floor); },
        lumen::texture::prefetch_replacements,
        stats,
    });
}

}  // namespace rt::mods
