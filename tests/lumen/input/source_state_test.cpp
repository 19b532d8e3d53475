// Folding events into a source's raw state.
#include "lumen/input/source_state.h"

#include <gtest/gtest.h>

namespace lumen::input {
namespace {

using Kind = InputSource::Kind;
using Pointer = InputEvent::PointerChanged;

// Builds an event as if it came from source id 1 of the given kind. The id and the zero second
// field are the same for every case, so only the kind and the data tell the cases apart.
InputEvent event(Kind kind, InputEvent::Data data)
{
    return InputEvent{InputSource{1, kind}, 0, std::move(data)};
}

TEST(SourceState, ApplyChangesOnlyWhatTheEventSays)
{
    // One thing is held in each group: key, mouse button, gamepad button, axis and sensor. A case
    // can then show an unwanted loss as well as an unwanted change, which an empty state would
    // hide.
    SourceState held;
    held.set_key(SDL_SCANCODE_A, true);
    held.set_mouse_button(1, true);
    held.set_button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    held.set_axis(SDL_GAMEPAD_AXIS_LEFTX, 0.5f);
    held.sensors[u32(SensorKind::Gyro)] = SensorSample{{1, 2, 3}, 7};

    // Each case lists the whole state expected after its one event, so a side effect on another
    // group fails too.
    struct Case {
        const char* name;
        InputEvent event;
        std::bitset<512> keys;
        u32 mouseButtons;
        u64 buttons;
        float leftX;
        bool gyro;
    };
    const std::bitset<512> keyA = std::bitset<512>().set(SDL_SCANCODE_A);
    // Mouse button n is kept in bit n - 1: held button 1 gives 1, and adding button 32 gives
    // 0x80000001. Gamepad buttons use their number as the bit, so South (0) gives 1 and button 25
    // adds 1 << 25. The pairs 511/512, 25/26 and mouse button 0 sit on either side of the accepted
    // ranges, and what lies outside must be ignored rather than written.
    const Case kCases[] = {
        {"a repeat changes nothing, whatever its down flag",
         event(Kind::Keyboard, InputEvent::KeyChanged{SDL_SCANCODE_A, 0, 0, false, true}), keyA, 1, 1, 0.5f, true},
        {"a key release", event(Kind::Keyboard, InputEvent::KeyChanged{SDL_SCANCODE_A, 0, 0, false, false}), {}, 1, 1,
         0.5f, true},
        {"scancode 0", event(Kind::Keyboard, InputEvent::KeyChanged{0, 0, 0, true, false}), keyA, 1, 1, 0.5f, true},
        {"scancode 512", event(Kind::Keyboard, InputEvent::KeyChanged{512, 0, 0, true, false}), keyA, 1, 1, 0.5f,
         true},
        {"scancode 511", event(Kind::Keyboard, InputEvent::KeyChanged{511, 0, 0, true, false}),
         std::bitset<512>(keyA).set(511), 1, 1, 0.5f, true},
        {"mouse button 32", event(Kind::Mouse, Pointer{0, Pointer::Down, 0, 0, 0, 0, 32, 0, 0}), keyA, 0x80000001u, 1,
         0.5f, true},
        {"mouse button 0", event(Kind::Mouse, Pointer{0, Pointer::Down, 0, 0, 0, 0, 0, 0, 0}), keyA, 1, 1, 0.5f, true},
        {"mouse button up", event(Kind::Mouse, Pointer{0, Pointer::Up, 0, 0, 0, 0, 1, 0, 0}), keyA, 0, 1, 0.5f, true},
        {"a mouse move", event(Kind::Mouse, Pointer{0, Pointer::Moved, 0, 0, 0, 0, 2, 0, 0}), keyA, 1, 1, 0.5f, true},
        {"a touch never touches the mouse buttons", event(Kind::Touch, Pointer{3, Pointer::Up, 0, 0, 0, 0, 1, 0, 0}),
         keyA, 1, 1, 0.5f, true},
        {"button 25", event(Kind::Gamepad, InputEvent::ButtonChanged{25, true}), keyA, 1, 1 | u64(1) << 25, 0.5f,
         true},
        {"button 26", event(Kind::Gamepad, InputEvent::ButtonChanged{26, true}), keyA, 1, 1, 0.5f, true},
        {"axis 6", event(Kind::Gamepad, InputEvent::AxisChanged{6, 1.f}), keyA, 1, 1, 0.5f, true},
        {"an axis", event(Kind::Gamepad, InputEvent::AxisChanged{0, -1.f}), keyA, 1, 1, -1.f, true},
        {"scroll", event(Kind::Mouse, InputEvent::Scroll{0, 0, 1, 1, 0}), keyA, 1, 1, 0.5f, true},
        {"cancelled resets everything", event(Kind::Gamepad, InputEvent::Cancelled{}), {}, 0, 0, 0.f, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one event's effect out of the next.
        SourceState state = held;
        state.apply(c.event);
        EXPECT_EQ(state.keys, c.keys);
        EXPECT_EQ(state.mouse_buttons, c.mouseButtons);
        EXPECT_EQ(state.buttons, c.buttons);
        EXPECT_FLOAT_EQ(state.axes[0], c.leftX);
        // Only presence is compared, since no event in the table carries a new sample.
        EXPECT_EQ(state.sensors[u32(SensorKind::Gyro)].has_value(), c.gyro);
    }
}

TEST(SourceState, SensorSamplesFillTheirKindsSlot)
{
    SourceState state;
    state.apply(event(Kind::Gamepad, InputEvent::SensorChanged{SensorKind::AccelRight, {4, 5, 6}, 42}));
    // The cast value 6 must be dropped without landing in a slot, so the loop below expects
    // AccelRight alone to be filled.
    state.apply(event(Kind::Gamepad, InputEvent::SensorChanged{SensorKind(6), {1, 1, 1}, 1}));
    for (u32 kind = 0; kind < kSensorKinds; ++kind)
        EXPECT_EQ(state.sensors[kind].has_value(), kind == u32(SensorKind::AccelRight)) << kind;
    EXPECT_EQ(state.sensors[u32(SensorKind::AccelRight)]->data, (std::array<float, 3>{4, 5, 6}));
    EXPECT_EQ(state.sensors[u32(SensorKind::AccelRight)]->timestamp, 42u);
}

}  // namespace
}  // namespace lumen::input
