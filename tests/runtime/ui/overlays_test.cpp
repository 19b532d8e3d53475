// The overlays over the picture: the toast's life and fade, the frame
// counter and its badge, the achievement pop-ups and the shader preparation
// screen, read back from the foreground draw list.
#include "runtime/ui/overlays.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <vector>

#include "runtime/events.h"
#include "runtime/services/achievements.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

constexpr u64 kSecond = kTicksPerSecond;
constexpr u64 kStart = 1000 * kSecond;

// The offset is cut down to whole ticks before kStart is added, so at(0.5) is half of
// kTicksPerSecond past the 1000 second mark.
u64 at(double seconds)
{
    return kStart + u64(seconds * double(kSecond));
}

class Overlays : public test::MenuFixture {
protected:
    // The popup queue is global and outlives a test, so it is emptied on both sides of each case;
    // a leftover entry would take one of the three places on screen.
    void SetUp() override
    {
        MenuFixture::SetUp();
        ra::popups().clear();
    }
    void TearDown() override
    {
        ra::popups().clear();
        MenuFixture::TearDown();
    }
    // A frame with the toast drawn at `now`.
    void toastFrame(u64 now)
    {
        // The time is passed in rather than read from a clock, so a case can jump to any moment of
        // the fade and get the same vertices every run.
        frame([&] { drawToast(ImGui::GetForegroundDrawList(), ImGui::GetIO().DisplaySize, now); });
    }
    void popupFrame(u64 now)
    {
        frame([&] { drawPopups(ImGui::GetForegroundDrawList(), ImGui::GetIO().DisplaySize, now); });
    }
};

TEST_F(Overlays, AToastStaysAtLeastASecondAndFadesOverItsLastHalf)
{
    struct Case {
        double t;     // seconds after posting
        float alpha;  // < 0: gone
    };
    // The toast asks for 0.2 s but is held for 1 s. Its alpha is the time left divided by 0.5,
    // capped at 1: at 0.75 s, 0.25 / 0.5 gives 0.5, and at 0.9 s, 0.1 / 0.5 gives 0.2. At exactly
    // 1.0 s it is already gone.
    const Case kCases[] = {{0, 1}, {0.3, 1}, {0.499, 1}, {0.5, 1}, {0.75, 0.5f}, {0.9, 0.2f}, {1.0, -1}, {1.2, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.t);
        toastAt("STATE 1 SAVED", 0.2, kStart);
        toastFrame(at(c.t));
        // Vertices are found by their exact colour, so a non-zero count also proves the alpha. An
        // expired toast has no alpha of its own and is searched for at full strength.
        const test::Bounds text = verticesOf(faded(150, 255, 180, 255, c.alpha < 0 ? 1 : c.alpha));
        if (c.alpha < 0) {
            EXPECT_EQ(text.count, 0);
            EXPECT_TRUE(toastText().empty());
        } else {
            EXPECT_GT(text.count, 0);
            EXPECT_EQ(toastText(), "STATE 1 SAVED");
        }
    }
}

TEST_F(Overlays, ANewerToastReplacesTheShownOneWithItsOwnTime)
{
    toastAt("STATE 1 SAVED", 3, kStart);
    // Posted at 2 s for 1.5 s, this one ends at 3.5 s, while the first would have ended at 3 s.
    // The frame at 3.2 s falls between the two ends and tells them apart.
    toastAt("STATE 2 LOADED", 1.5, at(2));
    toastFrame(at(2.5));
    EXPECT_EQ(toastText(), "STATE 2 LOADED");
    toastFrame(at(3.2));
    EXPECT_EQ(toastText(), "STATE 2 LOADED") << "the first toast's end does not end it";
    toastFrame(at(3.5));
    EXPECT_TRUE(toastText().empty());
}

TEST_F(Overlays, TheToastSitsAtTheTopOrAboveTheTouchControls)
{
    const ImU32 top = rgba(6, 20, 12, 225);
    const ImU32 bottom = rgba(2, 7, 4, 235);
    toastAt("CONTROLS SAVED", 2, kStart);
    toastFrame(at(0.1));
    test::Bounds plate = fillOf(top, bottom);
    const float size = 24;
    // The expected positions are for a 1920 by 1080 display: the plate is centred on x = 960 and
    // is 24 + 24 = 48 px high around y = 64.
    EXPECT_NEAR((plate.y0 + plate.y1) / 2, 64, 0.01);
    EXPECT_NEAR(plate.height(), 24 + size, 1.01);
    EXPECT_NEAR((plate.x0 + plate.x1) / 2, 960, 0.01) << "centred";
    EXPECT_NEAR(plate.width(), textWidth(s_font, size, "CONTROLS SAVED", 3) + 44, 1.01);
    menuLinks().touchShown = [] { return true; };
    toastFrame(at(0.2));
    plate = fillOf(top, bottom);
    // With the touch controls showing, the centre moves down to 0.24 of the display height: 0.24 *
    // 1080 = 259.2.
    EXPECT_NEAR((plate.y0 + plate.y1) / 2, 259.2, 0.01);
}

TEST_F(Overlays, TheFrameCounterSamplesEveryHalfSecond)
{
    fpsTick(at(0));  // a sample: the count starts over here
    for (int i = 1; i < 30; ++i)
        fpsTick(at(i / 60.0));
    EXPECT_EQ(fpsRate(), fpsRate());
    // This is the 30th tick since the sample at 0 s, and it closes the half second: 30 / 0.5 = 60.
    fpsTick(at(0.5));
    EXPECT_FLOAT_EQ(fpsRate(), 60);
    // Fifteen ticks spread over the next half second, the last one landing exactly on 1.0 s, give
    // 15 / 0.5 = 30. The earlier 30 ticks must no longer count.
    for (int i = 1; i <= 15; ++i)
        fpsTick(at(0.5 + i * 0.5 / 15));
    EXPECT_FLOAT_EQ(fpsRate(), 30);
}

TEST_F(Overlays, TheFrameCounterBadgeIsShownOnlyWithTheMenuClosed)
{
    const ImU32 fillTop = rgba(5, 16, 10, 170);
    const ImU32 fillBottom = rgba(2, 7, 4, 190);
    settings::get().show_fps = true;
    frame([] { menuDraw(); });
    const ImDrawList* foreground = ImGui::GetForegroundDrawList();
    const test::Bounds badge = fillOf(fillTop, fillBottom, foreground);
    ASSERT_GT(badge.count, 0);
    char text[32];
    // The text is rebuilt from the current rate after the frame, so the expected width holds for
    // whatever number the counter shows.
    std::snprintf(text, sizeof text, "%.0f FPS", fpsRate());
    EXPECT_NEAR(badge.y0, 7, 0.51);
    EXPECT_NEAR(badge.y1, 37, 0.51);
    EXPECT_NEAR(badge.x0, 6, 0.51);
    EXPECT_NEAR(badge.x1, 24 + textWidth(s_font, 20, text, 2), 0.51);
    EXPECT_GT(verticesOf(withAlpha(kLit, 140)).count, 0) << "the outline";
    settings::get().show_fps = false;
    frame([] { menuDraw(); });
    EXPECT_EQ(fillOf(fillTop, fillBottom, foreground).count, 0);
    // The setting goes back on first, so that only the open menu can be the reason the badge is
    // missing.
    settings::get().show_fps = true;
    s_open = true;
    frame([] { menuDraw(); });
    EXPECT_EQ(fillOf(fillTop, fillBottom, foreground).count, 0) << "hidden under the open menu";
}

TEST_F(Overlays, ThreePopupsAtATimeStackDownwardsAndLiveFiveSeconds)
{
    for (const char* title : {"First", "Second", "Third", "Fourth"})
        ra::popups().push_back({title, "Unlocked\n5 points", "", -1});
    // The first draw stamps shownAt in seconds, tick time 1000 s becoming 1000.0. A negative value
    // marks a popup that is still waiting.
    popupFrame(at(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(ra::popups()[i].shownAt, 1000.0);
    EXPECT_LT(ra::popups()[3].shownAt, 0) << "the fourth waits";

    popupFrame(at(1));
    const std::vector<test::Bounds> plates =
        fillsOf(faded(6, 20, 12, 230, 1), faded(2, 7, 4, 240, 1), ImGui::GetForegroundDrawList());
    // The text has two lines, so the height is max(22 + 46, 64) + 24 = 92. With a gap of 10 the
    // plates start at 18, 120 and 222.
    const float b = std::max(22.0f + 2 * 23.0f, 64.0f) + 24;
    ASSERT_EQ(plates.size(), 3u);
    EXPECT_NEAR(plates[0].y0, 18, 0.51);
    EXPECT_NEAR(plates[1].y0, 18 + b + 10, 0.51);
    EXPECT_NEAR(plates[2].y0, 18 + 2 * (b + 10), 0.51);
    EXPECT_NEAR(plates[0].height(), b, 1.01);

    // Expired popups leave the queue in this frame, but the fourth is not started until the next
    // one, so its five seconds count from 1005.2.
    popupFrame(at(5.1));
    ASSERT_EQ(ra::popups().size(), 1u) << "the three expired, each counted as looked at";
    EXPECT_LT(ra::popups()[0].shownAt, 0);
    popupFrame(at(5.2));
    EXPECT_NEAR(ra::popups()[0].shownAt, 1005.2, 1e-6);
}

TEST_F(Overlays, APopupSlidesInFromTheRightAndFitsTheDisplay)
{
    ra::popups().push_back({"Long", std::string(400, 'W'), "", -1});
    // This frame only starts the popup's clock; without it the next draw would be the popup's
    // first and would show no progress.
    popupFrame(at(0));
    popupFrame(at(0.125));  // slid halfway, half faded in
    const test::Bounds half = fillOf(faded(6, 20, 12, 230, 0.5f), faded(2, 7, 4, 240, 0.5f));
    ASSERT_GT(half.count, 0);
    // At rest the right edge is 18 px from the display's edge, at 1902. Halfway through the slide
    // it is still 20 px further right, at 1922, partly off the display.
    EXPECT_NEAR(half.x1, 1920 - 18 + 20, 0.51) << "20 of its 40 px still to go";
    popupFrame(at(1));
    const test::Bounds wide = fillOf(faded(6, 20, 12, 230, 1), faded(2, 7, 4, 240, 1));
    // The 400 letters would run far past the limit, so the width stops at 0.6 * 1920 = 1152 and
    // the left edge lands on 750.
    EXPECT_NEAR(wide.x0, 1920 - 18 - 0.6f * 1920, 0.51) << "never wider than 60 % of the display";


    // A badge that has not loaded yet: its inset stays empty.
    ra::popups().clear();
    ra::popups().push_back({"Badge", "Line", "http://127.0.0.1:1/badge.png", -1});
    popupFrame(at(2));
    popupFrame(at(3));
    const test::Bounds plate = fillOf(faded(6, 20, 12, 230, 1), faded(2, 7, 4, 240, 1));
    const test::Bounds title = verticesOf(kAccent, ImGui::GetForegroundDrawList());
    // The plate is as wide as the wider of title and line, plus 88 on the left, kept for the badge
    // even while it is empty, and 18 on the right.
    EXPECT_NEAR(plate.width(), 88 + std::max(textWidth(s_font, 16, "Badge", 2), textWidth(s_font, 19, "Line", 0)) + 18,
                1.01);
    EXPECT_GE(title.x0, plate.x0 + 88 - 1);
    // ImGui starts a new draw command when the texture changes, so a badge image would add to the
    // single command that the plate and its text need.
    EXPECT_EQ(ImGui::GetForegroundDrawList()->CmdBuffer.Size, 1) << "no image drawn";
}

TEST_F(Overlays, TheShaderScreenShowsItsBarsAndTexts)
{
    const ImU32 fill = kAccent;
    frame([] { drawShaderProgress(0, 0, 0, 0, 0); });
    test::Bounds bar = verticesOf(fill);
    ASSERT_GT(bar.count, 0) << "no shaders to prepare: a full bar";
    EXPECT_NEAR(bar.width(), 720, 1.01);
    EXPECT_NEAR((bar.y0 + bar.y1) / 2, 540, 0.01);
    EXPECT_GT(verticesOf(rgba(0, 0, 0, 255)).count, 0) << "the black fill";

    // 50 of 200 shaders fill a quarter of the 720 px bar, 180 px. The cast matters: 3 << 30 does
    // not fit in an int.
    frame([] { drawShaderProgress(50, 200, 0, 1000, u64(3) << 30); });
    const ImDrawList* list = ImGui::GetForegroundDrawList();
    std::vector<float> bars;
    // Fill vertices more than 20 px from the last noted height count as another bar. The texture
    // bar lies about 90 px below the shader bar, so any fill in it would add a second entry.
    for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == fill && (bars.empty() || std::abs(bars.back() - v.pos.y) > 20))
            bars.push_back(v.pos.y);
    ASSERT_EQ(bars.size(), 1u) << "no texture loaded yet: only the shader bar is filled";
    bar = verticesOf(fill);
    EXPECT_NEAR(bar.width(), 0.25f * 720, 1.01);
    EXPECT_NEAR((bar.y0 + bar.y1) / 2, 540 - 40, 0.01);
    const test::Bounds tracks = verticesOf(rgba(24, 60, 40));
    EXPECT_NEAR(tracks.y1, 540 + 50 + 4, 1.01) << "the texture bar's track";

    ImGui::NewFrame();
    ImGui::EndFrame();
    drawShaderProgress(1, 2, 0, 0, 0);  // no frame in progress: nothing, no crash
}

}  // namespace
}  // namespace rt::gfx
