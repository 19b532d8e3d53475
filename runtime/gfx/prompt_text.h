// Replacement prompt texts: four of the game's texts name a controller
// button ("pause screen", "radio", "incoming call", "torture"). With the
// sequel's button layout, or with keyboard and mouse, they are rebuilt for
// the buttons really in use and registered under the texture's own pack
// name; over a pack's block-compressed version when it has one.
#pragma once

#include "runtime/types.h"

namespace rt::gfx {

// A bound texture of one of the four sizes and formats (with its palette
// for the colour-index ones); anything else is ignored.
void promptTextNoteTexture(u32 format, u32 width, u32 height, const u8* data, u32 size, u32 tlutFormat,
                           const u8* tlut, u32 tlutEntries);

// At start-up and on the menu's periodic check.
void promptTextUpdate();

namespace detail {

// The text of row `prompt` once recognised by its hash.
void promptTextTake(u32 prompt, const u8* data, u32 size, u32 tlutFormat, const u8* tlut, u32 tlutEntries);

}  // namespace detail

}  // namespace rt::gfx
