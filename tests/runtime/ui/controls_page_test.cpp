// The CONTROLS page driven with the keyboard: which rows it has for the
// layouts and devices, the capture of a binding through its rows, the gyro
// steppers' ends, and the meters fed by their test switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lumen/input/binding_capture.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/profiles.h"
#include "runtime/input/settings.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/bindings.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

// Rows with the keyboard shown and the mouse row present.
enum ControlsRow : int {
    // Values are row positions, so a row added to the page shifts those after it. The jumps skip
    // unnamed rows. Reset is row 21, the six hotkey rows start at 22 and the bindings at 28;
    // without the mouse row, rows below it move up by one.
    kLayout,
    kLower,
    kKeyboardLayout,
    kMouseSpeed,
    kSensitivity,
    kGyroTurning = 14,
    kRemap = 20,
    kReset,
    kFirstHotkey,
    kFirstBinding = kFirstHotkey + 6,
};

class ControlsPage : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        setOpen(true);
        s_section = kControls;
        s_captured = s_captureCancel = s_captureRearm = s_hotkeyWasCapturing = false;
        // The keyboard profile starts from its defaults and then loses the bindings of each
        // control before kFirstExtension. The binding rows therefore begin at "-", and a captured
        // key has no older owner among those controls.
        lumen::pad::reset_to_defaults({lumen::pad::ProfileTarget::Kind::Keyboard, 0});
        for (u32 c = 0; c < lumen::pad::kFirstExtension; ++c)
            lumen::pad::set_binding({lumen::pad::ProfileTarget::Kind::Keyboard, 0}, lumen::pad::controls()[c], {});
    }
    void TearDown() override
    {
        // Bindings and hotkeys are captured by separate code, so both captures are ended before
        // the fixture goes away.
        lumen::binding::cancel_capture();
        hotkeys::captureCancel();
        LauncherFixture::TearDown();
    }
    // Draws a frame with the row selected and returns its help. That frame also brings rows() up
    // to date for the settings just changed, so call this before counting.
    std::string helpOf(int row)
    {
        s_rowSel[kControls] = row;
        liveFrame();
        return s_help ? s_help : "";
    }
};

TEST_F(ControlsPage, TheRowsFollowTheLayoutAndTheDevice)
{
    struct Case {
        const char* name;
        int keyboardLayout;
        bool pad;
        int rows;
        const char* row3Help;
    };
    // Worked out, the counts are 28 + 13 = 41 for the key listing, 27 + 20 = 47 for the GameCube
    // keys and 22 when a controller is shown but none is connected, where the page ends at the
    // reset row.
    const Case kCases[] = {
        {"layout B, keyboard listing", 0, false, kFirstBinding + 13, "How far the view turns for a move of the mouse"},
        {"GameCube keys: no mouse row, bindings", 2, false, kFirstBinding - 1 + 20, "How much the control stick"},
        {"controller without one", 0, true, kReset + 1, "How far the view turns for a move of the mouse"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        settings::get().keyboard_layout = c.keyboardLayout;
        s_padDevice = c.pad;
        EXPECT_EQ(helpOf(kLayout).rfind("VTR2: as in Vantorr 2", 0), 0u) << "no touch section without a touch screen";
        // In the GameCube layout the mouse row is gone, so the stick row that normally follows has
        // moved up into this position.
        EXPECT_EQ(helpOf(kMouseSpeed).rfind(c.row3Help, 0), 0u) << helpOf(kMouseSpeed);
        EXPECT_EQ(rows(), c.rows);
    }
}

TEST_F(ControlsPage, RemapSwitchesTheDeviceAndResetNeedsAController)
{
    s_rowSel[kControls] = kRemap;
    // Right and Enter both toggle the device, so the two presses end where they began.
    press(ImGuiKey_RightArrow);
    EXPECT_TRUE(s_padDevice);
    press(ImGuiKey_Enter);
    EXPECT_FALSE(s_padDevice);

    s_padDevice = true;
    // A marker value: a reset that ran without a controller would replace it.
    settings::get().hotkeyPad[0] = "back + x";
    activate(kReset);
    EXPECT_EQ(settings::get().hotkeyPad[0], "back + x") << "no controller: nothing is reset";
}

TEST_F(ControlsPage, ABindingIsCapturedThroughItsRow)
{
    settings::get().keyboard_layout = 2;
    // Layout 2 has no mouse row, so the first binding row is 27 and not 28.
    const int a = kFirstBinding - 1;
    activate(a);
    ASSERT_EQ(s_captureRow, 0);
    EXPECT_TRUE(lumen::binding::capturing());
    // Hands over key code 14 as if the library had captured it; the row shows that key as K. The
    // commit waits for the frame that follows.
    captureInput({0, lumen::binding::PhysicalInput::Key{14}});
    liveFrame();
    EXPECT_EQ(s_captureRow, -1);
    EXPECT_EQ(bindingText(controlRows()[0]), "K");

    // While one row waits, another cannot be armed and nothing is cleared.
    s_pendingCapture = 1;
    s_rowSel[kControls] = a;
    // Enter stays down while the frame is drawn. A pending capture waits for its release, so
    // s_pendingCapture would otherwise change for that reason and prove nothing about the blocked
    // row.
    key(ImGuiKey_Enter, true);
    liveFrame();
    EXPECT_EQ(s_pendingCapture, 1);
    key(ImGuiKey_Enter, false);
    s_pendingCapture = -1;
    // A row that is already capturing blocks Delete as well, even though the selection is on a
    // different row.
    s_captureRow = 3;
    press(ImGuiKey_Delete);
    EXPECT_EQ(bindingText(controlRows()[0]), "K");
    s_captureRow = -1;
    // The finished capture above put off navigation for a quarter second. Clearing the time stamp
    // ends that wait, so the next Delete is obeyed.
    s_navBackTb = 0;
    liveFrame();
    press(ImGuiKey_Delete);
    EXPECT_EQ(bindingText(controlRows()[0]), "-");
}

TEST_F(ControlsPage, GyroSteppersStopAtTheirEnds)
{
    struct Case {
        const char* name;
        int start;
        ImGuiKey key;
        int end;
    };
    // The value moves in steps of ten within 10 to 400. A step beyond an end leaves it unchanged,
    // without wrapping round, and Enter has no effect on a stepper.
    const Case kCases[] = {
        {"up by ten", 100, ImGuiKey_RightArrow, 110},
        {"400 is the top", 400, ImGuiKey_RightArrow, 400},
        {"10 is the bottom", 10, ImGuiKey_LeftArrow, 10},
        {"activate does nothing", 200, ImGuiKey_Enter, 200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        settings::get().gyro_speed_x = c.start;
        s_rowSel[kControls] = kGyroTurning;
        press(c.key);
        EXPECT_EQ(settings::get().gyro_speed_x, c.end);
    }
}

TEST_F(ControlsPage, HotkeyRowsWaitForTheReleaseThenCapture)
{
    activate(kFirstHotkey);
    EXPECT_TRUE(hotkeys::capturing());
    // Actions are numbered like their rows, so the first hotkey row captures action 0.
    EXPECT_EQ(hotkeys::captureAction(), 0);
    // A click cancels it.
    mouseTo(5, 5);
    // The button is down for one whole frame and up for the next, so the page sees a complete
    // click.
    mouseButton(true);
    liveFrame();
    mouseButton(false);
    liveFrame();
    EXPECT_FALSE(hotkeys::capturing());
}

// Run with QX_STICK_METER_TEST=0.5,0,0,0 and QX_TRIGGER_METER_TEST=1,0.5.
TEST_F(ControlsPage, TheMetersShowTheirTestValues)
{
    // The variable has to be set before the test program starts; without it the test is skipped
    // and does not fail.
    if (!std::getenv("QX_STICK_METER_TEST"))
        GTEST_SKIP() << "needs the meter switches";
    s_rowSel[kControls] = kSensitivity;
    liveFrame();
    liveFrame();
    // Shapes are found by their exact colour in the drawn vertices, so a colour changed in the
    // meter code has to be changed here too.
    const test::Bounds disc = verticesOf(rgba(8, 26, 16, 220));
    EXPECT_EQ(disc.count > 0, true);
    // 2 * 54 is the disc's diameter before scaling. Multiplying by s_ui keeps the check right at
    // other menu scales, with 2 pixels allowed for the edge.
    EXPECT_NEAR(disc.width(), 2 * 54 * s_ui, 2) << "both sticks: one disc each, same size";
    EXPECT_GT(verticesOf(rgba(255, 90, 50, 230)).count, 0) << "L clicks";
    EXPECT_GT(verticesOf(rgba(255, 120, 60, 255)).count, 0) << "the clicked fill";
}

}  // namespace
}  // namespace rt::gfx
