// Block-compressed files for the tests: DDS files built here, a BC7 mode-6
// block decoder, and Pillow (the Debian python3-pil) as an independent
// decoder of whole DDS files.
#pragma once

#include <filesystem>
#include <vector>

#include "runtime/types.h"

namespace gfxtest {

using Bytes = std::vector<u8>;

// A DDS header for `fourCC` ("DXT1", "DXT5", "DX10" with `dxgi`), followed by `blocks`.
Bytes ddsFile(u32 width, u32 height, u32 mips, const char* fourCC, u32 dxgi, const Bytes& blocks);

// The 16 RGBA texels of one mode-6 BC7 block; empty for another mode.
Bytes decodeBc7Mode6(const u8* block);
// Every 4 × 4 block of a BC7 DDS's level 0 as an RGBA image (mode 6 only).
Bytes decodeBc7Image(const Bytes& dds, u32 width, u32 height);

// The file's RGBA texels as Pillow decodes them; empty when it cannot.
Bytes pillowDecode(const std::filesystem::path& dds);

}  // namespace gfxtest
