// The menu core's own steps that the frame, the widgets and the pages share:
// the menu frame, opening and closing, stepping back, the page switch, and
// the rules of the automated run and the volume.
#pragma once

#include "runtime/ui/menu_state.h"

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

// Draws the menu frame and its current page; false when the user closed the
// menu with the controller's B on the top level during play. t (seconds)
// drives the animations.
bool drawMenu(rt::settings::Settings& settings, float t);

// Leaves the file browser or the disc page; false when there was nothing
// to leave.
bool menuStepBack();
void leaveBrowser();
void closeDiscPage();
// Opens or closes the in-game menu panel.
void setOpen(bool open);
// Disarms every two-press confirmation.
void clearConfirmations();
// Ends what the menu was in the middle of: a binding capture, the file
// browser, the disc page.
void leaveEdits();
// Goes to another page with the side effects of a page switch.
void switchSection(int section);

// QX_BACKGROUND or QX_HEADLESS on, or QX_INPUT set; read once.
bool automatedRun();
// Restarts the program into the installed update.
void restartIntoUpdate();

// The output gain for setting `volume`: v² of the clamped fraction, or 0
// while the window lacks the focus and background audio is off.
float menuGain(int volume, bool backgroundAudio, bool focused);

}  // namespace rt::gfx
