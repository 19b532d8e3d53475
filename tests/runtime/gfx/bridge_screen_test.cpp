// The main road to the picture: a GX stream written through the guest's
// write-gather pipe travels the GX FIFO, the bridge, the renderer's FIFO
// and decoder into a frame, and the window on the test's X server shows it.
// Textures come from guest memory through texture objects and positions
// from a guest array passed as a host pointer. Also the fullscreen keys.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lumen/gpu/render_worker.h"
#include "lumen/lumen.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/hw/hw.h"
#include "runtime/input/settings.h"
#include "tests/lumen/gx_stream.h"
#include "tests/runtime/gfx/screen_fixture.h"
#include "tests/runtime/hw/gx_test_support.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace {

using namespace std::chrono_literals;
using lumen::test::GxStream;
using namespace gfxtest;

unsigned long onScreen(u16 c)
{
    const Rgb e = expanded(c);
    return e.r << 16 | e.g << 8 | e.b;
}

// One frame: the test frame's registers, its three quads, then a display
// copy into the XFB the video interface shows.
GxStream frameStream()
{
    GxStream s = stateStream();
    s.append(drawStream().bytes);
    s.bp(0x52, 1 << 14);
    return s;
}

class OnScreen : public gfxtest::ScreenFixture {};

TEST_F(OnScreen, AStreamThroughTheGatherPipeShowsItsPictureInTheWindow)
{
    ASSERT_TRUE(s_up);
    GuestFixture& fx = *s_fx;
    const float corners[3][4] = {{-1, 1, 1, -1}, {-0.9f, 0.4f, -0.1f, -0.4f}, {0.1f, 0.4f, 0.9f, -0.4f}};
    for (u32 q = 0; q < 3; ++q) {
        const float x0 = corners[q][0], y0 = corners[q][1], x1 = corners[q][2], y1 = corners[q][3];
        const float v[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (u32 i = 0; i < 4; ++i) {
            const u32 at = 0x80000000 | (kPositions + (q * 4 + i) * 12);
            fx.wf(at, v[i][0]);
            fx.wf(at + 4, v[i][1]);
            fx.wf(at + 8, 0);
        }
        for (u32 t = 0; t < 64; ++t)
            fx.w16(0x80000000 | (kTextures + q * 128 + t * 2), kColours[q]);
    }
    gxtest::program(gxtest::kRead | gxtest::kLink);
    rt::gxSetSink(rt::gfx::onCommand);  // programming the FIFO leaves the sink alone; set again to be sure

    const GxStream stream = frameStream();
    struct Probe {
        int x, y;
        unsigned long colour;
    };
    const Probe probes[] = {{320, 40, onScreen(kColours[0])}, {160, 240, onScreen(kColours[1])},
                            {480, 240, onScreen(kColours[2])}, {600, 460, onScreen(kColours[0])}};
    unsigned long seen[4] = {};
    bool shown = false;
    const u64 framesBefore = rt::gfx::frames();
    for (int attempt = 0; attempt < 300 && !shown; ++attempt) {
        gxtest::send(stream.bytes);
        gxtest::padBurst(stream.size());
        lumen::gfx::render_worker::synchronize();
        shown = true;
        for (u32 i = 0; i < 4; ++i) {
            seen[i] = windowPixel(probes[i].x, probes[i].y);
            shown &= near(seen[i], probes[i].colour);
        }
        if (!shown)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown) << std::hex << seen[0] << " " << seen[1] << " " << seen[2] << " " << seen[3];
    EXPECT_GT(rt::gfx::frames(), framesBefore) << "each display copy ends a frame";
    EXPECT_GT(rt::gfx::bridge::st().arraySends, 0u);
}

// The switch itself is the window manager's to apply (the test's X server
// has none); what the keys change is the state asked for and kept.
TEST_F(OnScreen, F11AndAltReturnToggleFullscreen)
{
    ASSERT_TRUE(s_up);
    ASSERT_NE(lumen_get_window(), nullptr);
    auto press = [](SDL_Keycode key, SDL_Keymod mod, bool repeat) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = key;
        e.key.mod = mod;
        e.key.repeat = repeat;
        e.key.down = true;
        e.key.windowID = SDL_GetWindowID(lumen_get_window());
        SDL_PushEvent(&e);
        rt::gfx::bridge::pollEvents();
        SDL_SyncWindow(lumen_get_window());
    };
    const bool before = rt::settings::get().fullscreen;
    press(SDLK_F11, SDL_KMOD_NONE, false);
    EXPECT_EQ(rt::settings::get().fullscreen, !before);
    press(SDLK_RETURN, SDL_KMOD_LALT, true);  // held down: no toggle
    EXPECT_EQ(rt::settings::get().fullscreen, !before);
    press(SDLK_KP_ENTER, SDL_KMOD_LALT, false);  // the keypad's Enter is not Return
    EXPECT_EQ(rt::settings::get().fullscreen, !before);
    press(SDLK_RETURN, SDL_KMOD_RALT, false);
    EXPECT_EQ(rt::settings::get().fullscreen, before);
}

}  // namespace

namespace {

// QX_GFX_TEST: every frame starts with the self-test picture, a green
// rectangle on magenta, which shows the renderer works without any guest.
TEST_F(OnScreen, TheSelfTestShowsItsGreenRectangle)
{
    ASSERT_TRUE(s_up);
    setenv("QX_GFX_TEST", "1", 1);
    rt::gfx::bridgeResetForTest();
    rt::gfx::bridge::s_enabled = true;
    // Each display copy into the shown XFB completes a picture and ends the frame.
    const GxStream copy = GxStream()
                              .bp(0x49, 0)
                              .bp(0x4A, (kWidth - 1) | (kHeight - 1) << 10)
                              .bp(0x4B, kXfb >> 5)
                              .bp(0x4D, (kWidth * 2) >> 5)
                              .bp(0x41, 0)  // a draw-free frame is a repeat, so count one write as drawn
                              .bp(0x52, 1 << 14 | 1 << 11);
    // FIXME: the magenta background is the renderer's EFB clear, which it
    // does not do yet; until then only the rectangle and its edges are
    // checked.
    struct Probe {
        int x, y;
        bool green;
    };
    const Probe probes[] = {{320, 240, true}, {110, 110, true}, {530, 370, true}, {50, 50, false}, {600, 440, false}};
    unsigned long seen[5] = {};
    bool shown = false;
    for (int attempt = 0; attempt < 300 && !shown; ++attempt) {
        for (size_t at = 0; at < copy.bytes.size(); at += 5)
            rt::gfx::onCommand(copy.data() + at, 5);
        lumen::gfx::render_worker::synchronize();
        shown = true;
        for (u32 i = 0; i < 5; ++i) {
            seen[i] = windowPixel(probes[i].x, probes[i].y);
            shown &= near(seen[i], 0x00FF00) == probes[i].green;
        }
        if (!shown)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown) << std::hex << seen[0] << " " << seen[1] << " " << seen[2] << " " << seen[3] << " " << seen[4];
    unsetenv("QX_GFX_TEST");
    rt::gfx::bridgeResetForTest();
    rt::gfx::bridge::s_enabled = true;
}

}  // namespace

namespace {

float s_aspectSent = 0;

// "Match window" follows the window unless it is wider than 48:9, which
// gets bars at the sides; a fixed aspect is not sent again when the window
// changes.
TEST_F(OnScreen, TheDisplayAspectFollowsTheWindowUpTo48By9)
{
    ASSERT_TRUE(s_up);
    rt::gfx::displaySettingsResetForTest();
    const rt::gfx::RendererControls saved = rt::gfx::controls();
    rt::gfx::controls().setDisplayAspect = [](float aspect) { s_aspectSent = aspect; };
    rt::settings::Settings& set = rt::settings::get();
    const rt::settings::Aspect savedAspect = set.aspect;
    SDL_Window* window = lumen_get_window();
    struct Case {
        const char* name;
        rt::settings::Aspect aspect;
        int width, height;
        float sent;  // 0: nothing sent
    };
    const Case kCases[] = {
        {"match, 3840 x 1080", rt::settings::Aspect::MatchWindow, 3840, 1080, -1},
        {"match, 7680 x 1080", rt::settings::Aspect::MatchWindow, 7680, 1080, 16.0f / 3},
        {"48:9", rt::settings::Aspect::TripleScreen48x9, 7680, 1080, 0},  // the same value: not sent again
        {"48:9, another window", rt::settings::Aspect::TripleScreen48x9, 1280, 1080, 0},
        {"16:9", rt::settings::Aspect::Wide16x9, 1280, 1080, 16.0f / 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        set.aspect = c.aspect;
        SDL_SetWindowSize(window, c.width, c.height);
        SDL_SyncWindow(window);
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        ASSERT_EQ(w, c.width);
        s_aspectSent = 0;
        rt::gfx::applyDisplayAspect();
        EXPECT_FLOAT_EQ(s_aspectSent, c.sent);
    }
    SDL_SetWindowSize(window, kWidth, kHeight);
    SDL_SyncWindow(window);
    set.aspect = savedAspect;
    rt::gfx::controls() = saved;
}

}  // namespace
