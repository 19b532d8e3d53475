// The look shared by the menu, the launcher and the overlays: the scale
// every size is multiplied by, the palette and the opacity rule. Colours are
// packed as ImGui packs them (IM_COL32).
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "runtime/types.h"

namespace rt::gfx {

// The menu scale s for a display height: sizes written n·s are n × s pixels.
inline float menuScale(float displayHeight)
{
    return std::clamp(displayHeight / 1080.0f, 0.6f, 3.0f);
}

constexpr ImU32 rgba(int r, int g, int b, int a = 255)
{
    return IM_COL32(r, g, b, a);
}

// The palette.
constexpr ImU32 kLit = rgba(150, 255, 180);
constexpr ImU32 kText = rgba(214, 232, 220);
constexpr ImU32 kDim = rgba(112, 146, 124);
constexpr ImU32 kMidGreen = rgba(70, 200, 125);
constexpr ImU32 kAccent = rgba(110, 220, 210);
constexpr ImU32 kAlarm = rgba(196, 30, 36);

// The colour with its alpha byte replaced.
constexpr ImU32 withAlpha(ImU32 colour, int alpha)
{
    return (colour & ~IM_COL32_A_MASK) | (ImU32(std::clamp(alpha, 0, 255)) << IM_COL32_A_SHIFT);
}

// A colour of alpha byte k faded by the opacity α (0..1): the byte becomes
// clamp(floor(k·α), 0, 255).
inline ImU32 faded(int r, int g, int b, int k, float opacity)
{
    return rgba(r, g, b, std::clamp(int(std::floor(float(k) * opacity)), 0, 255));
}

}  // namespace rt::gfx
