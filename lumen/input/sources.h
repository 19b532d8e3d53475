// The router's input sources: the four built-in ones (device sensors,
// keyboard, mouse, touch), one per SDL gamepad, and the virtual ones program
// components make. A source's id is never reused; a removed source keeps its
// record, disconnected.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumen/input/event.h"
#include "lumen/input/source_state.h"

namespace lumen::input {

InputSource keyboard_source();
InputSource mouse_source();
InputSource touch_source();
InputSource device_source();

// Every connected source, oldest first.
std::vector<InputSource> sources();
// Empty unless a connected source has the id.
std::optional<InputSource> find_source(u64 id);
// Also for a removed source; "" when no source ever had the id.
std::string source_name(u64 id);
// The connected SDL gamepad source of a joystick instance; 0 for none.
u64 source_for_gamepad(u32 instance);
// The SDL joystick instance of a connected gamepad source; 0 otherwise.
u32 gamepad_for_source(u64 id);

// The raw state, whoever consumed the events.
bool raw_button_pressed(u64 id, SDL_GamepadButton button);
float raw_axis(u64 id, SDL_GamepadAxis axis);
std::optional<SensorSample> raw_sensor(u64 id, SensorKind kind);

// A Virtual source, there as soon as the call returns.
InputSource create_source(InputSource::Kind kind, std::string_view name);
// Only Virtual sources can be destroyed this way.
void destroy_source(u64 id);

namespace detail {

// The source of an SDL gamepad; an instance already known gets its source back.
InputSource add_gamepad(u32 instance, std::string_view name, const SourceState& initial);
void remove_gamepad(u32 instance);
void remap_gamepad(u32 instance);

}  // namespace detail

}  // namespace lumen::input
