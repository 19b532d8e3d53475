// The display settings and the game's per-frame state turned into the
// renderer's controls. Each control drains the renderer's FIFO, so a value
// is sent only when it differs from the one sent last.
#pragma once

namespace rt::gfx {

// QX_UBER as a number when set, else the ubershaders setting.
long uberShaderMode();
// Every display setting, in order.
void applyDisplaySettings();
void applyDisplayAspect();
// The display aspect last sent (≤ 0: the picture follows the window).
float appliedDisplayAspect();
// Letterbox fill: any wide aspect, or an XFB of at least 85 % of 480 lines.
void applyLetterboxFill();
// The game state wants the wide-screen HUD anchoring (every frame).
void setHudAnchoring(bool wanted);
// The frame just ended drew the 3D world.
bool frameHadWorld();
// End of a renderer frame: the HUD controls of the next one.
void hudFrameEnd(bool world);
// An aspect the game draws widened.
void noteWidenedAspect(float aspect);

// Tests: every remembered value back to its start.
void displaySettingsResetForTest();

}  // namespace rt::gfx
