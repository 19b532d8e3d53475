// SDL set-up and window creation on the test's own X server.
#include "lumen/window/sdl_window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "lumen/config.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/display.h"

namespace lumen::window {
namespace {

// Fixture for tests of process-wide window state. The functions under test keep one window between
// them and read g_config, which is not reset between tests, so each test sets the surface type it
// depends on before initialize().
class SdlWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no test runs without the virtual
        // display; TearDown still runs.
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        g_config.app_name = "Quellbrook";
    }
    void TearDown() override
    {
        // Runs even when a test has already shut down or left early on a failed ASSERT, so
        // shutdown() must tolerate being called twice.
        shutdown();
        install({});
    }

    test::LogCapture m_log{LUMEN_LOG_WARNING};
};

TEST_F(SdlWindow, HeadlessStartsNoSubsystem)
{
    g_config.surface.type = LUMEN_SURFACE_HEADLESS;
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(initialize_event_watch());
    // A mask of 0 asks SDL for the set of all initialised subsystems, so 0 back means none was
    // started.
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_FALSE(create_renderer());
    EXPECT_EQ(sdl_window(), nullptr);
}

TEST_F(SdlWindow, HostSurfacesStartEventsOnly)
{
    g_config.surface.type = LUMEN_SURFACE_X11;
    ASSERT_TRUE(initialize());
    // Asking for both flags and getting the events flag alone proves that video stayed off.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS | SDL_INIT_VIDEO), u32(SDL_INIT_EVENTS));
    EXPECT_FALSE(is_presentable());  // no window of its own
    shutdown();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
}

TEST_F(SdlWindow, SizesDefaultsAndMinimums)
{
    struct Case {
        const char* name;
        u32 surfaceWidth, surfaceHeight;
        u32 windowWidth, windowHeight;
        int width, height;
    };
    // A size with a zero side counts as unset: 800x0 becomes 1280x960, not 800x960. Otherwise each
    // side is raised to its minimum by itself, so 800x400 becomes 800x480.
    const Case kCases[] = {
        {"nothing configured", 0, 0, 0, 0, 1280, 960},
        {"one side zero", 0, 0, 800, 0, 1280, 960},
        {"below the minimum height", 0, 0, 800, 400, 800, 480},
        {"below the minimum width", 0, 0, 300, 900, 640, 900},
        {"the surface size wins", 1024, 768, 640, 480, 1024, 768},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_config.surface = {LUMEN_SURFACE_SDL_WINDOW, c.surfaceWidth, c.surfaceHeight, 1.0f, nullptr, 0};
        g_config.window_width = c.windowWidth;
        g_config.window_height = c.windowHeight;
        ASSERT_TRUE(initialize());
        ASSERT_TRUE(create_window(LUMEN_BACKEND_VULKAN));
        SDL_Window* window = sdl_window();
        ASSERT_NE(window, nullptr);
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        int minWidth = 0, minHeight = 0;
        SDL_GetWindowMinimumSize(window, &minWidth, &minHeight);
        EXPECT_EQ(minWidth, 640);
        EXPECT_EQ(minHeight, 480);
        EXPECT_STREQ(SDL_GetWindowTitle(window), "Quellbrook");
        const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
        EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
        EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
        // The window must go before the next round, which creates a new one from the next case's
        // sizes.
        shutdown();
        EXPECT_EQ(sdl_window(), nullptr);
    }
}

TEST_F(SdlWindow, ControlsActOnTheOwnWindowOnly)
{
    g_config.surface = {LUMEN_SURFACE_SDL_WINDOW, 800, 600, 1.0f, nullptr, 0};
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(create_window(LUMEN_BACKEND_VULKAN));
    SDL_Window* window = sdl_window();
    set_title("Disc 2");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Disc 2");
    set_window_size(1024, 700);
    // Window changes can be asynchronous, so the size is read back after SDL has waited for the
    // pending request.
    SDL_SyncWindow(window);
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 700);
    EXPECT_FALSE(get_fullscreen());

    // Once the host presents elsewhere, the window is not the layer's to change.
    set_surface_type(LUMEN_SURFACE_X11);
    set_title("ignored");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Disc 2");
    // The window still exists, as the title read through the saved pointer shows; sdl_window()
    // just stops handing it out.
    EXPECT_EQ(sdl_window(), nullptr);
    set_surface_type(LUMEN_SURFACE_SDL_WINDOW);
    // The ignored set_title() must be silent, not logged as a warning.
    EXPECT_EQ(m_log.count(LUMEN_LOG_WARNING), 0u);
}

}  // namespace
}  // namespace lumen::window
