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
