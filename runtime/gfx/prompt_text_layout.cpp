// Items of a prompt layout and the column each output column shows.
#include "runtime/gfx/prompt_text_layout.h"

#include "runtime/gfx/prompt_text_icons.h"

namespace rt::gfx::prompts {

// Builds a prompt's row of items for a style and then tells, column by column, what to show.
// layoutFor picks the keyboard or controller items, replaces a slot's end with its real width and
// draws the icon to match; mapColumn relies on those widths, so it needs a layout made here.
Layout layoutFor(const Prompt& prompt, int style, u32 scale)
{
    Layout layout;
    layout.rightAligned = prompt.rightAligned;
    layout.width = prompt.width;
    layout.height = prompt.height;
    const bool keys = keyboardStyle(style) && prompt.keyCount > 0;
    const Item* items = keys ? prompt.keyItems : prompt.items;
    const s32 count = keys ? prompt.keyCount : prompt.count;
    for (s32 i = 0; i < count; ++i) {
        Item item = items[i];
        if (item.slot()) {
            if (keys) {
                const char* label = keyLabel(style, prompt.keyIndex);
                item.end = s32(keySlotWidth(label, prompt.keyHeight));
                layout.icon = drawKeyCap(label, prompt.keyTop, prompt.keyHeight, u32(item.end), prompt.height, scale);
            } else {
                item.end = s32(kCallSlotWidth);
                layout.icon = drawCallIcon(style, prompt.height, scale);
            }
            layout.iconWidth = u32(item.end);
        }
        layout.items.push_back(item);
    }
    return layout;
}

Column mapColumn(const Layout& layout, u32 x)
{
    u32 content = 0;
    for (const Item& item : layout.items)
        content += item.width();
    // Pause screen, controller items: 89 + 111 = 200 of 224 columns leave an offset of 24. Column
    // 24 then shows source column 0, and column 113 shows 113, so the right-hand text stays in
    // place.
    s32 offset = s32(layout.width) - s32(content);
    if (!layout.rightAligned)
        offset /= 2;
    s32 p = s32(x) - offset;
    if (p < 0)
        return {false, 0};
    for (const Item& item : layout.items) {
        if (p < s32(item.width()))
            return item.slot() ? Column{true, u32(p)} : Column{false, u32(item.start + p)};
        // From here p counts from the next item's first column.
        p -= s32(item.width());
    }
    return {false, 0};
}

}  // namespace rt::gfx::prompts
