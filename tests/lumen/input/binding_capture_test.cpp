// Capturing the next pressed input through the router, above a recording
// layer that shows what the capture lets through.
#include "lumen/input/binding_capture.h"

#include <gtest/gtest.h>

#include "lumen/input/input_label.h"
#include "tests/lumen/input/recorder.h"

namespace lumen::binding {
namespace {

using input::InputEvent;
using input::InputSource;
using input::test::log;
using input::test::Recorder;
using Pointer = InputEvent::PointerChanged;

// Sends events through the real router while a capture may be waiting on top of a recording layer.
// A press meant for the capture shows up in the callback's counter and leaves the log empty;
// whatever the capture lets through appears in the log. Layers, sources and log are global, so
// SetUp resets them, and a test that wants a clean start midway has to register the layer and the
// gamepad again.
void send(u64 source, InputEvent::Data data)
{
    input::detail::dispatch(InputEvent{InputSource{source}, 0, std::move(data)}, nullptr);
}
// Uses the router's own keyboard source, so the press counts as the user's, unlike one injected
// from a created source.
void key(s32 scancode, bool down, bool repeat = false)
{
    send(input::keyboard_source().id, InputEvent::KeyChanged{u32(scancode), 0, 0, down, repeat});
}

class BindingCapture : public testing::Test {
protected:
    void SetUp() override
    {
        input::detail::reset();
        log().clear();
        below.name = "below";
        below.register_self();
        pad = input::detail::add_gamepad(99, "pad", {}).id;
        // Adding a source is itself an event that the layer records, so the log is cleared a
        // second time.
        log().clear();
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture, so a capture still waiting must be dropped
        // before the fixture goes.
        cancel_capture();
        input::detail::reset();
    }

    // Starts a capture whose callback records what it got.
    void capture()
    {
        capture_next([this](const PhysicalInput& input) {
            ++calls;
            captured = input;
        });
    }

    Recorder below;
    // The router hands out this id, so it has to be taken again whenever the gamepad is added
    // anew.
    u64 pad = 0;
    int calls = 0;
    PhysicalInput captured;
};

TEST_F(BindingCapture, ThePressGoesToTheCallbackAlone)
{
    struct Case {
        const char* name;
        // Takes the id as an argument because the gamepad is added again after each row.
        std::function<void(u64 pad)> press;
        std::string label;  // of what was captured
        u64 (*source)(u64 pad);
    };
    const auto keyboard = [](u64) { return input::keyboard_source().id; };
    const auto mouse = [](u64) { return input::mouse_source().id; };
    const auto gamepad = [](u64 pad) { return pad; };
    // A stick at -0.6 is captured as the negative side of its axis, while a trigger at 0.5 is
    // captured without a side.
    const Case kCases[] = {
        {"a key", [](u64) { key(SDL_SCANCODE_J, true); }, "J", keyboard},
        {"a mouse button",
         [](u64) {
             Pointer down;
             down.phase = Pointer::Down;
             down.button = 3;
             send(input::mouse_source().id, down);
         },
         "Mouse Right", mouse},
        {"a gamepad button", [](u64 pad) { send(pad, InputEvent::ButtonChanged{SDL_GAMEPAD_BUTTON_NORTH, true}); },
         "North", gamepad},
        {"an axis past half way, by its side",
         [](u64 pad) { send(pad, InputEvent::AxisChanged{SDL_GAMEPAD_AXIS_LEFTY, -0.6f}); }, "Left Stick Y-", gamepad},
        {"a trigger", [](u64 pad) { send(pad, InputEvent::AxisChanged{SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.5f}); },
         "Right Trigger", gamepad},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        log().clear();
        capture();
        EXPECT_TRUE(capturing());
        c.press(pad);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(capturing());
        EXPECT_EQ(input_label(captured, nullptr), c.label);
        EXPECT_EQ(captured.source, c.source(pad));
        // The press is hidden from the layer below, not merely copied to the callback.
        EXPECT_EQ(log(), std::vector<std::string>{});
        // No row sends the release of its press, so the router starts over; otherwise the input
        // would still be held in the next row.
        input::detail::reset();
        below.register_self();
        pad = input::detail::add_gamepad(99, "pad", {}).id;
    }
    // The layer went with the capture: the next key reaches the layer below.
    log().clear();
    key(SDL_SCANCODE_K, true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log(), std::vector<std::string>{"below key 14 down"});
}

TEST_F(BindingCapture, WhatIsNotAPressPassesOrIsSwallowed)
{
    key(SDL_SCANCODE_A, true);  // held since before the capture
    capture();
    // At 0.3 the stick is not yet past half way: the capture keeps waiting, but the layer below
    // must not see the movement either.
    send(pad, InputEvent::AxisChanged{SDL_GAMEPAD_AXIS_LEFTX, 0.3f});   // swallowed
    send(pad, InputEvent::AxisChanged{SDL_GAMEPAD_AXIS_LEFTX, 0.1f});   // swallowed
    // The layer below saw this key go down before the capture began, so it must see the release
    // too, or the key would stay held there.
    key(SDL_SCANCODE_A, false);                                         // passes
    send(input::mouse_source().id, Pointer{0, Pointer::Moved, 5, 5});   // passes
    send(input::mouse_source().id, InputEvent::Scroll{0, 0, 0, 1, 0});  // passes
    const InputSource fake = input::create_source(InputSource::Kind::Keyboard, "fake");
    input::inject(InputEvent{fake, 0, InputEvent::KeyChanged{SDL_SCANCODE_B, 0, 0, true, false}});  // not the user
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(capturing());
    EXPECT_EQ(log(), (std::vector<std::string>{"below key 4 down", "below key 4 up", "below pointer 0 moved 0",
                                               "below scroll 0 1", "below keyboard added", "below key 5 down"}));

    // The same axis still counts after its small movements: 0.7 is past half way, on the positive
    // side.
    send(pad, InputEvent::AxisChanged{SDL_GAMEPAD_AXIS_LEFTX, 0.7f});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(input_label(captured, nullptr), "Left Stick X+");
}

// A second capture_next replaces the first, whose callback is never run. The second callback
// starts a third capture from inside itself, so the finished capture has to be cleared before its
// callback is called, or the new one would be lost with it.
TEST_F(BindingCapture, OnlyTheLastCallbackRunsAndMayStartTheNext)
{
    int first = 0, second = 0, third = 0;
    capture_next([&](const PhysicalInput&) { ++first; });
    capture_next([&](const PhysicalInput&) {
        ++second;
        capture_next([&](const PhysicalInput&) { ++third; });
    });
    key(SDL_SCANCODE_A, true);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(capturing());
    // A is still held, so another key gives the third capture a fresh press.
    key(SDL_SCANCODE_B, true);
    EXPECT_EQ(third, 1);
    EXPECT_FALSE(capturing());
    EXPECT_EQ(log(), std::vector<std::string>{});
}

TEST_F(BindingCapture, CancelDropsTheCallbackUncalled)
{
    capture();
    cancel_capture();
    EXPECT_FALSE(capturing());
    key(SDL_SCANCODE_A, true);
    capture();
    // An empty callback ends the waiting capture just as cancel_capture does.
    capture_next(nullptr);
    EXPECT_FALSE(capturing());
    key(SDL_SCANCODE_B, true);
    EXPECT_EQ(calls, 0);
    // Both keys were pressed with no capture waiting, so both reached the layer below.
    EXPECT_EQ(log(), (std::vector<std::string>{"below key 4 down", "below key 5 down"}));
}

}  // namespace
}  // namespace lumen::binding
