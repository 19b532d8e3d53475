// What a binding is: one physical input of one source (a key, a mouse button,
// a gamepad button or one gamepad axis), tied to a logical control with its
// dead zone, scale, threshold and any inputs that must be held with it.
#pragma once

#include <memory>
#include <vector>

#include "lumen/input/event.h"

namespace lumen::binding {

enum class AxisDirection : s32 {
    Full = 0,      // the signed axis value
    Positive = 1,  // the positive half
    Negative = 2,  // the negative half, made positive
};

// The alternatives of a physical input, reached as PhysicalInput::Key and so
// on; an alternative's position in the variant is its stored index.
namespace inputs {

struct Key {
    s32 scancode = 0;  // SDL_Scancode, usable 1..511
};
struct MouseButton {
    u8 button = 0;  // SDL mouse button, usable 1..32
};
struct GamepadButton {
    s32 button = 0;  // SDL_GamepadButton, usable 0..25
};
struct GamepadAxis {
    s32 axis = 0;  // SDL_GamepadAxis, usable 0..5
    AxisDirection direction = AxisDirection::Full;
};

}  // namespace inputs

struct PhysicalInput {
    using Key = inputs::Key;
    using MouseButton = inputs::MouseButton;
    using GamepadButton = inputs::GamepadButton;
    using GamepadAxis = inputs::GamepadAxis;
    using Input = input::Enum<Key, MouseButton, GamepadButton, GamepadAxis>;

    // Stored bindings carry 0; a binding set built for a port or a device has
    // the ids filled in.
    u64 source = 0;
    Input input;
};

struct HeldInput {
    PhysicalInput input;
    float threshold = 0.5f;  // held at this value or more
};

struct Binding {
    PhysicalInput input;
    u64 control = 0;              // 0: bound to nothing
    std::vector<HeldInput> held;  // all must be held for the binding to count
    float deadZone = 0.f;         // magnitudes at or below it read as 0
    float scale = 1.f;            // for analog controls
    float threshold = 0.5f;       // a digital control is on from here
};

// Never changed once built; replaced whole. A binding's position is its
// identity inside a binding state.
struct BindingSet {
    std::vector<Binding> bindings;

    // Whether a binding's input or one of its held inputs belongs to the source.
    bool references(u64 source) const;
};

// Same source, same alternative and same code; an axis matches whatever its
// direction.
bool matches(const PhysicalInput& a, const PhysicalInput& b);

}  // namespace lumen::binding
