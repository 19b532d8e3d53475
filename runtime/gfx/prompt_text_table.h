// The four game texts that name a controller button, and how each is laid
// out again for another controller or the keyboard. Private to the prompt
// texts (and their tests).
#pragma once

#include "runtime/types.h"

namespace rt::gfx::prompts {

// A run of source columns [start, end), or with start -1 an icon slot of
// `end` columns (0: as wide as the key drawn in it).
struct Item {
    s32 start;
    s32 end;

    bool slot() const { return start < 0; }
    u32 width() const { return u32(slot() ? end : end - start); }
};

struct Prompt {
    u64 hash;
    u32 width, height, format;
    Item items[3];  // controller styles
    s32 count;
    bool rightAligned;
    const char* name;
    bool boxIcons;  // rebuilt by drawing over two button areas instead
    Item keyItems[3];  // keyboard styles
    s32 keyCount;
    u32 keyIndex;
    float keyTop;
    float keyHeight;
};

enum Style : int {
    kGameCube = -1,
    kXbox = 0,
    kPlayStation = 1,
    kKeysA = 2,
    kKeysB = 3,
};

inline bool keyboardStyle(int style) { return style == kKeysA || style == kKeysB; }

inline constexpr Item kSlot = {-1, 0};

inline constexpr Prompt kPrompts[4] = {
    {0x4B8D940E97A841A0ull, 224, 12, 9, {{0, 89}, {113, 224}}, 2, true, "pause screen", false,
     {{0, 46}, kSlot, {171, 224}}, 3, 0, 1.5f, 9.75f},
    {0x78302BED346C8A6Aull, 222, 14, 8, {{0, 87}, {112, 222}}, 2, false, "radio", false,
     {{0, 44}, kSlot, {169, 222}}, 3, 1, 2.25f, 9.75f},
    {0x2503B2A6989BB963ull, 330, 14, 14, {{0, 80}, {-1, 18}, {212, 330}}, 3, false, "incoming call", false,
     {{0, 80}, kSlot}, 2, 1, 1.75f, 10.5f},
    {0xB7B7856369C1F517ull, 170, 42, 14, {}, 0, false, "torture", true, {}, 0, 0, 0.f, 0.f},
};

inline bool hasControllerSlot(const Prompt& p)
{
    for (s32 i = 0; i < p.count; ++i)
        if (p.items[i].slot())
            return true;
    return false;
}

}  // namespace rt::gfx::prompts
