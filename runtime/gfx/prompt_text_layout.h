// A prompt text's columns for one prompt style: which source column, or
// which column of the drawn icon, each column of the rebuilt text shows.
// Private to the prompt texts (and their tests).
#pragma once

#include <vector>

#include "runtime/gfx/prompt_text_table.h"

namespace rt::gfx::prompts {

struct Layout {
    std::vector<Item> items;  // slot widths filled in
    bool rightAligned = false;
    u32 width = 0, height = 0;
    std::vector<u8> icon;  // RGBA, (icon width × scale) × (height × scale)
    u32 iconWidth = 0;
};

// Keyboard styles take the keyboard items where the prompt has them; the
// icon of the layout's slot is drawn at `scale`.
Layout layoutFor(const Prompt& prompt, int style, u32 scale);

struct Column {
    bool icon;   // a column of the drawn icon, else of the source
    u32 column;  // columns outside the content show source column 0
};
Column mapColumn(const Layout& layout, u32 x);

}  // namespace rt::gfx::prompts
