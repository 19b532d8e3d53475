// The controller rows of the CONTROLS page against the real profile store:
// capture from pending to commit, cancel and re-arm; direction rows that
// split a whole stick axis; trigger rows; clearing.
#include "runtime/ui/bindings.h"

#include <SDL3/SDL_scancode.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "lumen/input/binding_capture.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/rebind.h"
#include "runtime/events.h"
#include "runtime/ui/menu_state.h"
#include "tests/lumen/pad/pad_fixture.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

using lumen::binding::AxisDirection;
using lumen::binding::PhysicalInput;
using lumen::pad::controls;
using lumen::pad::test::axis;
using lumen::pad::test::bind;
using lumen::pad::test::button;
using lumen::pad::test::describe;
using lumen::pad::test::key;
using lumen::pad::test::mouse;

// Indices into controlRows(). The explicit values skip rows that no test names, and the four stick
// directions follow one another from 12 to 15.
enum Row : int { kRowA, kRowB, kRowL = 6, kStickUp = 12, kStickDown, kStickLeft, kStickRight };

class Bindings : public lumen::pad::test::PadTest {
protected:
    void SetUp() override
    {
        PadTest::SetUp();
        test::resetMenu();
        // These flags are globals that carry a capture from the input callback to the next frame.
        // One left over from an earlier test would be acted on by the first steps().
        s_captured = s_captureCancel = s_captureRearm = s_hotkeyWasCapturing = false;
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without this, ImGui would read and write its settings file in the working directory.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        // No renderer runs here. The flag lets NewFrame go ahead without a font atlas built
        // beforehand.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    }
    void TearDown() override
    {
        // The capture belongs to the input library and not to the menu, so resetMenu is not relied
        // on to end it; one still running would swallow input in the next test.
        lumen::binding::cancel_capture();
        ImGui::DestroyContext();
        test::resetMenu();
        PadTest::TearDown();
    }
    // One frame of the page's capture steps.
    static void steps()
    {
        // ImGui wants a positive time step. NewFrame applies the queued key events, so
        // captureSteps sees the key state of this frame; nothing is rendered.
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        captureSteps();
        ImGui::EndFrame();
    }
    static const ControlRow& row(int i) { return controlRows()[i]; }
    // Reads the stored bindings of a control as text, where bindingText gives what a row shows.
    // The text ends in the input and, if present, its scale: " b13 x-1" is button 13 driving the
    // control with -1.
    static std::vector<std::string> boundTo(u32 control)
    {
        return describe(lumen::pad::bindings_for_control(shownTarget(), controls()[control]));
    }
};

TEST_F(Bindings, TheTwentyRows)
{
    const std::vector<ControlRow>& rows = controlRows();
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_STREQ(rows[kRowA].label, "A");
    EXPECT_STREQ(rows[kRowL].label, "L TRIGGER");
    EXPECT_EQ(rows[kRowL].analog, u32(lumen::pad::kTriggerL));
    EXPECT_STREQ(rows[kStickUp].label, "STICK UP");
    // dir is the sign of the axis half that a row stands for: up is 1 and left is -1, so two rows
    // share one stick axis.
    EXPECT_EQ(rows[kStickUp].dir, 1);
    EXPECT_EQ(rows[kStickLeft].dir, -1);
    EXPECT_STREQ(rows[19].label, "C-STICK RIGHT");
}

TEST_F(Bindings, AKeyIsCapturedOnceTheActivatingKeyIsLetGo)
{
    // Enter is what activates a row in the menu. If the capture began while it was still down,
    // Enter itself could end up as the binding, so the row waits in s_pendingCapture.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    s_pendingCapture = kRowA;
    steps();
    EXPECT_EQ(s_captureRow, -1) << "Enter is still held";
    EXPECT_FALSE(lumen::binding::capturing());
    // A pending row already counts as busy, before the library is capturing.
    EXPECT_TRUE(captureBusy());

    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    steps();
    steps();
    ASSERT_EQ(s_captureRow, kRowA);
    EXPECT_EQ(s_pendingCapture, -1);
    EXPECT_TRUE(lumen::binding::capturing());

    // A controller button while the keyboard is shown arms the capture again.
    captureInput(button(SDL_GAMEPAD_BUTTON_SOUTH));
    // Input from the device that is not shown is dropped: the row stays the same, a new capture is
    // running after the frame and no binding has been written.
    steps();
    EXPECT_EQ(s_captureRow, kRowA);
    EXPECT_TRUE(lumen::binding::capturing());
    EXPECT_EQ(bindingText(row(kRowA)), "-");

    // Taken before the input arrives, so that it is a lower bound for the time stamp set at the
    // commit. A quarter second of 10125000 ticks means a clock of 40500000 ticks per second.
    const u64 before = tbNow();
    captureInput(key(SDL_SCANCODE_K));
    // captureInput only records the input; the binding is written here, in the frame.
    steps();
    EXPECT_EQ(s_captureRow, -1);
    EXPECT_FALSE(captureBusy());
    EXPECT_EQ(bindingText(row(kRowA)), "K");
    EXPECT_GE(s_navBackTb, before + 10125000) << "a quarter second without navigation";
}

TEST_F(Bindings, EscapeF1AMouseButtonOrBackCancel)
{
    // B gets a known key first, so each case can show that a cancelled capture leaves the old
    // binding in place.
    lumen::pad::rebind(shownTarget(), controls()[lumen::pad::kB], key(SDL_SCANCODE_J),
                       lumen::pad::ConflictPolicy::UnbindOthers);
    struct Case {
        const char* name;
        PhysicalInput input;
    };
    const Case kCases[] = {
        {"Escape", key(SDL_SCANCODE_ESCAPE)},
        {"F1", key(SDL_SCANCODE_F1)},
        {"mouse", mouse(1)},
        {"Back", button(SDL_GAMEPAD_BUTTON_BACK)},
    };
    // Back cancels even though the keyboard is shown, while the south button in the test above
    // armed the capture again. The cancel inputs are thus recognised before the device is
    // compared.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        startCapture(kRowB);
        captureInput(c.input);
        steps();
        EXPECT_EQ(s_captureRow, -1);
        EXPECT_EQ(bindingText(row(kRowB)), "J");
    }
}

TEST_F(Bindings, AButtonRowTakesItsInputFromTheOtherControls)
{
    lumen::pad::rebind(shownTarget(), controls()[lumen::pad::kB], key(SDL_SCANCODE_K),
                       lumen::pad::ConflictPolicy::UnbindOthers);
    // commitRow is called directly, without a capture. K sat on B, and committing it to A removes
    // it there, so one key never drives both of these rows.
    commitRow(row(kRowA), key(SDL_SCANCODE_K));
    EXPECT_EQ(bindingText(row(kRowA)), "K");
    EXPECT_EQ(bindingText(row(kRowB)), "-");
    clearRow(row(kRowA));
    EXPECT_EQ(bindingText(row(kRowA)), "-");
}

// The controller on port 1: its stick axes can be bound whole.
class ControllerBindings : public Bindings {
protected:
    void SetUp() override
    {
        Bindings::SetUp();
        pad = &connect();
        // The pad has to be connected before its source can be given to port 0. Together with
        // s_padDevice this makes shownTarget() the controller's profile instead of the keyboard's.
        ASSERT_TRUE(lumen::pad::set_port_controller(0, pad->source()));
        s_padDevice = true;
    }
    lumen::test::VirtualPad* pad = nullptr;
};

TEST_F(ControllerBindings, ADirectionRowSplitsAWholeAxis)
{
    // One Full binding serves both the left and the right row, so replacing left alone means
    // splitting it.
    ASSERT_TRUE(lumen::pad::set_binding(shownTarget(), controls()[lumen::pad::kLeftX],
                                        {bind(axis(SDL_GAMEPAD_AXIS_LEFTX, AxisDirection::Full))}));
    commitRow(row(kStickLeft), button(SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    const std::vector<std::string> bound = boundTo(lumen::pad::kLeftX);
    ASSERT_EQ(bound.size(), 2u);
    // What is left of the axis is its positive half, " a0+", and the D-pad button now supplies the
    // negative side with a scale of -1. ends_with skips the device part at the front.
    EXPECT_TRUE(bound[0].ends_with(" a0+")) << bound[0];
    EXPECT_TRUE(bound[1].ends_with(" b13 x-1")) << bound[1];
    EXPECT_EQ(bindingText(row(kStickLeft)).find("+"), std::string::npos) << bindingText(row(kStickLeft));
    EXPECT_NE(bindingText(row(kStickRight)).find("+"), std::string::npos) << bindingText(row(kStickRight));
}

TEST_F(ControllerBindings, ClearingADirectionKeepsTheOtherOne)
{
    // Three inputs on one control: the whole axis, a button for up with the default scale and a
    // button for down with scale -1.
    ASSERT_TRUE(lumen::pad::set_binding(shownTarget(), controls()[lumen::pad::kLeftY],
                                        {bind(axis(SDL_GAMEPAD_AXIS_LEFTY, AxisDirection::Full)),
                                         bind(button(SDL_GAMEPAD_BUTTON_DPAD_UP)),
                                         bind(button(SDL_GAMEPAD_BUTTON_DPAD_DOWN), 0, -1)}));
    clearRow(row(kStickUp));
    const std::vector<std::string> bound = boundTo(lumen::pad::kLeftY);
    // Clearing up drops the up button and also the Full axis binding; the button with the negative
    // scale is what remains.
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_TRUE(bound[0].ends_with(" b12 x-1")) << bound[0];
    EXPECT_EQ(bindingText(row(kStickUp)), "-");
}

TEST_F(ControllerBindings, ATriggerAxisPressesAtTheProfilesThreshold)
{
    lumen::pad::Profile* profile = lumen::pad::profile(shownTarget());
    ASSERT_NE(profile, nullptr);
    // Read from the profile and not written as a number, so the test holds when the default
    // threshold changes.
    const float threshold = profile->settings.leftTriggerThreshold;
    // One commit on a trigger row writes two controls: the digital kL, pressed once the axis
    // reaches the threshold, and the analog kTriggerL, which follows the positive half of the
    // axis.
    commitRow(row(kRowL), axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Positive));
    const auto digital = lumen::pad::bindings_for_control(shownTarget(), controls()[lumen::pad::kL]);
    ASSERT_EQ(digital.size(), 1u);
    EXPECT_FLOAT_EQ(digital[0].threshold, threshold);
    const std::vector<std::string> analog = boundTo(lumen::pad::kTriggerL);
    ASSERT_EQ(analog.size(), 1u);
    EXPECT_TRUE(analog[0].ends_with(" a4+")) << analog[0];

    // A key while the controller is shown is the other device.
    startCapture(kRowA);
    captureInput(key(SDL_SCANCODE_K));
    // The mirror of the keyboard case: captureInput sets the re-arm flag at once and leaves
    // s_captured false, so the next frame would start over instead of committing.
    EXPECT_TRUE(s_captureRearm);
    EXPECT_FALSE(s_captured);
}

}  // namespace
}  // namespace rt::gfx
