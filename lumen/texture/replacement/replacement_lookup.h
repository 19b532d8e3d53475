// What texture resolution asks the texture-pack layer: is there a
// replacement under a texture's address or source key, and its GPU texture
// when one is ready. Whatever is missing is requested from the loader, so a
// draw never waits for a file. With texture dumping on, the first miss of
// each key is logged with near candidates and the console texture written
// out as an RGBA8 DDS file named by its key.
#pragma once

#include <optional>

#include "lumen/gx/api/tex_obj.h"
#include "lumen/gx/gx_state.h"
#include "lumen/texture/replacement_lookups.h"
#include "lumen/texture/texture_source_key.h"

namespace lumen::gfx::texture_replacement {

// Source keys are worth building: some are registered, or misses are dumped.
bool should_build_source_key();

std::optional<ReplacementMatch> find_pointer_replacement(const gx::TexMapState& object);
// The key itself, else (colour-index formats) the key with any palette, else
// the key with any texture; the first one registered answers.
std::optional<ReplacementMatch> find_source_replacement(const gx::TexMapState& object,
                                                        const lumen::texture::TextureSourceKey& key);

// Whether anything is registered for the object, at any priority; with a
// `tlut`, its palette in place of the GX state's slot.
bool has_replacement(const gx::GXTexObj_& object, const gx::GXTlutObj_* tlut);

// Points the GX texture unit's replacement lookups and streaming at this layer.
void connect_lookups();

}  // namespace lumen::gfx::texture_replacement

namespace lumen::texture {

// The GX API's objects; the palette, when given, in place of the GX state's slot.
bool has_replacement(const GXTexObj* object, const GXTlutObj* tlut);

}  // namespace lumen::texture
