// Where texture resolution asks the texture-pack layer for replacements.
// That layer builds on the texture objects, so it installs its lookups here;
// until it does, nothing is replaced and no pack texture streams in.
#pragma once

#include <memory>
#include <optional>

#include "lumen/gx/gx_state.h"
#include "lumen/texture/texture_source_key.h"

namespace lumen::gfx {
struct TextureRef;
}

namespace lumen::gfx::texture_replacement {

// `texture` is empty while the replacement still loads or when it failed;
// `entry_id` still says which entry will supply it.
struct ReplacementMatch {
    std::shared_ptr<TextureRef> texture;
    u64 entry_id = 0;
};

struct StreamingStats {
    u64 pending_full_loads = 0;
    u64 published = 0;
    u64 published_bytes = 0;
};

}  // namespace lumen::gfx::texture_replacement

namespace lumen::gx::texture {

struct ReplacementLookups {
    std::optional<gfx::texture_replacement::ReplacementMatch> (*find_pointer_replacement)(const TexMapState& object);
    std::optional<gfx::texture_replacement::ReplacementMatch> (*find_source_replacement)(
        const TexMapState& object, const lumen::texture::TextureSourceKey& key);
    bool (*should_build_source_key)();
    // Publishes finished pack loads, once a frame.
    gfx::texture_replacement::StreamingStats (*process_streaming)();
};

// Lookups that find nothing.
ReplacementLookups no_replacements();
void set_replacement_lookups(const ReplacementLookups& lookups);
const ReplacementLookups& replacement_lookups();

}  // namespace lumen::gx::texture
