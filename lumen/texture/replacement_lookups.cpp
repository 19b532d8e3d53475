/*
 * Keeps one table of function pointers that texture resolution calls through. It starts filled
 * with stubs, so a caller needs no null test before the pack layer has installed its own.
 */
#include "lumen/texture/replacement_lookups.h"

namespace lumen::gx::texture {
namespace {

ReplacementLookups s_lookups = no_replacements();

}  // namespace

ReplacementLookups no_replacements()
{
    ReplacementLookups lookups;
    lookups.find_pointer_replacement = [](const TexMapState&) {
        return std::optional<gfx::texture_replacement::ReplacementMatch>();
    };
    lookups.find_source_replacement = [](const TexMapState&, const lumen::texture::TextureSourceKey&) {
        return std::optional<gfx::texture_replacement::ReplacementMatch>();
    };
    lookups.should_build_source_key = [] { return false; };
    lookups.process_streaming = [] { return gfx::texture_replacement::StreamingStats{}; };
    return lookups;
}

void set_replacement_lookups(const ReplacementLookups& lookups)
{
    // The whole table is overwritten: a caller that wants to change one lookup must fill the other
    // three as well.
    s_lookups = lookups;
}

const ReplacementLookups& replacement_lookups()
{
    return s_lookups;
}

}  // namespace lumen::gx::texture
