// One presented frame of the menu core: the game's aspect, the pick-up of a
// finished texture-pack copy, the icon refresh, the page region (rows
// learned, scrolling, saving and applying), the self-test steps, and
// nothing but the volume without an ImGui frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <thread>

#include "lumen/window.h"
#include "runtime/game/display_hooks.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/widgets.h"
#include "tests/runtime/ui/menu_fixture.h"
#include "tests/runtime/ui/virtual_pad.h"

namespace rt::gfx {
namespace {

// Calls made through the stubbed links. One static object, reset by SetUp, so the link lambdas can
// reach it without capturing anything.
struct Counts {
    int updatePoll, bindSelfTest, padSelfTest, reload, icons, prompts, displayApplied;
};
Counts s_counts;

class MenuDraw : public test::MenuFixture {
protected:
    // The links are replaced after the fixture's SetUp, because that runs resetMenu, which puts
    // the default links back and would drop these counters.
    void SetUp() override
    {
        MenuFixture::SetUp();
        s_counts = {};
        MenuLinks& l = menuLinks();
        l.updatePoll = [] { ++s_counts.updatePoll; };
        l.bindSelfTest = [] { ++s_counts.bindSelfTest; };
        l.padSelfTest = [] { ++s_counts.padSelfTest; };
        l.reloadTextures = [] { ++s_counts.reload; };
        l.buttonIconsUpdate = [] { ++s_counts.icons; };
        l.promptTextUpdate = [] { ++s_counts.prompts; };
        l.applyDisplaySettings = [] { ++s_counts.displayApplied; };
    }
    void TearDown() override
    {
        // resetMenu does not touch the window calls, so a get_window_size installed by one test
        // would otherwise still answer in the next.
        lumen::window::install({});
        MenuFixture::TearDown();
    }
    void drawFrame()
    {
        frame([] { menuDraw(); });
    }
};

LumenWindowSize s_size;

TEST_F(MenuDraw, TheGameIsToldTheAspectOfThePicture)
{
    lumen::window::Calls calls;
    calls.get_window_size = [] { return s_size; };
    lumen::window::install(calls);
    struct Case {
        const char* name;
        u32 width, height;
        float applied;
        double aspect;
    };
    // The order matters: the last case has no size to work from and expects the 1.6 left by the
    // case before it. 3000x500 would be 6.0, so it is cut to 16/3 = 5.33, while 1280x720 gives
    // 1.78 unchanged. An applied aspect of -1 lets the render size decide.
    const Case kCases[] = {
        {"the render size", 1280, 720, -1, 16.0 / 9.0},
        {"at most 48:9", 3000, 500, -1, 16.0 / 3.0},
        {"the applied display aspect wins", 1280, 720, 1.6f, 1.6},
        {"no render size: unchanged", 0, 0, -1, 1.6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_size = {};
        s_size.render_width = c.width;
        s_size.render_height = c.height;
        // Static so that the link can read it without a capture; it is assigned anew for each
        // case.
        static float s_applied;
        s_applied = c.applied;
        menuLinks().appliedDisplayAspect = [] { return s_applied; };
        drawFrame();
        EXPECT_NEAR(rt::s_gameAspect, c.aspect, 1e-6);
    }
}

TEST_F(MenuDraw, AFinishedPackCopyIsTakenOnce)
{
    struct Case {
        const char* name;
        bool failed;
        int reloads;
    };
    const Case kCases[] = {{"copied", false, 1}, {"failed", true, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_counts.reload = 0;
        static bool s_finished, s_failed;
        s_finished = true;
        s_failed = c.failed;
        menuLinks().packCopyTakeFinished = [](std::string& message, bool& failed) {
            // Works once per case: the first call clears the flag and reports the copy, and later
            // calls return false. The second drawFrame therefore shows that the status text stays
            // and that the textures are not reloaded again.
            if (!std::exchange(s_finished, false))
                return false;
            message = "Copied 12 files.";
            failed = s_failed;
            return true;
        };
        // Set in both cases, since a failed copy must clear it too, although only a successful one
        // reloads the textures.
        s_dolphinStale = true;
        drawFrame();
        drawFrame();
        EXPECT_EQ(s_modsStatus, "Copied 12 files.");
        EXPECT_EQ(s_counts.reload, c.reloads);
        EXPECT_FALSE(s_dolphinStale);
    }
}

TEST_F(MenuDraw, IconsAreRebuiltAtMostEveryHalfSecondAndNeverWithTheLockBusy)
{
    static bool s_busy = true;
    menuLinks().joystickTryLock = [] { return !s_busy; };
    // The time of the last rebuild is not among the things resetMenu restores, so a test run
    // earlier in the same process could still hold the half second back.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));  // past any earlier rebuild
    // With the lock busy nothing is rebuilt, and the attempt must not use up the half second: the
    // next frame, drawn at once with the lock free, has to rebuild. The third frame falls inside
    // the new interval and leaves the count at 1.
    drawFrame();
    EXPECT_EQ(s_counts.icons, 0);
    s_busy = false;
    drawFrame();
    EXPECT_EQ(s_counts.icons, 1) << "tried again the next frame";
    EXPECT_EQ(s_counts.prompts, 1);
    drawFrame();
    EXPECT_EQ(s_counts.icons, 1);
}

TEST_F(MenuDraw, WithoutAnImGuiFrameOnlyTheWorkBeforeTheOverlaysRuns)
{
    s_open = true;
    // Called directly, outside NewFrame and Render, though the ImGui context exists. The update
    // poll still runs; both self-test steps wait for a real frame.
    menuDraw();
    EXPECT_EQ(s_counts.updatePoll, 1);
    EXPECT_EQ(s_counts.bindSelfTest, 0);
    EXPECT_EQ(s_counts.padSelfTest, 0);
    drawFrame();
    EXPECT_EQ(s_counts.bindSelfTest, 1);
    EXPECT_EQ(s_counts.padSelfTest, 1);
    // Closing separates the two self-tests: the pad's runs on with the menu closed and reaches 2,
    // the binding one stays at 1.
    s_open = false;
    drawFrame();
    EXPECT_EQ(s_counts.bindSelfTest, 1) << "only while the menu is open";
    EXPECT_EQ(s_counts.padSelfTest, 2);
}

TEST_F(MenuDraw, TheControllersBOnTheTopLevelClosesTheMenu)
{
    test::VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    setOpen(true);
    drawFrame();
    // The first frame ran with the menu open and counted one binding self-test. The frame that
    // sees this press closes the menu and must stop before that step, so the count stays 1.
    pad.button(SDL_GAMEPAD_BUTTON_EAST, true);
    drawFrame();
    EXPECT_FALSE(s_open);
    EXPECT_EQ(s_counts.bindSelfTest, 1) << "not after the closing frame";
}

TEST_F(MenuDraw, APageChangeIsAppliedAndItsRowsLearned)
{
    // Four rows, so the selection of 9 set below has to end at 4 - 1 = 3. Raising s_display from
    // inside the page is what leads to the one applyDisplaySettings call.
    s_page = [](settings::Settings&) {
        for (const char* label : {"A", "B", "C", "D"})
            buttonRow(label, "GO", nullptr, 0xFFFFFFFF);
        s_display = true;
    };
    setOpen(true);
    s_rowSel[kGame] = 9;
    drawFrame();
    EXPECT_EQ(s_rowCount[kGame], 4);
    EXPECT_EQ(s_rowSel[kGame], 3) << "clamped to the rows drawn";
    EXPECT_EQ(s_counts.displayApplied, 1);

    s_page = [](settings::Settings&) { buttonRow("Browser row", "GO", nullptr, 0xFFFFFFFF); };
    // The row count of this frame is not to be learned: the count stays 4 although the page now
    // draws one row. The flag is used up by that frame, and the next one learns 1.
    s_browseLeft = true;  // the browser was left: its rows were not this page's
    drawFrame();
    EXPECT_EQ(s_rowCount[kGame], 4);
    EXPECT_FALSE(s_browseLeft);
    drawFrame();
    EXPECT_EQ(s_rowCount[kGame], 1);
}

TEST_F(MenuDraw, ThePageScrollsToTheFocusedRowAndWithATouchDrag)
{
    // Written by the page while it is drawn, as the scroll position and window bounds belong to
    // the window that is current at that moment.
    static float s_scroll, s_maxScroll, s_lastBottom, s_pageBottom;
    s_page = [](settings::Settings&) {
        char label[16];
        for (int i = 0; i < 40; ++i) {
            std::snprintf(label, sizeof label, "Row %d", i);
            buttonRow(label, "GO", nullptr, 0xFFFFFFFF);
        }
        // ImGui's last item here is the one submitted last by row 39, so this is the bottom of the
        // whole list.
        s_lastBottom = ImGui::GetItemRectMax().y;
        s_pageBottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
        s_scroll = ImGui::GetScrollY();
        s_maxScroll = ImGui::GetScrollMaxY();
    };
    setOpen(true);
    drawFrame();
    s_rowSel[kGame] = 39;
    s_scrollToSel = true;
    // Two frames: the first asks for the scroll, the second draws with it, so the values the page
    // stores are those after the move.
    drawFrame();
    drawFrame();
    ASSERT_GT(s_maxScroll, 0);
    EXPECT_LE(s_lastBottom, s_pageBottom) << "the last row brought into view";
    EXPECT_GT(s_lastBottom, s_pageBottom - 10) << "just enough";
    EXPECT_FALSE(s_scrollToSel) << "consumed";

    // Drags add up until a frame takes them: 60, then 60 + 40 = 100. A positive drag lowers the
    // scroll position, which needs at least 100 px above the current one; the focus on the last
    // row provides that. The final call returns 0 because the sum was consumed.
    const float before = s_scroll;
    EXPECT_FLOAT_EQ(menuTouchScroll(60), 60);
    EXPECT_FLOAT_EQ(menuTouchScroll(40), 100);
    drawFrame();
    drawFrame();
    EXPECT_NEAR(s_scroll, before - 100, 0.5) << "the page follows the finger";
    EXPECT_FLOAT_EQ(menuTouchScroll(0), 0);

    s_rowSel[kGame] = 0;
    s_scrollToSel = true;
    drawFrame();
    drawFrame();
    EXPECT_EQ(s_scroll, 0) << "row 0 scrolls to the very top";
}

// QX_MENU opens the menu on the first frame for tests; ctest runs this one
// with the switches set.
TEST_F(MenuDraw, TheTestSwitchOpensTheMenuWhereItSays)
{
    if (!std::getenv("QX_MENU"))
        GTEST_SKIP() << "runs with QX_MENU=1 QX_MENU_SECTION=9 QX_MENU_ROW=-3 QX_MENU_PAD=ps";
    // Raised beforehand to show that opening through the switch clears a pending confirmation as
    // well.
    s_confirmQuit = true;
    drawFrame();
    EXPECT_TRUE(s_open);
    // The switches lie outside their ranges on purpose: section 9 comes down to kMods and row -3
    // goes up to 0.
    EXPECT_EQ(s_section, kMods) << "clamped";
    EXPECT_EQ(s_rowSel[kMods], 0);
    EXPECT_TRUE(s_usingPad);
    EXPECT_TRUE(s_padDevice);
    EXPECT_EQ(s_padType, SDL_GAMEPAD_TYPE_PS5);
    EXPECT_TRUE(s_padPsPressed);
    EXPECT_FALSE(s_confirmQuit);
    // The switch acts once, so this test needs the first menu frame of its process; a test that
    // drew the menu earlier would already have used it up.
    setOpen(false);
    drawFrame();
    EXPECT_FALSE(s_open) << "only on the first frame";
}

}  // namespace
}  // namespace rt::gfx
