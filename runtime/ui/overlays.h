// What the program draws over the picture outside the menu pages: toasts
// that any layer may post, the frame counter badge, the achievement pop-ups
// and the shader preparation screen; and the two drawing helpers they share
// with the menu frame: the cut-corner plate and spaced text with a glow.
// Draw-list drawing, main thread only.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "runtime/types.h"

namespace rt::gfx {

// A short centred message over the picture, shown for `seconds` (at least
// one) and fading out over its last half second; a newer toast replaces the
// one shown at once.
void toast(const std::string& text, double seconds);
// The same, posted at the time-base tick `now`.
void toastAt(const std::string& text, double seconds, u64 now);

// One frame of the full-screen progress screen shown while shaders (and
// texture packs) are prepared before the game starts; nothing without an
// ImGui frame in progress.
void drawShaderProgress(u32 shadersDone, u32 shadersTotal, u64 texturesDone, u64 texturesTotal, u64 textureBytes);

// The plate: min..max with its top-left and bottom-right corners cut at 45°
// by `cut`, filled with a vertical gradient (the fills' alpha kept) and,
// when `border` is not 0, outlined with a glow.
void panel(ImDrawList* drawList, ImVec2 min, ImVec2 max, float cut, ImU32 fillTop, ImU32 fillBottom, ImU32 border,
           float borderWidth);
// Text drawn one character at a time, each advance being the character's
// width plus `spacing`, with eight offset copies in `glow` under it when
// glow is not 0. A null font is the current ImGui font.
void drawText(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
              float spacing, ImU32 glow = 0);
// The width of such text: its plain width plus (characters − 1) × spacing.
float textWidth(ImFont* font, float size, std::string_view text, float spacing);

// The overlays of one presented frame, on the foreground draw list; `now`
// is the time-base tick, `display` the display size.
void fpsTick(u64 now);
float fpsRate();
void drawFpsBadge(ImDrawList* drawList, ImVec2 display);
void drawToast(ImDrawList* drawList, ImVec2 display, u64 now);
void drawPopups(ImDrawList* drawList, ImVec2 display, u64 now);
// The toast shown, empty when none.
const std::string& toastText();

}  // namespace rt::gfx
