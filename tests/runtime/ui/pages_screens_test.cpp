// The CONTROLS page and the touch controls as a user sees them, each
// screenshot compared with its reference in screens/.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>

#include "runtime/input/settings.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/touch.h"
#include "tests/runtime/ui/screen_fixture.h"

namespace rt::gfx {
namespace {

using test::Image;
using test::kScreenHeight;
using test::kScreenWidth;

class PageScreens : public test::ScreenFixture {
protected:
    static void SetUpTestSuite()
    {
        // The meters and the touch controls show without a controller or a
        // touch screen.
        setenv("QX_STICK_METER_TEST", "0.6,-0.35,-0.2,0.9", 1);
        setenv("QX_TRIGGER_METER_TEST", "0.97,0.4", 1);
        setenv("QX_TOUCH", "1", 1);
        openWindow("page-screens");
    }
    static void TearDownTestSuite() { closeWindow(); }

    void SetUp() override
    {
        ScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        installMenuPages();
        menuLinks().version = [] { return std::string("1.0.1"); };
        touch::reset();
    }
    void TearDown() override
    {
        touch::reset();
        ScreenFixture::TearDown();
    }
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
    touch::setWindowSize(kScreenWidth, kScreenHeight);
    touch::placeAll();
    const auto finger = [](SDL_EventType type, SDL_FingerID id, float x, float y) {
        SDL_Event ev{};
        ev.type = type;
        ev.tfinger.fingerID = id;
        ev.tfinger.x = x / kScreenWidth;
        ev.tfinger.y = y / kScreenHeight;
        touchEvent(&ev);
    };
    const touch::Place a = touch::place(3);
    finger(SDL_EVENT_FINGER_DOWN, 1, a.x, a.y);
    finger(SDL_EVENT_FINGER_DOWN, 2, 110, 380);
    finger(SDL_EVENT_FINGER_MOTION, 2, 150, 360);
    ASSERT_TRUE(touchShown());
    const Image image = shoot([] {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(kScreenWidth, kScreenHeight), IM_COL32(40, 52, 70, 255));
        touchDraw();
    });
    expectLooksLike(image, "touch_controls");
}

}  // namespace
}  // namespace rt::gfx
