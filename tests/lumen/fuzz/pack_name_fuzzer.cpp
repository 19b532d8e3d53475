// Feeds arbitrary file names to the "tex1_" parser. A name it accepts gives
// a key whose own name parses back to the same key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lumen/texture/replacement/replacement_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace lumen;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::optional<texture::TextureSourceKey> key = texture::parse_replacement_filename(name);
    if (!key)
        return 0;
    const std::string built = gfx::texture_replacement::build_texture_replacement_name(*key);
    const std::optional<texture::TextureSourceKey> again = texture::parse_replacement_filename(built);
    if (!again || *again != *key)
        std::abort();
    (void)gfx::texture_replacement::format_source_key_for_log(*key);
    return 0;
}
