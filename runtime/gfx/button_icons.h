// Replacement button icons: the game draws the GameCube's A, B, X and Y as
// textures; with another controller in hand, Xbox- or PlayStation-style
// buttons drawn here stand in their place (the button really bound), and the
// one button glyph inside the game's 608 × 48 prompt texture is redrawn.
#pragma once

#include "runtime/types.h"

namespace rt::gfx {

// What the prompt styles read of the pad poll, which installs it; until then
// every answer is false (GameCube layout, no keyboard prompts).
struct InputQueries {
    bool (*port1PlayStation)() = nullptr;  // the port-1 controller is a PlayStation one
    bool (*kbmPromptsInUse)() = nullptr;   // keyboard and mouse are being played with
    bool (*kbmLayout)() = nullptr;         // keyboard layout A
    bool (*vtr2LayoutInUse)() = nullptr;   // the sequel's button layout, read from a real pad
};
void setInputQueries(const InputQueries& queries);
const InputQueries& inputQueries();

// -1 GameCube, 0 Xbox, 1 PlayStation, from the setting button_prompts.
int buttonPromptStyle();

// At start-up, on the menu's periodic check and when the prompt setting
// changes; cheap when nothing changed.
void buttonIconsUpdate();

// Every texture the bridge binds; only the game's prompt texture is taken.
void buttonIconsNoteTexture(u32 format, u32 width, u32 height, const u8* data, u32 size);

namespace detail {

// The prompt texture once recognised by its hash (the bytes of the game's
// texture, 608 × 48 CMPR).
void buttonIconsTakePrompt(const u8* data, u32 size);

}  // namespace detail

}  // namespace rt::gfx
