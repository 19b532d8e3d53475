// Hotkeys: six actions (save and load a state, next and previous slot, show
// or hide the texture packs, a marker in the log), each fired by a
// combination of controller inputs held together and, apart from that, by a
// combination of keys. The bindings are texts of SDL names joined by " + "
// in the settings. While a controller modifier is held, and after a
// controller combination fired until it is released, the game's buttons are
// muted.
//
// Held inputs come from the input router: controller inputs from the raw
// state of every connected gamepad source, keys from a layer above all
// others that watches key events and consumes none.
#pragma once

#include <string>
#include <vector>

namespace rt::hotkeys {

enum Action : int { SaveState, LoadState, NextSlot, PreviousSlot, ToggleTextures, LogMarker };

// Input codes: SDL gamepad buttons 0-25, the triggers as 100 + their SDL
// axis (104 left, 105 right); keys are SDL scancodes.
constexpr int kLeftTrigger = 104;
constexpr int kRightTrigger = 105;

// Once per retrace, before the input poll: fires the combinations that have
// just become complete and decides whether the game is muted.
void tick();
bool muteGame();

// Runs an action at once (the touch controls); no detection, no log line.
void run(int action);

// "-" when the binding has no codes; else the inputs' labels joined by " + ".
std::string label(int action, bool pad);

// Capturing a new binding from the inputs pressed together (at most four),
// taken at the first release.
void captureStart(int action, bool pad);
bool capturing();
int captureAction();  // -1 when none
void captureCancel();
void captureTick();

void clear(int action, bool pad);
void resetDefaults(bool pad);

// Port 1's controller bindings, installed by the controller profiles: an
// identity that changes whenever the bindings change, and the codes of the
// inputs that drive the eighteen GameCube controls. Without them no input
// drives a control, so every input of a multi-input combination is a
// modifier.
void setPortBindings(const void* (*identity)(), std::vector<int> (*gameInputs)());
// The display label of an input, installed by the controller profiles (with
// the names port 1's controller gives its buttons); SDL's names until then.
void setInputLabel(std::string (*label)(int code, bool pad));

}  // namespace rt::hotkeys
