// Texture-pack file names: packs name each file after the key of the
// texture it replaces, and the program's dumps are named the same way, so
// the grammar here is a shared format. A name is
//   tex1_{w}x{h}[_m]_{hash}_{format}.ext
//   tex1_{w}x{h}[_m]_{hash}_{palette}_{format}.ext
//   tex1_{w}x{h}[_m]_{hash}_{format}_arb.ext
// with ext "dds" or "png" in any case, hashes in hexadecimal and "$" for
// either hash meaning any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lumen/texture/texture_source_key.h"
#include "lumen/types.h"

namespace lumen::texture {

// Hash values a key may carry to match any texture, or any palette.
constexpr u64 kAnyTextureHash = 0xFFFFFFFFFFFFFFFF;
constexpr u64 kAnyPaletteHash = 0xFFFFFFFFFFFFFFFE;

// `name` is a bare file name, without folders.
std::optional<TextureSourceKey> parse_replacement_filename(std::string_view name);

// Hexadecimal digits of either case; more than 16 keep the last 16.
std::optional<u64> parse_hex(std::string_view text);
// Digits of `base` (2-16) only, at most 4294967295.
std::optional<u32> parse_u32(std::string_view text, int base);

}  // namespace lumen::texture

namespace lumen::gfx::texture_replacement {

// The file name of a key, always ".dds", hashes as 16 lowercase digits
// (wildcards too).
std::string build_texture_replacement_name(const lumen::texture::TextureSourceKey& key);

// "64x32 tex=0123456789abcdef fmt=14", with "tlut=..." for palette keys and
// "$" for wildcards.
std::string format_source_key_for_log(const lumen::texture::TextureSourceKey& key);

}  // namespace lumen::gfx::texture_replacement
