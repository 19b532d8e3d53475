// PNG files of texture packs, decoded with libpng into 8-bit RGBA, one level.
// Pack files come from anywhere: the image size is limited, and checked
// against what the file's bytes can inflate to, before anything is
// allocated; a truncated or corrupt file gives no result and one error line.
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
// Deflate inflates a byte to at most about 1032; an image whose pixel bytes
// exceed this many times the file's size cannot be in it.
constexpr u64 kMaxInflateRatio = 1040;

std::optional<ConvertedTexture> parse_png_bytes(std::span<const u8> bytes);
std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path);

// libpng's read callback over the bytes being decoded.
void readPngData(png_struct* png, unsigned char* out, size_t length);

}  // namespace lumen::gfx::png
