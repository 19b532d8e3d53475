// Scripted tests of the menu for automated runs: synthetic keys and a
// virtual gamepad drive the menu at fixed frame counts, and what it shows
// is written to the log under "menu" for the harness to compare.
#pragma once

namespace rt::gfx {

// The text field, cheats page and key binding tests, one step a frame
// while the menu or the launcher is open.
void bindSelfTest();
// The pad test, one step every frame.
void padSelfTest();
// A key-down then a key-up of the SDL scancode through SDL's queue.
void pushKey(int scancode);
// Typed text through SDL's queue.
void pushText(const char* text);

}  // namespace rt::gfx
