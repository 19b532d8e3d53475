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

}  // namespace
}  // namespace rt::gfx
