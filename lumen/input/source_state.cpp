/*
 * Updates the raw state of a source by one event at a time. apply looks at the payload's type and
 * calls the matching setter, which ignores a code outside its range. The setters also serve to
 * fill the first state of a gamepad. Cancelled puts everything back to its defaults, the motion
 * samples included.
 */
#include "lumen/input/source_state.h"

namespace lumen::input {

void SourceState::set_key(SDL_Scancode scancode, bool down)
{
    const u32 code = u32(scancode);
    // Scancode 0 is SDL's unknown key, so it is never recorded as held.
    if (code >= 1 && code < keys.size())
        keys[code] = down;
}

void SourceState::set_mouse_button(u8 button, bool down)
{
    if (button < 1 || button > 32)
        return;
    // Button 1 is bit 0 and button 3 gives the mask 4; button 32 is the last that fits.
    const u32 bit = 1u << (button - 1);
    mouse_buttons = down ? mouse_buttons | bit : mouse_buttons & ~bit;
}

void SourceState::set_button(SDL_GamepadButton button, bool down)
{
    // The unsigned cast turns SDL's invalid button, -1, into a huge number, so one comparison
    // rejects both ends.
    const u32 code = u32(button);
    if (code > 25)
        return;
    const u64 bit = u64(1) << code;
    buttons = down ? buttons | bit : buttons & ~bit;
}

void SourceState::set_axis(SDL_GamepadAxis axis, float value)
{
    const u32 code = u32(axis);
    if (code < axes.size())
        axes[code] = value;
}

void SourceState::apply(const InputEvent& event)
{
    const InputEvent::Data& data = event.data;
    if (const auto* key = data.get_if<InputEvent::KeyChanged>()) {
        // A repeat reports a key already held; it never changes the set.
        if (!key->repeat)
            set_key(SDL_Scancode(key->scancode), key->down);
    } else if (const auto* button = data.get_if<InputEvent::ButtonChanged>()) {
        set_button(SDL_GamepadButton(button->button), button->down);
    } else if (const auto* axis = data.get_if<InputEvent::AxisChanged>()) {
        set_axis(SDL_GamepadAxis(axis->axis), axis->value);
    } else if (const auto* pointer = data.get_if<InputEvent::PointerChanged>()) {
        // Touches send pointer events too, but only a mouse has buttons to track.
        if (event.source.kind != InputSource::Kind::Mouse)
            return;
        if (pointer->phase == InputEvent::PointerChanged::Down)
            set_mouse_button(pointer->button, true);
        else if (pointer->phase == InputEvent::PointerChanged::Up)
            set_mouse_button(pointer->button, false);
    } else if (data.holds<InputEvent::Cancelled>()) {
        *this = SourceState{};
    } else if (const auto* sensor = data.get_if<InputEvent::SensorChanged>()) {
        const u32 kind = u32(sensor->kind);
        if (kind < kSensorKinds)
            sensors[kind] = SensorSample{sensor->data, sensor->timestamp};
    }
}

}  // namespace lumen::input
