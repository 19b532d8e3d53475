// A texture pack's version of the prompt texture: a DXT1 or DXT5 DDS file,
// decoded to RGBA on the CPU so that one glyph can be redrawn in it.
// Private to the button icons (and their tests).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::buttons {

struct PackImage {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgba;
};

// Level 0 of the file; nothing for a file that is missing, too short, of
// another format or of a side outside 1..8192.
std::optional<PackImage> readDxtFile(const std::string& path);

}  // namespace rt::gfx::buttons
