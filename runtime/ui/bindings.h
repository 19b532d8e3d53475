// The end of the CONTROLS page: the GameCube controller's rows and the six
// hotkeys of the device chosen in its Remap row, with the capture of a new
// binding. A row is activated, the page waits until the activating input is
// let go, then the next input of that device becomes the binding. Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include "lumen/input/binding.h"
#include "lumen/pad/profiles.h"
#include "runtime/types.h"

namespace rt::gfx {

struct ControlRow {
    const char* label;
    u32 control;  // position in lumen::pad::controls()
    u32 analog;   // the trigger rows' analog control; 0 for the others
    int dir;      // +1 / -1 for a direction of a stick axis, 0 for a button
};

// The twenty rows, A first.
const std::vector<ControlRow>& controlRows();

// The profile the page shows and changes: port 1's controller, or the
// keyboard.
lumen::pad::ProfileTarget shownTarget();

// The direction a binding gives: 0 for a whole axis, else the sign of its
// scale.
int bindingDirection(const lumen::binding::Binding& binding);

// The row's bindings for the shown device joined by " / "; "-" when none.
std::string bindingText(const ControlRow& row);

// The capture callback: the next physical input after a capture started.
void captureInput(const lumen::binding::PhysicalInput& input);
// Arms the capture of controller row `row` at once.
void startCapture(int row);
// Any capture pending or running, of a row or a hotkey.
bool captureBusy();

// The steps at the start of the page: a finished capture committed or
// ended, a pending one started once the activating input is let go, the
// hotkey capture ticked.
void captureSteps();

// A row's binding replaced by the captured input, or the row cleared.
void commitRow(const ControlRow& row, const lumen::binding::PhysicalInput& input);
void clearRow(const ControlRow& row);

// The HOTKEYS and GAMECUBE CONTROLLER (or fixed keyboard listing) rows.
void bindingRows();

// The capture state the callback fills.
inline bool s_captured = false;
inline lumen::binding::PhysicalInput s_capturedInput{};
inline bool s_captureCancel = false;
inline bool s_captureRearm = false;
inline bool s_hotkeyWasCapturing = false;

}  // namespace rt::gfx
