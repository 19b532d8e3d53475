// The bridge in front of the renderer on the test's X server and the CPU
// Vulkan adapter: the guest's video interface showing an XFB, the renderer
// started through the bridge as the program starts it, and the window's
// pixels read back from the server.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lumen/lumen.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/hw/gx_commands.h"
#include "runtime/hw/hw.h"
#include "runtime/io.h"
#include "tests/lumen/gx_stream.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"
#include "tests/support/guest_fixture.h"

namespace gfxtest {

inline constexpr u32 kWidth = 640;
inline constexpr u32 kHeight = 480;
inline constexpr u32 kPositions = 0x00100000;
inline constexpr u32 kTextures = 0x00110000;  // three 8 x 8 RGB565 textures, 128 bytes each
inline constexpr u32 kXfb = 0x00500000;
inline constexpr u16 kColours[3] = {0xF81F, 0x07E0, 0x001F};  // magenta, green, blue

inline LumenStartupResult initializeOnTheCpuAdapter(int argc, char** argv, const LumenStartupConfig* config)
{
    LumenStartupConfig c = *config;
    c.allow_cpu_adapter = true;  // the test machine has no other
    c.window_width = kWidth;
    c.window_height = kHeight;
    c.log_level = LUMEN_LOG_WARNING;
    return lumen_initialize(argc, argv, &c);
}

// Each channel within 2 of the other's.
inline bool near(unsigned long actual, unsigned long expected)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(actual >> shift & 0xFF) - int(expected >> shift & 0xFF)) > 2)
            return false;
    return true;
}

// An RGB565 colour as the window shows it, eight bits a channel.
struct Rgb {
    u32 r, g, b;
};

inline Rgb expanded(u16 c)
{
    const u32 r = c >> 11 & 0x1F, g = c >> 5 & 0x3F, b = c & 0x1F;
    return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}

// The registers of the test frame: an orthographic projection, one stage
// showing texture map 0, positions by 8-bit index into a guest array,
// texture coordinates direct, and the display copy's source and XFB.
inline lumen::test::GxStream stateStream()
{
    lumen::test::GxStream s;
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.put8(0x10).put16(6).put16(0x1020);
    for (float v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.5f})
        s.putf(v);
    s.put32(1);
    s.cp(0x50, 2 << 9).cp(0x60, 1).cp(0x70, 1 | 4 << 1 | 1 << 21 | 4 << 22);
    s.cp(0xA0, kPositions).cp(0xB0, 12);
    s.bp(0x00, 1 | 1 << 4);
    s.bp(0x28, 0 | 0 << 3 | 1 << 6);
    s.bp(0xC0, 8 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);
    s.xf(0x1040, {5 << 7});
    s.bp(0x49, 0).bp(0x4A, (kWidth - 1) | (kHeight - 1) << 10).bp(0x4B, kXfb >> 5).bp(0x4D, (kWidth * 2) >> 5);
    return s;
}

// Three quads (the whole window, a rectangle left and one right of the
// centre), each with its texture in map 0.
inline lumen::test::GxStream drawStream()
{
    lumen::test::GxStream s;
    for (u32 q = 0; q < 3; ++q) {
        s.bp(0x80, 0).bp(0x84, 0).bp(0x88, 7 | 7 << 10 | 4 << 20).bp(0x94, (kTextures + q * 128) >> 5);
        s.draw(0x80, 0, 4);
        const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (u32 v = 0; v < 4; ++v)
            s.put8(u8(q * 4 + v)).putf(st[v][0]).putf(st[v][1]);
    }
    return s;
}

class ScreenFixture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        makeTestInstance();  // shows the Vulkan loader only the CPU driver
        setenv("QX_BACKGROUND", "1", 1);  // an automated run: no launcher, no user files
        s_fx = new GuestFixture;
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::ioWrite(0xCC002000, (kHeight / 2) << 4, 2);
        rt::ioWrite(0xCC00201C, kXfb >> 16, 2);
        rt::ioWrite(0xCC00201E, kXfb & 0xFFFF, 2);
        rt::gfx::renderer().initialize = initializeOnTheCpuAdapter;
        std::string disc = "disc.iso";
        char program[] = "quellbrook";
        char* argv[] = {program, nullptr};
        s_up = rt::gfx::init(1, argv, disc, "");
        // The pictures are compared with the stream's own colours: no CRT
        // colour correction on the present.
        LumenSetColorCorrection(0.0f);
    }
    static void TearDownTestSuite()
    {
        rt::gxSetSink(nullptr);
        if (s_up)
            lumen_shutdown();
        rt::setIoBus(nullptr, nullptr);
        delete s_fx;
        unsetenv("QX_BACKGROUND");
    }

    static unsigned long windowPixel(int x, int y)
    {
        SDL_Window* window = lumen_get_window();
        const SDL_PropertiesID p = SDL_GetWindowProperties(window);
        const auto xw = static_cast<unsigned long>(SDL_GetNumberProperty(p, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        auto* display = SDL_GetPointerProperty(p, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
        return readWindowPixel(display, xw, x, y);
    }

    static inline GuestFixture* s_fx = nullptr;
    static inline bool s_up = false;
};

}  // namespace gfxtest
