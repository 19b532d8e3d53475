// Stand-ins for the game's four prompt textures, in their own formats (C8,
// C4 and CMPR, with palettes): noise for exact checks, or a picture with
// words and buttons for a person to look at.
#pragma once

#include <vector>

#include "runtime/gfx/prompt_text_table.h"
#include "runtime/types.h"

namespace gfxtest {

struct GameTexture {
    std::vector<u8> data;
    std::vector<u8> tlut;  // RGB5A3 entries, big-endian
    u32 tlutFormat = 2;
    u32 entries = 0;
    std::vector<u8> rgba;  // what the texels decode to
};

GameTexture noiseTexture(const rt::gfx::prompts::Prompt& prompt, u32 seed);
GameTexture pictureTexture(const rt::gfx::prompts::Prompt& prompt);

}  // namespace gfxtest
