// The menu's scripted self-tests run as the program runs them: one menu
// frame after another, the keys they push coming back through SDL's queue
// to the menu and the binding capture, and the log lines they write. Each
// case runs in a process of its own with its switches set.
#include "runtime/ui/self_tests.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>

#include "lumen/input/binding_capture.h"
#include "lumen/input/sdl_input.h"
#include "runtime/input/settings.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

class SelfTests : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    }
    void TearDown() override
    {
        lumen::binding::cancel_capture();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        LauncherFixture::TearDown();
    }
    // `count` program frames: the menu drawn, then SDL's events handed to
    // the input router and the menu as the event pump does.
    void run(int count)
    {
        for (int i = 0; i < count; ++i) {
            frame([] { menuDraw(); });
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                // The controller registry opens every gamepad that arrives.
                if (ev.type == SDL_EVENT_GAMEPAD_ADDED)
                    SDL_OpenGamepad(ev.gdevice.which);
                if (lumen::input::sdl::is_routed_event(ev))
                    lumen::input::sdl::dispatch(ev);
                toImGui(ev);
                menuEvent(&ev);
            }
        }
    }
    // What the renderer's ImGui back end makes of the keys and the text the
    // tests push.
    static void toImGui(const SDL_Event& ev)
    {
        ImGuiIO& io = ImGui::GetIO();
        if (ev.type == SDL_EVENT_TEXT_INPUT) {
            io.AddInputCharactersUTF8(ev.text.text);
            return;
        }
        if (ev.type != SDL_EVENT_KEY_DOWN && ev.type != SDL_EVENT_KEY_UP)
            return;
        ImGuiKey key = ImGuiKey_None;
        switch (ev.key.scancode) {
        case SDL_SCANCODE_RETURN: key = ImGuiKey_Enter; break;
        case SDL_SCANCODE_ESCAPE: key = ImGuiKey_Escape; break;
        case SDL_SCANCODE_UP: key = ImGuiKey_UpArrow; break;
        case SDL_SCANCODE_DOWN: key = ImGuiKey_DownArrow; break;
        case SDL_SCANCODE_I: key = ImGuiKey_I; break;
        case SDL_SCANCODE_K: key = ImGuiKey_K; break;
        default: return;
        }
        io.AddKeyEvent(key, ev.type == SDL_EVENT_KEY_DOWN);
    }
    static bool has(const std::string& log, const std::string& line)
    {
        return log.find(line) != std::string::npos;
    }
};

TEST_F(SelfTests, TheKeyBindingTest)
{
    if (!std::getenv("QX_MENU_BIND_TEST"))
        GTEST_SKIP() << "needs QX_INPUT and QX_MENU_BIND_TEST";
    settings::get().keyboard_layout = 2;
    setOpen(true);
    s_section = kControls;
    testing::internal::CaptureStderr();
    run(135);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "bind test before: A = -, STICK UP = -, STICK DOWN = -")) << log;
    EXPECT_TRUE(has(log, "bind test after A=K: A = K, STICK UP = -, STICK DOWN = -")) << log;
    EXPECT_TRUE(has(log, "bind test after STICK UP=I: A = K, STICK UP = I, STICK DOWN = -")) << log;
    EXPECT_TRUE(has(log, "bind test after Esc (B unchanged): A = K, STICK UP = I, STICK DOWN = -")) << log;
    EXPECT_TRUE(has(log, "bind test: B = -, menu open 1")) << log;
    EXPECT_TRUE(has(log, "bind test after reset: A = -, STICK UP = -, STICK DOWN = -")) << log;
}

TEST_F(SelfTests, TheTextFieldTest)
{
    if (!std::getenv("QX_MENU_TEXT_TEST"))
        GTEST_SKIP() << "needs QX_INPUT and QX_MENU_TEXT_TEST";
    setOpen(true);
    s_section = kAchievements;
    s_rowSel[kAchievements] = 2;  // Username
    testing::internal::CaptureStderr();
    run(105);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "text test: user '', editing 0")) << log;
    EXPECT_TRUE(has(log, "text test: editing 1 after Enter")) << log;
    EXPECT_TRUE(has(log, "text test: user 'TobrinVastell', editing 0")) << log;
    EXPECT_TRUE(has(log, "text test: after Esc: user 'TobrinVastell', editing 0, menu open 1")) << log;
}

TEST_F(SelfTests, TheCheatsPageTest)
{
    if (!std::getenv("QX_MENU_CHEAT_TEST"))
        GTEST_SKIP() << "needs QX_INPUT and QX_MENU_CHEAT_TEST";
    setOpen(true);
    s_section = kCheats;
    s_rowSel[kCheats] = 11;  // Sniper rifle
    testing::internal::CaptureStderr();
    run(375);
    const std::string log = testing::internal::GetCapturedStderr();
    // The rifle can leave the game stuck: the first press only arms it,
    // and moving off the row disarms it.
    const char* const kLines[] = {
        "cheat test: Sniper rifle pressed once: weapons 0\n",
        "cheat test: Sniper rifle pressed again: weapons 4\n",
        "cheat test: Sniper rifle pressed a third time: weapons 0\n",
        "cheat test: on row 8\n",
        "cheat test: Every weapon pressed once: weapons 0\n",
        "cheat test: after moving off and back, pressed once: weapons 0\n",
        "cheat test: pressed again: weapons 3FFF\n",
    };
    for (const char* line : kLines)
        EXPECT_TRUE(has(log, line)) << line << log;
}

TEST_F(SelfTests, ThePadTest)
{
    if (!std::getenv("QX_MENU_PAD_TEST"))
        GTEST_SKIP() << "needs QX_INPUT and QX_MENU_PAD_TEST";
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    setOpen(true);
    testing::internal::CaptureStderr();
    run(320);
    const std::string log = testing::internal::GetCapturedStderr();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    // During play: the shoulders change pages, the stick and the d-pad move
    // and step the volume by 5, B closes the menu, and Start is never pressed.
    const char* const kLines[] = {
        "pad test: virtual gamepad 1 attached",
        "pad test start                 : open 1 tab GAME row 0 volume 100 background 1",
        "pad test RB                    : open 1 tab DISPLAY row 0",
        "pad test LB                    : open 1 tab DISPLAY row 0",
        "pad test stick down            : open 1 tab AUDIO row 1 volume 100",
        "pad test d-pad left            : open 1 tab AUDIO row 0 volume 95",
        "pad test stick left            : open 1 tab AUDIO row 0 volume 90",
        "pad test B                     : open 0 tab AUDIO row 1 volume 90",
    };
    for (const char* line : kLines)
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    EXPECT_FALSE(has(log, "pad test START")) << log;
}

}  // namespace
}  // namespace rt::gfx
