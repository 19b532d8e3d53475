/*
 * Translates SDL input events into the router's form and passes gamepad arrivals, removals and
 * remaps on to the source table. Each event takes one path: dispatch picks the source for the
 * device, rebuilds the payload, and send hands it to the router along with the SDL event it came
 * from. Fingers and device sensors take a detour through helpers, because they need the window
 * size or a sensor lookup first. A gamepad has to be added before its events arrive, since they
 * find their source by joystick instance. Nothing is kept here between events.
 */
#include "lumen/input/sdl_input.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_sensor.h>
#include <SDL3/SDL_touch.h>

#include <algorithm>

#include "lumen/input/cursor.h"
#include "lumen/input/device_sensors.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/window.h"

namespace lumen::input::sdl {

namespace {

using Pointer = InputEvent::PointerChanged;

constexpr float kAxisScale = 32767.f;

// Triggers rest at 0 and never read below it; sticks reach -1 at -32768.
float axis_value(u32 axis, s32 raw)
{
    // The negative end overshoots slightly: -32768 / 32767 is about -1.00003, and the clamp below
    // brings it to exactly -1. A raw 16384 gives about 0.5.
    const float value = float(raw) / kAxisScale;
    if (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
        return std::clamp(value, 0.f, 1.f);
    return std::clamp(value, -1.f, 1.f);
}

// The SDL event travels by address, so it has to stay alive until the router returns.
void send(u64 source, u64 timestamp, InputEvent::Data data, const SDL_Event& sdlEvent)
{
    detail::dispatch(InputEvent{InputSource{source}, timestamp, std::move(data)}, &sdlEvent);
}

// SDL reports finger positions and movement as fractions of the window, so both are scaled by its
// size: x 0.25 in a window 800 wide becomes 200.
void dispatch_finger(const SDL_Event& event, u32 phase)
{
    // With no window there is no size to scale by, so the touch is dropped.
    if (!window::sdl_window())
        return;
    const LumenWindowSize size = window::get_window_size();
    const float w = float(size.window_width);
    const float h = float(size.window_height);
    const SDL_TouchFingerEvent& finger = event.tfinger;
    // The finger id becomes the pointer id, which ties the Down, Moved and Up of one finger
    // together. The two zeros are the button and the key modifiers, which a touch does not have.
    Pointer pointer{u64(finger.fingerID), phase, finger.x * w, finger.y * h, finger.dx * w, finger.dy * h,
                    0, finger.pressure, 0};
    send(touch_source().id, event.common.timestamp, pointer, event);
}

void dispatch_device_sensor(const SDL_Event& event)
{
    // The event carries only the sensor's instance id, so its type is looked up on the opened
    // sensor; an event whose sensor is not open is dropped.
    SDL_Sensor* sensor = SDL_GetSensorFromID(event.sensor.which);
    if (!sensor)
        return;
    const SDL_SensorType type = SDL_GetSensorType(sensor);
    SensorKind kind;
    if (type == SDL_SENSOR_ACCEL)
        kind = SensorKind::Accel;
    else if (type == SDL_SENSOR_GYRO)
        kind = SensorKind::Gyro;
    else
        return;
    // A kind that is not enabled stops here, before an event is built, so layers see nothing of
    // it.
    if (!device::detail::sensor_enabled(kind))
        return;
    InputEvent::SensorChanged changed{kind, {event.sensor.data[0], event.sensor.data[1], event.sensor.data[2]},
                                      event.sensor.sensor_timestamp};
    // Changes the three values in place, so it must run before send copies them into the event.
    device::rotate_sensor(changed.data.data(), 3);
    send(device_source().id, event.common.timestamp, changed, event);
}

}  // namespace

// Keep this list equal to the cases of dispatch: a type named only here would be claimed and then
// fall into its default case. A true result does not promise delivery, as dispatch still drops
// some events by their content.
bool is_routed_event(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_EDITING:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_SENSOR_UPDATE:
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED:
    case SDL_EVENT_SENSOR_UPDATE:
        return true;
    default:
        return false;
    }
}

void dispatch(const SDL_Event& event)
{
    // SDL stamps events on the clock of SDL_GetTicksNS, which is what lets queue_text compare them
    // with the moment the text owner changed.
    const u64 timestamp = event.common.timestamp;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        const SDL_KeyboardEvent& key = event.key;
        // Repeats are forwarded with their flag rather than filtered, so a layer can use them
        // while the stored key state ignores them.
        send(keyboard_source().id, timestamp,
             InputEvent::KeyChanged{u32(key.scancode), u32(key.key), u16(key.mod), key.down, key.repeat}, event);
        return;
    }
    case SDL_EVENT_TEXT_EDITING: {
        const SDL_TextEditingEvent& edit = event.edit;
        send(keyboard_source().id, timestamp,
             InputEvent::TextEditing{edit.text ? edit.text : "", edit.start, edit.length}, event);
        return;
    }
    case SDL_EVENT_TEXT_INPUT:
        send(keyboard_source().id, timestamp, InputEvent::TextInput{event.text.text ? event.text.text : ""},
             event);
        return;
    // Mouse events SDL makes up from touches are dropped: the finger events
    // carry the touch itself.
    case SDL_EVENT_MOUSE_MOTION: {
        const SDL_MouseMotionEvent& motion = event.motion;
        if (motion.which == SDL_TOUCH_MOUSEID)
            return;
        // Comes after the touch check, so that a finger on the screen does not count as mouse
        // activity.
        mouse_activity(timestamp);
        // The mouse is a single pointer with id 0. SDL's motion event has no modifiers, so they
        // are read from the keyboard state at this moment.
        send(mouse_source().id, timestamp,
             Pointer{0, Pointer::Moved, motion.x, motion.y, motion.xrel, motion.yrel, 0, 0.f, u16(SDL_GetModState())},
             event);
        return;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        const SDL_MouseButtonEvent& button = event.button;
        if (button.which == SDL_TOUCH_MOUSEID)
            return;
        mouse_activity(timestamp);
        send(mouse_source().id, timestamp,
             Pointer{0, button.down ? u32(Pointer::Down) : u32(Pointer::Up), button.x, button.y, 0.f, 0.f,
                     button.button, 0.f, u16(SDL_GetModState())},
             event);
        return;
    }
    case SDL_EVENT_MOUSE_WHEEL: {
        const SDL_MouseWheelEvent& wheel = event.wheel;
        if (wheel.which == SDL_TOUCH_MOUSEID)
            return;
        mouse_activity(timestamp);
        // SDL's y is positive away from the user; ours is positive towards.
        const float sign = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.f : 1.f;
        // A wheel y of 1 goes out as -1, or as 1 when the direction is flipped; x changes sign
        // only when flipped.
        send(mouse_source().id, timestamp,
             InputEvent::Scroll{wheel.mouse_x, wheel.mouse_y, wheel.x * sign, -wheel.y * sign,
                                u16(SDL_GetModState())},
             event);
        return;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        const SDL_GamepadAxisEvent& axis = event.gaxis;
        // The source id is 0 when no connected source belongs to this joystick instance.
        send(source_for_gamepad(axis.which), timestamp,
             InputEvent::AxisChanged{axis.axis, axis_value(axis.axis, axis.value)}, event);
        return;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
        const SDL_GamepadButtonEvent& button = event.gbutton;
        send(source_for_gamepad(button.which), timestamp, InputEvent::ButtonChanged{button.button, button.down},
             event);
        return;
    }
    case SDL_EVENT_GAMEPAD_SENSOR_UPDATE: {
        const SDL_GamepadSensorEvent& sensor = event.gsensor;
        // SDL numbers these six sensor types without gaps from 1, while SensorKind starts at 0,
        // hence the subtraction below: SDL_SENSOR_ACCEL is 1 and becomes kind 0. The range check
        // keeps the unknown and invalid types out of the cast.
        if (sensor.sensor < SDL_SENSOR_ACCEL || sensor.sensor > SDL_SENSOR_GYRO_R)
            return;
        send(source_for_gamepad(sensor.which), timestamp,
             InputEvent::SensorChanged{SensorKind(sensor.sensor - 1),
                                       {sensor.data[0], sensor.data[1], sensor.data[2]},
                                       sensor.sensor_timestamp},
             event);
        return;
    }
    case SDL_EVENT_FINGER_DOWN:
        dispatch_finger(event, Pointer::Down);
        return;
    case SDL_EVENT_FINGER_UP:
        dispatch_finger(event, Pointer::Up);
        return;
    case SDL_EVENT_FINGER_MOTION:
        dispatch_finger(event, Pointer::Moved);
        return;
    case SDL_EVENT_FINGER_CANCELED:
        // A cancelled touch keeps a phase of its own, so a layer can tell it from a lifted finger.
        dispatch_finger(event, Pointer::Aborted);
        return;
    case SDL_EVENT_SENSOR_UPDATE:
        dispatch_device_sensor(event);
        return;
    default:
        return;
    }
}

void gamepad_added(u32 instance)
{
    const char* name = SDL_GetGamepadNameForID(instance);
    SourceState state;
    // Buttons held while the gamepad connects produce no press event here; they only enter the
    // initial state. If the gamepad is not open, the state stays at its defaults, with all
    // released and centred.
    if (SDL_Gamepad* gamepad = SDL_GetGamepadFromID(instance)) {
        for (int button = 0; button < SDL_GAMEPAD_BUTTON_COUNT; ++button)
            state.set_button(SDL_GamepadButton(button), SDL_GetGamepadButton(gamepad, SDL_GamepadButton(button)));
        // Uses the same scaling as the motion events, so the first event does not make an unmoved
        // axis jump.
        for (int axis = 0; axis < SDL_GAMEPAD_AXIS_COUNT; ++axis)
            state.set_axis(SDL_GamepadAxis(axis), axis_value(axis, SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(axis))));
    }
    detail::add_gamepad(instance, name ? name : "Controller", state);
}

void gamepad_removed(u32 instance)
{
    detail::remove_gamepad(instance);
}

void gamepad_remapped(u32 instance)
{
    // The source keeps its id and state; layers are only told of the change.
    detail::remap_gamepad(instance);
}

}  // namespace lumen::input::sdl
