// Small images drawn into the rebuilt prompt texts: key caps and a mouse
// labelled with a stroke font, the incoming call's "select" button, and the
// torture text's two round buttons or keys. Coordinates are source texels
// of the game's texture; every output pixel is sampled 4 × 4 times.
// Private to the prompt texts (and their tests).
#pragma once

#include <vector>

#include "runtime/gfx/prompt_text_table.h"
#include "runtime/types.h"

namespace rt::gfx::prompts {

enum KeyPart : int { kOutside = 0, kBody = 1, kStroke = 2, kHighlight = 3 };

// The width of the call's icon slot.
constexpr u32 kCallSlotWidth = 18;

// Label of the prompt's key in a keyboard style; null for the mouse.
const char* keyLabel(int style, u32 keyIndex);
// Classifies (x, y), relative to the key's top-left corner, for a key of
// w × h; `label` null is the mouse with its left button marked.
KeyPart keyIconPart(const char* label, bool boxStyle, double x, double y, double w, double h);

// The key's width and its slot's for a key of height h.
double keyWidth(const char* label, double h);
u32 keySlotWidth(const char* label, double h);

// RGBA of (slot width × scale) × (height × scale): white strokes with
// coverage as alpha.
std::vector<u8> drawKeyCap(const char* label, double keyTop, double keyHeight, u32 slotWidth, u32 height, u32 scale);
std::vector<u8> drawCallIcon(int style, u32 height, u32 scale);

// Redraws the torture text's two button areas, opaque, into an RGBA image
// of the prompt's size × scale.
void boxIcons(std::vector<u8>& image, const Prompt& prompt, u32 scale, int style);

// The two redrawn areas in source texels: [x0, x1) × [y0, y1).
struct Rect {
    u32 x0, x1, y0, y1;
};
inline constexpr Rect kBoxClear[2] = {{144, 160, 2, 18}, {103, 160, 19, 41}};

}  // namespace rt::gfx::prompts
