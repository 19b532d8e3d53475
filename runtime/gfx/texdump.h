// Texture dumps: with QX_TEX_DUMP naming a folder, every distinct texture the
// game binds for drawing is written there once as a PNG named by its
// texture-pack name, so an edited dump drops straight into a pack. Also the
// level-0 decoder of the console's formats and the small PNG writer that the
// button icons and prompt texts use for their previews.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::texdump {

struct Rgba {
    u8 r = 0, g = 0, b = 0, a = 0;
};

// Textures dumped in one run, at most; later ones are left out.
constexpr size_t kMaxDumps = 20000;

// The value of QX_TEX_DUMP, read once; null when unset or empty.
const char* directory();

// The texture-pack name without extension: "tex1_{w}x{h}[_m]_{hash}_{fmt}",
// with the hash of the palette range the texels use before the format for
// the colour-index formats (0 when that range is not in the palette).
std::string name(u32 format, u32 width, u32 height, bool mipmapped, const u8* data, const u8* tlut,
                 u32 tlutEntries);

// Called for every texture bound for a draw (never for EFB-copy
// destinations). Nothing happens without a dump folder.
void dump(u32 format, u32 width, u32 height, bool mipmapped, const u8* data, u32 tlutFormat, const u8* tlut,
          u32 tlutEntries);

// Level 0 as r, g, b, a bytes, exactly width × height × 4 of them; false,
// with `out` untouched, for a format without a decoder. A colour-index texel
// without a palette entry is opaque magenta.
bool decodeRgba(u32 format, u32 width, u32 height, const u8* data, u32 tlutFormat, const u8* tlut,
                u32 tlutEntries, std::vector<u8>& out);

// A whole PNG file of width × height RGBA texels (8 bits, colour type 6,
// stored deflate blocks).
std::vector<u8> encodePng(u32 width, u32 height, const u8* rgba);
// Creates the parent folders; false when the file cannot be opened.
bool writePng(const std::string& path, u32 width, u32 height, const u8* rgba);

}  // namespace rt::gfx::texdump
