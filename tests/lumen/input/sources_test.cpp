// The source table: ids, names and raw state as the router's users query them.
#include "lumen/input/sources.h"

#include <gtest/gtest.h>

#include "lumen/input/router.h"
#include "tests/lumen/input/recorder.h"

namespace lumen::input::test {
namespace {

using Kind = InputSource::Kind;

class InputSources : public testing::Test {
protected:
    // The router's state is global to the process, so whatever an earlier test registered is
    // reset, and the shared recorder log is emptied before a test compares it whole.
    void SetUp() override
    {
        detail::reset();
        log().clear();
    }
    void TearDown() override { detail::reset(); }
};

TEST_F(InputSources, BuiltInSourcesComeFirstInTheirOrder)
{
    const std::vector<InputSource> all = sources();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], device_source());
    EXPECT_EQ(all[1], keyboard_source());
    EXPECT_EQ(all[2], mouse_source());
    EXPECT_EQ(all[3], touch_source());
    // Ids are compared with each other and not with fixed numbers, because they go on counting
    // over the resets of earlier tests.
    EXPECT_EQ(keyboard_source().id, device_source().id + 1);
    EXPECT_EQ(touch_source().id, device_source().id + 3);
    EXPECT_EQ(device_source().kind, Kind::DeviceSensors);
    EXPECT_EQ(touch_source().kind, Kind::Touch);
    EXPECT_EQ(source_name(device_source().id), "Device Sensors");
    EXPECT_EQ(source_name(mouse_source().id), "Mouse");
}

// Ids go on counting across removals and router resets.
TEST_F(InputSources, RemovedSourcesKeepTheirIdsWhichAreNeverReused)
{
    // The number 11 is the joystick id and the result is the router's own source id; the two
    // lookups below translate between them in both directions.
    const u64 first = detail::add_gamepad(11, "Pad", {}).id;
    // Adding a known joystick returns the existing source and leaves its name alone, which is why
    // the name is still "Pad" further down.
    EXPECT_EQ(detail::add_gamepad(11, "Pad again", {}).id, first);  // already known
    EXPECT_EQ(source_for_gamepad(11), first);
    EXPECT_EQ(gamepad_for_source(first), 11u);

    // Calling destroy_source on a real pad does nothing; it takes remove_gamepad to end it.
    destroy_source(first);  // only virtual sources go this way
    EXPECT_TRUE(find_source(first));
    detail::remove_gamepad(11);
    EXPECT_FALSE(find_source(first));
    EXPECT_EQ(source_for_gamepad(11), 0u);
    EXPECT_EQ(gamepad_for_source(first), 0u);
    EXPECT_EQ(source_name(first), "Pad");  // the record stays

    // The same joystick id gets a new source id once its old source is removed, so an id kept from
    // before cannot point at the new pad.
    const u64 second = detail::add_gamepad(11, "Pad", {}).id;
    EXPECT_GT(second, first);
    const InputSource made = create_source(Kind::Gamepad, "Virtual pad");
    // Virtual sources draw from the same counter as real ones, hence exactly one more.
    EXPECT_EQ(made.id, second + 1);
    EXPECT_EQ(made.origin, InputSource::Origin::Virtual);
    destroy_source(made.id);
    EXPECT_FALSE(find_source(made.id));

    const std::vector<InputSource> all = sources();
    // Four built-in sources plus the second pad; the first pad and the virtual one are gone from
    // the list although the first one's name can still be looked up.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back().id, second);

    const u64 keyboardBefore = keyboard_source().id;
    detail::reset();
    // A reset makes the built-in sources anew with higher ids than any given out so far, and it
    // drops the records of removed sources, so the first pad's name is now empty.
    EXPECT_GT(keyboard_source().id, made.id);
    EXPECT_NE(keyboard_source().id, keyboardBefore);
    EXPECT_EQ(source_name(first), "");
    EXPECT_EQ(source_for_gamepad(0), 0u);
}

TEST_F(InputSources, RawStateFollowsEveryEventAndIsClearedOnRemoval)
{
    // State handed over with the pad must be readable before any event arrives, as for a button
    // already held when the pad is connected.
    SourceState initial;
    initial.set_button(SDL_GAMEPAD_BUTTON_EAST, true);
    initial.set_axis(SDL_GAMEPAD_AXIS_RIGHTY, -0.5f);
    const u64 pad = detail::add_gamepad(12, "Pad", initial).id;
    EXPECT_TRUE(raw_button_pressed(pad, SDL_GAMEPAD_BUTTON_EAST));
    EXPECT_FLOAT_EQ(raw_axis(pad, SDL_GAMEPAD_AXIS_RIGHTY), -0.5f);
    EXPECT_FALSE(raw_sensor(pad, SensorKind::Gyro));

    // A layer that consumes everything does not hide the raw state.
    Recorder eater;
    eater.name = "eater";
    // The recorder consumes what it is given, so the checks below show that raw state is updated
    // whatever the layers do with an event.
    eater.consumes = true;
    eater.register_self();
    detail::dispatch(InputEvent{{pad}, 0, InputEvent::ButtonChanged{SDL_GAMEPAD_BUTTON_NORTH, true}}, nullptr);
    detail::dispatch(InputEvent{{pad}, 0, InputEvent::SensorChanged{SensorKind::Gyro, {1, 2, 3}, 99}}, nullptr);
    EXPECT_TRUE(raw_button_pressed(pad, SDL_GAMEPAD_BUTTON_NORTH));
    ASSERT_TRUE(raw_sensor(pad, SensorKind::Gyro));
    EXPECT_EQ(raw_sensor(pad, SensorKind::Gyro)->timestamp, 99u);
    // Button 26 and axis 6 are one past the last valid ones; asking for them gives the resting
    // value instead of reading out of range.
    EXPECT_FALSE(raw_button_pressed(pad, SDL_GamepadButton(26)));
    EXPECT_FLOAT_EQ(raw_axis(pad, SDL_GamepadAxis(6)), 0.f);

    detail::remove_gamepad(12);
    EXPECT_FALSE(raw_button_pressed(pad, SDL_GAMEPAD_BUTTON_NORTH));
    EXPECT_FLOAT_EQ(raw_axis(pad, SDL_GAMEPAD_AXIS_RIGHTY), 0.f);
    EXPECT_FALSE(raw_sensor(pad, SensorKind::Gyro));
    // Button 3 is North and sensor 1 is Gyro. On removal the layer first hears that the pad is
    // cancelled and then that it is removed, so it can let go of held input while the source is
    // still known to it.
    EXPECT_EQ(log(), (std::vector<std::string>{"eater button 3 down", "eater sensor 1 1 2 3",
                                                "eater cancelled gamepad", "eater gamepad removed"}));
    // Events of a removed source are dropped.
    detail::dispatch(InputEvent{{pad}, 0, InputEvent::ButtonChanged{SDL_GAMEPAD_BUTTON_NORTH, true}}, nullptr);
    EXPECT_FALSE(raw_button_pressed(pad, SDL_GAMEPAD_BUTTON_NORTH));
}

// captured_above asks the layers afresh; pointer_mode takes the first
// opinion from the top, and a plain pointer for a layer whose mouse is
// captured above it.
TEST_F(InputSources, CapturedAboveAndPointerMode)
{
    // The priorities put top (200) over middle (0) over bottom (-1). Only bottom has a lasting
    // pointer opinion, AutoHide, so it decides the mode unless middle speaks first or the mouse is
    // captured above it.
    Recorder top, middle, bottom;
    top.name = "top";
    top.priority = 200;
    middle.name = "middle";
    middle.priority = 0;
    bottom.name = "bottom";
    bottom.priority = -1;
    bottom.pointer = int(PointerMode::AutoHide);
    top.register_self();
    middle.register_self();
    bottom.register_self();

    // The two capturedAbove columns are the answers for priorities 0 and -1, the places of middle
    // and bottom.
    struct Case {
        const char* name;
        bool topCapturesMouse;
        bool middleCapturesMouse;
        int middlePointer;
        bool topEnabled;
        bool capturedAbove0, capturedAboveMinus1;
        int mode;
    };
    // In "priority 0 is not above 0" middle captures the mouse: a query at 0 says no, since the
    // comparison is strict, and one at -1 says yes. Bottom's AutoHide therefore gives way to
    // Visible. In the last case top still asks for the mouse but is disabled, so AutoHide returns.
    const Case kCases[] = {
        {"nobody captures", false, false, 0, true, false, false, int(PointerMode::AutoHide)},
        {"a middle opinion first", false, false, int(PointerMode::Relative), true, false, false,
         int(PointerMode::Relative)},
        {"top captures", true, false, 0, true, true, true, int(PointerMode::Visible)},
        {"priority 0 is not above 0", false, true, 0, true, false, true, int(PointerMode::Visible)},
        {"a disabled layer captures nothing", true, false, 0, false, false, false, int(PointerMode::AutoHide)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        top.captured = c.topCapturesMouse ? std::set{Kind::Mouse} : std::set<Kind>{};
        middle.captured = c.middleCapturesMouse ? std::set{Kind::Mouse} : std::set<Kind>{};
        middle.pointer = c.middlePointer;
        set_layer_enabled(top.id, c.topEnabled);
        // The recorders' fields were changed directly, without telling the router, so it
        // reconciles before it is queried.
        reconcile();
        EXPECT_EQ(captured_above(mouse_source().id, 0), c.capturedAbove0);
        EXPECT_EQ(captured_above(mouse_source().id, -1), c.capturedAboveMinus1);
        // Capture goes by kind: taking the mouse leaves the keyboard free in every case.
        EXPECT_FALSE(captured_above(keyboard_source().id, -1));
        EXPECT_EQ(pointer_mode(), c.mode);
    }
    // Id 0 names no source, so it is not captured even at a priority below all three layers.
    EXPECT_FALSE(captured_above(0, -100));
}

TEST_F(InputSources, LayersWithoutAnEventCallbackAreRefused)
{
    // Only the name is set; the id 0 stands for refusal, so callers can test the result directly.
    LayerDescriptor descriptor;
    descriptor.name = "nothing";
    EXPECT_EQ(register_layer(descriptor), 0u);
}

}  // namespace
}  // namespace lumen::input::test
