// The CONTROLS page and the touch controls as a user sees them: drawn by the
// renderer into a real window on the test's X server (Dawn on the CPU
// Vulkan driver), screenshotted and compared with the references in
// screens/ (QX_SCREENSHOT_UPDATE=1 writes them anew).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "lumen/gpu/render_worker.h"
#include "lumen/lumen.h"
#include "runtime/input/settings.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/touch.h"
#include "tests/runtime/ui/menu_fixture.h"
#include "tests/runtime/ui/screenshot.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace rt::gfx {
namespace {

using test::Image;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kTolerance = 32;
constexpr int kAllowedPerTenThousand = 5;

class PageScreens : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!VirtualDisplay::get().ok())
            return;
        makeTestInstance();
        setenv("QX_FONT", kFont, 1);
        // The meters and the touch controls show without a controller or a
        // touch screen.
        setenv("QX_STICK_METER_TEST", "0.6,-0.35,-0.2,0.9", 1);
        setenv("QX_TRIGGER_METER_TEST", "0.97,0.4", 1);
        setenv("QX_TOUCH", "1", 1);
        s_folder = testing::TempDir() + "page-screens";
        std::filesystem::create_directories(s_folder);
        LumenStartupConfig config{};
        config.app_name = "Quellbrook";
        config.config_path = s_folder.c_str();
        config.cache_path = s_folder.c_str();
        config.allow_cpu_adapter = true;
        config.log_level = LUMEN_LOG_WARNING;
        config.fifo_mode = 1;
        config.surface.type = LUMEN_SURFACE_SDL_WINDOW;
        config.window_width = kWidth;
        config.window_height = kHeight;
        config.imgui_init_callback = [](const LumenWindowSize* size) { menuImGuiInit(size); };
        const LumenStartupResult result = lumen_initialize(0, nullptr, &config);
        const SDL_PropertiesID properties = SDL_GetWindowProperties(result.window);
        s_window = static_cast<unsigned long>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        ImGui::GetIO().IniFilename = nullptr;
    }
    static void TearDownTestSuite()
    {
        if (s_window)
            lumen_shutdown();
        s_window = 0;
    }

    void SetUp() override
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        ASSERT_NE(s_window, 0u);
        ASSERT_TRUE(m_reader.ok());
        ASSERT_TRUE(std::filesystem::exists(kFont)) << "the DejaVu fonts (Debian package fonts-dejavu-core) are missing";
        m_reader.movePointerAway();
        keepFonts(test::resetMenu);
        installMenuPages();
        menuLinks().version = [] { return std::string("1.0.1"); };
        touch::reset();
    }
    void TearDown() override
    {
        touch::reset();
        keepFonts(test::resetMenu);
    }
    static void keepFonts(void (*reset)())
    {
        ImFont* font = s_font;
        ImFont* big = s_fontBig;
        reset();
        s_font = font;
        s_fontBig = big;
    }

    static bool present(const std::function<void()>& draw)
    {
        lumen_update();
        if (!lumen_begin_frame())
            return false;
        draw();
        lumen_end_frame();
        lumen::gfx::render_worker::synchronize();
        return true;
    }
    Image shoot(const std::function<void()>& draw)
    {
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
    static void expectLooksLike(const Image& image, const std::string& name)
    {
        const std::string reference = std::string(QX_SCREENS_DIR) + "/" + name + ".png";
        if (std::getenv("QX_SCREENSHOT_UPDATE")) {
            EXPECT_TRUE(test::writePng(reference, image));
            return;
        }
        Image expected;
        ASSERT_TRUE(test::readPng(reference, expected))
            << "no reference " << reference << " (QX_SCREENSHOT_UPDATE=1 writes it)";
        const test::Difference d = test::compare(image, expected, kTolerance);
        if (d.pixels * 10000 > image.width * image.height * kAllowedPerTenThousand) {
            const std::string actual = s_folder + "/" + name + ".png";
            test::writePng(actual, image);
            ADD_FAILURE() << name << ": " << d.pixels << " pixels differ (worst by " << d.worst << "); see "
                          << actual;
        }
    }

    test::XReader m_reader;
    static inline std::string s_folder;
    static inline unsigned long s_window = 0;
};

// During play, scrolled to the sticks: the control-stick meter pushed up and
// right past its dead zone, the C-stick one, and the triggers with L
// clicking.
TEST_F(PageScreens, TheControlsPageWithItsMeters)
{
    settings::Settings& st = settings::get();
    st.stick_deadzone = 20;
    setOpen(true);
    s_section = kControls;
    s_rowSel[kControls] = 16;  // Button prompts: the C-stick and trigger meters above it
    s_scrollToSel = true;
    const Image image = shoot([&] { drawMenu(st, 3.0f); });
    expectLooksLike(image, "controls_meters");
}

// The sixteen controls over the game, a finger on A and one pulling the
// floating stick to the right.
TEST_F(PageScreens, TheTouchControlsWithTwoFingers)
{
    touch::setWindowSize(kWidth, kHeight);
    touch::placeAll();
    const auto finger = [](SDL_EventType type, SDL_FingerID id, float x, float y) {
        SDL_Event ev{};
        ev.type = type;
        ev.tfinger.fingerID = id;
        ev.tfinger.x = x / kWidth;
        ev.tfinger.y = y / kHeight;
        touchEvent(&ev);
    };
    const touch::Place a = touch::place(3);
    finger(SDL_EVENT_FINGER_DOWN, 1, a.x, a.y);
    finger(SDL_EVENT_FINGER_DOWN, 2, 110, 380);
    finger(SDL_EVENT_FINGER_MOTION, 2, 150, 360);
    ASSERT_TRUE(touchShown());
    const Image image = shoot([] {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), IM_COL32(40, 52, 70, 255));
        touchDraw();
    });
    expectLooksLike(image, "touch_controls");
}

}  // namespace
}  // namespace rt::gfx
