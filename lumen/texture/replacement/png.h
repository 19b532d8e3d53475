// PNG files of texture packs, decoded with libpng into 8-bit RGBA, one level.
// Pack files come from anywhere: the image size is limited before anything
// is allocated, and a truncated or corrupt file gives no result and one
// error line.
#pragma once

#include <png.h>

#include <filesystem>
#include <optional>
#include <span>

#include "lumen/texture/texture_convert.h"
#include "lumen/types.h"

namespace lumen::gfx::png {

// Larger sides are refused before the image is allocated.
constexpr u32 kMaxDimension = 16384;

std::optional<ConvertedTexture> parse_png_bytes(std::span<const u8> bytes);
std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path);

// libpng's read callback over the bytes being decoded.
void readPngData(png_struct* png, unsigned char* out, size_t length);

}  // namespace lumen::gfx::png
