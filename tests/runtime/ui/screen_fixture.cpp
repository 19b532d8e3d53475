/*
 * Starts the renderer once per suite in a window on the virtual display, then photographs what a
 * test draws and checks it against a stored PNG. openWindow() has to run before the first case,
 * because the window and folder it leaves in static members are used by all the others. A case
 * passes its draw function to shoot(), which repeats present() and a capture until the picture
 * settles, and hands the result to expectLooksLike().
 */
#include "tests/runtime/ui/screen_fixture.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lumen/gpu/render_worker.h"
#include "lumen/lumen.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/menu_fixture.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace rt::gfx::test {
namespace {

// A pixel counts as different past this channel difference; a screenshot
// passes with at most 1 in 2000 pixels different (the renderer draws the
// same pixels every run; a panel corner cut 8 px smaller changes 350).
constexpr int kTolerance = 32;
// At 640 by 480 there are 307200 pixels, so 153 may differ and 154 fail.
constexpr int kAllowedPerTenThousand = 5;

// The menu reset for the next case, keeping the fonts the renderer's
// start-up loaded.
void resetMenuKeepingFonts()
{
    // The fonts are loaded once, when the window opens, and not again for each case, so their
    // pointers are carried across the reset.
    ImFont* font = s_font;
    ImFont* big = s_fontBig;
    resetMenu();
    s_font = font;
    s_fontBig = big;
}

}  // namespace

void ScreenFixture::openWindow(const char* folderName)
{
    // Leaving early keeps s_window at 0; SetUp() then reports the display's error in every case.
    if (!VirtualDisplay::get().ok())
        return;
    makeTestInstance();  // shows the Vulkan loader only the CPU driver
    // The references were drawn with this font; nothing else on the machine
    // may take its place.
    setenv("QX_FONT", kScreenFont, 1);
    // A static string, so the pointers put into the config below stay valid after this function
    // returns.
    s_folder = testing::TempDir() + folderName;
    std::filesystem::create_directories(s_folder);
    LumenStartupConfig config{};
    config.app_name = "Quellbrook";
    config.config_path = s_folder.c_str();
    config.cache_path = s_folder.c_str();
    config.allow_cpu_adapter = true;
    config.log_level = LUMEN_LOG_WARNING;
    config.fifo_mode = 1;
    config.surface.type = LUMEN_SURFACE_SDL_WINDOW;
    config.window_width = kScreenWidth;
    config.window_height = kScreenHeight;
    config.imgui_init_callback = [](const LumenWindowSize* size) { menuImGuiInit(size); };
    const LumenStartupResult result = lumen_initialize(0, nullptr, &config);
    const SDL_PropertiesID properties = SDL_GetWindowProperties(result.window);
    // The property falls back to 0 when SDL has no X11 window, which SetUp() treats as a failed
    // start.
    s_window = static_cast<unsigned long>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    // Keeps ImGui from saving window state to disk, where it could affect a later run.
    ImGui::GetIO().IniFilename = nullptr;
}

void ScreenFixture::closeWindow()
{
    if (s_window)
        lumen_shutdown();
    s_window = 0;
}

void ScreenFixture::SetUp()
{
    ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
    ASSERT_NE(s_window, 0u);
    // Must come before movePointerAway(), which uses the connection without checking it.
    ASSERT_TRUE(m_reader.ok());
    ASSERT_TRUE(std::filesystem::exists(kScreenFont))
        << "the DejaVu fonts (Debian package fonts-dejavu-core) are missing";
    // A pointer resting over the window could highlight a row and change the picture.
    m_reader.movePointerAway();
    resetMenuKeepingFonts();
}

void ScreenFixture::TearDown()
{
    resetMenuKeepingFonts();
}

bool ScreenFixture::present(const std::function<void()>& draw)
{
    lumen_update();
    if (!lumen_begin_frame())
        return false;
    draw();
    lumen_end_frame();
    lumen::gfx::render_worker::synchronize();
    return true;
}

Image ScreenFixture::shoot(const std::function<void()>& draw)
{
    // The draw function must give the same picture each time, so it needs fixed times rather than
    // a running clock. A frame that could not begin uses up one of the 40 tries and leaves the
    // last picture in place. An empty capture never counts as settled, and no picture is accepted
    // before the third try.
    Image last;
    for (int i = 0; i < 40; ++i) {
        if (!present(draw))
            continue;
        Image now = m_reader.capture(s_window);
        if (i >= 2 && now.rgb == last.rgb && !now.rgb.empty())
            return now;
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the window never showed the same picture twice";
    return last;
}

void ScreenFixture::expectLooksLike(const Image& image, const std::string& name)
{
    const std::string reference = std::string(QX_SCREENS_DIR) + "/" + name + ".png";
    // In update mode the new picture becomes the reference and nothing is compared.
    if (std::getenv("QX_SCREENSHOT_UPDATE")) {
        EXPECT_TRUE(writePng(reference, image));
        return;
    }
    Image expected;
    ASSERT_TRUE(readPng(reference, expected)) << "no reference " << reference << " (QX_SCREENSHOT_UPDATE=1 writes it)";
    const Difference d = compare(image, expected, kTolerance);
    if (d.pixels * 10000 > image.width * image.height * kAllowedPerTenThousand) {
        const std::string actual = s_folder + "/" + name + ".png";
        writePng(actual, image);
        ADD_FAILURE() << name << ": " << d.pixels << " pixels differ (worst by " << d.worst << "); see " << actual;
    }
}

}  // namespace rt::gfx::test
