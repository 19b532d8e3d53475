// The raw state of one input source, folded from its events: held keys,
// mouse and gamepad buttons, axis positions and the last motion samples.
#pragma once

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <array>
#include <bitset>
#include <optional>

#include "lumen/input/event.h"

namespace lumen::input {

struct SourceState {
    std::array<std::optional<SensorSample>, kSensorKinds> sensors;  // by SensorKind
    std::bitset<512> keys;                                          // by SDL scancode, 1..511
    u32 mouse_buttons = 0;                                          // bit n-1: SDL mouse button n
    u64 buttons = 0;                                                // by SDL gamepad button, 0..25
    std::array<float, 6> axes{};                                    // by SDL gamepad axis

    // Arguments out of range change nothing.
    void apply(const InputEvent& event);
    void set_key(SDL_Scancode scancode, bool down);
    void set_mouse_button(u8 button, bool down);
    void set_button(SDL_GamepadButton button, bool down);
    void set_axis(SDL_GamepadAxis axis, float value);
};

}  // namespace lumen::input
