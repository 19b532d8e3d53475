// The text shown for a physical input, with gamepad buttons and axes named
// the way the controller's family prints them ("Options" on a PlayStation 4
// pad, "Plus" on a Switch pad, "C Stick" on a GameCube controller), and the
// comparison rebinding uses to find bindings on the same input.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include <string>
#include <string_view>

#include "lumen/input/binding.h"

namespace lumen::binding {

// SDL numbers the GameCube controller type 11 from 3.4 on; the SDL we build
// against stops at 10, so only a newer library reports it.
constexpr int kGamepadTypeGameCube = 11;

// The gamepad's SDL type; unknown (0) for null.
int gamepad_type(SDL_Gamepad* gamepad);

// The gamepad is the one of the input's source; null when there is none,
// which gives the default names.
std::string_view button_label(SDL_Gamepad* gamepad, SDL_GamepadButton button);
std::string_view axis_label(SDL_Gamepad* gamepad, SDL_GamepadAxis axis);
std::string input_label(const PhysicalInput& input, SDL_Gamepad* gamepad);

// Sources are not compared; axes also need compatible directions (either
// Full, or both equal).
bool same_input(const PhysicalInput& a, const PhysicalInput& b);

namespace detail {

// The names by SDL gamepad type and SDL's face-button label; type 0 and no
// label are what a missing gamepad reads as.
std::string_view button_label(int type, SDL_GamepadButtonLabel label, int button);
std::string_view axis_label(int type, int axis);

}  // namespace detail

}  // namespace lumen::binding
