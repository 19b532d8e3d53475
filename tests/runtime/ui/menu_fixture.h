// The menu on an ImGui context of the test's own, without a renderer: the
// menu's set-up as the renderer's start-up runs it, frames begun and ended
// here with input events fed to ImGui, and what a frame drew read back from
// its draw lists.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <vector>

#include "runtime/input/settings.h"

namespace rt::gfx::test {

// The bounds of a set of vertices; count 0 when there were none.
struct Bounds {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int count = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};

// Every menu variable back at its start value, the links at their defaults.
void resetMenu();

class MenuFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One ImGui frame with `draw` between its start and its end.
    void frame(const std::function<void()>& draw);
    // One frame of the open menu with `page` as the current page.
    bool menuFrame();
    // Mouse and keys, seen by the next frame.
    void mouseTo(float x, float y);
    void mouseButton(bool down);
    // A frame with the button down, then one with it up, at (x, y).
    void click(float x, float y);
    void key(ImGuiKey key, bool down);
    // A frame with the key down, then one with it up.
    void tap(ImGuiKey key);

    // The vertices of that colour (each channel within `tolerance`) drawn
    // in the last frame, over all draw lists (or only the given one).
    static Bounds verticesOf(ImU32 colour, const ImDrawList* only = nullptr, int tolerance = 0);
    // A panel's fill: its vertices keep the top fill's alpha exactly while
    // the gradient moves their colour towards the bottom fill.
    static Bounds fillOf(ImU32 top, ImU32 bottom, const ImDrawList* only = nullptr);
    // The same for each of several plates, in the order drawn.
    static std::vector<Bounds> fillsOf(ImU32 top, ImU32 bottom, const ImDrawList* list);

    settings::Settings m_settings;
    static std::function<void(settings::Settings&)> s_page;
};

}  // namespace rt::gfx::test
