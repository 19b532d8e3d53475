// Gyro aiming: in the first-person view the turning rate of a controller
// with a gyroscope, about the direction of gravity, and its pitch rate are
// added to port 1's main stick in the game's own turning units. The unit
// picks the controller, switches its motion sensors, calibrates the gyro at
// rest and follows the gyro mode and button. Main thread only.
#pragma once

#include <string>

#include "runtime/types.h"

struct PADStatus;

namespace rt::gyro {

// The buttons the gyro button setting can name: an SDL gamepad button name,
// or "touch" for a finger on any touchpad of the controller.
struct ButtonRow {
    const char* name;
    const char* label;
};
extern const ButtonRow kButtons[13];

// Registers the sensor layer; once, from the input unit's start-up.
void init();
// The first-person view is active.
void setFlight(bool on);
// Once per poll; fresh while the poll holds the joystick lock.
void apply(PADStatus& port1, bool fresh);

// The chosen controller's name; empty without one.
std::string controllerName();
// Bit i: the controller offers row i of kButtons.
u32 availableButtons();
// The row the gyro button uses, or -1.
int effectiveButton();

}  // namespace rt::gyro
