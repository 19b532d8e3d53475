/*
 * Checks that the VI calls keep the render mode and pass window requests on to the functions
 * installed in the window layer. The fixture installs small recorders, which count frame size
 * changes and append the other calls to one string, so a test can compare both what was called and
 * in which order. The render mode and the installed functions are global, so each test starts by
 * resetting them.
 */
#include "lumen/vi.h"

#include <gtest/gtest.h>

#include <string>

#include "lumen/window.h"

namespace {

int s_changes = 0;
std::string s_calls;

class HostVideo : public testing::Test {
protected:
    void SetUp() override
    {
        s_changes = 0;
        s_calls.clear();
        lumen::window::Calls calls;
        calls.notify_frame_buffer_change = [] { ++s_changes; };
        calls.set_title = [](const char* title) { s_calls += std::string("title ") + title + ";"; };
        calls.set_window_size = [](u32 w, u32 h) { s_calls += "size " + std::to_string(w) + "x" + std::to_string(h) + ";"; };
        calls.get_fullscreen = [] { return true; };
        lumen::window::install(calls);
        VIConfigure(nullptr);
        // The reset just above may itself report a size change when an earlier test left a mode
        // behind, so the count starts again after it.
        s_changes = 0;
    }
    void TearDown() override { lumen::window::install({}); }

    static GXRenderModeObj mode(u16 width, u16 height, u16 xfbHeight = 448)
    {
        GXRenderModeObj m{};
        m.fbWidth = width;
        m.efbHeight = height;
        m.xfbHeight = xfbHeight;
        return m;
    }
};

TEST_F(HostVideo, RenderModeSetsTheLogicalFrameSize)
{
    EXPECT_EQ(lumen::vi::configured_fb_size(), (lumen::Extent{640, 480}));
    const GXRenderModeObj ntsc = mode(640, 448);
    VIConfigure(&ntsc);
    EXPECT_EQ(lumen::vi::configured_fb_size(), (lumen::Extent{640, 448}));
    EXPECT_EQ(lumen::vi::render_mode_size(), (lumen::Extent{640, 448}));
    EXPECT_EQ(s_changes, 1);

    // The new mode is stored, as the `xfbHeight` check shows, but the frame size stays 640x448 and
    // so nothing is notified.
    const GXRenderModeObj other = mode(640, 448, 480);  // only another field
    VIConfigure(&other);
    EXPECT_EQ(s_changes, 1);
    EXPECT_EQ(lumen::vi::g_renderMode->xfbHeight, 480);

    // Without a mode the size falls back to 640x480. Coming from 448 lines that is a change, the
    // second one.
    VIConfigure(nullptr);
    EXPECT_EQ(lumen::vi::configured_fb_size(), (lumen::Extent{640, 480}));
    EXPECT_EQ(s_changes, 2);
    EXPECT_EQ(VIGetTvFormat(), 0u);
}

TEST_F(HostVideo, WindowCallsGoToTheWindowLayer)
{
    VISetWindowTitle("Quellbrook");
    VISetWindowSize(800, 600);
    VICenterWindow();  // not installed: nothing happens
    EXPECT_EQ(s_calls, "title Quellbrook;size 800x600;");
    EXPECT_TRUE(VIGetWindowFullscreen());
    // With nothing installed the queries still answer, with false and a zero size.
    lumen::window::install({});
    EXPECT_FALSE(VIGetWindowFullscreen());
    EXPECT_EQ(lumen::window::get_window_size().render_width, 0u);
}

}  // namespace
