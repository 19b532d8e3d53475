// SDL3 events turned into the router's events, and SDL's gamepads into
// router sources. The window's event processing calls these for the events
// of the program's own window.
#pragma once

#include "lumen/types.h"

union SDL_Event;

namespace lumen::input::sdl {

// True for the input events `dispatch` translates; the others go to ImGui.
bool is_routed_event(const SDL_Event& event);
void dispatch(const SDL_Event& event);

// After the gamepad registry has opened the gamepad: its source, with the
// buttons and axes it holds right now.
void gamepad_added(u32 instance);
void gamepad_removed(u32 instance);
void gamepad_remapped(u32 instance);

// Once the window exists: the SDL text-input backend, and the window's focus.
void initialize_text_input();

}  // namespace lumen::input::sdl
