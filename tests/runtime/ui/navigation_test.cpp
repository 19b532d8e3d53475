// Navigation as a user drives it: held directions repeat after 0.4 s and
// then every 0.09 s, rows and pages wrap, a button held while the menu opens
// does nothing until pressed again, and Back and Start do their page's
// thing. Controllers are SDL virtual gamepads; keys are ImGui key events.
#include "runtime/ui/navigation.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/widgets.h"
#include "tests/runtime/ui/menu_fixture.h"
#include "tests/runtime/ui/virtual_pad.h"

namespace rt::gfx {
namespace {

using test::MenuFixture;
using test::VirtualPad;

// The scale is the height over 1080, kept between 0.6 and 3. 540 would give 0.5 and is raised to
// 0.6, 648 is exactly the lower bound, and 4320 would give 4 and is cut to 3.
TEST(MenuScale, FollowsTheDisplayHeightWithinItsBounds)
{
    struct Case {
        float height, scale;
    };
    const Case kCases[] = {{1080, 1}, {2160, 2}, {540, 0.6f}, {648, 0.6f}, {720, 720.0f / 1080}, {4320, 3},
                           {8000, 3}, {0, 0.6f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.height);
        EXPECT_FLOAT_EQ(menuScale(c.height), c.scale);
    }
}

// The volume is limited to 0 to 100 before it is squared, so 50 gives 0.5 * 0.5 = 0.25 and -20
// gives 0, not 0.04. Without focus the gain is 0 unless background audio is on.
TEST(MenuVolume, TheGainIsTheSquareOfTheVolumeWhileTheGameIsHeard)
{
    struct Case {
        const char* name;
        int volume;
        bool background, focused;
        float gain;
    };
    const Case kCases[] = {
        {"full", 100, false, true, 1},
        {"half", 50, false, true, 0.25f},
        {"off", 0, true, true, 0},
        {"above 100", 150, true, true, 1},
        {"below 0", -20, true, true, 0},
        {"unfocused, background audio on", 50, true, false, 0.25f},
        {"unfocused, background audio off: silent", 50, false, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(menuGain(c.volume, c.background, c.focused), c.gain);
    }
}

// The time is an argument, so the test needs no waiting. The steps are one sequence: after the
// repeat at 0.50, 0.58 is only 0.08 later and stays quiet, while 0.60 is 0.10 later and fires. A
// release forgets the old timing, and the press at 0.75 starts a new 0.4 second delay.
TEST(NavigationRepeat, DirectionsRepeatAfterTheDelayThenAtTheInterval)
{
    struct Step {
        double now;
        bool down, activate;    // held
        bool downFire, downFirst, activateFire;
    };
    const Step kSteps[] = {
        {0.00, true, true, true, true, true},      // both pressed
        {0.10, true, true, false, false, false},
        {0.39, true, true, false, false, false},
        {0.40, true, true, true, false, false},    // first repeat; A never repeats
        {0.45, true, true, false, false, false},
        {0.50, true, true, true, false, false},    // 0.4 + 0.09 passed
        {0.58, true, true, false, false, false},
        {0.60, true, true, true, false, false},
        {0.70, false, false, false, false, false},  // released
        {0.75, true, true, true, true, true},      // pressed again: at once
        {1.10, true, false, false, false, false},
        {1.16, true, false, true, false, false},   // 0.75 + 0.4
    };
    // Carries the state from step to step, so it is made once, outside the loop; the held array is
    // rebuilt for each step.
    NavKey keys[kNavCount] = {};
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.now);
        bool held[kNavCount] = {};
        held[kNavDown] = s.down;
        held[kNavActivate] = s.activate;
        const NavFires fires = navRepeat(keys, held, s.now);
        EXPECT_EQ(fires.fire[kNavDown], s.downFire);
        EXPECT_EQ(fires.first[kNavDown], s.downFirst);
        EXPECT_EQ(fires.fire[kNavActivate], s.activateFire);
        // The same expected value as for fire: Activate does not repeat, so it fires only on its
        // first frame.
        EXPECT_EQ(fires.first[kNavActivate], s.activateFire);
    }
}

// Opens the menu on a page of three buttons and counts how often one is activated. The counter is
// static because the page lambda captures nothing.
class Navigation : public MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        s_activations = 0;
        s_page = [](settings::Settings&) {
            for (const char* label : {"First", "Second", "Third"})
                if (buttonRow(label, "GO", "help", kText))
                    ++s_activations;
        };
        setOpen(true);
    }
    static inline int s_activations = 0;
};

TEST_F(Navigation, RowsWrapAndUpWinsOverDown)
{
    menuFrame();  // the page tells its row count
    ASSERT_EQ(s_rowCount[kGame], 3);
    struct Step {
        const char* name;
        std::vector<ImGuiKey> keys;
        int row;
    };
    // Each step starts from the row the one before left: 0, 1, 2, 0, 2, 1. In the last, Down would
    // have gone from 2 to 0, so row 1 shows that Up won.
    const Step kSteps[] = {
        {"down", {ImGuiKey_DownArrow}, 1},
        {"down", {ImGuiKey_DownArrow}, 2},
        {"past the last row", {ImGuiKey_DownArrow}, 0},
        {"up from the first", {ImGuiKey_UpArrow}, 2},
        {"both in one frame", {ImGuiKey_UpArrow, ImGuiKey_DownArrow}, 1},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        for (ImGuiKey k : s.keys)
            key(k, true);
        menuFrame();
        // Released with a frame of its own; otherwise the next step's press of the same key would
        // count as held.
        for (ImGuiKey k : s.keys)
            key(k, false);
        menuFrame();
        EXPECT_EQ(s_rowSel[kGame], s.row);
        EXPECT_FALSE(s_usingPad);
    }
}

TEST_F(Navigation, PagesWrapAndASwitchClearsThePagesConfirmations)
{
    struct Step {
        const char* name;
        std::vector<ImGuiKey> keys;
        int section;
    };
    // Again one sequence: GAME is the first page and MODS the last, so Q and E wrap between them.
    // With both in one frame the two moves cancel out and the page stays GAME.
    const Step kSteps[] = {
        {"previous page on GAME", {ImGuiKey_Q}, kMods},
        {"next page on MODS", {ImGuiKey_E}, kGame},
        {"Tab", {ImGuiKey_Tab}, kDisplay},
        {"Shift + Tab", {ImGuiMod_Shift, ImGuiKey_Tab}, kGame},
        {"both in one frame", {ImGuiKey_Q, ImGuiKey_E}, kGame},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        // Armed anew for each step, as the step before has cleared them.
        s_confirmQuit = s_confirmReset = s_confirmLauncher = true;
        for (ImGuiKey k : s.keys)
            key(k, true);
        menuFrame();
        for (ImGuiKey k : s.keys)
            key(k, false);
        menuFrame();
        EXPECT_EQ(s_section, s.section);
        EXPECT_FALSE(s_confirmQuit || s_confirmReset || s_confirmLauncher) << "even when back on the same page";
    }
}

TEST_F(Navigation, AButtonHeldWhileTheMenuOpensWaitsForItsNextPress)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    // The button goes down while the menu is closed, so the menu opens with it already held. The
    // two frames after that must not activate the focused row.
    setOpen(false);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    setOpen(true);
    menuFrame();
    menuFrame();
    EXPECT_EQ(s_activations, 0);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    menuFrame();
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    menuFrame();
    EXPECT_EQ(s_activations, 1);
    EXPECT_TRUE(s_usingPad);
    menuFrame();
    EXPECT_EQ(s_activations, 1) << "held, not pressed again";

    // The stick counts past 16000 on its dominant axis.
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    // One past the threshold, with x both smaller and below 16000, so this is a plain Down from
    // row 0 to row 1.
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 16001);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -15000);
    menuFrame();
    EXPECT_EQ(s_rowSel[kGame], 1);
    // A frame with the stick centred ends the first push; without it the next one would be a held
    // direction and prove nothing about the threshold.
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 0);
    menuFrame();
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 16000);
    menuFrame();
    EXPECT_EQ(s_rowSel[kGame], 1) << "16000 is not beyond it";
    // Both axes are past 16000 now, and only the larger one, x, may count.
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -20000);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, 19000);
    menuFrame();
    EXPECT_EQ(s_rowSel[kGame], 1) << "x dominates: a step left, not down";
    EXPECT_EQ(s_nav[kNavLeft], true);
}

TEST_F(Navigation, ThePadTypeFollowsTheControllerPressed)
{
    // SDL reports a pad with these ids as a PS4 controller. Being connected is not enough to
    // change the menu's hints; that takes a press.
    VirtualPad pad(0x054C, 0x05C4);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    menuFrame();
    EXPECT_FALSE(s_padPsPressed);
    pad.button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
    menuFrame();
    EXPECT_TRUE(s_padPsPressed);
    EXPECT_EQ(s_padType, SDL_GAMEPAD_TYPE_PS4);
    EXPECT_TRUE(s_usingPad);
}

TEST_F(Navigation, BackStepsOutOrClosesTheMenuDuringPlayOnly)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    menuFrame();
    const auto pressBack = [&] {
        pad.button(SDL_GAMEPAD_BUTTON_EAST, true);
        // The result of the frame with the press tells whether the menu stays open. The release
        // gets its own frame, so each call is a new press.
        const bool stillOpen = menuFrame();
        pad.button(SDL_GAMEPAD_BUTTON_EAST, false);
        menuFrame();
        return stillOpen;
    };
    // The folder browser's state is set by hand, with row 2 as the row to return to. One Back
    // leaves the browser and restores that row but does not close the menu.
    s_browsing = true;
    s_browseSection = kGame;
    s_browseReturnRow = 2;
    EXPECT_TRUE(pressBack());
    EXPECT_FALSE(s_browsing);
    EXPECT_EQ(s_rowSel[kGame], 2);

    s_discPage = true;
    s_discReturnRow = 1;
    EXPECT_TRUE(pressBack());
    EXPECT_FALSE(s_discPage);
    EXPECT_EQ(s_rowSel[kGame], 1);

    EXPECT_FALSE(pressBack()) << "the top level during play";

    s_launcher = true;
    s_discPage = true;  // disc 1 unusable: the launcher keeps its disc page
    EXPECT_TRUE(pressBack());
    EXPECT_TRUE(s_discPage);
    // Even at the launcher's top level Back leaves the menu open, unlike during play.
    s_discPage = false;
    EXPECT_TRUE(pressBack());
}

TEST_F(Navigation, StartInTheLauncherLaunchesOnlyWithAUsableDisc)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    // Static so that the link lambdas below can reach them without a capture.
    static int s_discPages = 0;
    static bool s_usable = false;
    s_discPages = 0;
    menuLinks().discUsable = [] { return s_usable; };
    // Takes the place of the real disc page: it counts the openings and sets s_discPage, by which
    // the next Start can tell that the page is already open.
    menuLinks().openDiscPage = [] {
        ++s_discPages;
        s_discPage = true;
    };
    s_launcher = true;
    menuFrame();
    const auto pressStart = [&] {
        pad.button(SDL_GAMEPAD_BUTTON_START, true);
        menuFrame();
        pad.button(SDL_GAMEPAD_BUTTON_START, false);
        menuFrame();
    };
    s_usable = false;
    pressStart();
    EXPECT_FALSE(s_launch);
    EXPECT_EQ(s_discPages, 1);
    pressStart();
    EXPECT_EQ(s_discPages, 1) << "already open";
    // The disc page is still open here; a usable disc is enough for Start to launch.
    s_usable = true;
    pressStart();
    EXPECT_TRUE(s_launch);
}

TEST_F(Navigation, AnOpenTextFieldOrACaptureBlocksNavigationButNotThePadsPresses)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    menuFrame();
    struct Case {
        const char* name;
        bool* flag;
        int* row;
    };
    // Each case sets one of the two pointers. For the rows 0 means a capture on row 0 and -1 means
    // none, which is why they are set to 0 here and put back to -1 after the frame.
    const Case kCases[] = {
        {"text field", &s_textEditing, nullptr},
        {"binding capture", nullptr, &s_captureRow},
        {"pending hotkey", nullptr, &s_pendingHotkey},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.flag)
            *c.flag = true;
        if (c.row)
            *c.row = 0;
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
        menuFrame();
        EXPECT_FALSE(s_nav[kNavDown]);
        // The press itself is still recorded, so code waiting for a button can see it while the
        // menu's focus stays where it is.
        EXPECT_TRUE(s_padPress[kNavDown]);
        EXPECT_EQ(s_rowSel[kGame], 0);
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
        menuFrame();
        if (c.flag)
            *c.flag = false;
        if (c.row)
            *c.row = -1;
    }
}

}  // namespace
}  // namespace rt::gfx
