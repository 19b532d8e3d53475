// The look of the menu around its pages: the radar backdrop, the framed
// panel with its header and footer of key hints, the strip of page tabs
// with key caps at its ends, and the help line under the page.
#pragma once

#include <imgui.h>

#include <array>
#include <string>

namespace rt::gfx {

// Where the panel lies and the lines the menu window is placed by.
struct MenuGeometry {
    float left, top, right, bottom, width;
    float contentLeft;  // x₀
    float labelLine;    // y₁
    float helpBase;     // y_b
};

// The 14 blips of the backdrop, fractions of the display size, made once.
const std::array<ImVec2, 14>& radarBlips();
void radarBackdrop(ImDrawList* drawList, ImVec2 display, float t);

// The backdrop, the panel, its header and the footer, on the background
// draw list; t drives the animations.
MenuGeometry drawFrame(ImVec2 display, float t);
// The footer's key hints for the menu state.
std::string hintText(bool launcher, int section, bool browsing, bool usingPad, int padType);

// Inside the menu window: the tab strip (a click switches pages) and the
// key caps; returns the y of the rule under the tabs.
float drawTabs();
// After the menu window: the focused row's help text.
void drawHelpLine(const MenuGeometry& geometry, float availableWidth);

}  // namespace rt::gfx
